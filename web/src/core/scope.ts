// Scopes: everything a screen (or a part of one) starts — window and document listeners,
// timers, observers, subscriptions — is registered on a scope, and disposing the scope
// undoes all of it at once. The router gives every screen a scope and disposes it on every
// way out, so that leaving a screen leaves nothing of it running.

export type Disposer = () => void;

type AnyObserver = ResizeObserver | IntersectionObserver | MutationObserver;

/** What announces changes (core/event.ts's Emitter). */
export interface Subscribable<T> {
  on(fn: (value: T) => void): Disposer;
}

export interface Scope {
  readonly name: string;
  readonly disposed: boolean;
  listen<K extends keyof WindowEventMap>(target: Window, type: K, fn: (e: WindowEventMap[K]) => void, opts?: boolean | AddEventListenerOptions): Disposer;
  listen<K extends keyof DocumentEventMap>(target: Document, type: K, fn: (e: DocumentEventMap[K]) => void, opts?: boolean | AddEventListenerOptions): Disposer;
  listen<K extends keyof HTMLElementEventMap>(target: HTMLElement, type: K, fn: (e: HTMLElementEventMap[K]) => void, opts?: boolean | AddEventListenerOptions): Disposer;
  listen(target: EventTarget, type: string, fn: (e: Event) => void, opts?: boolean | AddEventListenerOptions): Disposer;
  interval(fn: () => void, ms: number): Disposer;
  timeout(fn: () => void, ms: number): Disposer;
  /** One animation frame. */
  frame(fn: (t: number) => void): Disposer;
  /** Hears what `source` announces until the scope ends. */
  subscribe<T>(source: Subscribable<T>, fn: (value: T) => void): Disposer;
  /** Disconnects the observer on dispose; answers it so that `observe` can be chained. */
  observe<T extends AnyObserver>(observer: T): T;
  /** Runs `fn` on dispose (at once when the scope is already disposed). */
  onDispose(fn: Disposer): Disposer;
  /** A scope disposed with this one, or earlier on its own. */
  child(name?: string): Scope;
  /** Undoes everything registered, newest first. A second call does nothing. */
  dispose(): void;
}

/** What is live in all scopes together; read by tests and, in automation, by the window tests. */
export type ScopeStats = {
  listeners: number;
  intervals: number;
  timeouts: number;
  frames: number;
  observers: number;
  other: number;
};

type Kind = keyof ScopeStats;
const live: ScopeStats = { listeners: 0, intervals: 0, timeouts: 0, frames: 0, observers: 0, other: 0 };

export function scopeStats(): ScopeStats {
  return { ...live };
}

const noop: Disposer = () => {};

function report(scope: string, err: unknown): void {
  // a failing clean-up must not keep the others from running
  console.error(`[scope ${scope}] dispose failed`, err);
}

export function createScope(name = "scope"): Scope {
  // insertion order is the order of registration; dispose walks it backwards
  const entries = new Set<{ kind: Kind; undo: Disposer }>();
  let disposed = false;

  function add(kind: Kind, undo: Disposer): Disposer {
    if (disposed) {
      try {
        undo();
      } catch (err) {
        report(name, err);
      }
      return noop;
    }
    const entry = { kind, undo };
    entries.add(entry);
    live[kind] += 1;
    return () => {
      if (!entries.delete(entry)) return;
      live[kind] -= 1;
      undo();
    };
  }

  const scope: Scope = {
    name,
    get disposed() {
      return disposed;
    },
    listen(target: EventTarget, type: string, fn: (e: Event) => void, opts?: boolean | AddEventListenerOptions): Disposer {
      if (disposed) return noop;
      target.addEventListener(type, fn, opts);
      const capture = typeof opts === "boolean" ? opts : !!opts?.capture;
      return add("listeners", () => target.removeEventListener(type, fn, capture));
    },
    interval(fn, ms) {
      if (disposed) return noop;
      const id = setInterval(fn, ms);
      return add("intervals", () => clearInterval(id));
    },
    timeout(fn, ms) {
      if (disposed) return noop;
      let done: Disposer = noop;
      const id = setTimeout(() => {
        done();
        fn();
      }, ms);
      // a timer that has fired is forgotten, so that it no longer counts as live
      done = add("timeouts", () => clearTimeout(id));
      return done;
    },
    frame(fn) {
      if (disposed) return noop;
      let done: Disposer = noop;
      const id = requestAnimationFrame((t) => {
        done();
        fn(t);
      });
      done = add("frames", () => cancelAnimationFrame(id));
      return done;
    },
    subscribe(source, fn) {
      if (disposed) return noop;
      return add("other", source.on(fn));
    },
    observe(observer) {
      add("observers", () => observer.disconnect());
      return observer;
    },
    onDispose(fn) {
      return add("other", fn);
    },
    child(childName) {
      const sub = createScope(childName ?? `${name}/child`);
      if (disposed) {
        sub.dispose();
        return sub;
      }
      const detach = add("other", () => sub.dispose());
      // a child disposed on its own leaves its parent's list
      sub.onDispose(() => detach());
      return sub;
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      const list = [...entries].reverse();
      entries.clear();
      for (const entry of list) {
        live[entry.kind] -= 1;
        try {
          entry.undo();
        } catch (err) {
          report(name, err);
        }
      }
    },
  };
  return scope;
}

/** Registers what a render function answered: a disposer, or nothing. */
export function adopt(scope: Scope, answer: unknown): void {
  if (typeof answer === "function") scope.onDispose(answer as Disposer);
}
