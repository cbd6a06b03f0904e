// A scan on a detection node of the cloud: probe the nodes, bind the project and its video to
// the cloud, order a "detect" job, follow it, and merge what it found. The video (name, path,
// length) is taken when the scan starts and used to the end, so the merge and the coverage go
// to that video even when the user has switched to another one meanwhile. Everything outside
// goes through `ServerScanDeps`, so the tests drive it with scripted answers.
import type { DetectEvent, EventsFile, Json, JobHistoryEntry, JsonObject, MediaItem, MergeEventsAnswer, Project } from "../../../backend/records";
import { currentTraceId, errorText, newTraceId, setTraceId } from "../../../core/applog";
import { isObject, textField } from "../../../cloud/envelope";
import { withApmSpan } from "../../../cloud/request";
import { extractDetectEvents, type NodeProbe, type PollOptions } from "../../../cloud/services";
import type { JobRecord, PlanJobEntry } from "../jobs/model";
import { mediaCandidates } from "../review/keys";
import { coverageKey, type Range } from "./coverage";
import {
  activeRemoteStep,
  applyRemoteJob,
  coverageEnd,
  failAt,
  failedRemoteStep,
  freshSubtasks,
  jobFailed,
  jobStatus,
  subtaskProgress,
  subtaskSummary,
  tickEvents,
  type ServerSubtask,
} from "./remote";

export interface CloudMediaSteps {
  bind(project: Project, persist: (key: string) => Promise<void>, onProgress: (detail: string) => void): Promise<{ key: string; created: boolean; detail: string }>;
  place(projectKey: string, video: MediaItem, onProgress: (detail: string) => void): Promise<{ asset: unknown; action: string; detail: string }>;
}

export interface ServerScanDeps {
  isLoggedIn(): boolean;
  probe(): Promise<NodeProbe>;
  /** The cloud side before a job: the project bound to a cloud project, the video among its assets. */
  media: CloudMediaSteps;
  updateConfig(projectKey: string, config: JsonObject): Promise<unknown>;
  createJob(projectKey: string, service: string, payload: JsonObject): Promise<unknown>;
  pollJob(jobKey: string, opts: PollOptions): Promise<unknown>;
  updateProject(input: { id: string; patch: JsonObject }): Promise<Project | null>;
  getParams(projectId: string): Promise<JsonObject>;
  getRois(projectId: string): Promise<JsonObject>;
  mergeDetectEvents(input: { id: string; video: string; items: DetectEvent[] }): Promise<MergeEventsAnswer>;
  listEvents(projectId: string): Promise<EventsFile[]>;
  /** The project's videos as the workspace holds them now; null when none has held the project. */
  projectMedia(): readonly MediaItem[] | null;
  appendJobLog(input: { id: string; jobId: string; entry: Json }): Promise<unknown>;
  saveCoverage(videoKey: string, range: Range): Promise<void>;
  upsert(job: JobRecord): void;
  remove(id: string): void;
  jobs(): JobRecord[];
  recordPlanJob(entry: PlanJobEntry): Promise<void>;
  toast(message: string, kind?: "info" | "error"): void;
  /** The new events of the project reached the screen (when it is shown). */
  eventsChanged(events: EventsFile[] | null, mode?: "review"): void;
  openJobPanel(): void;
  /** A new scan through the scan entry (which plans only the gaps). */
  startScan(videoName: string): void;
  later?(fn: () => void, ms: number): void;
  now?(): number;
}

/** What the scan takes from the workspace when it starts. */
export interface ServerScanStart {
  project: Project;
  video: MediaItem | null;
  /** Seconds of the video as the player knows it; 0 when unknown. */
  videoLength: number;
  params: JsonObject;
  rois: JsonObject;
  cameraId: string;
  start: number;
  end: number;
  title: string;
  /** "sample" for a try window, "full" otherwise. */
  mode: "sample" | "full";
  modeLabel: string;
}

const finite = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const nonEmptyObject = (v: unknown): v is JsonObject => isObject(v) && Object.keys(v).length > 0;

function venueOf(video: MediaItem, project: Project): { venue: number; unit: string } | null {
  const v = video as unknown as Record<string, unknown>;
  const p = project as unknown as Record<string, unknown>;
  const num = (x: unknown) => {
    const n = typeof x === "number" ? x : typeof x === "string" ? Number(x) : NaN;
    return Number.isFinite(n) && n > 0 ? n : 0;
  };
  const fromMedia = num(v.venueComplexId ?? v.venue_complex_id);
  const from = fromMedia ? v : p;
  const venue = fromMedia || num(p.venueComplexId ?? p.venue_complex_id);
  if (!venue) return null;
  return { venue, unit: textField(from, "unitId") || textField(from, "unit_id") || textField(from, "fieldId") };
}

function nearPolygon(rois: JsonObject, cameraId: string): Json | null {
  const raw = isObject(rois[cameraId]) ? (rois[cameraId] as Record<string, unknown>) : null;
  if (!raw) return null;
  const entry = isObject(raw.roi) ? raw.roi : raw;
  const goals = Array.isArray(entry.goals) ? entry.goals : [];
  const near = goals.find((g) => isObject(g) && g.id === "near");
  const poly = isObject(near) && Array.isArray(near.polygon) ? near.polygon : Array.isArray(entry.near) ? entry.near : null;
  return poly && poly.length >= 3 ? (poly as Json) : null;
}

/** The "detect" job's payload. */
export function detectPayload(s: ServerScanStart, asset: Record<string, unknown>, params: JsonObject, rois: JsonObject | null, traceId: string): JsonObject {
  const video = s.video as MediaItem;
  const start = finite(s.start) ?? 0;
  const assetId = textField(asset, "id") || textField(asset, "asset_id");
  const assetName = textField(asset, "name") || video.name;
  const payload: JsonObject = {
    start_sec: start,
    max_sec: Math.max(5, Math.max(0.5, s.end - start)),
    video_key: assetId ? `asset_${assetId}` : assetName,
    asset_name: assetName,
    cdn_url: textField(asset, "cdn_url") || textField(asset, "cdnUrl") || (video.cdnUrl ?? ""),
    source_name: assetName,
    params,
    mode: s.mode,
    client_trace_id: traceId,
    trace_id: traceId,
  };
  if (assetId) payload.asset_id = assetId;
  const venue = venueOf(video, s.project);
  if (venue) {
    const v = video as unknown as Record<string, unknown>;
    const file = video.name || textField(v, "fileName") || textField(v, "file_name") || "video.mp4";
    payload.venue_complex_id = venue.venue;
    if (venue.unit) payload.unit_id = venue.unit;
    payload.source_path = venue.unit ? `venues/${venue.venue}/fields/${venue.unit}/${file}` : `venues/${venue.venue}/${file}`;
  }
  const v = video as unknown as Record<string, unknown>;
  const p = s.project as unknown as Record<string, unknown>;
  const editor = textField(v, "capturedAt") || textField(v, "captured_at") || textField(p, "capturedAt") || textField(p, "captured_at");
  const camera = textField(v, "capturedAtCamera") || textField(v, "captured_at_camera");
  if (editor || camera) {
    payload.captured_at = editor || camera;
    payload.captured_at_source = editor ? "editor" : "camera";
  }
  if (rois && Object.keys(rois).length) payload.rois = rois;
  const near = rois ? nearPolygon(rois, s.cameraId) : null;
  if (near) payload.rois_cam0 = near;
  return payload;
}

export function probeDetectNodes(probe: NodeProbe): { ok: true; detail: string } | { ok: false; error: string } {
  if (!probe.ok) return { ok: false, error: probe.error || "无法连接云端目录" };
  if (!probe.canDetect) return { ok: false, error: probe.error || probe.hint || "暂无可用 detect 节点。请确认节点在线，或改选本机扫描。" };
  return { ok: true, detail: probe.hint || "detect 节点可用" };
}

/** The service's candidates for the captured video: every one is filed under that video. */
export function candidatesFor(result: unknown, videoName: string): DetectEvent[] {
  return extractDetectEvents(result)
    .filter(isObject)
    .map((e) => ({ ...(e as DetectEvent), video: videoName }));
}


/** Where a finished job's scanned range ends, from its answer and its request. */
export function coverageOf(job: unknown, start: number, request: unknown, fallbackEnd: number): Range {
  const o = isObject(job) ? job : {};
  const result = isObject(o.result) ? o.result : {};
  const endSec = finite(result.endSec) ?? finite(result.end_sec) ?? finite(o.endSec) ?? finite(o.end_sec);
  const end = coverageEnd(start, endSec, isObject(request) ? request.max_sec : undefined) ?? fallbackEnd;
  return [start, end];
}

/**
 * A finished job's candidates merged into the video's events file and its range saved as
 * covered; neither failing fails the scan. Answers the events read back (null when that failed).
 */
async function storeCandidates(deps: ServerScanDeps, project: Project, videoName: string, videoKey: string, job: unknown, range: Range) {
  const projectId = project.id;
  const o = isObject(job) ? job : {};
  const items = candidatesFor(o.result ?? job, videoName);
  let added = 0;
  try {
    added = (await deps.mergeDetectEvents({ id: projectId, video: videoName, items })).added ?? 0;
  } catch (err) {
    deps.toast(`候选入库失败：${errorText(err)}`, "error");
  }
  await deps.saveCoverage(videoKey, range).catch(() => undefined);
  let events: EventsFile[] | null = null;
  try {
    events = await deps.listEvents(projectId);
  } catch {
    // the screen keeps the events it has
  }
  // the total is the review's: a removed video's candidates are out of it
  const total = events ? mediaCandidates(events, deps.projectMedia() ?? project.media).length : items.length;
  return { items, added, events, total };
}

const RECORD_GAP_MS = 1500;

/** The job-center entry and history records of one server scan. */
class Reporter {
  lastRecordAt = -Infinity;
  /** History writes go one after the other, so the last state written is the last one shown. */
  private writes: Promise<void> = Promise.resolve();
  constructor(
    private readonly deps: ServerScanDeps,
    private readonly base: JobRecord,
    private readonly label: string,
  ) {}

  private now(): number {
    return this.deps.now?.() ?? Date.now();
  }

  update(fields: Partial<JobRecord>, history: { label?: string; force?: boolean; extra?: Record<string, Json> } = {}): void {
    const startedAt = this.base.startedAt ?? this.now();
    Object.assign(this.base, fields, { elapsedMs: this.now() - startedAt });
    const job = { ...this.base };
    this.deps.upsert(job);
    const now = this.now();
    if (!history.force && job.status === "running" && !job.remoteJobKey && now - this.lastRecordAt < RECORD_GAP_MS) return;
    this.lastRecordAt = now;
    const entry = historyOf(job, history.label ?? this.label, history.extra);
    this.writes = this.writes.then(() => this.deps.recordPlanJob(entry)).catch(() => undefined);
  }
}

function historyOf(job: JobRecord, label: string, extra: Record<string, Json> = {}): PlanJobEntry {
  const entry: PlanJobEntry & Record<string, Json | undefined> = {
    jobId: job.id,
    traceId: job.traceId ?? job.id,
    title: job.historyTitle ?? job.title,
    label,
    status: job.status,
    detail: job.detail,
    error: job.error ?? null,
    command: "detect-cloud",
    stage: "scan",
    progressPct: job.progressPct,
    eventCount: job.eventCount,
    elapsedMs: job.elapsedMs,
    videoName: job.videoName,
    startSec: job.startSec,
    endSec: job.endSec,
    subtasks: (job.subtasks ?? []) as unknown as Json,
  };
  (entry as Record<string, Json | undefined>).scanKind = "server";
  if (job.remoteJobKey) (entry as Record<string, Json | undefined>).remoteJobKey = job.remoteJobKey;
  if (job.cloudProjectKey) (entry as Record<string, Json | undefined>).cloudProjectKey = job.cloudProjectKey;
  if (job.request !== undefined) (entry as Record<string, Json | undefined>).request = job.request;
  return Object.assign(entry, extra);
}

class Failure extends Error {
  constructor(
    readonly step: string,
    message: string,
  ) {
    super(message);
  }
}

/** Runs one server scan to its end; answers its final status. */
export async function runServerScan(s: ServerScanStart, deps: ServerScanDeps): Promise<ServerScanEnd> {
  const id = newTraceId("scan_cloud");
  const savedTrace = currentTraceId();
  setTraceId(id);
  try {
    // the span ends once: ok for a done scan, failed with the reason otherwise
    return await withApmSpan("服务器扫描", async () => {
      const end = await serverScan(id, s, deps);
      if (end !== "done") throw new SpanEnd(end);
      return end;
    });
  } catch (err) {
    if (err instanceof SpanEnd) return err.end;
    throw err;
  } finally {
    setTraceId(savedTrace);
  }
}

type ServerScanEnd = "done" | "failed" | "cancelled" | "refused";

class SpanEnd extends Error {
  constructor(readonly end: ServerScanEnd) {
    super(end === "refused" ? "not_logged_in" : end);
  }
}

async function serverScan(id: string, s: ServerScanStart, deps: ServerScanDeps): Promise<ServerScanEnd> {
  if (!deps.isLoggedIn()) {
    deps.toast("请先登录云端账号，再选服务器扫描", "error");
    return "refused";
  }
  const video = s.video;
  if (!video) {
    deps.toast("请先导入素材", "error");
    return "refused";
  }
  // the video as it is now: every later step uses these, never the workspace's current one
  const videoName = video.name;
  const videoKey = coverageKey(video);
  const now = () => deps.now?.() ?? Date.now();
  let project = s.project;
  let subtasks: ServerSubtask[] = freshSubtasks();
  let stopped = false;
  let settled = false;
  const title = `${s.title} · 服务器`;
  const record: JobRecord = {
    id,
    traceId: id,
    title,
    historyTitle: s.title,
    detail: s.modeLabel,
    status: "running",
    stage: "scan",
    scanKind: "server",
    command: "detect-cloud",
    startedAt: now(),
    elapsedMs: 0,
    progressPct: subtaskProgress(subtasks),
    cancelable: true,
    eventCount: 0,
    remoteJobKey: "",
    cloudProjectKey: (project.cloudProjectKey ?? "").trim(),
    subtasks,
    videoName,
    videoPath: video.source || video.path,
    videoLength: s.videoLength,
    startSec: s.start,
    endSec: s.end,
    projectId: project.id,
  };
  const report = new Reporter(deps, record, `${s.title} · 服务器`);
  const show = (fields: Partial<JobRecord>, history?: Parameters<Reporter["update"]>[1]) =>
    report.update({ subtasks: subtasks.map((t) => ({ ...t })), progressPct: subtaskProgress(subtasks), ...fields }, history);
  const step = (idx: string, status: string, detail: string) => {
    subtasks = subtasks.map((t) => (t.id === idx ? { ...t, status, detail } : t));
  };
  const log = (event: string, message: string, extra: Record<string, Json> = {}) =>
    void deps.appendJobLog({ id: project.id, jobId: id, entry: { level: "info", event, message, traceId: id, trace_id: id, ...extra } }).catch(() => undefined);

  const dismiss = () => deps.remove(id);
  record.onCancel = () => {
    if (stopped || settled) return;
    stopped = true;
    settled = true;
    show(
      { status: "cancelled", detail: "已终止（云端任务可能仍在节点跑完）", cancelable: false, onContinue: () => cont(), onDismiss: dismiss, onCancel: undefined },
      { label: `${s.title} · 服务器已终止`, force: true, extra: { detail: "用户终止" } },
    );
    deps.toast("已请求停止等待；节点侧任务可能仍会跑完");
  };
  record.onShowLog = () => undefined;
  const cont = () => {
    deps.remove(id);
    deps.startScan(videoName);
  };

  const fail = (at: string, message: string) => {
    if (settled) return;
    settled = true;
    subtasks = failAt(subtasks, at, message);
    show(
      { status: "failed", detail: message, error: message, cancelable: false, onContinue: cont, onDismiss: dismiss, onCancel: undefined },
      { label: `${s.title} · 服务器失败`, force: true },
    );
    deps.toast(`服务器扫描失败：${message}`, "error");
  };

  deps.eventsChanged(null, "review");
  deps.toast("服务器扫描已启动 · 环境 → 上传 → 节点处理");
  deps.openJobPanel();
  show({ detail: "检测环境" }, { force: true });

  try {
    // environment
    step("env", "active", "探测 detect 节点…");
    show({ detail: "检测环境" });
    if (stopped) return "cancelled";
    const probe = probeDetectNodes(await deps.probe());
    if (!probe.ok) throw new Failure("env", probe.error);
    step("env", "done", probe.detail);
    show({ detail: "环境就绪" });
    log("cloud_env", probe.detail);

    // the cloud project and the video in it
    step("media", "active", record.cloudProjectKey ? "检查素材是否已在云…" : "自动创建云端工程并上传素材…");
    show({ detail: "上传素材到云" });
    if (stopped) return "cancelled";
    const progress = (fallback: string) => (detail: string) => {
      step("media", "active", detail);
      show({ detail: detail || fallback });
    };
    let binding;
    let placement;
    try {
      binding = await deps.media.bind(
        project,
        async (key) => {
          const updated = await deps.updateProject({
            id: project.id,
            patch: { cloudProjectKey: key, cloudLinkedAt: new Date(now()).toISOString(), note: project.note || "编辑器自动关联云端，用于上传与节点任务" },
          });
          if (updated) project = updated;
        },
        progress("准备云端…"),
      );
      if (binding.created) step("media", "active", binding.detail);
      record.cloudProjectKey = binding.key;
      if (stopped) return "cancelled";
      placement = await deps.media.place(binding.key, video, progress("上传素材…"));
    } catch (err) {
      throw new Failure("media", errorText(err));
    }
    if (stopped) return "cancelled";
    step("media", "done", placement.detail);
    show({ detail: placement.detail });
    const cdnOfAsset = textField(placement.asset, "cdn_url") || textField(placement.asset, "cdnUrl");
    const keyOfAsset = textField(placement.asset, "media_key") || video.cloudMediaKey || "";
    if (videoName) {
      void deps
        .updateProject({ id: project.id, patch: { media: [{ name: videoName, cloudMediaKey: keyOfAsset, cdnUrl: cdnOfAsset || video.cdnUrl || "" }] } })
        .catch(() => undefined);
    }
    log("cloud_media", placement.detail, { action: placement.action });

    // the order
    step("download", "active", "向服务器下单 detect…");
    show({ detail: "节点下载视频 · 下单中" });
    if (stopped) return "cancelled";
    const params = nonEmptyObject(s.params) ? s.params : await deps.getParams(project.id).catch(() => ({}) as JsonObject);
    const rois = nonEmptyObject(s.rois) ? s.rois : await deps.getRois(project.id).catch(() => ({}) as JsonObject);
    const payload = detectPayload(s, isObject(placement.asset) ? placement.asset : {}, nonEmptyObject(params) ? params : {}, nonEmptyObject(rois) ? rois : null, id);
    if (!payload.cdn_url) throw new Failure("download", "云端工程没有可下载的视频地址（cdn_url）。请确认素材已挂载，或改选本机扫描。");
    if (!nonEmptyObject(params)) throw new Failure("process", "缺少本机检测参数（params），请先在工程里保存参数后再扫");
    await deps.updateConfig(binding.key, nonEmptyObject(rois) ? { params, rois } : { params }).catch(() => undefined);
    let created: unknown;
    try {
      created = await deps.createJob(binding.key, "detect", payload);
    } catch (err) {
      throw new Failure("download", errorText(err));
    }
    if (stopped) return "cancelled";
    const remoteKey = ["job_key", "jobKey", "key", "id"].map((k) => textField(created, k)).find(Boolean) ?? "";
    if (!remoteKey) throw new Failure("download", "服务器未返回任务号");
    record.request = payload;
    log("cloud_start", `下单 ${remoteKey}`, { remoteJobKey: remoteKey });
    step("download", "active", `任务 ${remoteKey} · 等待节点认领并下载`);
    show({ remoteJobKey: remoteKey, detail: subtaskSummary(subtasks, `节点 · ${remoteKey}`) });

    // the wait
    let job: unknown;
    try {
      job = await deps.pollJob(remoteKey, {
        shouldCancel: () => stopped,
        onTick: (j) => {
          if (settled) return;
          subtasks = applyRemoteJob(subtasks, j, "detect");
          show({
            detail: subtaskSummary(subtasks, `节点 · ${jobStatus(j) || "pending"}`),
            status: stopped ? "cancelled" : "running",
            eventCount: tickEvents(j),
            progress: (isObject(j) ? (j.progress as Json) : null) ?? null,
          });
        },
      });
    } catch (err) {
      throw new Failure(activeRemoteStep(subtasks, "download"), errorText(err));
    }
    const status = jobStatus(job);
    if (stopped || status === "cancelled" || status === "canceled") {
      if (!stopped) {
        settled = true;
        show({ status: "cancelled", detail: "已终止", cancelable: false, onContinue: cont, onDismiss: dismiss }, { label: `${s.title} · 服务器已终止`, force: true });
      }
      return "cancelled";
    }
    if (jobFailed(job)) {
      subtasks = applyRemoteJob(subtasks, job, "detect");
      const o = isObject(job) ? job : {};
      throw new Failure(failedRemoteStep(subtasks, "process"), textField(o, "error") || textField(o, "status") || "服务器任务失败");
    }

    // the result, into the video taken at the start
    const o = isObject(job) ? job : {};
    const { items, added, events, total } = await storeCandidates(deps, project, videoName, videoKey, job, coverageOf(job, s.start, payload, s.end));
    subtasks = applyRemoteJob(subtasks, { ...o, status: "succeeded" }, "detect");
    step("return", "done", added ? `新增 ${added} · 共 ${total}` : `完成 · 共 ${total} 候选`);
    settled = true;
    const detail = added ? `完成 · 新增 ${added} · 共 ${total}` : `完成 · 共 ${total} 候选`;
    const result = (o.result as Json) ?? ({ added, total, events: items } as unknown as Json);
    show(
      { status: "done", detail, progressPct: 100, eventCount: total, cancelable: false, onDismiss: dismiss, onCancel: undefined, result, progress: (o.progress as Json) ?? null },
      { label: `${s.title} · 服务器完成`, force: true, extra: { detail: `新增 ${added}`, eventCount: total, request: payload, progress: (o.progress as Json) ?? null, result } },
    );
    deps.eventsChanged(events, "review");
    deps.toast(added ? `服务器扫描完成 · 新增 ${added} 候选` : `服务器扫描完成 · 共 ${total} 候选`);
    (deps.later ?? ((fn, ms) => void setTimeout(fn, ms)))(() => deps.remove(id), 4000);
    return "done";
  } catch (err) {
    if (stopped) return "cancelled";
    const f = err instanceof Failure ? err : new Failure(activeRemoteStep(subtasks, "download"), errorText(err));
    fail(f.step, f.message);
    return "failed";
  }
}

// --- picking up server scans that were running when the workspace closed ---

const INTERRUPTED = "界面曾中断；上传若已完成可重新扫描或点日志";

function isServerEntry(h: JobHistoryEntry): boolean {
  return (h.status === "running" || h.status === "paused") && (h.command === "detect-cloud" || h.scanKind === "server" || String(h.jobId).startsWith("scan_cloud_"));
}

export interface ResumeContext {
  projectId: string;
  project: Project;
  history: JobHistoryEntry[];
  /** The name of the video shown now, used when an entry names none. */
  currentVideo: string | null;
}

/** Re-attaches every server scan the history shows running; answers the ids it picked up. */
export function resumeServerScans(ctx: ResumeContext, deps: ServerScanDeps): string[] {
  const live = new Set(deps.jobs().map((j) => j.id));
  const picked: string[] = [];
  for (const h of ctx.history) {
    if (!isServerEntry(h) || live.has(h.jobId)) continue;
    live.add(h.jobId);
    picked.push(h.jobId);
    void resumeOne(h, ctx, deps);
  }
  return picked;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

async function resumeOne(h: JobHistoryEntry, ctx: ResumeContext, deps: ServerScanDeps): Promise<void> {
  const now = () => deps.now?.() ?? Date.now();
  const key = text(h.remoteJobKey) || text(h.remote_job_key);
  const title = text(h.title) || text(h.label) || "服务器扫描";
  const elapsed = finite(h.elapsedMs) ?? 0;
  const saved = Array.isArray(h.subtasks) ? (h.subtasks as unknown as ServerSubtask[]) : freshSubtasks();
  const videoName = text(h.videoName) || ctx.currentVideo || "";
  const start = finite(h.startSec) ?? 0;
  const record: JobRecord = {
    id: h.jobId,
    traceId: text(h.traceId) || h.jobId,
    title,
    historyTitle: title,
    detail: key ? `恢复跟踪 · ${key}` : text(h.detail) || INTERRUPTED,
    status: "running",
    stage: "scan",
    scanKind: "server",
    command: "detect-cloud",
    startedAt: now() - elapsed,
    elapsedMs: elapsed,
    progressPct: finite(h.progressPct) ?? 20,
    subtasks: saved,
    remoteJobKey: key,
    cloudProjectKey: text(h.cloudProjectKey),
    videoName,
    startSec: start,
    endSec: finite(h.endSec) ?? undefined,
    request: h.request,
    cancelable: !!key,
    projectId: ctx.projectId,
  };
  const report = new Reporter(deps, record, `${title} · 服务器`);
  const dismiss = () => deps.remove(h.jobId);
  const cont = () => {
    deps.remove(h.jobId);
    deps.startScan(videoName);
  };
  record.onShowLog = () => undefined;
  record.onDismiss = dismiss;
  let stopped = false;
  const failed = (message: string, subtasks: ServerSubtask[]) =>
    report.update(
      { status: "failed", detail: message, error: message, subtasks, progressPct: subtaskProgress(subtasks), cancelable: false, onCancel: undefined, onContinue: cont, onDismiss: dismiss },
      { label: `${title} · 服务器失败`, force: true },
    );

  // Nothing to follow without the cloud's job number: the entry waits for the user, running and
  // holding up a new scan, until it is continued or dismissed. Either ends it in the history too,
  // or it would come back with every opening of the workspace.
  if (!key) {
    const end = () =>
      report.update({ status: "cancelled", cancelable: false, onContinue: undefined, onDismiss: undefined }, { label: `${title} · 已终止跟踪`, force: true, extra: { detail: "用户停止跟踪" } });
    deps.upsert({
      ...record,
      onDismiss: () => {
        end();
        dismiss();
      },
      onContinue: () => {
        end();
        cont();
      },
    });
    return;
  }
  const video = ctx.project.media.find((m) => coverageKey(m) === videoName || m.name === videoName) ?? null;
  if (!video) {
    failed("找不到这段素材", saved);
    return;
  }
  const track = async (): Promise<void> => {
    let subtasks: ServerSubtask[] = freshSubtasks().map((t) =>
      t.id === "env" || t.id === "media" ? { ...t, status: "done", detail: "已恢复" } : t.id === "download" ? { ...t, status: "active", detail: `恢复轮询 ${key}` } : t,
    );
    stopped = false;
    report.update(
      {
        title: `${title} · 服务器`,
        status: "running",
        detail: `恢复跟踪 · ${key}`,
        subtasks,
        progressPct: subtaskProgress(subtasks),
        cancelable: true,
        blocksScan: undefined,
        onResume: undefined,
        onContinue: undefined,
        onCancel: () => {
          stopped = true;
          report.update(
            { status: "cancelled", detail: "已停止跟踪", cancelable: false, onCancel: undefined, onContinue: cont },
            { label: `${title} · 已终止跟踪`, force: true, extra: { detail: "用户停止跟踪" } },
          );
          deps.toast("已停止跟踪（节点任务可能仍在跑）");
        },
      },
      { force: true },
    );
    let job: unknown;
    try {
      job = await deps.pollJob(key, {
        shouldCancel: () => stopped,
        onTick: (j) => {
          if (stopped) return;
          subtasks = applyRemoteJob(subtasks, j, "detect");
          report.update({
            subtasks,
            progressPct: subtaskProgress(subtasks),
            detail: subtaskSummary(subtasks, `节点 · ${jobStatus(j) || "pending"}`),
            eventCount: tickEvents(j),
            progress: (isObject(j) ? (j.progress as Json) : null) ?? null,
          });
        },
      });
    } catch (err) {
      if (!stopped) failed(errorText(err), subtasks);
      return;
    }
    if (stopped) return;
    const status = jobStatus(job);
    const o = isObject(job) ? job : {};
    if (status === "cancelled" || status === "canceled") {
      report.update({ status: "cancelled", detail: "已终止", cancelable: false, onCancel: undefined, onContinue: cont }, { label: `${title} · 服务器已终止`, force: true });
      return;
    }
    if (jobFailed(job)) {
      subtasks = applyRemoteJob(subtasks, job, "detect");
      failed(textField(o, "error") || textField(o, "status") || "服务器任务失败", subtasks);
      return;
    }
    const range = coverageOf(job, start, h.request, finite(h.endSec) ?? start + 60);
    const { added, events, total } = await storeCandidates(deps, ctx.project, video.name, coverageKey(video), job, range);
    subtasks = applyRemoteJob(subtasks, { ...o, status: "succeeded" }, "detect").map((t) =>
      t.id === "return" ? { ...t, status: "done", detail: added ? `新增 ${added}` : "完成", events: total } : t,
    );
    report.update(
      {
        status: "done",
        detail: added ? `完成 · 新增 ${added} · 共 ${total}` : `完成 · 共 ${total} 候选`,
        subtasks,
        progressPct: 100,
        eventCount: total,
        cancelable: false,
        onCancel: undefined,
        result: (o.result as Json) ?? null,
      },
      { label: `${title} · 服务器完成`, force: true, extra: { detail: `新增 ${added}` } },
    );
    deps.eventsChanged(events);
    deps.toast(added ? `恢复的服务器扫描完成 · 新增 ${added}` : "恢复的服务器扫描已完成");
  };

  if (!deps.isLoggedIn()) {
    // waits for the user without holding up a new scan; "继续" picks it up once signed in
    report.update(
      {
        status: "paused",
        detail: `未登录，已暂停跟踪 · ${key}（登录后点「继续」）`,
        cancelable: false,
        blocksScan: false,
        onResume: () => {
          if (!deps.isLoggedIn()) {
            deps.toast("请先登录云端账号，再选服务器扫描", "error");
            return;
          }
          void track();
        },
      },
      { force: true },
    );
    return;
  }
  await track();
}
