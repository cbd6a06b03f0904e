// The local run of a scan plan: one engine job per chunk, in parallel lanes, with pause, skip
// and cancel, partial coverage of the reached parts and the job record it keeps up to date.
// No DOM: everything it does to the screen goes through the host, so a scripted back end
// drives it in the tests and a plain script in the benchmark.
import { currentTraceId, errorText, setTraceId } from "../../../core/applog";
import { failureSentence } from "../../../core/failure";
import type { Job, JobStarted, JobStartInput, Json } from "../../../backend/records";
import type { JobRecord, JobSubtaskRecord, PlanJobEntry } from "../jobs/model";
import { formatClock, formatRange, nextOpenChunk, scannedPart, videoEndIn, type Range } from "./coverage";

export interface ScanBackend {
  jobStart(payload: JobStartInput): Promise<JobStarted | null>;
  jobPoll(jobId: string): Promise<Job | null>;
  jobCancel(jobId: string): Promise<unknown>;
}

export interface PlanHost {
  backend: ScanBackend;
  /** Saves one scanned range as covered; its own failures are its own to report. */
  saveCoverage(range: Range): Promise<void>;
  /**
   * Re-reads the events after a chunk (and at the end); answers the number of the project's
   * candidates as the review now has them, when they were read.
   */
  refreshEvents(opts: { preferNewest: boolean; chunkLabel?: string }): Promise<number | void>;
  upsert(job: JobRecord): void;
  remove(id: string): void;
  recordPlanJob(entry: PlanJobEntry): Promise<void>;
  toast(message: string, kind?: "info" | "error"): void;
  /** The parallel value of the settings, read before every wave after the first. */
  parallel(): number;
  /** Removes the job and starts a scan again (which plans only the gaps). */
  continueScan(): void;
  seek(seconds: number, index: number): void;
  /** The plan reached a final state. */
  finished?(status: PlanStatus): void;
  /** A plan of a video of unknown length scanned it to its end: its length, in seconds. */
  lengthFound?(seconds: number): void;
  sleep?(ms: number): Promise<void>;
  now?(): number;
}

export type PlanStatus = "done" | "failed" | "cancelled";

export interface PlanOutline {
  id: string;
  projectId: string;
  videoKey: string;
  videoPath: string;
  title: string;
  modeLabel: string;
  chunks: Range[];
  parallel: number;
  /**
   * The video's length is not known: after `chunks`, the run plans one chunk after another
   * (`chunkSec` long, past the `covered` ranges) until a chunk finds the end.
   */
  open?: { chunkSec: number; covered: Range[] };
}

/** Poll answers other than these end the chunk as a failure. */
type PollEnd = { status: "done"; answer: Job } | { status: "cancelled" } | { status: "failed"; error: string };

/** A damaged file still scans to its end: what its frames cost the scan is told beside it. */
export const damagedText = (frames: number) => `${frames} 帧无法正常解码`;

const realSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class ScanPlanRun {
  readonly subtasks: JobSubtaskRecord[];
  cancelled = false;
  pauseAfterCurrent = false;
  paused = false;
  fatal: string | null = null;
  status: "running" | "paused" | PlanStatus = "running";
  lastEngineJob: string | null = null;
  doneSec = 0;
  count = 0;
  /** The project's candidates as the last read of the events counted them; null before one. */
  reviewTotal: number | null = null;
  /** The earliest second at which a chunk found the file cut short, if any did. */
  cutAt: number | null = null;
  /** The frames the chunks' engines could not decode or had to patch up. */
  damagedFrames = 0;
  /** Of a plan of unknown length: the earliest second at which a chunk found the video's end. */
  videoEnd: number | null = null;
  /** That chunk decoded frames up to the end (rather than none from its start on). */
  private endDecoded = false;
  readonly outline: PlanOutline;
  readonly startedAt: number;
  /** Settles when the run has reached its final state (set by `startPlan`). */
  whenFinished: Promise<PlanStatus> = Promise.resolve("done");

  private waiters: (() => void)[] = [];
  private skippedSet = new Set<number>();
  private children = new Map<number, string>();
  private cancelledChildren = new Set<string>();
  private fraction = new Map<number, number>();
  private reached = new Map<number, number>();
  private nextIndex = 0;
  private detail: string;
  private error: string | null = null;
  private queue: Promise<void> = Promise.resolve();
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly now: () => number;
  private savedTrace: string | undefined;
  private host: PlanHost;

  constructor(outline: PlanOutline, host: PlanHost) {
    // the chunks of a plan of unknown length grow as it runs
    this.outline = { ...outline, chunks: outline.chunks.map(([s, e]): Range => [s, e]) };
    this.host = host;
    this.sleep = host.sleep ?? realSleep;
    this.now = host.now ?? Date.now;
    this.subtasks = this.outline.chunks.map(([s, e], i) => ({
      id: `seg_${i}`,
      label: "",
      status: "todo",
      detail: "",
      startSec: s,
      endSec: e,
      spanSec: Math.max(0.5, e - s),
      events: null,
    }));
    this.relabel();
    this.startedAt = this.now();
    this.detail = outline.modeLabel;
  }

  /** More chunks may come: the video's end is not known yet. */
  private get openAhead(): boolean {
    return !!this.outline.open && this.videoEnd === null;
  }

  private get total(): number {
    return this.outline.chunks.reduce((sum, [s, e]) => sum + (e - s), 0);
  }

  /** "段 i/n · range"; n is "?" while a plan of unknown length has not found the end. */
  private relabel(): void {
    const n = this.openAhead ? "?" : String(this.subtasks.length);
    this.subtasks.forEach((t, i) => (t.label = `段 ${i + 1}/${n} · ${formatRange(this.outline.chunks[i])}`));
  }

  /** The next chunk of a plan of unknown length, after the last one, as a sub-task to do. */
  private planAhead(): void {
    const open = this.outline.open as { chunkSec: number; covered: Range[] };
    const from = this.outline.chunks[this.outline.chunks.length - 1]?.[1] ?? 0;
    const [s, e] = nextOpenChunk(from, open.covered, open.chunkSec);
    this.outline.chunks.push([s, e]);
    this.subtasks.push({ id: `seg_${this.subtasks.length}`, label: "", status: "todo", detail: "", startSec: s, endSec: e, spanSec: Math.max(0.5, e - s), events: null });
    this.relabel();
  }

  /** Hands the plan's screen effects to another host (the workspace opened again). */
  setHost(host: PlanHost): void {
    this.host = host;
    this.update();
  }

  /** Undefined while a plan of unknown length has not found the end: how much is left is not known. */
  progressPct(): number | undefined {
    if (this.status === "done") return 100;
    if (this.openAhead) return undefined;
    if (this.total <= 0) return 0;
    let running = 0;
    for (const [i, f] of this.fraction) running += (this.subtasks[i].spanSec ?? 0) * Math.min(1, Math.max(0, f));
    return ((this.doneSec + running) / this.total) * 100;
  }

  /**
   * The job record. A plan that stands still (stopped, resumed, dismissed) counts what the
   * review shows; a running one counts its own finds.
   */
  record(eventCount = this.count): JobRecord {
    const final = this.status === "done" || this.status === "failed" || this.status === "cancelled";
    const job: JobRecord = {
      id: this.outline.id,
      traceId: this.outline.id,
      projectId: this.outline.projectId,
      videoName: this.outline.videoKey,
      title: this.outline.title,
      detail: this.detail,
      status: this.status,
      startedAt: this.startedAt,
      elapsedMs: this.now() - this.startedAt,
      progressPct: this.progressPct(),
      stage: "scan",
      command: "detect-plan",
      subtasks: this.subtasks.map((t) => ({ ...t })),
      eventCount,
      cancelable: !final,
      error: this.error,
      damagedFrames: this.damagedFrames,
    };
    if (!final) {
      job.onCancel = () => void this.cancel();
      job.onPauseAfterCurrent = () => this.requestPause();
      job.onResume = () => this.resume();
      job.onSkipSegment = (i) => void this.skip(i);
      job.onSeekSegment = (i) => this.seekSegment(i);
    } else {
      job.onShowLog = () => undefined;
      job.onDismiss = () => void this.dismiss();
      if (this.status !== "done") job.onContinue = () => this.host.continueScan();
    }
    return job;
  }

  private update(eventCount = this.count): void {
    this.host.upsert(this.record(eventCount));
  }

  private reviewCount(): number {
    return this.reviewTotal ?? this.count;
  }

  private refresh(opts: { preferNewest: boolean; chunkLabel?: string }): Promise<void> {
    return this.enqueue(async () => {
      const total = await this.host.refreshEvents(opts);
      if (typeof total === "number" && Number.isFinite(total)) this.reviewTotal = total;
    });
  }

  private entry(label: string, status: string, eventCount = this.count): PlanJobEntry {
    return {
      jobId: this.outline.id,
      traceId: this.outline.id,
      title: this.outline.title,
      label: `${this.outline.title} · ${label}`,
      status,
      detail: this.detail,
      error: this.error,
      command: "detect-plan",
      stage: "scan",
      progressPct: this.progressPct(),
      eventCount,
      elapsedMs: this.now() - this.startedAt,
      videoName: this.outline.videoKey,
      startSec: this.outline.chunks[0]?.[0],
      endSec: this.outline.chunks[this.outline.chunks.length - 1]?.[1],
      subtasks: this.subtasks.map((t) => ({ ...t })) as unknown as Json,
      damagedFrames: this.damagedFrames,
    };
  }

  /** Saves and event refreshes of one plan run one behind the other. */
  private enqueue(task: () => Promise<void>): Promise<void> {
    this.queue = this.queue.then(task).catch(() => undefined);
    return this.queue;
  }

  private saveRange(range: Range): Promise<void> {
    return this.enqueue(() => this.host.saveCoverage(range));
  }

  private savePartial(i: number): void {
    const [s, e] = this.outline.chunks[i];
    const reached = this.reached.get(i) ?? s;
    if (reached > s + 0.5) void this.saveRange([s, Math.min(e, reached)]);
  }

  private setLine(line: string): void {
    this.detail = line;
  }

  private runningLine(): string {
    const active = this.subtasks.map((t, i) => ({ t, i })).filter(({ t }) => t.status === "active");
    const n = this.subtasks.length;
    if (!active.length) return `候选 ${this.count}`;
    if (active.length === 1) return `正在扫 ${formatRange(this.outline.chunks[active[0].i])}（${active[0].i + 1}/${n}）`;
    return `并行 ${active.length} · ${active.map(({ i }) => formatRange(this.outline.chunks[i])).join("、")}`;
  }

  private hasWork(): boolean {
    return this.openAhead || this.subtasks.some((t) => t.status === "todo" || t.status === "active");
  }

  /** The next chunk for a lane; taking it marks it active with no wait in between. */
  private takeNext(): number {
    for (let i = this.nextIndex; i < this.subtasks.length; i++) {
      const t = this.subtasks[i];
      if (this.skippedSet.has(i) || t.status === "skipped") {
        t.status = "skipped";
        t.detail = "已跳过";
        this.nextIndex = i + 1;
        continue;
      }
      if (t.status !== "done" && t.status !== "active") {
        t.status = "active";
        t.detail = "启动中…";
        this.nextIndex = i + 1;
        return i;
      }
    }
    this.nextIndex = this.subtasks.length;
    if (!this.openAhead || this.cancelled || this.fatal) return -1;
    this.planAhead();
    return this.takeNext();
  }

  private async waitWhilePaused(): Promise<void> {
    while (this.paused && !this.cancelled) await new Promise<void>((resolve) => this.waiters.push(resolve));
  }

  private release(): void {
    const list = this.waiters;
    this.waiters = [];
    for (const w of list) w();
  }

  /** Runs the plan to its final state. */
  async run(): Promise<PlanStatus> {
    this.savedTrace = currentTraceId();
    setTraceId(this.outline.id);
    this.update();
    await this.host.recordPlanJob({ ...this.entry("开始", "running"), detail: this.outline.modeLabel, progressPct: 0, eventCount: 0, elapsedMs: 0 });
    let parallel = this.outline.parallel;
    let first = true;
    for (;;) {
      await this.waitWhilePaused();
      if (this.cancelled || this.fatal || !this.hasWork()) break;
      if (!first) parallel = this.host.parallel();
      first = false;
      const lanes = Math.max(1, this.openAhead ? parallel : Math.min(parallel, this.subtasks.length));
      const taken: number[] = [];
      while (taken.length < lanes && !this.cancelled && !this.fatal && !this.pauseAfterCurrent) {
        const i = this.takeNext();
        if (i < 0) break;
        taken.push(i);
      }
      if (taken.length) {
        this.setLine(`并行 ${taken.length} 路启动 · 共 ${this.subtasks.length} 段`);
        this.update();
        await Promise.all(taken.map((i) => this.lane(i)));
      }
      if (this.cancelled || this.fatal || !this.hasWork()) break;
      if (this.pauseAfterCurrent || this.paused) {
        this.paused = true;
        this.pauseAfterCurrent = false;
        this.status = "paused";
        this.setLine(`已暂停 · 完成 ${this.subtasks.filter((t) => t.status === "done").length}/${this.subtasks.length} 段 · 候选 ${this.count}`);
        this.update();
        this.host.toast("本段已完成并暂停，可继续复核或点「继续」");
        continue;
      }
      if (!taken.length) break;
    }
    await this.queue;
    return this.finish();
  }

  /**
   * A plan of unknown length that found the end: the chunks that lanes started past it (they
   * scanned nothing) go, and the last ends at the end.
   */
  private endAtVideoEnd(): void {
    const end = this.videoEnd;
    if (end === null) return;
    const keep = this.outline.chunks.findIndex(([s]) => s >= end - 0.000001);
    if (keep >= 0) {
      this.outline.chunks.splice(keep);
      this.subtasks.splice(keep);
    }
    this.doneSec = 0;
    this.outline.chunks.forEach((c, i) => {
      const t = this.subtasks[i];
      c[1] = Math.min(c[1], end);
      t.endSec = c[1];
      t.spanSec = Math.max(0.5, c[1] - c[0]);
      if (t.status === "done") this.doneSec += c[1] - c[0];
    });
    this.relabel();
  }

  /**
   * The end found is the video's length: frames were decoded up to it, or, where a chunk
   * decoded none from its start, what lies just before that start was scanned.
   */
  private lengthVouched(): boolean {
    const end = this.videoEnd;
    if (end === null) return false;
    if (this.endDecoded) return true;
    const upTo = (list: readonly Range[]) => list.some(([s, e]) => s < end && e >= end - 0.000001);
    return upTo(this.outline.chunks.filter((_, i) => this.subtasks[i].status === "done")) || upTo(this.outline.open?.covered ?? []);
  }

  private async finish(): Promise<PlanStatus> {
    const end = this.videoEnd;
    if (end !== null) {
      this.endAtVideoEnd();
      if (this.lengthVouched()) this.host.lengthFound?.(end);
    }
    if (this.cancelled) {
      this.status = "cancelled";
      this.detail = "已终止";
      this.error = "用户终止";
      this.update(this.reviewCount());
      await this.host.recordPlanJob(this.entry("已终止", "cancelled", this.reviewCount()));
    } else if (this.fatal) {
      this.status = "failed";
      this.update();
    } else {
      this.status = "done";
      const damaged = this.damagedFrames ? ` · ${damagedText(this.damagedFrames)}（文件可能已损坏）` : "";
      this.detail = (this.count ? `完成 · 本轮候选 ${this.count}` : "完成") + damaged;
      this.update();
      await this.host.recordPlanJob(this.entry("完成", "done"));
      await this.refresh({ preferNewest: false });
      const cut = this.cutAt !== null ? ` · ${this.cutText(this.cutAt)}` : "";
      const length = end !== null ? ` · 片长 ${formatClock(end)}` : "";
      this.host.toast((this.count ? `扫描完成 · 本轮候选 ${this.count}` : "扫描完成") + length + cut + damaged, cut || damaged ? "error" : "info");
    }
    setTraceId(this.savedTrace);
    this.host.finished?.(this.status);
    return this.status;
  }

  private async lane(first: number): Promise<void> {
    let i = first;
    while (i >= 0) {
      await this.runChunk(i);
      if (this.cancelled || this.fatal) return;
      await this.waitWhilePaused();
      if (this.pauseAfterCurrent || this.cancelled) return;
      i = this.takeNext();
      if (i >= 0) this.update();
    }
  }

  private fail(i: number, text: string, subtaskDetail: string, toastText: string | null): void {
    if (!this.fatal) this.fatal = text;
    const t = this.subtasks[i];
    t.status = "todo";
    t.detail = subtaskDetail;
    this.fraction.delete(i);
    this.reached.delete(i);
    this.status = "failed";
    this.detail = text;
    this.error = text;
    this.update();
    void this.host.recordPlanJob(this.entry("失败", "failed"));
    if (toastText) this.host.toast(toastText, "error");
  }

  private async runChunk(i: number): Promise<void> {
    if (this.cancelled || this.fatal) return;
    const t = this.subtasks[i];
    if (this.skippedSet.has(i)) {
      this.markSkipped(i);
      return;
    }
    const [s, e] = this.outline.chunks[i];
    t.status = "active";
    t.detail = "";
    this.fraction.set(i, 0);
    this.reached.set(i, s);
    this.setLine(this.runningLine());
    this.update();

    let started: JobStarted | null;
    try {
      started = await this.host.backend.jobStart({
        id: this.outline.projectId,
        command: "detect",
        videoPath: this.outline.videoPath,
        startSec: s,
        maxSec: Math.max(0.5, e - s),
      });
    } catch (err) {
      const text = failureSentence(errorText(err));
      this.fail(i, text, text, text);
      return;
    }
    const jobId = started && typeof started.jobId === "string" && started.jobId ? started.jobId : "";
    if (!jobId) {
      this.fail(i, "无法启动子任务", "", null);
      return;
    }
    this.children.set(i, jobId);
    this.lastEngineJob = jobId;

    let lastSavedAt = -Infinity;
    let lastSavedPoint = s;
    const end = await this.poll(
      jobId,
      () => this.cancelled || this.skippedSet.has(i) || !!this.fatal,
      (answer) => {
        const pct = answer.progressPct;
        const fraction = typeof pct === "number" && Number.isFinite(pct) ? pct / 100 : 0;
        this.fraction.set(i, fraction);
        const progress = answer.progress && typeof answer.progress === "object" && !Array.isArray(answer.progress) ? (answer.progress as Record<string, Json>) : {};
        const pt = progress.t;
        const at = typeof pt === "number" && Number.isFinite(pt) ? Math.min(e, Math.max(s, pt)) : s + (e - s) * fraction;
        const reached = Math.max(this.reached.get(i) ?? s, at);
        this.reached.set(i, reached);
        // an answer on its way when the plan stopped still tells how far the engine got, but
        // its words ("正在启动检测…") are no longer true
        if (!this.cancelled && !this.fatal) t.detail = typeof answer.detail === "string" ? answer.detail : "";
        const ev = progress.events !== undefined ? progress.events : (answer as { events?: Json }).events;
        if (ev !== undefined) t.events = typeof ev === "number" && Number.isFinite(ev) ? ev : 0;
        this.setLine(typeof answer.detail === "string" && answer.detail ? answer.detail : this.runningLine());
        const now = this.now();
        if (reached > lastSavedPoint + 8 && now - lastSavedAt > 6000) {
          lastSavedPoint = reached;
          lastSavedAt = now;
          void this.saveRange([s, reached]);
        }
        this.update();
      },
    );
    this.children.delete(i);
    this.fraction.delete(i);

    if (this.cancelled || this.fatal) {
      this.savePartial(i);
      this.stopped(i);
      return;
    }
    if (this.skippedSet.has(i) || end.status === "cancelled") {
      this.savePartial(i);
      this.reached.delete(i);
      this.markSkipped(i);
      return;
    }
    if (end.status === "failed") {
      this.savePartial(i);
      // the engine's own words stay in its job log
      const text = failureSentence(end.error || `段 ${i + 1} 失败`);
      this.fail(i, text, text, `${text} · 可在任务里继续扫缺口或看日志`);
      for (const [j, child] of this.children) if (j !== i) void this.cancelChild(child);
      return;
    }
    // Only what the engine really decoded is covered, so the rest is planned again. In a video
    // of unknown length, where the engine stopped short is the video's end, no fault of the file.
    const videoEnd = this.outline.open ? videoEndIn([s, e], end.answer.result) : null;
    const scanned = this.outline.open
      ? { range: videoEnd === null ? ([s, e] as Range) : videoEnd > s ? ([s, videoEnd] as Range) : null, cutAt: null }
      : scannedPart([s, e], end.answer.result);
    if (scanned.range) void this.saveRange(scanned.range);
    if (scanned.cutAt !== null) this.cutAt = Math.min(this.cutAt ?? Infinity, scanned.cutAt);
    if (videoEnd !== null && videoEnd < (this.videoEnd ?? Infinity)) {
      this.videoEnd = videoEnd;
      this.endDecoded = videoEnd > s;
      this.relabel();
    }
    this.reached.delete(i);
    this.doneSec += e - s;
    const result = end.answer.result && typeof end.answer.result === "object" ? (end.answer.result as Record<string, unknown>) : {};
    const count = typeof result.count === "number" && Number.isFinite(result.count) ? result.count : 0;
    const damaged = typeof result.damagedFrames === "number" && result.damagedFrames > 0 ? Math.round(result.damagedFrames) : 0;
    this.count += count;
    this.damagedFrames += damaged;
    t.status = "done";
    t.events = count;
    t.detail = count ? `候选 ${count}` : "完成";
    if (scanned.cutAt !== null) t.detail += ` · ${this.cutText(scanned.cutAt)}`;
    if (videoEnd !== null && videoEnd > s) t.detail += ` · 片尾 ${formatClock(videoEnd)}`;
    if (damaged) t.detail += ` · ${damagedText(damaged)}`;
    this.setLine(`段 ${i + 1} 完成 · 本轮候选 ${this.count}`);
    this.update();
    void this.refresh({ preferNewest: count > 0, chunkLabel: `段 ${i + 1} 完成` });
  }

  private cutText(at: number): string {
    return `视频在 ${formatClock(at)} 处中断，之后的部分无法扫描（文件不完整）`;
  }

  private markSkipped(i: number): void {
    const t = this.subtasks[i];
    t.status = "skipped";
    t.detail = "已跳过";
    this.setLine(`已跳过段 ${i + 1}`);
    this.update();
  }

  /** One cancel per engine job, whichever of skip, failure, stop and the poll loop asks first. */
  private cancelChild(jobId: string): Promise<unknown> {
    if (this.cancelledChildren.has(jobId)) return Promise.resolve();
    this.cancelledChildren.add(jobId);
    return this.host.backend.jobCancel(jobId).catch(() => undefined);
  }

  /**
   * Follows one engine job to its end. Only a final "done" counts as scanned: "missing", an
   * unknown status, no answer or a rejected poll end the chunk as failed.
   */
  private async poll(jobId: string, cancelNow: () => boolean, onProgress: (answer: Job) => void): Promise<PollEnd> {
    for (;;) {
      if (cancelNow()) {
        void this.cancelChild(jobId);
        return { status: "cancelled" };
      }
      await this.sleep(500);
      if (cancelNow()) {
        void this.cancelChild(jobId);
        return { status: "cancelled" };
      }
      let answer: Job | null;
      try {
        answer = await this.host.backend.jobPoll(jobId);
      } catch (err) {
        return { status: "failed", error: errorText(err) };
      }
      if (!answer || typeof answer !== "object") return { status: "failed", error: "" };
      if (answer.status === "running") {
        onProgress(answer);
        await this.sleep(400);
        continue;
      }
      if (answer.status === "done") return { status: "done", answer };
      if (answer.status === "cancelled") return { status: "cancelled" };
      return { status: "failed", error: typeof answer.error === "string" ? answer.error : "" };
    }
  }

  /** A chunk the stop or another chunk's failure cut off: to do again, and saying so. */
  private stopped(i: number): void {
    const t = this.subtasks[i];
    if (t.status !== "active") return;
    t.status = "todo";
    t.detail = this.cancelled ? "已终止" : "已停止";
  }

  // --- the job center's actions ---

  async cancel(): Promise<void> {
    if (this.cancelled || this.status === "done" || this.status === "failed") return;
    this.cancelled = true;
    this.paused = false;
    this.release();
    for (const i of this.children.keys()) this.savePartial(i);
    await Promise.all([...this.children.values()].map((id) => this.cancelChild(id)));
    for (const i of this.children.keys()) this.savePartial(i);
    // the engine's last word on a running chunk ("正在启动检测…") is no longer true
    this.subtasks.forEach((_, i) => this.stopped(i));
    this.status = "cancelled";
    this.detail = "已终止";
    this.error = "用户终止";
    this.update(this.reviewCount());
    void this.host.recordPlanJob(this.entry("已终止", "cancelled", this.reviewCount()));
    this.host.toast("已终止扫描（进度已保留，可点「继续扫缺口」）");
  }

  requestPause(): void {
    if (this.status !== "running") return;
    this.pauseAfterCurrent = true;
    this.host.toast("将在当前进行中的段结束后暂停，可继续复核");
  }

  resume(): void {
    if (this.status !== "paused" && !this.pauseAfterCurrent) return;
    this.paused = false;
    this.pauseAfterCurrent = false;
    this.status = "running";
    this.setLine("继续扫描…");
    this.release();
    this.update(this.reviewCount());
    this.host.toast("继续扫描");
  }

  async skip(i: number): Promise<void> {
    const t = this.subtasks[i];
    if (!t || (t.status !== "todo" && t.status !== "active")) return;
    this.skippedSet.add(i);
    const child = this.children.get(i);
    if (t.status === "active" && child) {
      for (const j of this.children.keys()) this.savePartial(j);
      void this.cancelChild(child);
    } else if (t.status === "todo") {
      this.markSkipped(i);
    }
    this.host.toast(`将跳过段 ${i + 1}`);
  }

  private seekSegment(i: number): void {
    const c = this.outline.chunks[i];
    if (!c) return;
    this.host.seek(c[0], i);
  }

  private async dismiss(): Promise<void> {
    await this.host.recordPlanJob(this.entry(this.status === "done" ? "完成" : this.status === "failed" ? "失败" : "已终止", this.status, this.reviewCount()));
    this.host.remove(this.outline.id);
  }

  /** Coverage saves and event refreshes still queued. */
  settled(): Promise<void> {
    return this.queue;
  }
}

