// The one "draw only what changed" renderer. A view answers named parts of markup; the frame
// sets the whole view the first time, then compares each part's markup with the one drawn and
// replaces (and binds again, on a fresh scope) only the parts that changed. A part left as it
// was keeps its elements, its listeners and whatever the user was doing in it.
import { delegate } from "./delegate";
import { elementOf, html, raw, setHtml, type SafeHtml } from "./html";
import type { Scope } from "./scope";

/** Named parts; each is one element carrying `data-part="<name>"`. */
export type Parts = Readonly<Record<string, SafeHtml>>;

export interface PartsView<C> {
  /** The parts from state; starts nothing. */
  parts(ctx: C): Parts;
  /**
   * The markup around the parts; the parts one after another when absent. What it draws from
   * `ctx` besides the parts (the review's preview stage) is compared as well: when that
   * changed, the whole view is set again.
   */
  layout?(parts: Parts, ctx: C): SafeHtml;
  /** Once, when the view is mounted: what belongs to the whole view (keys, time reports, fields' changes). */
  mount?(root: HTMLElement, scope: Scope, ctx: C): void;
  /** After every draw, also one that changed nothing: what follows the state beside the markup. */
  drawn?(root: HTMLElement, scope: Scope, ctx: C): void;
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
  let around = "";
  let mounted = false;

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

  // the layout with a mark in place of each part: what the view is drawn in besides its parts
  const layoutAround = (parts: Parts, ctx: C) =>
    view.layout ? view.layout(Object.fromEntries(Object.keys(parts).map((n) => [n, raw(`<!--part:${n}-->`)])), ctx).html : "";

  const drawAll = (parts: Parts, ctx: C, layout: string) => {
    for (const d of drawn.values()) d.scope.dispose();
    drawn = new Map();
    around = layout;
    setHtml(root, view.layout ? view.layout(parts, ctx) : html`${Object.values(parts)}`);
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

  // each part whose markup changed is put in place of the one drawn, on a fresh scope
  const drawChanged = (parts: Parts, ctx: C) => {
    for (const [name, markup] of Object.entries(parts)) {
      const old = drawn.get(name)!;
      if (old.markup === markup.html) continue;
      const fresh = elementOf(markup);
      if (!(fresh instanceof HTMLElement)) continue;
      old.scope.dispose();
      old.el.replaceWith(fresh);
      bindPart(name, fresh, markup.html, ctx);
    }
  };

  return {
    draw(ctx) {
      if (scope.disposed) return;
      current = ctx;
      const parts = view.parts(ctx);
      const layout = layoutAround(parts, ctx);
      if (!inPlace(parts) || layout !== around) drawAll(parts, ctx, layout);
      else drawChanged(parts, ctx);
      if (!mounted) {
        mounted = true;
        view.mount?.(root, scope, ctx);
      }
      view.drawn?.(root, scope, ctx);
    },
    part: (name) => drawn.get(name)?.el ?? null,
  };
}
