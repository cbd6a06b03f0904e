// A server scan's seven steps and how a remote job's record maps onto them: the stage it is in,
// the detail of each step, the progress value and the one-line summary. No DOM: the server scan,
// the job inspector and the tests share these.
import type { JobSubtaskRecord } from "../jobs/model";

export type RemoteService = "detect" | "export";

export const SERVER_STEPS: readonly { id: string; label: string; weight: number }[] = [
  { id: "env", label: "检测环境", weight: 1 },
  { id: "media", label: "上传素材到云", weight: 2 },
  { id: "download", label: "节点下载视频", weight: 3 },
  { id: "process", label: "按配置处理", weight: 5 },
  { id: "merge", label: "合并结果", weight: 1 },
  { id: "upload", label: "上传产物到云", weight: 2 },
  { id: "return", label: "回传结果", weight: 1 },
];

export const REMOTE_STAGES = ["download", "process", "merge", "upload", "return"] as const;
export type RemoteStage = (typeof REMOTE_STAGES)[number];

export interface ServerSubtask extends JobSubtaskRecord {
  weight?: number;
}

export function freshSubtasks(): ServerSubtask[] {
  return SERVER_STEPS.map((s) => ({ id: s.id, label: s.label, weight: s.weight, status: "todo", detail: "" }));
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");
const finite = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** The job's `progress` as an object: a number or numeric text is a pct, other text a stage. */
export function progressObject(progress: unknown): Obj {
  if (progress === null || progress === undefined) return {};
  if (typeof progress === "number") return Number.isFinite(progress) ? { pct: progress } : {};
  if (typeof progress === "string") {
    const n = Number(progress);
    return progress.trim() !== "" && Number.isFinite(n) ? { pct: n } : { stage: progress };
  }
  return isObj(progress) ? progress : {};
}

const SUCCEEDED = new Set(["succeeded", "success", "completed", "done"]);
const FAILED = new Set(["failed", "error"]);
const WAITING = new Set(["pending", "queued", "claimed", "accepted"]);
const RUNNING = new Set(["running", "processing", "in_progress"]);

export const jobStatus = (job: unknown) => text(isObj(job) ? job.status : "").toLowerCase();
export const jobSucceeded = (job: unknown) => SUCCEEDED.has(jobStatus(job));
export const jobFailed = (job: unknown) => FAILED.has(jobStatus(job));

const STAGE_WORDS: [RemoteStage, string[]][] = [
  ["download", ["download", "materialize", "fetch", "pull", "cdn"]],
  ["process", ["config", "boot", "prepare", "scan", "process", "detect", "extract"]],
  ["merge", ["write", "merge", "concat", "assemble"]],
  ["upload", ["upload", "oss", "publish", "cdn_put", "put_object"]],
  ["return", ["return", "done", "complete", "finish", "result"]],
];

function stageText(p: Obj): string {
  for (const k of ["stage", "phase", "step"]) {
    const t = text(p[k]);
    if (t) return t.toLowerCase();
  }
  return "";
}

export function remoteStage(job: unknown): RemoteStage | null {
  const p = progressObject(isObj(job) ? job.progress : undefined);
  const stage = stageText(p);
  if (stage) {
    if (stage.startsWith("edit:")) return stage.includes("export") ? "merge" : stage.includes("done") ? "return" : "process";
    for (const [id, words] of STAGE_WORDS) if (words.some((w) => stage.includes(w))) return id;
  }
  const status = jobStatus(job);
  if (SUCCEEDED.has(status)) return "return";
  if (FAILED.has(status)) return null;
  if (WAITING.has(status)) return "download";
  if (RUNNING.has(status)) return stage || finite(p.pct) !== null ? "process" : "download";
  return null;
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

const mss = (sec: number) => `${Math.floor(sec / 60)}:${String(Math.floor(sec % 60)).padStart(2, "0")}`;

function eventsOf(p: Obj): number | null {
  for (const k of ["events", "event_count", "candidates"]) {
    const n = finite(p[k]);
    if (n !== null) return n;
  }
  return null;
}

export function remoteStepDetail(step: RemoteStage, job: unknown, service: RemoteService = "detect"): string {
  const o = isObj(job) ? job : {};
  if (jobFailed(job) && text(o.error)) return text(o.error);
  const p = progressObject(o.progress);
  const pct = finite(p.pct);
  const detail = text(p.detail);
  const events = eventsOf(p);
  const evText = events !== null ? `候选 ${events}` : "";
  const join = (parts: string[]) => parts.filter(Boolean).join(" · ");
  switch (step) {
    case "download": {
      const loaded = finite(p.loaded);
      const total = finite(p.total);
      const parts = [pct !== null && pct > 0 ? `已下 ${pct}%` : "", loaded !== null && total !== null ? `${sizeText(loaded)} / ${sizeText(total)}` : "", detail];
      if (parts.some(Boolean)) return join(parts);
      const status = jobStatus(job);
      return RUNNING.has(status) ? "节点拉取 CDN 成片…" : `等待节点认领（${text(o.status) || "pending"}）`;
    }
    case "process": {
      const steps = finite(p.steps);
      const t = finite(p.t);
      const end = finite(p.end);
      const parts = [
        detail,
        steps !== null && steps > 0 ? `步骤 ${text(p.step)}/${steps}` : "",
        pct !== null ? `${pct}%` : "",
        t !== null && end !== null ? `${mss(t)} / ${mss(end)}` : t !== null ? `至 ${mss(t)}` : "",
        evText,
      ];
      if (parts.some(Boolean)) return join(parts);
      return service === "detect" ? "读取配置并扫描中…" : "按配置处理中…";
    }
    case "merge":
      return join([detail || (service === "detect" ? "合并候选事件…" : "合并成片…"), evText]);
    case "upload":
      return join([pct !== null && pct > 0 ? `${pct}%` : "", detail || "上传合并产物到 OSS…"]);
    case "return":
      return join([detail || "回传结果到中心…", evText]);
  }
}

const isRemote = (id: string): id is RemoteStage => (REMOTE_STAGES as readonly string[]).includes(id);

/** The sub-tasks updated from a remote job; a new list, the given one is left as it was. */
export function applyRemoteJob(subtasks: readonly ServerSubtask[], job: unknown, service: RemoteService = "detect"): ServerSubtask[] {
  const list = subtasks.map((t) => ({ ...t }));
  const failed = jobFailed(job);
  const succeeded = jobSucceeded(job);
  const current = remoteStage(job) ?? (failed ? null : "download");
  const p = progressObject(isObj(job) ? job.progress : undefined);
  const events = eventsOf(p);
  const order = REMOTE_STAGES.filter((id) => list.some((t) => t.id === id));
  const at = (id: string) => list.find((t) => t.id === id) as ServerSubtask;
  // a finished stage keeps its detail (any detail for a finished job, else only a done one's)
  const finish = (t: ServerSubtask, keepAny: boolean) => {
    if (service === "detect" && t.id === "upload" && t.status !== "done") {
      t.status = "skipped";
      t.detail = "检测任务无成片上传";
      return;
    }
    t.detail = (keepAny || t.status === "done") && t.detail ? t.detail : "完成";
    t.status = "done";
    t.pct = 100;
  };
  if (succeeded) {
    for (const id of order) {
      const t = at(id);
      finish(t, true);
      if (id === "return" && events !== null) t.events = events;
    }
    return list;
  }
  if (failed) {
    const target = list.find((t) => isRemote(t.id) && t.status === "active") ?? (current ? at(current) : null);
    if (!target) return list;
    const idx = order.indexOf(target.id as RemoteStage);
    for (const id of order.slice(0, Math.max(0, idx))) {
      const t = at(id);
      if (t.status !== "done" && t.status !== "skipped") {
        t.status = "done";
        t.detail = "完成";
      }
    }
    target.status = "failed";
    target.detail = remoteStepDetail(target.id as RemoteStage, job, service);
    return list;
  }
  if (!current || !order.includes(current)) return list;
  const idx = order.indexOf(current);
  order.forEach((id, i) => {
    const t = at(id);
    if (i < idx) {
      if (t.status !== "skipped") finish(t, false);
    } else if (i === idx) {
      t.status = "active";
      t.detail = remoteStepDetail(current, job, service);
      const pct = finite(p.pct);
      if (pct !== null) t.pct = pct;
      if (events !== null) t.events = events;
    } else if (t.status === "active") {
      t.status = "todo";
      t.detail = "";
    }
  });
  return list;
}

export function subtaskProgress(subtasks: readonly JobSubtaskRecord[]): number {
  if (!subtasks.length) return 0;
  let sum = 0;
  for (const t of subtasks) {
    if (t.status === "done" || t.status === "skipped") sum += 1;
    else if (t.status === "active") sum += typeof t.pct === "number" && t.pct > 0 ? Math.min(0.95, Math.max(0.08, t.pct / 100)) : 0.35;
    else if (t.status === "failed") sum += 0.15;
  }
  return Math.max(2, Math.min(96, Math.round((100 * sum) / subtasks.length)));
}

export function subtaskSummary(subtasks: readonly JobSubtaskRecord[], idle = "服务器扫描"): string {
  const active = subtasks.find((t) => t.status === "active");
  if (active) return active.detail ? `${active.label} · ${active.detail}` : active.label;
  const failed = subtasks.find((t) => t.status === "failed");
  if (failed) return `${failed.label}失败 · ${failed.detail ?? ""}`;
  if (subtasks.some((t) => t.status === "todo")) return idle;
  return "完成";
}

/** Marks one step failed with the message; every later step returns to "todo". */
export function failAt(subtasks: readonly ServerSubtask[], step: string, message: string): ServerSubtask[] {
  const idx = subtasks.findIndex((t) => t.id === step);
  return subtasks.map((t, i) => (i === idx ? { ...t, status: "failed", detail: message } : i > idx ? { ...t, status: "todo", detail: "" } : { ...t }));
}

/** The first remote step that is active, else the fallback. */
export function activeRemoteStep(subtasks: readonly ServerSubtask[], fallback: RemoteStage): string {
  return subtasks.find((t) => isRemote(t.id) && t.status === "active")?.id ?? fallback;
}

/** The first remote step marked failed, else the fallback. */
export function failedRemoteStep(subtasks: readonly ServerSubtask[], fallback: RemoteStage): string {
  return subtasks.find((t) => isRemote(t.id) && t.status === "failed")?.id ?? fallback;
}

/** Where the scanned range ends: the answer's `endSec`, else start + the request's `max_sec`. */
export function coverageEnd(start: number, endSec: unknown, maxSec: unknown): number | null {
  const end = finite(endSec);
  if (end !== null && end > start) return end;
  const max = finite(maxSec);
  return max !== null && max > 0 ? start + max : null;
}

/** The event count a poll tick shows: the progress's `events` when a finite number. */
export function tickEvents(job: unknown): number {
  const p = progressObject(isObj(job) ? job.progress : undefined);
  return finite(p.events) ?? 0;
}
