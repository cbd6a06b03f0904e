// Which key presses are the page's shortcuts and which belong to the field being typed in.
import { isNativePreviewBlocked } from "../backend/bridge";
import type { Scope } from "../core/scope";

// inputs that take no typed text: a shortcut pressed on them is the page's
const NOT_TEXT = new Set(["button", "checkbox", "color", "file", "image", "radio", "range", "reset", "submit"]);

/** Whether `target` takes typed text: a text-like input, a text area, a selector or editable content. */
export function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement) return !NOT_TEXT.has(target.type);
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target.isContentEditable || !!target.closest("[contenteditable]:not([contenteditable='false'])");
}

/**
 * Space as the preview's play and pause: no modifier, not held down, and the focus not in a
 * text field. A button or switch that keeps the focus after a click does not take it (Space
 * would press it again); a dialog's do, and so does whatever covers the preview meanwhile.
 */
export function isPlayPauseKey(e: KeyboardEvent): boolean {
  if (e.code !== "Space" && e.key !== " ") return false;
  if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || e.repeat) return false;
  if (isTextEntry(e.target)) return false;
  if (e.target instanceof Element && e.target.closest('[role="dialog"], [aria-modal="true"]')) return false;
  return !isNativePreviewBlocked() && !document.querySelector("[data-blocks-preview]");
}

/**
 * Binds Space to `toggle` on the window: the key press is the page's, and the release that
 * follows is kept from the focused button, which would otherwise be pressed as well.
 */
export function bindPlayPauseKey(scope: Scope, toggle: () => void): void {
  let taken = false;
  scope.listen(window, "keydown", (e) => {
    if (!isPlayPauseKey(e)) return;
    e.preventDefault();
    taken = true;
    toggle();
  });
  scope.listen(window, "keyup", (e) => {
    if (!taken || (e.code !== "Space" && e.key !== " ")) return;
    taken = false;
    e.preventDefault();
  });
}
