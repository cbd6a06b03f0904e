// One listener per panel root and event type, dispatching on `data-act`: a table from action
// name to handler instead of a listener per control. Test ids are for tests; behaviour never
// reads them.
import type { Disposer, Scope } from "./scope";

/** Runs for an event on (or inside) an element carrying `data-act="<name>"`. */
export type ActHandler<E extends Event = MouseEvent> = (el: HTMLElement, e: E) => unknown;

export type Acts<E extends Event = MouseEvent> = Readonly<Record<string, ActHandler<E>>>;

/** The events a panel's controls act on: presses, and a field's change or input. */
export type ActEvent = "click" | "change" | "input";

/**
 * The element carrying `data-act` that an event on `target` inside `root` belongs to, or null. A
 * nested `[data-panel]` between them is another panel's: its events are its own.
 */
export function actTarget(root: Element, target: EventTarget | null): HTMLElement | null {
  let found: HTMLElement | null = null;
  for (let n = target instanceof Element ? target : null; n && n !== root; n = n.parentElement) {
    if (n.hasAttribute("data-panel")) return null;
    if (!found && n instanceof HTMLElement && n.hasAttribute("data-act")) found = n;
  }
  return found;
}

/** Listens on `root` for clicks (or `type`) on `data-act` elements; a disabled one does nothing. */
export function delegate(root: HTMLElement, scope: Scope, acts: Acts, type?: "click"): Disposer;
export function delegate(root: HTMLElement, scope: Scope, acts: Acts<Event>, type: ActEvent): Disposer;
export function delegate(root: HTMLElement, scope: Scope, acts: Acts | Acts<Event>, type: ActEvent = "click"): Disposer {
  return scope.listen(root, type, (e) => {
    const el = actTarget(root, e.target);
    if (!el || (el as HTMLButtonElement).disabled) return;
    // a click handler is only ever handed clicks
    const run = (acts as Acts<Event>)[el.getAttribute("data-act") ?? ""];
    if (run) void run(el, e);
  });
}
