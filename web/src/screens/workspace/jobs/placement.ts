// Where the job panel stands and how big it is: under the 任务 button inside the window, a
// place the user dragged it to pulled back on screen, and the sizes its three handles give.
// No DOM here; panel.ts applies what these answer.
import { clampJobPanelHeight, clampJobPanelWidth } from "../../../core/settingsStore";
import type { Point, Size } from "../../../ui/panel";

/** A drag of the head starts once the pointer has moved this far. */
export const JOB_DRAG_START_PX = 4;

export interface PanelPlace {
  left: number;
  top: number;
  width: number;
  maxHeight: number;
  /** A fixed height, or 0 for one that follows the contents. */
  height: number;
}

export interface PlaceInput {
  /** The window's size; 1200 × 800 when it reports none. */
  window: Size;
  /** The 任务 button's right edge, when it is on the page. */
  buttonRight: number | null;
  /** The tool bar's bottom edge. */
  toolbarBottom: number;
  savedWidth: number;
  savedHeight: number;
  /** Where the user moved the panel, when they did. */
  stored: Point | null;
}

const between = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

function windowOf(s: Size): Size {
  return { width: s.width || 1200, height: s.height || 800 };
}

/** A dragged place kept on screen: 8 px from the left, top and right, 80 px of it above the bottom. */
export function clampMoved(pos: Point, win: Size, width: number): Point {
  const w = windowOf(win);
  return { left: Math.round(between(pos.left, 8, w.width - width - 8)), top: Math.round(between(pos.top, 8, w.height - 80)) };
}

/** The left edge that keeps the panel's right edge at the button's (or 12 px from the window's). */
export function leftUnderButton(buttonRight: number | null, win: Size, width: number): number {
  const w = windowOf(win);
  const right = Math.min(buttonRight ?? w.width - 12, w.width - 12);
  return between(right - width, 12, w.width - width - 12);
}

export function placeJobPanel(o: PlaceInput): PanelPlace {
  const w = windowOf(o.window);
  const room = Math.max(280, w.width - 24);
  const width = o.savedWidth > 0 ? clampJobPanelWidth(o.savedWidth, { maxAvail: room }) : Math.min(420, room);
  let left = leftUnderButton(o.buttonRight, w, width);
  let top = Math.max(12, Math.round(o.toolbarBottom + 8));
  if (o.stored) ({ left, top } = clampMoved(o.stored, w, width));
  // measured from where the panel stands, so a moved one ends inside the window too
  const maxHeight = Math.min(900, Math.max(160, w.height - top - 12));
  const height = o.savedHeight > 0 ? clampJobPanelHeight(o.savedHeight, { maxAvail: maxHeight }) : 0;
  return { left, top, width, maxHeight, height };
}

export type ResizeEdge = "bottom" | "right" | "corner";

/** The dimensions a handle changes. */
export function edgeDims(edge: ResizeEdge): { height: boolean; width: boolean } {
  return { height: edge !== "right", width: edge !== "bottom" };
}

/** The limits of one resize, taken when it starts. */
export function resizeLimits(win: Size, panelTop: number): Size {
  const w = windowOf(win);
  return { width: Math.max(280, w.width - 24), height: Math.max(160, w.height - panelTop - 12) };
}

/**
 * The size after a move of (dx, dy) from `start`: the handle's dimensions clamped (at least
 * the smallest panel, at most the limits), the other one as it was.
 */
export function resizedTo(edge: ResizeEdge, start: Size, dx: number, dy: number, limits: Size): Size {
  const dims = edgeDims(edge);
  // a drag past the top edge still means the smallest size, never "automatic"
  const height = dims.height ? clampJobPanelHeight(Math.max(1, start.height + dy), { maxAvail: limits.height }) : start.height;
  const width = dims.width ? clampJobPanelWidth(Math.max(1, start.width + dx), { maxAvail: limits.width }) : start.width;
  return { width, height };
}
