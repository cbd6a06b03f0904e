// The ROI file as the editor reads and writes it: one entry per camera id with the frame
// resolution and the goals (near first, then far for two-sided projects). No DOM here.

import type { Json, JsonObject, Project } from "../../../backend/records";
import { positiveSize, type Point, type Size } from "./geometry";

export const FAR_DEFAULT: Readonly<JsonObject> = Object.freeze({
  id: "far",
  enabled: false,
  polygon: [],
  approach_pad_px: 40,
  note: "远端默认关闭，像素太小时可后开",
});

export interface SavedNear {
  points: Point[];
  /** Only a positive pair is kept. */
  resolution: Size | null;
  enabled: boolean;
}

const isObject = (v: unknown): v is JsonObject => !!v && typeof v === "object" && !Array.isArray(v);

function goalsOf(entry: unknown): JsonObject[] {
  if (!isObject(entry) || !Array.isArray(entry.goals)) return [];
  return entry.goals.filter(isObject);
}

function asPoint(v: unknown): Point | null {
  if (!Array.isArray(v) || v.length < 2) return null;
  const x = Number(v[0]);
  const y = Number(v[1]);
  return Number.isFinite(x) && Number.isFinite(y) ? [x, y] : null;
}

/** The camera's near goal when it is a polygon of at least 3 points. */
export function savedNear(rois: JsonObject | null | undefined, camera: string): SavedNear | null {
  const entry = rois?.[camera];
  const near = goalsOf(entry).find((g) => g.id === "near");
  if (!near || !Array.isArray(near.polygon)) return null;
  const points = near.polygon.map(asPoint).filter((p): p is Point => p !== null);
  if (points.length < 3) return null;
  const res = isObject(entry) && Array.isArray(entry.resolution) && entry.resolution.length === 2 ? entry.resolution : null;
  return { points, resolution: res ? positiveSize(res[0], res[1]) : null, enabled: near.enabled !== false };
}

export interface GoalAreas {
  /** The camera id of the entry the areas come from. */
  camera: string;
  /** The picture size the polygons were drawn at, when the entry says. */
  resolution: Size | null;
  rings: Point[][];
}

const ringOf = (v: unknown): Point[] | null => {
  if (!Array.isArray(v)) return null;
  const pts = v.map(asPoint);
  return pts.length >= 3 && pts.every((p) => p !== null) ? (pts as Point[]) : null;
};

function areasOf(raw: unknown): Omit<GoalAreas, "camera"> | null {
  if (!isObject(raw)) return null;
  const entry = isObject(raw.roi) ? raw.roi : raw;
  let rings = goalsOf(entry)
    .filter((g) => g.enabled !== false)
    .map((g) => ringOf(g.polygon))
    .filter((r): r is Point[] => r !== null);
  if (!rings.length) {
    const old = ringOf(entry.near) ?? ringOf(entry.points);
    rings = old ? [old] : [];
  }
  if (!rings.length) return null;
  const res = Array.isArray(entry.resolution) && entry.resolution.length === 2 ? positiveSize(entry.resolution[0], entry.resolution[1]) : null;
  return { resolution: res, rings };
}

/**
 * The goal areas a scan of a video of `camera` looks at, found as the engine finds them: the
 * camera's own entry, else "CAM", else the only entry with a goal.
 */
export function goalAreasFor(rois: JsonObject | null | undefined, camera: string): GoalAreas | null {
  const all = rois ?? {};
  for (const id of [camera, "CAM"]) {
    const areas = areasOf(all[id]);
    if (areas) return { camera: id, ...areas };
  }
  const usable = Object.keys(all).filter((id) => areasOf(all[id]));
  return usable.length === 1 ? { camera: usable[0], ...(areasOf(all[usable[0]]) as Omit<GoalAreas, "camera">) } : null;
}

/**
 * A copy of the ROI object whose entry for `camera` is made anew from the resolution and the
 * goals (nothing else of the old entry stays but its far goal); every other camera stays as it was.
 */
export function withCameraEntry(rois: JsonObject | null | undefined, camera: string, points: readonly Point[], frame: Size, goalSides: string): JsonObject {
  const out: JsonObject = { ...(rois ?? {}) };
  const old = isObject(out[camera]) ? (out[camera] as JsonObject) : {};
  const near: JsonObject = {
    id: "near",
    enabled: true,
    polygon: points.map(([x, y]) => [Math.round(x), Math.round(y)]),
    approach_pad_px: 80,
  };
  const goals: Json[] = [near];
  if (goalSides === "both") goals.push(goalsOf(old).find((g) => g.id === "far") ?? { ...FAR_DEFAULT, polygon: [] });
  out[camera] = { resolution: [Math.round(frame.w), Math.round(frame.h)], goals };
  return out;
}

export const SEEDED_TEXT = "已导入样例球门标定";
export const NO_SAMPLE_TEXT = "没有可导入的样例球门标定";

/** The toast after a seed: only an answer whose status shows the calibration says it was imported. */
export function seedToast(answer: Project | null): string {
  return answer?.status?.roi === true ? SEEDED_TEXT : NO_SAMPLE_TEXT;
}
