// The timeline's zoom and pointer arithmetic, shared by the editor timeline and the export
// studio's tracks: the visible window of time, where a time falls across a lane, what the
// zoom controls do, and when the view moves to keep the play head in sight. No DOM here.
import { formatTime } from "../../../ui/format";

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 64;
/** One wheel notch or arrow key. */
export const ZOOM_STEP = 1.15;
/** Zooms up to this read as the whole. */
export const WHOLE_ZOOM = 1.01;
/** The view moves when the cursor comes this close to an edge (a fraction of its width). */
export const FOLLOW_MARGIN = 0.08;
/** Assumed length while nothing positive is known. */
export const FALLBACK_TOTAL = 600;
const EPS = 1e-9;

export interface TimelineView {
  start: number;
  end: number;
}

export interface ZoomState {
  zoom: number;
  /** Seconds the view is centred on; NaN: the middle. */
  anchor: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function clampZoom(zoom: unknown): number {
  return finite(zoom) ? clamp(zoom, ZOOM_MIN, ZOOM_MAX) : ZOOM_MIN;
}

function spanOf(total: number): number {
  return finite(total) && total > 0 ? total : FALLBACK_TOTAL;
}

/** The editor's length: the video's, but at least the play head plus one second, and 1 s. */
export function editorTotal(duration: number, playhead: number): number {
  return Math.max(finite(duration) ? duration : 0, finite(playhead) ? playhead + 1 : 0, 1);
}

export function viewOf(total: number, zoom: number, anchor: number): TimelineView {
  const n = spanOf(total);
  const z = clampZoom(zoom);
  const width = n / z;
  if (z <= 1 + EPS || width >= n - EPS) return { start: 0, end: n };
  const centre = finite(anchor) ? anchor : n / 2;
  const start = clamp(centre - width / 2, 0, n - width);
  return { start, end: start + width };
}

/** Where `t` falls across a lane, in percent of its width (outside 0..100 when off view). */
export function positionPct(t: number, view: TimelineView): number {
  return ((t - view.start) / Math.max(0.001, view.end - view.start)) * 100;
}

export function playheadPct(t: number, view: TimelineView): number {
  return clamp(positionPct(t, view), 0, 100);
}

/** "全片", "×2.5", "×3", "×12". */
export function zoomLabel(zoom: unknown): string {
  const z = clampZoom(zoom);
  if (z <= WHOLE_ZOOM) return "全片";
  if (z < 10) return `×${z.toFixed(1).replace(/\.0$/, "")}`;
  return `×${Math.round(z)}`;
}

/** The tool bar's default left part: the zoom label, and the view's span once zoomed. */
export function toolbarLabel(zoom: number, view: TimelineView): string {
  const label = zoomLabel(zoom);
  return clampZoom(zoom) > WHOLE_ZOOM ? `${label} · ${formatTime(view.start)}–${formatTime(view.end)}` : label;
}

/** Zooms to `next` keeping the focus time `focus` at the same place across the lane. */
export function zoomTo(state: ZoomState, total: number, next: number, focus: number): ZoomState {
  const n = spanOf(total);
  const zoom = clampZoom(next);
  const f = clamp(finite(focus) ? focus : 0, 0, n);
  if (zoom <= 1 + EPS) return { zoom, anchor: f };
  const old = viewOf(n, state.zoom, state.anchor);
  const s = clamp((f - old.start) / Math.max(EPS, old.end - old.start), 0, 1);
  const width = n / zoom;
  const start = clamp(f - s * width, 0, Math.max(0, n - width));
  return { zoom, anchor: start + width / 2 };
}

/** The slider is logarithmic: 0 at ×1, 1 at ×64. */
export function sliderFraction(zoom: number): number {
  return Math.log(clampZoom(zoom)) / Math.log(ZOOM_MAX);
}

export function zoomAtFraction(fraction: number): number {
  return clampZoom(ZOOM_MAX ** clamp(finite(fraction) ? fraction : 0, 0, 1));
}

/** The zoom a key on the slider asks for, or null for other keys. */
export function keyZoom(key: string, zoom: number): number | null {
  switch (key) {
    case "ArrowRight":
    case "ArrowUp":
      return clampZoom(zoom * ZOOM_STEP);
    case "ArrowLeft":
    case "ArrowDown":
      return clampZoom(zoom / ZOOM_STEP);
    case "Home":
      return ZOOM_MIN;
    case "End":
      return ZOOM_MAX;
    default:
      return null;
  }
}

/** Up (a negative delta) zooms in by one step, down out. */
export function wheelZoom(zoom: number, deltaY: number): number {
  if (!finite(deltaY) || deltaY === 0) return clampZoom(zoom);
  return clampZoom(deltaY < 0 ? zoom * ZOOM_STEP : zoom / ZOOM_STEP);
}

export function pinchZoom(startZoom: number, startDistance: number, distance: number): number {
  if (!(startDistance > 0) || !finite(distance)) return clampZoom(startZoom);
  return clampZoom((startZoom * distance) / startDistance);
}

/** The time at a fraction across the lane, inside 0..total. */
export function timeAtFraction(view: TimelineView, total: number, fraction: number): number {
  const f = clamp(finite(fraction) ? fraction : 0, 0, 1);
  return clamp(view.start + f * (view.end - view.start), 0, spanOf(total));
}

/** The fraction of `x` across a box from `left` of `width` pixels, inside 0..1. */
export function fractionAcross(x: number, left: number, width: number): number {
  return width > 0 ? clamp((x - left) / width, 0, 1) : 0;
}

/** The anchor the view must move to so that the cursor stays in sight, or null to stay. */
export function followAnchor(zoom: number, view: TimelineView, cursor: number): number | null {
  if (clampZoom(zoom) <= WHOLE_ZOOM || !finite(cursor)) return null;
  const margin = (view.end - view.start) * FOLLOW_MARGIN;
  return cursor < view.start + margin || cursor > view.end - margin ? cursor : null;
}

const TICK_STEPS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400];

/** Ruler ticks: the smallest round step that leaves at most `most` ticks in the view. */
export function rulerTicks(view: TimelineView, most = 10): { step: number; ticks: number[] } {
  const span = Math.max(0, view.end - view.start);
  const step = TICK_STEPS.find((s) => span / s <= most) ?? Math.ceil(span / most / 3600) * 3600;
  const ticks: number[] = [];
  for (let i = Math.ceil(view.start / step - EPS); i * step <= view.end + EPS; i++) ticks.push(Math.round(i * step * 1000) / 1000 + 0);
  return { step, ticks };
}

export function tickLabel(t: number, step: number): string {
  const text = formatTime(t);
  return step >= 1 ? text.replace(/\.\d$/, "") : text;
}

/**
 * The mark a press at `pointerPct` (percent of the lane) picks: the nearest of the marks at
 * `marksPct` no more than `slopPct` away (the earlier one on a tie), or -1.
 */
export function markAt(marksPct: readonly number[], pointerPct: number, slopPct: number): number {
  let best = -1;
  let bestGap = Infinity;
  marksPct.forEach((at, i) => {
    const gap = Math.abs(at - pointerPct);
    if (gap <= slopPct && gap < bestGap) {
      best = i;
      bestGap = gap;
    }
  });
  return best;
}
