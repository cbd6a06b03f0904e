// Floating panels: dragging an element by a handle and resizing it by a grip, clamped to
// the window, with the place and size remembered in local storage when a key is given.
import type { Scope } from "../core/scope";
import { keepClearOfToasts } from "./toast";

export interface Point {
  left: number;
  top: number;
}
export interface Size {
  width: number;
  height: number;
}

export const PANEL_MARGIN = 8;
export const DRAG_THRESHOLD = 5;

/** Keeps a box of `size` inside `viewport` with `margin` on every side (the margin wins in a tiny window). */
export function clampPosition(pos: Point, viewport: Size, size: Size, margin = PANEL_MARGIN): Point {
  const maxLeft = Math.max(margin, viewport.width - size.width - margin);
  const maxTop = Math.max(margin, viewport.height - size.height - margin);
  return {
    left: Math.round(Math.min(maxLeft, Math.max(margin, pos.left))),
    top: Math.round(Math.min(maxTop, Math.max(margin, pos.top))),
  };
}

/** A size between `min` and `max`, and never past the window's edge from `origin`. */
export function clampSize(size: Size, min: Size, max: Size, origin?: Point, viewport?: Size, margin = PANEL_MARGIN): Size {
  let maxW = max.width;
  let maxH = max.height;
  if (origin && viewport) {
    maxW = Math.min(maxW, viewport.width - origin.left - margin);
    maxH = Math.min(maxH, viewport.height - origin.top - margin);
  }
  return {
    width: Math.round(Math.max(min.width, Math.min(maxW, size.width))),
    height: Math.round(Math.max(min.height, Math.min(maxH, size.height))),
  };
}

export function isDrag(dx: number, dy: number, threshold = DRAG_THRESHOLD): boolean {
  return Math.hypot(dx, dy) >= threshold;
}

function viewport(): Size {
  return { width: window.innerWidth, height: window.innerHeight };
}

function readStored<T>(key: string | undefined, ok: (v: Record<string, unknown>) => boolean): T | null {
  if (!key) return null;
  try {
    const v: unknown = JSON.parse(localStorage.getItem(key) ?? "null");
    return v && typeof v === "object" && ok(v as Record<string, unknown>) ? (v as T) : null;
  } catch {
    return null;
  }
}

function store(key: string | undefined, value: unknown): void {
  if (!key) return;
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // a remembered place is a convenience
  }
}

const finite = (...keys: string[]) => (v: Record<string, unknown>) => keys.every((k) => Number.isFinite(v[k]));

export interface DraggableOptions {
  scope: Scope;
  /** Where the pointer grabs (default: the element itself). */
  handle?: HTMLElement;
  storageKey?: string;
  /** A press that did not move: the element's own action (opening, toggling). */
  onTap?: () => void;
  /** The size used for clamping when the element has none yet (not laid out). */
  fallbackSize?: Size;
  margin?: number;
  /** How far the pointer moves before a press becomes a drag (default `DRAG_THRESHOLD`). */
  threshold?: number;
  /** Where a dragged element may stand (default: inside the window by `margin`). */
  clamp?: (pos: Point, size: Size) => Point;
  /** Presses on these stay their own (a button in the handle). */
  ignore?: string;
}

export interface Draggable {
  place(pos: Point): Point;
  readonly placed: boolean;
}

export function makeDraggable(el: HTMLElement, opts: DraggableOptions): Draggable {
  const { scope, handle = el, margin = PANEL_MARGIN } = opts;
  let placed = false;
  // a floating panel may be moved down to the toasts' band: they stand beside it
  keepClearOfToasts(() => [el], scope);
  const sizeOf = (): Size => {
    const r = el.getBoundingClientRect();
    return { width: r.width || opts.fallbackSize?.width || 0, height: r.height || opts.fallbackSize?.height || 0 };
  };
  const setPos = (p: Point) => {
    el.style.left = `${p.left}px`;
    el.style.top = `${p.top}px`;
    el.style.right = "auto";
    el.style.bottom = "auto";
  };
  function place(pos: Point): Point {
    const p = opts.clamp ? opts.clamp(pos, sizeOf()) : clampPosition(pos, viewport(), sizeOf(), margin);
    setPos(p);
    el.classList.add("is-placed");
    placed = true;
    return p;
  }

  let press: { id: number; x: number; y: number; left: number; top: number; dragging: boolean } | null = null;
  scope.listen(handle, "pointerdown", (e) => {
    if (e.button !== 0) return;
    if (opts.ignore && e.target instanceof Element && e.target.closest(opts.ignore)) return;
    const rect = el.getBoundingClientRect();
    press = { id: e.pointerId, x: e.clientX, y: e.clientY, left: rect.left, top: rect.top, dragging: false };
    try {
      handle.setPointerCapture(e.pointerId);
    } catch {
      // capture is a nicety
    }
  });
  scope.listen(handle, "pointermove", (e) => {
    if (!press || e.pointerId !== press.id) return;
    const dx = e.clientX - press.x;
    const dy = e.clientY - press.y;
    if (!press.dragging && !isDrag(dx, dy, opts.threshold)) return;
    press.dragging = true;
    el.classList.add("is-dragging");
    const to = { left: press.left + dx, top: press.top + dy };
    setPos(opts.clamp ? opts.clamp(to, sizeOf()) : to);
  });
  const endPress = (e: PointerEvent) => {
    if (!press || e.pointerId !== press.id) return;
    const p = press;
    press = null;
    if (p.dragging) {
      el.classList.remove("is-dragging");
      store(opts.storageKey, place({ left: p.left + e.clientX - p.x, top: p.top + e.clientY - p.y }));
    } else if (e.type === "pointerup") {
      opts.onTap?.();
    }
  };
  scope.listen(handle, "pointerup", endPress);
  scope.listen(handle, "pointercancel", endPress);

  const stored = readStored<Point>(opts.storageKey, finite("left", "top"));
  if (stored) place(stored);
  scope.listen(window, "resize", () => {
    if (!placed) return;
    const rect = el.getBoundingClientRect();
    place({ left: rect.left, top: rect.top });
  });
  return {
    place,
    get placed() {
      return placed;
    },
  };
}

export interface ResizableOptions {
  scope: Scope;
  /** The grip, usually at the bottom-right corner. */
  handle: HTMLElement;
  min: Size;
  max?: Size;
  storageKey?: string;
  onResize?: (size: Size) => void;
  margin?: number;
}

export function makeResizable(el: HTMLElement, opts: ResizableOptions): { resize(size: Size): Size } {
  const { scope, handle, margin = PANEL_MARGIN } = opts;
  const max = opts.max ?? { width: Infinity, height: Infinity };
  function resize(size: Size): Size {
    const r = el.getBoundingClientRect();
    const s = clampSize(size, opts.min, max, { left: r.left, top: r.top }, viewport(), margin);
    el.style.width = `${s.width}px`;
    el.style.height = `${s.height}px`;
    opts.onResize?.(s);
    return s;
  }
  let grab: { id: number; x: number; y: number; width: number; height: number } | null = null;
  scope.listen(handle, "pointerdown", (e) => {
    if (e.button !== 0) return;
    // the grip lies inside a draggable panel: resizing must not also move it
    e.stopPropagation();
    const r = el.getBoundingClientRect();
    grab = { id: e.pointerId, x: e.clientX, y: e.clientY, width: r.width, height: r.height };
    try {
      handle.setPointerCapture(e.pointerId);
    } catch {
      // capture is a nicety
    }
  });
  scope.listen(handle, "pointermove", (e) => {
    if (!grab || e.pointerId !== grab.id) return;
    resize({ width: grab.width + e.clientX - grab.x, height: grab.height + e.clientY - grab.y });
  });
  const end = (e: PointerEvent) => {
    if (!grab || e.pointerId !== grab.id) return;
    grab = null;
    const r = el.getBoundingClientRect();
    store(opts.storageKey, { width: Math.round(r.width), height: Math.round(r.height) });
  };
  scope.listen(handle, "pointerup", end);
  scope.listen(handle, "pointercancel", end);
  const stored = readStored<Size>(opts.storageKey, finite("width", "height"));
  if (stored) resize(stored);
  return { resize };
}
