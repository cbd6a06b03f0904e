// The geometry of editing the cover and the watermarks over the still: the frame fitted into
// the picture box, the guides and their snapping, and what a drag or a corner handle does to an
// element. Plain numbers in frame fractions (0 to 1); the picture module turns pointers into them.

export interface OverlayFrame {
  left: number;
  top: number;
  width: number;
  height: number;
  scale: number;
}

export type Axis = "v" | "h";

export interface Guide {
  id: string;
  axis: Axis;
  pos: number;
}

export const SNAP_PX = 6;
export const NUDGE = 0.004;
export const NUDGE_SHIFT = 0.02;
export const DISCARD_PX = 12;
export const NUDGE_COMMIT_MS = 280;
/** The frame editing uses before the first fit. */
export const INITIAL_FRAME: OverlayFrame = { left: 0, top: 0, width: 640, height: 360, scale: 1 };

export const CENTER_GUIDES: readonly Guide[] = [
  { id: "center-v", axis: "v", pos: 0.5 },
  { id: "center-h", axis: "h", pos: 0.5 },
];

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
export const clamp01 = (v: number): number => Math.min(1, Math.max(0, v));

/** The still fitted into the box, centred (every input at least 1). */
export function fitOverlayFrame(boxW: number, boxH: number, stillW: number, stillH: number): OverlayFrame {
  const bw = Math.max(1, boxW);
  const bh = Math.max(1, boxH);
  const sw = Math.max(1, stillW);
  const sh = Math.max(1, stillH);
  const scale = Math.min(bw / sw, bh / sh);
  const width = sw * scale;
  const height = sh * scale;
  return { left: (bw - width) / 2, top: (bh - height) / 2, width, height, scale };
}

function rand4(): string {
  let s = "";
  for (let i = 0; i < 4; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

export function newGuide(axis: Axis, pos: number, now = Date.now()): Guide {
  return { id: `${axis}_${now.toString(36)}_${rand4()}`, axis, pos: clamp01(pos) };
}

/** Stored guides: every record with an id, its axis ("v" unless "h") and position; never the centre lines. */
export function normalizeGuides(list: unknown): Guide[] {
  if (!Array.isArray(list)) return [];
  const out: Guide[] = [];
  for (const raw of list) {
    if (!raw || typeof raw !== "object") continue;
    const r = raw as Record<string, unknown>;
    const axis: Axis = r.axis === "h" ? "h" : "v";
    const id = typeof r.id === "string" && r.id ? r.id : newGuide(axis, 0).id;
    if (id === "center-v" || id === "center-h" || out.some((g) => g.id === id)) continue;
    out.push({ id, axis, pos: finite(r.pos) ? clamp01(r.pos) : 0.5 });
  }
  return out;
}

/** Snap distance along an axis of `px` screen pixels, as a fraction. */
export const snapDistance = (px: number): number => Math.max(0.002, SNAP_PX / Math.max(1, px));

/** The nearest line within the distance (the first of equal distances), or null. */
export function nearestLine(value: number, lines: readonly Guide[], distance: number): Guide | null {
  let best: Guide | null = null;
  let bestD = Infinity;
  for (const line of lines) {
    const d = Math.abs(line.pos - value);
    if (d <= distance && d < bestD) {
      best = line;
      bestD = d;
    }
  }
  return best;
}

export interface Snap {
  x: number;
  y: number;
  snappedV: boolean;
  snappedH: boolean;
  activeIds: string[];
}

/** A centre snapped to the centre lines and, while shown, the stored guides. */
export function snapPoint(x: number, y: number, guides: readonly Guide[], visible: boolean, frame: Pick<OverlayFrame, "width" | "height">): Snap {
  const lines = [...CENTER_GUIDES, ...(visible ? guides : [])];
  const v = nearestLine(x, lines.filter((g) => g.axis === "v"), snapDistance(frame.width));
  const h = nearestLine(y, lines.filter((g) => g.axis === "h"), snapDistance(frame.height));
  return {
    x: v ? v.pos : x,
    y: h ? h.pos : y,
    snappedV: !!v,
    snappedH: !!h,
    activeIds: [v?.id, h?.id].filter((id): id is string => !!id),
  };
}

export interface GuideDrag {
  pos: number;
  discard: boolean;
  /** The line the position snapped to. */
  snappedTo: string | null;
}

/**
 * A guide under the pointer (page px relative to the picture box): its position on the frame, or
 * discarding when the pointer went back onto its ruler; a kept position snaps to the other lines.
 */
export function guideDragAt(axis: Axis, px: number, py: number, frame: OverlayFrame, others: readonly Guide[]): GuideDrag {
  const along = axis === "v" ? px - frame.left : py - frame.top;
  const size = axis === "v" ? frame.width : frame.height;
  if (along < -DISCARD_PX) return { pos: 0, discard: true, snappedTo: null };
  const pos = clamp01(along / Math.max(1, size));
  const lines = [...CENTER_GUIDES, ...others].filter((g) => g.axis === axis);
  const hit = nearestLine(pos, lines, snapDistance(size));
  return { pos: hit ? hit.pos : pos, discard: false, snappedTo: hit ? hit.id : null };
}

export type Handle = "nw" | "ne" | "sw" | "se";

const signs = (handle: Handle) => ({ ex: handle.endsWith("e") ? 1 : -1, ey: handle.startsWith("s") ? 1 : -1 });

/** Half the travel along the handle's diagonal: positive when the box grows. */
export function handleTravel(handle: Handle, dx: number, dy: number): number {
  const { ex, ey } = signs(handle);
  return (ex * dx + ey * dy) / 2;
}

export const HANDLE_SIZE_MIN = 0.028;
export const HANDLE_SIZE_MAX = 0.28;

/** A bar's box after a corner moved by (dx, dy) frame fractions. */
export function resizeBar(handle: Handle, dx: number, dy: number, w0: number, h0: number): { w: number; h: number } {
  const { ex, ey } = signs(handle);
  return { w: Math.min(1, Math.max(0.05, w0 + ex * dx)), h: Math.min(1, Math.max(0.02, h0 + ey * dy)) };
}

/** A text or image element's size after a corner moved. */
export function resizeText(handle: Handle, dx: number, dy: number, size0: number): number {
  return Math.min(HANDLE_SIZE_MAX, Math.max(HANDLE_SIZE_MIN, size0 + handleTravel(handle, dx, dy) * 0.35));
}

/** A watermark's scale after a corner moved. */
export function resizeWatermark(handle: Handle, dx: number, dy: number, scale0: number): number {
  return Math.min(3, Math.max(0.25, scale0 + handleTravel(handle, dx, dy) * 2));
}

/** The step of one arrow key press. */
export function nudgeStep(key: string, shift: boolean): { dx: number; dy: number } | null {
  const d = shift ? NUDGE_SHIFT : NUDGE;
  if (key === "ArrowLeft") return { dx: -d, dy: 0 };
  if (key === "ArrowRight") return { dx: d, dy: 0 };
  if (key === "ArrowUp") return { dx: 0, dy: -d };
  if (key === "ArrowDown") return { dx: 0, dy: d };
  return null;
}
