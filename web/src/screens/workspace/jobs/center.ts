// The job center's live state, one per project in its session (project/session.ts) for the
// life of the page: background scans keep running after the workspace is left, and reopening it
// shows them again. No DOM; the tool bar panel renders it.
import type { JobHistoryEntry } from "../../../backend/records";
import { isLive, runningCount, type JobRecord } from "./model";

export type JobCenterChange = "change" | "tick";

export interface JobAction {
  action: string;
  jobId: string;
  job: JobRecord | null;
  history: JobHistoryEntry | null;
  seg?: number;
}

export const TICK_MS = 400;

export class JobCenter {
  private records: JobRecord[] = [];
  private history: JobHistoryEntry[] = [];
  private ticker: ReturnType<typeof setInterval> | null = null;
  open = false;
  onAction: ((a: JobAction) => void) | null = null;

  constructor(
    readonly projectId: string,
    private readonly now: () => number = Date.now,
    /** Tells the session of every change. */
    private readonly announce: (kind: JobCenterChange) => void = () => {},
  ) {}

  upsert(job: JobRecord): void {
    const at = this.records.findIndex((r) => r.id === job.id);
    if (at >= 0) this.records[at] = { ...this.records[at], ...job };
    else this.records.unshift({ ...job });
    this.syncTicker();
    this.emit("change");
  }

  remove(id: string): void {
    this.records = this.records.filter((r) => r.id !== id);
    this.syncTicker();
    this.emit("change");
  }

  list(): JobRecord[] {
    return this.records.map((r) => ({ ...r }));
  }

  get(id: string): JobRecord | null {
    return this.records.find((r) => r.id === id) ?? null;
  }

  hasRunning(): boolean {
    return runningCount(this.records) > 0;
  }

  setHistory(entries: JobHistoryEntry[]): void {
    this.history = entries.slice();
    this.emit("change");
  }

  getHistory(): JobHistoryEntry[] {
    return this.history.slice();
  }

  historyEntry(jobId: string): JobHistoryEntry | null {
    return this.history.find((h) => h.jobId === jobId) ?? null;
  }

  act(a: JobAction): void {
    this.onAction?.(a);
  }

  private emit(kind: JobCenterChange): void {
    this.announce(kind);
  }

  private syncTicker(): void {
    const live = this.records.some((r) => isLive(r.status));
    if (live && !this.ticker) {
      this.ticker = setInterval(() => this.tick(), TICK_MS);
    } else if (!live && this.ticker) {
      clearInterval(this.ticker);
      this.ticker = null;
    }
  }

  private tick(): void {
    const now = this.now();
    for (const r of this.records) if (r.status === "running" && typeof r.startedAt === "number") r.elapsedMs = now - r.startedAt;
    this.syncTicker();
    this.emit(this.ticker ? "tick" : "change");
  }

  /** Stops the ticker and forgets the records (for tests and a project that is gone). */
  destroy(): void {
    if (this.ticker) clearInterval(this.ticker);
    this.ticker = null;
    this.records = [];
    this.open = false;
  }
}
