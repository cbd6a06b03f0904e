// The toast stack: short notices at the bottom of the window, the newest lowest; each
// one moves up as newer ones arrive, so that they never cover one another.

export const TOAST_MS = 2500;
export const TOAST_GAP = 8;
export const TOAST_BASE = 28;
export const TOAST_MAX = 5;

const shown: HTMLElement[] = [];

/** Bottom offsets for toasts of these heights, oldest first; the newest sits at `base`. */
export function stackOffsets(heights: readonly number[], gap = TOAST_GAP, base = TOAST_BASE): number[] {
  const out = new Array<number>(heights.length);
  let bottom = base;
  for (let i = heights.length - 1; i >= 0; i--) {
    out[i] = bottom;
    bottom += Math.max(0, heights[i]) + gap;
  }
  return out;
}

function layout(): void {
  // a page body rewritten underneath (tests, a reload of the frame) leaves stale entries
  for (let i = shown.length - 1; i >= 0; i--) if (!shown[i].isConnected) shown.splice(i, 1);
  const offsets = stackOffsets(shown.map((el) => el.getBoundingClientRect().height));
  shown.forEach((el, i) => {
    el.style.bottom = `${offsets[i]}px`;
  });
}

function drop(el: HTMLElement): void {
  const at = shown.indexOf(el);
  if (at < 0) return;
  shown.splice(at, 1);
  el.remove();
  layout();
}

export type ToastKind = "info" | "error";

export function toast(message: string, { kind = "info", durationMs = TOAST_MS }: { kind?: ToastKind; durationMs?: number } = {}): HTMLElement {
  const el = document.createElement("div");
  el.className = kind === "error" ? "toast toast-error" : "toast";
  el.setAttribute("data-testid", "toast");
  el.setAttribute("role", kind === "error" ? "alert" : "status");
  el.textContent = message;
  document.body.appendChild(el);
  shown.push(el);
  layout();
  // a flood keeps only the newest few on screen
  while (shown.length > TOAST_MAX) drop(shown[0]);
  // toasts belong to the page, not to a screen: they outlive a navigation
  setTimeout(() => drop(el), durationMs);
  return el;
}
