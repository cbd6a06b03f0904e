// The toast stack: short notices at the bottom of the window, the newest lowest; each
// one moves up as newer ones arrive, so that they never cover one another.
import { appLog } from "../core/applog";
import { failureSentence } from "../core/failure";

export const TOAST_MS = 2500;
export const TOAST_MAX = 5;

const shown: HTMLElement[] = [];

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

function drop(el: HTMLElement): void {
  const at = shown.indexOf(el);
  if (at < 0) return;
  shown.splice(at, 1);
  el.remove();
}

export type ToastKind = "info" | "error";

export function toast(message: string, { kind = "info", durationMs = TOAST_MS }: { kind?: ToastKind; durationMs?: number } = {}): HTMLElement {
  const el = document.createElement("div");
  el.className = kind === "error" ? "toast toast-error" : "toast";
  el.setAttribute("data-testid", "toast");
  el.setAttribute("role", kind === "error" ? "alert" : "status");
  // a failure is told in one sentence of ours; a tool's own words go to the log
  const text = kind === "error" ? failureSentence(message) : message;
  if (kind === "error" && text !== message.trim()) appLog({ level: "error", kind: "system", module: "toast", event: "failure", message });
  el.textContent = text;
  // a page body rewritten underneath (tests, a reload of the frame) leaves stale entries
  for (let i = shown.length - 1; i >= 0; i--) if (!shown[i].isConnected) shown.splice(i, 1);
  stackBox().appendChild(el);
  shown.push(el);
  // a flood keeps only the newest few on screen
  while (shown.length > TOAST_MAX) drop(shown[0]);
  // toasts belong to the page, not to a screen: they outlive a navigation
  setTimeout(() => drop(el), durationMs);
  return el;
}
