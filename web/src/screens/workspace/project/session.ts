// What a project keeps while the page lives, whether its workspace is open or not: the job
// center, the scan plans running on its videos, its events and scan coverage, whether an export
// runs. The
// background work (scans here and on the server, exports) writes here and announces through
// `changes`; the project's open workspace listens on its scope and redraws. No DOM.
import type { EventsFile, Project, ScanCoverage } from "../../../backend/records";
import { Emitter } from "../../../core/event";
import type { Disposer, Scope } from "../../../core/scope";
import type { Mode } from "../context";
import { JobCenter } from "../jobs/center";
import { flattenCandidates, mediaCandidates } from "../review/keys";
import { ScanPlanRun, type PlanHost, type PlanOutline, type PlanStatus } from "../scan/runner";

/** What the session announces. */
export type SessionChange =
  /** The job center's records or history changed; `tick` when only the running clocks moved. */
  | { kind: "jobs"; tick: boolean }
  /** `coverage` was set anew. */
  | { kind: "coverage" }
  /** A server scan stored the project anew. */
  | { kind: "project"; project: Project }
  /** A scan found the length of a video whose length was not known: the project as stored with it. */
  | { kind: "length"; project: Project }
  /** A server scan read `events` anew (or found nothing new) and may ask for a mode. */
  | { kind: "events"; mode?: Mode }
  /**
   * A local plan's chunk ended and `events` was read again (kept as it was when the read
   * failed): `preferNewest` follows the newest candidate, `chunkLabel` names the chunk, `first`
   * says whether the plan has not yet shown its candidates in review.
   */
  | { kind: "scanEvents"; preferNewest: boolean; chunkLabel?: string; first: () => boolean }
  /** A plan ended; `tested` when it was the one-minute try scan and ended done. */
  | { kind: "scanEnded"; status: PlanStatus; tested: boolean }
  /** A job center's 定位 of a plan's chunk. */
  | { kind: "seek"; seconds: number; text: string }
  /** A scan asks for the video of `video` (a coverage key; "" the current one) to be scanned. */
  | { kind: "continue"; video: string }
  /** A scan asks for the job panel. */
  | { kind: "openJobs" }
  /** The open job panel read the job history again: server scans it shows running are followed. */
  | { kind: "historyRead" };

export class ProjectSession {
  readonly changes = new Emitter<SessionChange>();
  readonly jobs: JobCenter;
  /** Running local plans by video key. */
  readonly plans = new Map<string, ScanPlanRun>();
  coverage: ScanCoverage = { videos: {} };
  /** The events files, as the open workspace shows them (its `state.events`). */
  events: EventsFile[] = [];
  /** The project as the workspace holds it (its `state.project`); null until one opened it. */
  project: Project | null = null;
  /** An export is being prepared or runs: one at a time. */
  exporting = false;
  private shows = 0;

  constructor(readonly projectId: string) {
    this.jobs = new JobCenter(projectId, Date.now, (kind) => this.changes.emit({ kind: "jobs", tick: kind === "tick" }));
  }

  /** A workspace of the project is open. */
  get shown(): boolean {
    return this.shows > 0;
  }

  /** The workspace on `scope` shows the project until the scope ends. */
  show(scope: Scope): Disposer {
    this.shows += 1;
    let done = false;
    return scope.onDispose(() => {
      if (done) return;
      done = true;
      this.shows -= 1;
    });
  }

  /** Hears the job center's changes until `scope` ends (`tick`: only the running clocks moved). */
  onJobs(scope: Scope, fn: (tick: boolean) => void): Disposer {
    return scope.subscribe(this.changes, (c) => {
      if (c.kind === "jobs") fn(c.tick);
    });
  }

  /**
   * The project's candidates in `events` as the review counts them: a removed video's are out
   * of it. Every candidate counts while no workspace has held the project.
   */
  candidateTotal(events: readonly EventsFile[] = this.events): number {
    return (this.project ? mediaCandidates(events, this.project.media) : flattenCandidates(events)).length;
  }

  setCoverage(coverage: ScanCoverage): void {
    this.coverage = coverage;
    this.changes.emit({ kind: "coverage" });
  }

  /** Starts a plan unless one already runs over the same video; answers null then. */
  startPlan(outline: PlanOutline, host: PlanHost): { plan: ScanPlanRun; done: Promise<PlanStatus> } | null {
    const key = outline.videoKey;
    if (this.plans.has(key)) return null;
    const plan = new ScanPlanRun(outline, host);
    this.plans.set(key, plan);
    const done = plan.run().finally(() => {
      if (this.plans.get(key) === plan) this.plans.delete(key);
    });
    plan.whenFinished = done;
    return { plan, done };
  }
}

const sessions = new Map<string, ProjectSession>();

/** The project's session, made on first use and kept while the page lives. */
export function sessionOf(projectId: string): ProjectSession {
  let s = sessions.get(projectId);
  if (!s) {
    s = new ProjectSession(projectId);
    sessions.set(projectId, s);
  }
  return s;
}

/** Starts a plan in its project's session (the benchmarks' way in too). */
export function startPlan(outline: PlanOutline, host: PlanHost): { plan: ScanPlanRun; done: Promise<PlanStatus> } | null {
  return sessionOf(outline.projectId).startPlan(outline, host);
}

/** For tests: forgets every session, stopping their job centers' clocks. */
export function clearSessions(): void {
  for (const s of sessions.values()) {
    s.jobs.destroy();
    s.changes.clear();
  }
  sessions.clear();
}
