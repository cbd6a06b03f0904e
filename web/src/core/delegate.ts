// One click listener per panel root, dispatching on `data-act`: a table from action name to
// handler instead of a listener per button. Test ids are for tests; behaviour never reads them.
import type { Disposer, Scope } from "./scope";

/** Runs for a click on (or inside) an element carrying `data-act="<name>"`. */
export type ActHandler = (el: HTMLElement, e: MouseEvent) => unknown;

export type Acts = Readonly<Record<string, ActHandler>>;

/**
 * The element carrying `data-act` that a click on `target` inside `root` belongs to, or null. A
 * nested `[data-panel]` between them is another panel's: its clicks are its own.
 */
export function actTarget(root: Element, target: EventTarget | null): HTMLElement | null {
  let found: HTMLElement | null = null;
  for (let n = target instanceof Element ? target : null; n && n !== root; n = n.parentElement) {
    if (n.hasAttribute("data-panel")) return null;
    if (!found && n instanceof HTMLElement && n.hasAttribute("data-act")) found = n;
  }
  return found;
}

/** Listens on `root` for clicks on `data-act` elements; a disabled one does nothing. */
export function delegate(root: HTMLElement, scope: Scope, acts: Acts): Disposer {
  return scope.listen(root, "click", (e) => {
    const el = actTarget(root, e.target);
    if (!el || (el as HTMLButtonElement).disabled) return;
    const run = acts[el.getAttribute("data-act") ?? ""];
    if (run) void run(el, e);
  });
}
