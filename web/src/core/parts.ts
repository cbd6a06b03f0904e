// The one "draw only what changed" renderer. A view answers named parts of markup; the frame
// sets the whole view the first time, then compares each part's markup with the one drawn and
// replaces (and binds again, on a fresh scope) only the parts that changed. A part left as it
// was keeps its elements, its listeners and whatever the user was doing in it.
import { delegate } from "./delegate";
import { elementOf, html, setHtml, type SafeHtml } from "./html";
import type { Scope } from "./scope";

/** Named parts; each is one element carrying `data-part="<name>"`. */
export type Parts = Readonly<Record<string, SafeHtml>>;

export interface PartsView<C> {
  /** The parts from state; starts nothing. */
  parts(ctx: C): Parts;
  /**
   * The markup around the parts, from the parts alone (so it holds no state of its own);
   * the parts one after another when absent.
   */
  layout?(parts: Parts): SafeHtml;
  /** Binds one part inside its element; what it starts goes on `scope`, undone when the part is drawn anew. */
  bind?(part: string, el: HTMLElement, scope: Scope, ctx: C): void;
  /** Handlers of `data-act` clicks anywhere in the view (the delegate of core/delegate.ts). */
  acts?: Readonly<Record<string, (el: HTMLElement, e: MouseEvent, ctx: C) => unknown>>;
}

export interface PartsFrame<C> {
  /** Draws the view from `ctx`: all of it the first time, then the parts whose markup changed. */
  draw(ctx: C): void;
  /** The element a part is drawn in now, or null before the first draw. */
  part(name: string): HTMLElement | null;
}

interface Drawn {
  markup: string;
  el: HTMLElement;
  scope: Scope;
}

/** Puts `view` in `root`; its acts and parts live on children of `scope`. */
export function mountParts<C>(root: HTMLElement, view: PartsView<C>, scope: Scope): PartsFrame<C> {
  let drawn = new Map<string, Drawn>();
  let current: C | undefined;

  if (view.acts) {
    const acts = view.acts;
    delegate(
      root,
      scope,
      Object.fromEntries(Object.entries(acts).map(([name, run]) => [name, (el: HTMLElement, e: MouseEvent) => run(el, e, current as C)])),
    );
  }

  const bindPart = (name: string, el: HTMLElement, markup: string, ctx: C) => {
    const partScope = scope.child(`part:${name}`);
    drawn.set(name, { markup, el, scope: partScope });
    view.bind?.(name, el, partScope, ctx);
  };

  const drawAll = (parts: Parts, ctx: C) => {
    for (const d of drawn.values()) d.scope.dispose();
    drawn = new Map();
    setHtml(root, view.layout ? view.layout(parts) : html`${Object.values(parts)}`);
    for (const [name, markup] of Object.entries(parts)) {
      const el = root.querySelector<HTMLElement>(`[data-part="${name}"]`);
      if (el) bindPart(name, el, markup.html, ctx);
      else console.error(`[parts] no element carries data-part="${name}"`);
    }
  };

  // the same names, each still where it was drawn: else the whole view is set again
  const inPlace = (parts: Parts) => {
    const names = Object.keys(parts);
    return names.length === drawn.size && names.every((n) => {
      const d = drawn.get(n);
      return !!d && root.contains(d.el);
    });
  };

  return {
    draw(ctx) {
      if (scope.disposed) return;
      current = ctx;
      const parts = view.parts(ctx);
      if (!inPlace(parts)) return drawAll(parts, ctx);
      for (const [name, markup] of Object.entries(parts)) {
        const old = drawn.get(name)!;
        if (old.markup === markup.html) continue;
        const fresh = elementOf(markup);
        if (!(fresh instanceof HTMLElement)) continue;
        old.scope.dispose();
        old.el.replaceWith(fresh);
        bindPart(name, fresh, markup.html, ctx);
      }
    },
    part: (name) => drawn.get(name)?.el ?? null,
  };
}
