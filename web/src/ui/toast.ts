// The toast stack: short notices at the bottom of the window, the newest lowest; each
// one moves up as newer ones arrive, so that they never cover one another. A screen names the
// areas a toast must not cover (its controls, and the native player that would hide a toast);
// the stack then stands in the lowest band of the window that none of them crosses. A run of
// the same kind of notice replaces the last one instead of piling up.
import { toldFailure } from "../core/failure";
import type { Scope } from "../core/scope";

export const TOAST_MS = 2500;
export const TOAST_MAX = 5;

/** Where the stack's foot stands over the window's when nothing is in the way, and the gaps. */
const FOOT_PX = 28;
const GAP_PX = 8;
const CLEAR_PX = 8;

interface Shown {
  el: HTMLElement;
  group: string;
  timer: ReturnType<typeof setTimeout>;
}

const shown: Shown[] = [];

/**
 * The stack's one box, fixed at the bottom of the window: the toasts are laid out in it, the
 * newest lowest. A toast of its own fixed position would be a layer of its own in the web view,
 * made and painted anew for every toast, and the others moved by script after a forced layout.
 */
function stackBox(): HTMLElement {
  let box = document.body.querySelector<HTMLElement>(":scope > .toast-stack");
  if (!box) {
    box = document.createElement("div");
    box.className = "toast-stack";
    document.body.appendChild(box);
  }
  return box;
}

function drop(entry: Shown): void {
  const at = shown.indexOf(entry);
  if (at < 0) return;
  shown.splice(at, 1);
  clearTimeout(entry.timer);
  entry.el.remove();
}

export type ToastKind = "info" | "error";

export interface ToastOptions {
  kind?: ToastKind;
  durationMs?: number;
  /**
   * The kind of notice: a new one replaces the one of its kind on screen. Notices that say the
   * same words are of one kind; a caller names a kind for a run of different words (the
   * review's decisions, a scan's chunks).
   */
  group?: string;
}

export function toast(message: string, { kind = "info", durationMs = TOAST_MS, group }: ToastOptions = {}): HTMLElement {
  const el = document.createElement("div");
  el.className = kind === "error" ? "toast toast-error" : "toast";
  el.setAttribute("data-testid", "toast");
  el.setAttribute("role", kind === "error" ? "alert" : "status");
  // a failure is told in one sentence of ours; a tool's own words go to the log
  el.textContent = kind === "error" ? toldFailure(message) : message;
  // a page body rewritten underneath (tests, a reload of the frame) leaves stale entries
  for (let i = shown.length - 1; i >= 0; i--) if (!shown[i].el.isConnected) drop(shown[i]);
  const kindOf = `${kind}:${group === undefined ? `=${message}` : `#${group}`}`;
  for (const old of shown.filter((s) => s.group === kindOf)) drop(old);
  stackBox().appendChild(el);
  // toasts belong to the page, not to a screen: they outlive a navigation
  const entry: Shown = { el, group: kindOf, timer: setTimeout(() => drop(entry), durationMs) };
  shown.push(entry);
  // a flood keeps only the newest few on screen
  while (shown.length > TOAST_MAX) drop(shown[0]);
  placeSoon();
  return el;
}

// --- where the stack stands ---

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * The stack's place: its foot's distance from the window's bottom and how many of the newest
 * toasts (`heights` oldest first) are shown. The stack is centred and `width` wide; it stands
 * in the lowest band of the window that no area in its way crosses and that holds it whole,
 * else in the band that holds the most of the newest; with no room anywhere, where it always
 * stands.
 */
export function toastSpot(win: { width: number; height: number }, width: number, heights: readonly number[], areas: readonly Box[]): { bottom: number; shown: number } {
  const everywhere = { bottom: FOOT_PX, shown: heights.length };
  const left = (win.width - width) / 2;
  const right = left + width;
  const blocked = areas
    .filter((a) => a.right > left && a.left < right && a.bottom > a.top)
    .map((a): [number, number] => [a.top - CLEAR_PX, a.bottom + CLEAR_PX])
    .sort((a, b) => a[0] - b[0]);
  // the free bands between what is in the way, lowest first
  const bands: [number, number][] = [];
  let at = CLEAR_PX;
  for (const [top, bottom] of blocked) {
    if (top > at) bands.push([at, top]);
    at = Math.max(at, bottom);
  }
  if (win.height - CLEAR_PX > at) bands.push([at, win.height - CLEAR_PX]);
  bands.reverse();
  let best: { bottom: number; shown: number } | null = null;
  for (const [top, bottom] of bands) {
    const foot = Math.min(bottom, win.height - FOOT_PX);
    let room = foot - top;
    let n = 0;
    for (let i = heights.length - 1; i >= 0 && room >= heights[i]!; i--) {
      room -= heights[i]! + GAP_PX;
      n += 1;
    }
    if (n === heights.length) return { bottom: win.height - foot, shown: n };
    if (n > 0 && (!best || n > best.shown)) best = { bottom: win.height - foot, shown: n };
  }
  return best ?? everywhere;
}

/** What each screen keeps clear, while its scope lives: a function naming the elements now. */
const keepers = new Set<() => readonly (Element | null | undefined)[]>();

/**
 * Names the areas the toasts must not cover while `scope` lives: the screen's controls, and
 * where the native player lies over the page. Asked again every time the stack is placed.
 */
export function keepClearOfToasts(areas: () => readonly (Element | null | undefined)[], scope: Scope): void {
  keepers.add(areas);
  scope.onDispose(() => {
    keepers.delete(areas);
    placeSoon();
  });
  placeSoon();
}

let asked: number | null = null;

/** The stack placed before the next frame is drawn, once for all the toasts of that frame. */
function placeSoon(): void {
  if (asked !== null) cancelAnimationFrame(asked);
  asked = requestAnimationFrame(() => {
    asked = null;
    place();
  });
}

function place(): void {
  const box = document.body.querySelector<HTMLElement>(":scope > .toast-stack");
  if (!box) return;
  const areas: Box[] = [];
  for (const named of keepers) {
    for (const el of named()) {
      if (!el || !el.isConnected) continue;
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) areas.push(r);
    }
  }
  if (!areas.length || !shown.length) {
    box.style.bottom = "";
    return;
  }
  const r = box.getBoundingClientRect();
  const heights = shown.map((s) => s.el.getBoundingClientRect().height);
  const spot = toastSpot({ width: window.innerWidth, height: window.innerHeight }, r.width, heights, areas);
  // what does not fit goes, as the oldest of a flood do
  while (shown.length > spot.shown && spot.shown > 0) drop(shown[0]);
  box.style.bottom = spot.bottom === FOOT_PX ? "" : `${spot.bottom}px`;
}
