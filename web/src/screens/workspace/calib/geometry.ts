// Pure geometry of the calibration overlay: frame sizes, the contain placement of the still,
// pointer mapping, goal polygons, the lasso's closing rules. Everything is in frame pixels
// unless a name says otherwise; no DOM here.

export type Point = [number, number];

export interface Size {
  w: number;
  h: number;
}

export const DEFAULT_FRAME: Readonly<Size> = Object.freeze({ w: 1920, h: 1080 });

/** A size taken only when both sides are positive finite numbers (a saved 0 would divide by zero). */
export function positiveSize(w: unknown, h: unknown): Size | null {
  const a = Number(w);
  const b = Number(h);
  if (typeof w !== "number" && typeof w !== "string") return null;
  if (typeof h !== "number" && typeof h !== "string") return null;
  if (!Number.isFinite(a) || !Number.isFinite(b) || a <= 0 || b <= 0) return null;
  return { w: Math.round(a), h: Math.round(b) };
}

/** Points drawn on a frame of size `from`, moved to a frame of size `to`. */
export function scalePoints(points: readonly Point[], from: Size, to: Size): Point[] {
  if (from.w <= 0 || from.h <= 0 || (from.w === to.w && from.h === to.h)) return points.map(([x, y]) => [x, y]);
  const sx = to.w / from.w;
  const sy = to.h / from.h;
  return points.map(([x, y]) => [x * sx, y * sy]);
}

export interface Placement {
  left: number;
  top: number;
  width: number;
  height: number;
  scale: number;
}

/** The still's rectangle inside the video area (contain rule); null while the area is under 2 × 2. */
export function containPlacement(area: Size, frame: Size): Placement | null {
  if (area.w < 2 || area.h < 2 || frame.w <= 0 || frame.h <= 0) return null;
  const scale = Math.min(area.w / frame.w, area.h / frame.h);
  const width = frame.w * scale;
  const height = frame.h * scale;
  return { left: (area.w - width) / 2, top: (area.h - height) / 2, width, height, scale };
}

/** A pointer position relative to the canvas's on-screen box, in frame pixels, clamped to the frame. */
export function toFramePoint(clientX: number, clientY: number, box: { left: number; top: number; width: number; height: number }, frame: Size): Point {
  const x = box.width > 0 ? ((clientX - box.left) / box.width) * frame.w : 0;
  const y = box.height > 0 ? ((clientY - box.top) / box.height) * frame.h : 0;
  return [clamp(x, 0, frame.w), clamp(y, 0, frame.h)];
}

export function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

// --- sizes that follow the frame ---

export function cornerHitRadius(frame: Size): number {
  return Math.max(14, frame.w / 80);
}

export function lassoMinDistance(frame: Size): number {
  return Math.max(2, Math.round(Math.min(frame.w, frame.h) / 400));
}

export function closeRadius(frame: Size): number {
  const side = Math.min(frame.w, frame.h);
  if (side <= 0) return 14;
  return clamp(Math.round(side / 36), 14, 40);
}

export function handleHalfSize(frame: Size): number {
  return Math.max(5, frame.w / 220);
}

export function outlineWidth(frame: Size): number {
  return Math.max(2, Math.round(frame.w / 900));
}

// --- polygons ---

const dist2 = (a: Point, b: Point) => (a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2;

/** Index of the point strictly nearest to `p` within `radius` (the first on a tie), or -1. */
export function hitPoint(points: readonly Point[], p: Point, radius: number): number {
  let best = -1;
  let bestD = radius * radius;
  points.forEach((q, i) => {
    const d = dist2(p, q);
    if (d <= bestD && (best < 0 || d < bestD)) {
      best = i;
      bestD = d;
    }
  });
  return best;
}

const MIN_BOX_SIDE = 8;

/** The box dragged from `a` to `b`, corners clockwise from top left, each side at least 8 px. */
export function boxFromDrag(a: Point, b: Point): Point[] {
  const x0 = Math.min(a[0], b[0]);
  const y0 = Math.min(a[1], b[1]);
  const x1 = Math.max(x0 + MIN_BOX_SIDE, Math.max(a[0], b[0]));
  const y1 = Math.max(y0 + MIN_BOX_SIDE, Math.max(a[1], b[1]));
  return [
    [x0, y0],
    [x1, y0],
    [x1, y1],
    [x0, y1],
  ];
}

/** A box keeps its 4 corners; other counts become their bounding box, fewer than 2 nothing. */
export function normaliseBox(points: readonly Point[]): Point[] {
  if (points.length === 4) return points.map(([x, y]) => [x, y]);
  if (points.length < 2) return [];
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  return [
    [Math.min(...xs), Math.min(...ys)],
    [Math.max(...xs), Math.min(...ys)],
    [Math.max(...xs), Math.max(...ys)],
    [Math.min(...xs), Math.max(...ys)],
  ];
}

/** The finite points make the polygon when there are at least 3 of them. */
export function normalisePolygon(points: readonly Point[]): Point[] {
  const finite = points.filter(([x, y]) => Number.isFinite(x) && Number.isFinite(y)).map(([x, y]): Point => [x, y]);
  return finite.length >= 3 ? finite : [];
}

/** The points without the one at `index`; a polygon left with fewer than 3 points is empty. */
export function withoutPoint(points: readonly Point[], index: number): Point[] {
  const rest = points.filter((_, i) => i !== index);
  return rest.length >= 3 ? rest.map(([x, y]) => [x, y]) : [];
}

/** Shoelace area, always positive. */
export function polygonArea(points: readonly Point[]): number {
  let s = 0;
  for (let i = 0; i < points.length; i++) {
    const [x0, y0] = points[i];
    const [x1, y1] = points[(i + 1) % points.length];
    s += x0 * y1 - x1 * y0;
  }
  return Math.abs(s) / 2;
}

const EDGE_EPS = 0.000001;

function onSegment(p: Point, a: Point, b: Point): boolean {
  const cross = (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
  const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
  if (Math.abs(cross) > EDGE_EPS * Math.max(1, len)) return false;
  return (
    p[0] >= Math.min(a[0], b[0]) - EDGE_EPS &&
    p[0] <= Math.max(a[0], b[0]) + EDGE_EPS &&
    p[1] >= Math.min(a[1], b[1]) - EDGE_EPS &&
    p[1] <= Math.max(a[1], b[1]) + EDGE_EPS
  );
}

/** Inside by the even-odd rule, or on the border. */
export function insideOrOnPolygon(p: Point, poly: readonly Point[]): boolean {
  let inside = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const a = poly[i];
    const b = poly[j];
    if (onSegment(p, a, b)) return true;
    if (a[1] > p[1] !== b[1] > p[1] && p[0] < ((b[0] - a[0]) * (p[1] - a[1])) / (b[1] - a[1]) + a[0]) inside = !inside;
  }
  return inside;
}

// --- the lasso ---

export interface Lasso {
  points: Point[];
  minDistance: number;
  closeRadius: number;
  closed: boolean;
}

export function startLasso(p: Point, frame: Size): Lasso {
  return { points: [[p[0], p[1]]], minDistance: lassoMinDistance(frame), closeRadius: closeRadius(frame), closed: false };
}

const samePoint = (a: Point, b: Point) => a[0] === b[0] && a[1] === b[1];

/** Closed when it ends where it began (then 4 points at least) or ends inside the start ring. */
function closesNow(l: Lasso): boolean {
  const pts = l.points;
  const first = pts[0];
  const last = pts[pts.length - 1];
  if (pts.length >= 4 && samePoint(first, last)) return true;
  return pts.length >= 3 && Math.sqrt(dist2(first, last)) <= l.closeRadius;
}

/** One pointer move of the lasso; a lasso that has closed takes no more points. */
export function extendLasso(l: Lasso, p: Point): void {
  if (l.closed) return;
  const pts = l.points;
  const first = pts[0];
  if (pts.length >= 3 && Math.sqrt(dist2(first, p)) <= l.closeRadius) {
    pts.push([first[0], first[1]]);
    l.closed = true;
    return;
  }
  if (Math.sqrt(dist2(pts[pts.length - 1], p)) >= l.minDistance) pts.push([p[0], p[1]]);
  if (closesNow(l)) {
    if (!samePoint(pts[0], pts[pts.length - 1])) pts.push([first[0], first[1]]);
    l.closed = true;
  }
}

export const MIN_LASSO_AREA = 64;

export type LassoEnd = { ok: true; ring: Point[] } | { ok: false; reason: "open" | "small" };

/** The release: the last point joins, then the ring must be closed and big enough. */
export function finishLasso(l: Lasso, p: Point): LassoEnd {
  if (!l.closed) {
    l.points.push([p[0], p[1]]);
    if (closesNow(l)) {
      if (!samePoint(l.points[0], l.points[l.points.length - 1])) l.points.push([l.points[0][0], l.points[0][1]]);
      l.closed = true;
    }
  }
  if (!l.closed) return { ok: false, reason: "open" };
  const ring = l.points.slice(0, -1).map(([x, y]): Point => [x, y]);
  if (ring.length < 3 || polygonArea(ring) < MIN_LASSO_AREA) return { ok: false, reason: "small" };
  return { ok: true, ring };
}

export const LASSO_OPEN_TEXT = "未闭合：请拖回起点圆环形成闭环后再松手";
export const LASSO_SMALL_TEXT = "套索区域太小，再拖一圈并闭合";

/** Names of the point list: the corners of a 4-point box, else P1, P2, … */
export function pointName(count: number, index: number): string {
  if (count === 4) return ["左上", "右上", "右下", "左下"][index];
  return `P${index + 1}`;
}

/**
 * Camera id of a media name, the back end's and the engine's rule too (tests/fixtures/camera_ids.json):
 * "D" and digits before "_" (the files of one camera share it); else the stem with each run of ASCII
 * characters other than letters and digits made one "_" and every other character kept, so that
 * 东门 and 西门 are two cameras; a stem with no letter or digit gets "CAM_" and a tag of its own, one of
 * more than 32 characters its first 25, "_" and the tag; an empty one "CAM".
 */
export function cameraIdOf(name: string | null | undefined): string {
  const text = String(name ?? "");
  const d = /^(D[0-9]+)_/.exec(text);
  if (d) return d[1];
  const dot = text.lastIndexOf(".");
  const stem = dot > 0 ? text.slice(0, dot) : dot === 0 ? "" : text;
  if (!stem) return "CAM";
  const form = stem.replace(/[\u0000-\u002f\u003a-\u0040\u005b-\u0060\u007b-\u007f]+/g, "_");
  if (/^_*$/.test(form)) return `CAM_${stemTag(stem)}`;
  const chars = Array.from(form);
  if (chars.length > 32) return `${chars.slice(0, 25).join("")}_${stemTag(stem)}`;
  return form;
}

/** Six hex digits of the 32-bit FNV-1a hash of the stem's UTF-8. */
function stemTag(stem: string): string {
  let h = 0x811c9dc5;
  for (const b of new TextEncoder().encode(stem)) h = Math.imul(h ^ b, 0x01000193) >>> 0;
  return (h & 0xffffff).toString(16).padStart(6, "0");
}
