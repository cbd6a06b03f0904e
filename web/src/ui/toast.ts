// The toast stack: short notices at the foot of the window, the newest lowest; each one moves
// up as newer ones arrive, so that they never cover one another. Every screen ends a band's
// height above the window's foot, and the newest toast stands in that band, where it covers
// none of the screen's controls. A screen names the areas a toast must not cover (its controls,
// and the native player that would hide a toast): older toasts stand above the newest only
// clear of them, and the newest moves sideways off a floating panel or drawer in the band. A
// run of the same kind of notice replaces the last one instead of piling up.
import { toldFailure } from "../core/failure";
import type { Scope } from "../core/scope";

export const TOAST_MS = 2500;
export const TOAST_MAX = 5;

/** The band at the window's foot that no screen lays anything in (its CSS `--toast-band`), and the gaps. */
export const TOAST_BAND_PX = 44;
const BAND_GAP_PX = 3;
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

/** Where the stack stands: its foot's distance from the window's bottom, its left edge (null: centred), how many of the newest show. */
export interface Spot {
  bottom: number;
  left: number | null;
  shown: number;
}

/**
 * The stack's place. Every screen ends `band` px above the window's foot, so that a toast
 * standing there covers none of its controls: the newest stands in that band, centred unless
 * something named lies in its way there (a floating panel, a drawer), then beside it. Older
 * toasts stand above the newest only as long as they cross nothing named. A toast taller than
 * the band stands, with the ones after it, in the lowest band of the window that nothing named
 * crosses and that holds it; with no such band, in the foot band.
 * `heights` are the toasts', oldest first; the stack is `width` wide.
 */
export function toastSpot(win: { width: number; height: number }, width: number, heights: readonly number[], areas: readonly Box[], band: number): Spot {
  const n = heights.length;
  if (n === 0) return { bottom: bandFoot(band, 0), left: null, shown: 0 };
  const newest = heights[n - 1]!;
  const lower = win.height - band;
  // the foot band: sideways off what lies in it
  const inBand = areas.filter((a) => a.bottom > lower && a.top < win.height && a.right > a.left);
  const left = freeLeft(win.width, width, inBand);
  const column = (l: number | null): [number, number] => {
    const x = l ?? (win.width - width) / 2;
    return [x, x + width];
  };
  if (newest + 2 * BAND_GAP_PX > band) {
    const higher = bandThatHolds(win, column(null), heights, areas, lower);
    if (higher) return higher;
  }
  const bottom = bandFoot(band, newest);
  return { bottom, left, shown: stackedUp(column(left), win.height - bottom, heights, areas) };
}

/** The foot band's gap under a toast of `h`: the toast centred in the band, never below its foot. */
function bandFoot(band: number, h: number): number {
  return Math.max(BAND_GAP_PX, Math.round((band - h) / 2));
}

/** The stack's left edge in the foot band: centred when nothing is in the way, else the free place nearest the centre. */
function freeLeft(winW: number, width: number, inBand: readonly Box[]): number | null {
  const centre = (winW - width) / 2;
  const clear = (x: number) => x >= CLEAR_PX && x + width <= winW - CLEAR_PX && inBand.every((a) => a.right + CLEAR_PX <= x || a.left - CLEAR_PX >= x + width);
  if (inBand.length === 0 || clear(centre)) return null;
  const places = inBand.flatMap((a) => [a.left - CLEAR_PX - width, a.right + CLEAR_PX]).filter(clear);
  if (places.length === 0) return null;
  return places.reduce((best, x) => (Math.abs(x - centre) < Math.abs(best - centre) ? x : best));
}

/** How many of the newest toasts stand from `foot` upwards in the column before one would cross an area. */
function stackedUp([left, right]: [number, number], foot: number, heights: readonly number[], areas: readonly Box[]): number {
  let bottom = foot;
  let shown = 0;
  for (let i = heights.length - 1; i >= 0; i--) {
    const top = bottom - heights[i]!;
    const crosses = shown > 0 && (top < CLEAR_PX || areas.some((a) => a.right > left && a.left < right && a.top - CLEAR_PX < bottom && a.bottom + CLEAR_PX > top));
    if (crosses) break;
    shown += 1;
    bottom = top - GAP_PX;
  }
  return shown;
}

/** The lowest band above `below` that no area in the column crosses and that holds the newest toast, with as many older ones as fit. */
function bandThatHolds(win: { height: number }, [left, right]: [number, number], heights: readonly number[], areas: readonly Box[], below: number): Spot | null {
  const blocked = areas
    .filter((a) => a.right > left && a.left < right && a.bottom > a.top)
    .map((a): [number, number] => [a.top - CLEAR_PX, a.bottom + CLEAR_PX])
    .sort((a, b) => a[0] - b[0]);
  const bands: [number, number][] = [];
  let at = CLEAR_PX;
  for (const [top, bottom] of blocked) {
    if (top > at) bands.push([at, Math.min(top, below)]);
    at = Math.max(at, bottom);
  }
  if (below > at) bands.push([at, below]);
  for (const [top, bottom] of bands.reverse()) {
    let room = bottom - top;
    let n = 0;
    for (let i = heights.length - 1; i >= 0 && room >= heights[i]!; i--) {
      room -= heights[i]! + GAP_PX;
      n += 1;
    }
    if (n > 0) return { bottom: win.height - bottom, left: null, shown: n };
  }
  return null;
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
  if (!shown.length) return;
  const areas: Box[] = [];
  for (const named of keepers) {
    for (const el of named()) {
      if (!el || !el.isConnected) continue;
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) areas.push(r);
    }
  }
  const r = box.getBoundingClientRect();
  const heights = shown.map((s) => s.el.getBoundingClientRect().height);
  const spot = toastSpot({ width: window.innerWidth, height: window.innerHeight }, r.width, heights, areas, TOAST_BAND_PX);
  // what does not fit goes, as the oldest of a flood do
  while (shown.length > spot.shown && spot.shown > 0) drop(shown[0]);
  const bottom = `${spot.bottom}px`;
  if (box.style.bottom !== bottom) box.style.bottom = bottom;
  const left = spot.left === null ? "" : `${Math.round(spot.left)}px`;
  if (box.style.left !== left) box.style.left = left;
  box.classList.toggle("toast-stack-aside", spot.left !== null);
}
