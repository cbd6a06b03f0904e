// Keeping the keyboard inside an open dialog or drawer.
import type { Scope } from "../core/scope";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusables(container: ParentNode): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.hidden && !el.closest("[hidden]"));
}

/** Index of the element Tab (or Shift+Tab) moves to among `count`, from `index` (-1: focus is outside). */
export function nextFocusIndex(count: number, index: number, back: boolean): number {
  if (count <= 0) return -1;
  if (index < 0) return back ? count - 1 : 0;
  return back ? (index - 1 + count) % count : (index + 1) % count;
}

// The topmost trap owns the keyboard: a dialog opened over a drawer takes Tab and Escape.
const traps: HTMLElement[] = [];

export function isTopmost(container: HTMLElement): boolean {
  return traps[traps.length - 1] === container;
}

/**
 * Tab and Shift+Tab cycle inside `container` and focus that wanders out is brought back;
 * Escape calls `onEscape` (and goes no further). Everything ends with `scope`, and focus
 * returns to where it was.
 */
export function trapFocus(container: HTMLElement, scope: Scope, onEscape?: () => void): void {
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  traps.push(container);
  scope.onDispose(() => {
    const at = traps.lastIndexOf(container);
    if (at >= 0) traps.splice(at, 1);
    if (before?.isConnected) before.focus();
  });
  scope.listen(
    window,
    "keydown",
    (e) => {
      if (!isTopmost(container)) return;
      if (e.key === "Escape" && onEscape) {
        e.stopPropagation();
        e.preventDefault();
        onEscape();
        return;
      }
      if (e.key !== "Tab") return;
      const list = focusables(container);
      const index = list.indexOf(document.activeElement as HTMLElement);
      const next = nextFocusIndex(list.length, index, e.shiftKey);
      e.preventDefault();
      (list[next] ?? container).focus();
    },
    true,
  );
  scope.listen(document, "focusin", (e) => {
    if (!isTopmost(container) || container.contains(e.target as Node)) return;
    (focusables(container)[0] ?? container).focus();
  });
}
