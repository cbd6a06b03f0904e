// The cover title of a merged film: its elements (texts, colour bars, images), the templates
// that lay them out, and the drawing of the whole into the PNG the engine lays over the held
// cover frame. No DOM here beyond the canvas the caller hands in, so the drawing can be recorded.
import type { Json, JsonObject } from "../../../backend/records";

export type Role = "title" | "subtitle" | "badge" | "bar" | "image";
export type FillMode = "solid" | "grad-h" | "grad-v";
export type WritingMode = "horizontal" | "vertical";
export type Align = "left" | "center" | "right";

export interface CoverFont {
  id: string;
  label: string;
  stack: string;
  weight: number;
  spacing: number;
}

// The CJK families the bootstrap installs come before each generic family, so Chinese never
// falls back to boxes on Linux.
const SANS = '"Noto Sans CJK SC", "Noto Sans SC"';
const SERIF = '"Noto Serif CJK SC", "Noto Serif SC"';

export const FONTS: readonly CoverFont[] = [
  { id: "impact", label: "黑体冲击", stack: `"PingFang SC", "Hiragino Sans GB", ${SANS}, "Heiti SC", Impact, sans-serif`, weight: 800, spacing: -0.02 },
  { id: "song", label: "宋体标题", stack: `"Songti SC", "STSong", ${SERIF}, "Times New Roman", serif`, weight: 700, spacing: 0.04 },
  { id: "yuan", label: "圆体亲和", stack: `"PingFang SC", "Hiragino Sans GB", ${SANS}, sans-serif`, weight: 600, spacing: 0.02 },
  { id: "kai", label: "楷体雅致", stack: `"Kaiti SC", "STKaiti", "KaiTi", ${SERIF}, serif`, weight: 500, spacing: 0.06 },
  { id: "brush", label: "行楷毛笔", stack: `"Xingkai SC", "STXingkai", "Brush Script MT", "Segoe Script", ${SERIF}, cursive`, weight: 500, spacing: 0.08 },
  { id: "li", label: "隶书厚重", stack: `"Baoli SC", "STLiti", "LiSu", "SimLi", ${SERIF}, serif`, weight: 600, spacing: 0.1 },
  { id: "en-block", label: "英文块体", stack: `Impact, "Arial Black", "Helvetica Neue", Arial, ${SANS}, sans-serif`, weight: 900, spacing: 0.06 },
  { id: "en-serif", label: "英文衬线", stack: `Didot, "Bodoni 72", "Playfair Display", Georgia, ${SERIF}, serif`, weight: 700, spacing: 0.12 },
  { id: "en-script", label: "英文手写", stack: `"Snell Roundhand", "Brush Script MT", "Apple Chancery", ${SERIF}, cursive`, weight: 400, spacing: 0.02 },
  { id: "mono", label: "等宽比分", stack: `"SF Mono", Menlo, Consolas, "Noto Sans Mono CJK SC", monospace`, weight: 700, spacing: 0.08 },
];

export const COLORS: readonly { id: string; label: string; value: string }[] = [
  { id: "ink", label: "墨黑", value: "#0e100f" },
  { id: "paper", label: "纸白", value: "#f4f5f2" },
  { id: "accent", label: "强调", value: "#b6f24a" },
  { id: "mute", label: "灰字", value: "#c8cbc4" },
  { id: "amber", label: "琥珀", value: "#e0b35a" },
  { id: "crimson", label: "朱红", value: "#c43c2c" },
];

export const FILL_MODES: readonly { id: FillMode; label: string }[] = [
  { id: "solid", label: "纯色" },
  { id: "grad-h", label: "横渐变" },
  { id: "grad-v", label: "竖渐变" },
];

export const WRITING_MODES: readonly { id: WritingMode; label: string }[] = [
  { id: "horizontal", label: "横排" },
  { id: "vertical", label: "竖排" },
];

export const ALIGNS: readonly { id: Align; label: string }[] = [
  { id: "left", label: "左" },
  { id: "center", label: "中" },
  { id: "right", label: "右" },
];

export const ROLE_LABELS: Readonly<Record<Role, string>> = { bar: "色条", badge: "角标", subtitle: "副标题", title: "标题", image: "标题" };

export const SIZE_MIN = 0.02;
export const SIZE_MAX = 0.4;
export const DEFAULT_TITLE = "进球集锦";
export const DEFAULT_SUBTITLE = "KORVANE";

export interface CoverElement {
  id: string;
  role: Role;
  text: string;
  fontId: string;
  colorId: string;
  colorToId: string;
  color: string;
  colorTo: string;
  fillMode: FillMode;
  writingMode: WritingMode;
  x: number;
  y: number;
  size: number;
  align: Align;
  w: number;
  h: number;
  opacity: number;
  imageUrl: string;
}

export interface CoverTitle {
  enabled: boolean;
  templateId: string;
  elements: CoverElement[];
}

export interface CoverTemplate {
  id: string;
  label: string;
  hint: string;
  /** Cloud templates carry raw elements; built-in ones are laid out by `builtinElements`. */
  elements?: readonly Json[];
}

const isObject = (v: unknown): v is JsonObject => !!v && typeof v === "object" && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));
const numIn = (v: unknown, lo: number, hi: number, fallback: number): number => (finite(v) ? clamp(v, lo, hi) : fallback);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

export const fontOf = (id: string): CoverFont => FONTS.find((f) => f.id === id) ?? FONTS[0]!;

/** A colour id's value; a hex colour is its own value, anything else is ink. */
export function colorValue(id: string): string {
  if (HEX.test(id)) return id;
  return (COLORS.find((c) => c.id === id) ?? COLORS[0]!).value;
}

/** Image addresses a cover may show: inline images, https and the local media server. */
export function isCoverImageSource(src: string): boolean {
  if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(src)) return true;
  try {
    const u = new URL(src);
    if (u.username || u.password) return false;
    return u.protocol === "https:" || (u.protocol === "http:" && u.hostname === "127.0.0.1");
  } catch {
    return false;
  }
}

function randomId(): string {
  let s = "";
  for (let i = 0; i < 6; i++) s += Math.floor(Math.random() * 36).toString(36);
  return `el_${s}`;
}

const ROLES: readonly Role[] = ["title", "subtitle", "badge", "bar", "image"];

/** One element with every limit of the model holding. */
export function normalizeElement(raw: unknown): CoverElement {
  const r = isObject(raw) ? raw : {};
  const role: Role = ROLES.includes(r.role as Role) ? (r.role as Role) : "title";
  const fill = FILL_MODES.some((f) => f.id === r.fillMode) ? (r.fillMode as FillMode) : "solid";
  const image = role === "image";
  const hex = (v: unknown) => (typeof v === "string" && HEX.test(v.trim()) ? v.trim() : "");
  return {
    id: text(r.id) || randomId(),
    role,
    text: text(r.text),
    fontId: FONTS.some((f) => f.id === r.fontId) ? String(r.fontId) : "impact",
    colorId: text(r.colorId) || "paper",
    colorToId: text(r.colorToId) || "accent",
    color: hex(r.color),
    colorTo: hex(r.colorTo),
    fillMode: fill,
    writingMode: r.writingMode === "vertical" ? "vertical" : "horizontal",
    x: numIn(r.x, 0, 1, 0.5),
    y: numIn(r.y, 0, 1, 0.5),
    size: numIn(r.size, SIZE_MIN, SIZE_MAX, 0.08),
    align: r.align === "left" || r.align === "right" ? r.align : "center",
    w: numIn(r.w, 0.02, 1, image ? 0.28 : 1),
    h: numIn(r.h, 0.02, 1, image ? 0.18 : 0.14),
    opacity: numIn(r.opacity, 0.05, 1, 1),
    imageUrl: (text(r.imageUrl) || text(r.image_url)).trim(),
  };
}

// --- templates ---

export const BUILTIN_TEMPLATES: readonly CoverTemplate[] = [
  { id: "center-hero", label: "居中主副", hint: "艺术字主副标题居中搭配" },
  { id: "dual-stack", label: "双行对撞", hint: "超大主标题叠小副标" },
  { id: "dazibao", label: "大字报", hint: "满幅巨字 + 朱红角章" },
  { id: "poster-block", label: "海报色块", hint: "底栏色块 + 主副错位排版" },
  { id: "brush-scroll", label: "毛笔卷轴", hint: "行楷主标 + 细英文副标" },
  { id: "en-impact", label: "英文冲击", hint: "巨型英文主标 + 中文副标" },
  { id: "cinema", label: "电影海报", hint: "顶英标 · 中巨字 · 底演职员风" },
  { id: "matchday", label: "赛日海报", hint: "顶条日期感 + 中部主标" },
  { id: "seal-side", label: "朱印侧标", hint: "左侧印章条 + 毛笔标题" },
  { id: "lower-third", label: "左下角标", hint: "角标 + 标题堆在左下" },
];

type Row = [Role, string, string, string, number, number, number, Align];

const el = ([role, t, fontId, colorId, x, y, size, align]: Row): JsonObject => ({ id: role, role, text: t, fontId, colorId, x, y, size, align });
const bar = (colorId: string, x: number, y: number, w: number, h: number, opacity: number): JsonObject => ({ id: "bar", role: "bar", colorId, x, y, w, h, opacity });

/** A built-in template's elements with the title T and subtitle S; unknown ids lay out "center-hero". */
export function builtinElements(id: string, T: string, S: string): JsonObject[] {
  switch (id) {
    case "dual-stack":
      return [el(["title", T, "impact", "paper", 0.5, 0.44, 0.12, "center"]), el(["subtitle", S, "en-block", "accent", 0.58, 0.58, 0.036, "left"])];
    case "dazibao":
      return [el(["title", T, "li", "paper", 0.5, 0.42, 0.16, "center"]), el(["badge", "进", "kai", "paper", 0.82, 0.72, 0.04, "center"]), el(["subtitle", S, "mono", "crimson", 0.5, 0.62, 0.032, "center"])];
    case "poster-block":
      return [bar("ink", 0.5, 0.78, 1, 0.36, 0.82), el(["title", T, "impact", "paper", 0.28, 0.72, 0.09, "left"]), el(["subtitle", S, "en-serif", "amber", 0.72, 0.84, 0.034, "right"])];
    case "brush-scroll":
      return [el(["title", T, "brush", "paper", 0.5, 0.46, 0.13, "center"]), el(["subtitle", S, "en-script", "amber", 0.5, 0.62, 0.038, "center"])];
    case "en-impact":
      return [el(["title", S || "GOAL", "en-block", "paper", 0.5, 0.42, 0.14, "center"]), el(["subtitle", T, "kai", "accent", 0.5, 0.58, 0.048, "center"])];
    case "cinema":
      return [el(["badge", "HIGHLIGHTS", "en-serif", "ink", 0.5, 0.22, 0.028, "center"]), el(["title", T, "song", "paper", 0.5, 0.48, 0.11, "center"]), el(["subtitle", S, "en-serif", "mute", 0.5, 0.86, 0.03, "center"])];
    case "matchday":
      return [bar("accent", 0.5, 0.18, 0.56, 0.06, 1), el(["badge", "MATCH DAY", "en-block", "ink", 0.5, 0.18, 0.026, "center"]), el(["title", T, "impact", "paper", 0.5, 0.5, 0.1, "center"]), el(["subtitle", S, "mono", "amber", 0.5, 0.64, 0.034, "center"])];
    case "seal-side":
      return [bar("crimson", 0.1, 0.5, 0.04, 0.42, 1), el(["title", T, "brush", "paper", 0.2, 0.46, 0.1, "left"]), el(["subtitle", S, "kai", "mute", 0.2, 0.6, 0.032, "left"])];
    case "lower-third":
      return [el(["badge", "GOAL", "en-block", "ink", 0.14, 0.72, 0.028, "left"]), el(["title", T, "yuan", "paper", 0.22, 0.82, 0.065, "left"]), el(["subtitle", S, "kai", "mute", 0.22, 0.9, 0.03, "left"])];
    default:
      return [el(["title", T, "impact", "paper", 0.5, 0.46, 0.1, "center"]), el(["subtitle", S, "en-block", "accent", 0.5, 0.58, 0.034, "center"])];
  }
}

/** The cloud's template list: entries with an id, their label, hint and raw elements. */
export function parseCloudTemplates(items: unknown): CoverTemplate[] {
  if (!Array.isArray(items)) return [];
  const out: CoverTemplate[] = [];
  for (const item of items) {
    if (!isObject(item)) continue;
    const id = (text(item.id) || text(item.code)).trim();
    if (!id || out.some((t) => t.id === id)) continue;
    const body = isObject(item.body) ? item.body : {};
    const elements = Array.isArray(item.elements) ? item.elements : Array.isArray(body.elements) ? body.elements : [];
    out.push({ id, label: text(item.label) || text(item.name) || id, hint: text(item.hint) || text(body.hint), elements });
  }
  return out;
}

/** The chips shown: the cloud's templates while there are any, else the built-in ones. */
export const templatesOf = (cloud: readonly CoverTemplate[]): readonly CoverTemplate[] => (cloud.length ? cloud : BUILTIN_TEMPLATES);

/** A cloud template's pictures come inline or over https only. */
const cloudImage = (src: string): string => (/^data:image\/[a-z0-9.+-]+[;,]/i.test(src) || /^https:\/\//i.test(src) ? src : "");

function templateElements(id: string, T: string, S: string, cloud: readonly CoverTemplate[]): CoverElement[] {
  const own = cloud.find((t) => t.id === id);
  if (own && own.elements && own.elements.length) {
    const fill = (s: string) => s.split("{{title}}").join(T).split("{{subtitle}}").join(S);
    return own.elements.map((raw) => {
      const e = normalizeElement(raw);
      return { ...e, text: fill(e.text), imageUrl: cloudImage(e.imageUrl) };
    });
  }
  return builtinElements(id, T, S).map(normalizeElement);
}

const known = (id: string, cloud: readonly CoverTemplate[]) => cloud.some((t) => t.id === id) || BUILTIN_TEMPLATES.some((t) => t.id === id);

export function defaultCover(): CoverTitle {
  return { enabled: true, templateId: "center-hero", elements: builtinElements("center-hero", DEFAULT_TITLE, DEFAULT_SUBTITLE).map(normalizeElement) };
}

export function normalizeCover(raw: unknown, cloud: readonly CoverTemplate[] = []): CoverTitle {
  if (!isObject(raw)) return defaultCover();
  const given = text(raw.templateId);
  const elements = Array.isArray(raw.elements) ? raw.elements.map(normalizeElement) : null;
  let templateId = given;
  if (!known(given, cloud)) templateId = elements && elements.length ? given || "custom" : "center-hero";
  return {
    enabled: raw.enabled !== false,
    templateId,
    elements: elements ?? templateElements(templateId, DEFAULT_TITLE, DEFAULT_SUBTITLE, cloud),
  };
}

/** The texts a template change carries over: the title's (or the first text's) and the subtitle's. */
export function coverTexts(cover: CoverTitle): { T: string; S: string } {
  const title = cover.elements.find((e) => e.role === "title") ?? cover.elements.find((e) => e.role !== "bar");
  const sub = cover.elements.find((e) => e.role === "subtitle");
  return { T: title ? title.text : DEFAULT_TITLE, S: sub ? sub.text : DEFAULT_SUBTITLE };
}

export function applyCoverTemplate(cover: CoverTitle, id: string, cloud: readonly CoverTemplate[] = []): CoverTitle {
  const { T, S } = coverTexts(cover);
  const templateId = known(id, cloud) ? id : "center-hero";
  return { enabled: true, templateId, elements: templateElements(templateId, T, S, cloud) };
}

/** The element the picture and the timeline select after a template: the title, else the first. */
export function leadElementId(cover: CoverTitle): string | null {
  return (cover.elements.find((e) => e.role === "title") ?? cover.elements[0])?.id ?? null;
}

export function patchCoverElement(cover: CoverTitle, id: string, changes: Partial<CoverElement>): CoverTitle {
  return { ...cover, elements: cover.elements.map((e) => (e.id === id ? normalizeElement({ ...e, ...changes } as unknown as JsonObject) : e)) };
}

export interface Removal {
  cover: CoverTitle;
  /** The element selected next, null when none is left. */
  next: string | null;
  message: string;
}

export function removeCoverElement(cover: CoverTitle, id: string): Removal | null {
  const at = cover.elements.findIndex((e) => e.id === id);
  if (at < 0) return null;
  const before = cover.elements.length;
  const elements = cover.elements.filter((e) => e.id !== id);
  if (elements.length === 0) return { cover: { ...cover, enabled: false, elements }, next: null, message: "已移除最后一个元素 · 封面标题已关闭" };
  const next = (elements[at] ?? elements[0])!.id;
  return { cover: { ...cover, elements }, next, message: `已移除元素 · 还剩 ${elements.length}/${before}` };
}

/** The record the engine's plan carries. */
export function coverExportForm(cover: CoverTitle): JsonObject {
  if (!cover.enabled) return { enabled: false, templateId: cover.templateId, elements: [] };
  return {
    enabled: true,
    templateId: cover.templateId,
    elements: cover.elements.map((e) => ({
      id: e.id,
      role: e.role,
      text: e.text,
      fontId: e.fontId,
      colorId: e.colorId,
      colorToId: e.colorToId,
      fillMode: e.fillMode,
      writingMode: e.writingMode,
      x: e.x,
      y: e.y,
      size: e.size,
      align: e.align,
      w: e.w,
      h: e.h,
      opacity: e.opacity,
      imageUrl: e.imageUrl,
      color: e.color,
      colorTo: e.colorTo,
    })),
  };
}

// --- drawing ---

/** The part of a 2D context the drawing uses (a recording fake in tests). */
export interface CoverContext {
  font: string;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
  fillStyle: string | CanvasGradient | CanvasPattern;
  globalAlpha: number;
  shadowColor: string;
  shadowBlur: number;
  shadowOffsetX: number;
  shadowOffsetY: number;
  clearRect(x: number, y: number, w: number, h: number): void;
  fillRect(x: number, y: number, w: number, h: number): void;
  fillText(text: string, x: number, y: number): void;
  measureText(text: string): { width: number };
  drawImage(image: CanvasImageSource, x: number, y: number, w: number, h: number): void;
  createLinearGradient(x0: number, y0: number, x1: number, y1: number): CanvasGradient;
}

export interface CoverSurface {
  ctx: CoverContext;
  toDataURL(type: string): string;
}

export interface RenderHost {
  /** A transparent surface of the size, or null when the page has none. */
  surface(width: number, height: number): CoverSurface | null;
  /** An image element's picture, or null when it does not load. */
  loadImage(url: string): Promise<CanvasImageSource | null>;
  /** Resolves once the font can draw the text (CJK fonts load lazily). */
  loadFont(font: string, sample: string): Promise<void>;
}

const fillOf = (e: CoverElement) => e.color || colorValue(e.colorId);
const fillToOf = (e: CoverElement) => e.colorTo || colorValue(e.colorToId);

function paint(ctx: CoverContext, e: CoverElement, left: number, top: number, w: number, h: number): string | CanvasGradient {
  if (e.fillMode === "solid") return fillOf(e);
  const g = e.fillMode === "grad-h" ? ctx.createLinearGradient(left, 0, left + w, 0) : ctx.createLinearGradient(0, top, 0, top + h);
  g.addColorStop(0, fillOf(e));
  g.addColorStop(1, fillToOf(e));
  return g;
}

/**
 * The smallest height a text is drawn at, as a share of the picture's height (18 px of a 720 px
 * high picture): the editor's frame and the film's cover use this one floor, so that a small title
 * stands as tall over the still as in the film.
 */
export const MIN_TEXT_SHARE = 18 / 720;

/** A text element's font size in px over a picture `height` px high. */
export const textPx = (size: number, height: number): number => Math.max(MIN_TEXT_SHARE, size) * height;

export const fontCss = (e: CoverElement, px: number): string => {
  const f = fontOf(e.fontId);
  return `${f.weight} ${px}px ${f.stack}`;
};

function drawText(ctx: CoverContext, e: CoverElement, W: number, H: number): void {
  const font = fontOf(e.fontId);
  const j = textPx(e.size, H);
  const x = e.x * W;
  const y = e.y * H;
  const chars = Array.from(e.text);
  ctx.font = fontCss(e, j);
  ctx.textBaseline = "middle";
  ctx.globalAlpha = e.opacity;
  if (e.writingMode === "vertical") {
    const d = j * (1 + font.spacing);
    const n = chars.length;
    const first = e.align === "left" ? y : e.align === "right" ? y - n * d + d / 2 : y - (n * d) / 2 + d / 2;
    ctx.shadowColor = "rgba(0,0,0,0.45)";
    ctx.shadowBlur = 4;
    ctx.shadowOffsetY = 2;
    ctx.fillStyle = paint(ctx, e, x - j / 2, first - d / 2, j, n * d);
    ctx.textAlign = "center";
    chars.forEach((c, i) => ctx.fillText(c, x, first + i * d));
    return;
  }
  const step = font.spacing * j;
  const widths = chars.map((c) => ctx.measureText(c).width);
  const width = step !== 0 ? widths.reduce((a, b) => a + b, 0) + step * Math.max(0, chars.length - 1) : ctx.measureText(e.text).width;
  const left = e.align === "right" ? x - width : e.align === "center" ? x - width / 2 : x;
  if (e.role === "badge") {
    ctx.fillStyle = e.colorId === "paper" || e.colorId === "mute" ? colorValue("crimson") : colorValue("accent");
    ctx.fillRect(left - 14, y - j / 2 - 8, width + 28, j + 16);
  }
  ctx.shadowColor = "rgba(0,0,0,0.45)";
  ctx.shadowBlur = 4;
  ctx.shadowOffsetY = 2;
  ctx.fillStyle = paint(ctx, e, left, y - j / 2, width, j);
  if (step !== 0) {
    ctx.textAlign = "left";
    let at = left;
    chars.forEach((c, i) => {
      ctx.fillText(c, at, y);
      at += widths[i]! + step;
    });
  } else {
    ctx.textAlign = e.align;
    ctx.fillText(e.text, x, y);
  }
}

function reset(ctx: CoverContext): void {
  ctx.shadowColor = "rgba(0,0,0,0)";
  ctx.shadowBlur = 0;
  ctx.shadowOffsetX = 0;
  ctx.shadowOffsetY = 0;
  ctx.globalAlpha = 1;
}

/** Draws the enabled cover onto a transparent W × H surface, element by element in list order. */
export async function drawCover(ctx: CoverContext, cover: CoverTitle, W: number, H: number, host: Pick<RenderHost, "loadImage" | "loadFont">): Promise<void> {
  const images = new Map<string, CanvasImageSource | null>();
  await Promise.all(
    cover.elements
      .filter((e) => e.role === "image" && e.imageUrl)
      .map(async (e) => {
        const img = isCoverImageSource(e.imageUrl) ? await host.loadImage(e.imageUrl).catch(() => null) : null;
        images.set(e.id, img);
      }),
  );
  const texts = cover.elements.filter((e) => e.role !== "bar" && e.role !== "image" && e.text);
  await Promise.all(texts.map((e) => host.loadFont(fontCss(e, Math.round(textPx(e.size, H))), e.text).catch(() => undefined)));
  ctx.clearRect(0, 0, W, H);
  for (const e of cover.elements) {
    const bw = e.w * W;
    const bh = e.h * H;
    const left = e.x * W - bw / 2;
    const top = e.y * H - bh / 2;
    if (e.role === "image") {
      const img = images.get(e.id);
      if (img) {
        ctx.globalAlpha = e.opacity;
        ctx.drawImage(img, left, top, bw, bh);
      }
    } else if (e.role === "bar") {
      ctx.globalAlpha = e.opacity;
      ctx.fillStyle = paint(ctx, e, left, top, bw, bh);
      ctx.fillRect(left, top, bw, bh);
    } else if (e.text) {
      drawText(ctx, e, W, H);
    }
    reset(ctx);
  }
}

/** The cover as a PNG data URL; null when it is off or the page has no drawing surface. */
export async function renderCoverTitlePng(cover: CoverTitle, host: RenderHost, width = 1280, height = 720): Promise<string | null> {
  if (!cover.enabled) return null;
  const surface = host.surface(width, height);
  if (!surface) return null;
  await drawCover(surface.ctx, cover, width, height, host);
  return surface.toDataURL("image/png");
}

/** The page's canvas, images and fonts. */
export const pageRenderHost: RenderHost = {
  surface(width, height) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext("2d");
    return ctx ? { ctx, toDataURL: (type) => canvas.toDataURL(type) } : null;
  },
  loadImage(url) {
    return new Promise((resolve) => {
      const img = new Image();
      img.crossOrigin = "anonymous";
      img.onload = () => resolve(img);
      img.onerror = () => resolve(null);
      img.src = url;
    });
  },
  async loadFont(font, sample) {
    const fonts = (document as Document & { fonts?: FontFaceSet }).fonts;
    if (!fonts) return;
    if (!fonts.check(font, sample)) await fonts.load(font, sample);
  },
};
