// Watermark records of a merged film: images laid over the film throughout or at random times.
// The engine draws them from these records; the studio only places and sizes them.
import type { JsonObject } from "../../../backend/records";

export interface Watermark {
  id: string;
  path: string;
  name: string;
  previewSrc: string;
  x: number;
  y: number;
  opacity: number;
  scale: number;
  mode: "full" | "random";
  randomSec: number;
}

/** Width of a watermark at scale 1 on a 1920 px wide picture, and that picture's width. */
export const WATERMARK_BASE_PX = 230;
export const STILL_WIDTH = 1920;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));
const text = (v: unknown): string => (typeof v === "string" ? v : "");

export const opacityOf = (v: unknown): number => (finite(v) ? clamp(v, 0.05, 1) : 0.55);
export const scaleOf = (v: unknown): number => (finite(v) ? clamp(v, 0.25, 3) : 1);
/** 0 or no number means the default interval; anything else is at least half a second. */
export const randomSecOf = (v: unknown): number => (finite(v) && v !== 0 ? Math.max(0.5, v) : 3);

export function fileNameOf(path: string): string {
  return path.split(/[/\\]/).filter(Boolean).pop() ?? "";
}

function suffix(): string {
  let s = "";
  for (let i = 0; i < 5; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

/** A record with every limit holding; null without an image path. */
export function normalizeWatermark(raw: unknown): Watermark | null {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
  const r = raw as JsonObject;
  const path = text(r.path);
  if (!path) return null;
  return {
    id: text(r.id) || `wm_${Date.now()}_${suffix()}`,
    path,
    name: text(r.name) || path || "水印",
    previewSrc: text(r.previewSrc),
    x: finite(r.x) ? clamp(r.x, 0, 1) : 0.82,
    y: finite(r.y) ? clamp(r.y, 0, 1) : 0.08,
    opacity: opacityOf(r.opacity),
    scale: scaleOf(r.scale),
    mode: r.mode === "random" ? "random" : "full",
    randomSec: randomSecOf(r.randomSec),
  };
}

export function normalizeWatermarks(list: unknown): Watermark[] {
  return (Array.isArray(list) ? list : []).map(normalizeWatermark).filter((w): w is Watermark => w !== null);
}

/** A new watermark for a picked file, with the defaults. */
export function newWatermark(path: string, previewSrc: string, now = Date.now()): Watermark {
  return {
    id: `wm_${now}_${suffix()}`,
    path,
    name: fileNameOf(path) || "水印",
    previewSrc,
    x: 0.82,
    y: 0.08,
    opacity: 0.55,
    scale: 1,
    mode: "full",
    randomSec: 3,
  };
}

/** The least width of a watermark, in pixels of the video. */
const MIN_WIDTH_PX = 16;

export interface PictureSize {
  width: number;
  height: number;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * A watermark's box in the picture, as fractions of the picture's width and height: at scale 1 as
 * wide as 230 px of a 1920 px picture, whatever the video's own size (at least 16 px of the video),
 * as tall as the image's shape (`aspect`, its height over its width; 0 while unknown) makes it, and
 * its centre moved just as far as it must to keep the box inside the picture. The editor lays the
 * watermark out with this box and the engine draws the same one on the film.
 */
export function watermarkBox(w: Pick<Watermark, "x" | "y" | "scale">, aspect: number, picture: PictureSize): Box {
  const pw = Math.max(1, picture.width || STILL_WIDTH);
  const ph = Math.max(1, picture.height || 1080);
  const width = Math.max(MIN_WIDTH_PX / pw, (WATERMARK_BASE_PX * scaleOf(w.scale)) / STILL_WIDTH);
  const height = (width * pw * (Number.isFinite(aspect) && aspect > 0 ? aspect : 0)) / ph;
  const inside = (centre: number, size: number) => clamp(centre - size / 2, 0, Math.max(0, 1 - size));
  return { left: inside(w.x, width), top: inside(w.y, height), width, height };
}

/** The centre of a box laid out by `watermarkBox`: where a watermark moved to the edge is kept. */
export function boxCentre(box: Box): { x: number; y: number } {
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
}

/** The record as the plan and the draft keep it (the page's picture address is not kept). */
export const watermarkRecord = (w: Watermark): JsonObject => ({ ...w, previewSrc: "" });

/** The list without `id` and the watermark that followed it, which is selected next. */
export function removeWatermark(list: readonly Watermark[], id: string): { list: Watermark[]; next: string | null } {
  const at = list.findIndex((w) => w.id === id);
  if (at < 0) return { list: [...list], next: null };
  const rest = list.filter((w) => w.id !== id);
  return { list: rest, next: rest[at]?.id ?? null };
}
