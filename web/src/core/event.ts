// One way a change travels: the owner of some state announces through its Emitter, and whoever
// shows that state listens, on a scope (`scope.subscribe`), so that leaving stops the listening.
import type { Disposer } from "./scope";

export type Listener<T> = (value: T) => void;

export class Emitter<T> {
  private readonly listeners = new Set<Listener<T>>();

  /** `report` hears a listener's failure; the other listeners are told all the same. */
  constructor(private readonly report: (err: unknown) => void = (err) => console.error("[event] listener failed", err)) {}

  on(fn: Listener<T>): Disposer {
    this.listeners.add(fn);
    return () => void this.listeners.delete(fn);
  }

  emit(value: T): void {
    for (const fn of [...this.listeners]) {
      try {
        fn(value);
      } catch (err) {
        this.report(err);
      }
    }
  }

  /** Listeners now. */
  get size(): number {
    return this.listeners.size;
  }

  clear(): void {
    this.listeners.clear();
  }
}
