// Undo and redo over whole states: an undo list, the current state, a redo list. The goal
// polygon keeps 40 point lists; the mask keeps 24 compressed snapshots, and because a snapshot
// of a busy 4K mask can still be megabytes, the mask's lists are also held under a byte budget
// (the oldest undo states go first, then the farthest redo states).

export interface HistoryOptions<T> {
  limit: number;
  /** Bytes a state holds; with `maxBytes`, the two lists together stay under it. */
  sizeOf?: (state: T) => number;
  maxBytes?: number;
}

export class History<T> {
  private undoList: T[] = [];
  private redoList: T[] = [];

  constructor(
    private currentState: T,
    private readonly opts: HistoryOptions<T>,
  ) {}

  get current(): T {
    return this.currentState;
  }

  get canUndo(): boolean {
    return this.undoList.length > 0;
  }

  get canRedo(): boolean {
    return this.redoList.length > 0;
  }

  get depth(): { undo: number; redo: number } {
    return { undo: this.undoList.length, redo: this.redoList.length };
  }

  /** Bytes held by the undo and redo lists (0 without `sizeOf`). */
  get bytes(): number {
    const size = this.opts.sizeOf;
    if (!size) return 0;
    let n = 0;
    for (const s of this.undoList) n += size(s);
    for (const s of this.redoList) n += size(s);
    return n;
  }

  reset(state: T): void {
    this.undoList = [];
    this.redoList = [];
    this.currentState = state;
  }

  commit(state: T): void {
    this.undoList.push(this.currentState);
    if (this.undoList.length > this.opts.limit) this.undoList.splice(0, this.undoList.length - this.opts.limit);
    this.currentState = state;
    this.redoList = [];
    this.trim();
  }

  undo(): T | null {
    const prev = this.undoList.pop();
    if (prev === undefined) return null;
    this.redoList.unshift(this.currentState);
    this.currentState = prev;
    this.trim();
    return prev;
  }

  redo(): T | null {
    const next = this.redoList.shift();
    if (next === undefined) return null;
    this.undoList.push(this.currentState);
    if (this.undoList.length > this.opts.limit) this.undoList.shift();
    this.currentState = next;
    this.trim();
    return next;
  }

  /** Rewrites every state (e.g. points scaled to a new frame size). */
  map(fn: (state: T) => T): void {
    this.undoList = this.undoList.map(fn);
    this.redoList = this.redoList.map(fn);
    this.currentState = fn(this.currentState);
  }

  private trim(): void {
    const { sizeOf, maxBytes } = this.opts;
    if (!sizeOf || maxBytes === undefined) return;
    let total = this.bytes;
    while (total > maxBytes && this.undoList.length > 0) total -= sizeOf(this.undoList.shift() as T);
    while (total > maxBytes && this.redoList.length > 0) total -= sizeOf(this.redoList.pop() as T);
  }
}
