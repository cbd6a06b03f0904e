// What the job inspector shows of one job, from its live record, its history entry, the cloud's
// record of it and its log lines: texts, steps and the progress view. No DOM.
import type { Json, JobHistoryEntry } from "../../../backend/records";
import { formatDateTime } from "../../../ui/format";
import { applyRemoteJob, freshSubtasks, progressObject, subtaskProgress, subtaskSummary, type ServerSubtask } from "../scan/remote";
import { elapsedText, engineTitle, type JobRecord, type JobSubtaskRecord } from "./model";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");
const finite = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const field = (o: unknown, k: string): unknown => (isObj(o) ? o[k] : undefined);
const firstText = (...vals: unknown[]) => vals.map(text).find((t) => t !== "") ?? "";
const present = (...vals: unknown[]) => vals.find((v) => v !== undefined && v !== null && v !== "");
const clamp = (n: number) => Math.min(100, Math.max(0, n));

const STATUS: Record<string, string> = {
  running: "进行中",
  paused: "已暂停",
  done: "完成",
  succeeded: "成功",
  success: "成功",
  completed: "完成",
  failed: "失败",
  error: "失败",
  cancelled: "已取消",
  canceled: "已取消",
  pending: "排队中",
  queued: "排队中",
  leased: "已认领",
  skipped: "已跳过",
  todo: "待开始",
  active: "进行中",
};

export function inspectStatusLabel(status: unknown): string {
  const s = text(status);
  if (!s) return "—";
  return STATUS[s.toLowerCase()] ?? s;
}

export interface InspectInput {
  jobId: string;
  live: JobRecord | null;
  history: JobHistoryEntry | null;
  cloud: unknown;
  lines: Json[];
}

export interface InspectModel {
  jobId: string;
  title: string;
  status: string;
  statusLabel: string;
  detail: string;
  cloudKey: string;
  cloudProject: string;
  request: unknown;
  result: unknown;
  progress: unknown;
  error: string;
  subtasks: JobSubtaskRecord[] | null;
  traceId: string;
  command: string;
  scanKind: string;
  media: string;
  startSec: number | null;
  endSec: number | null;
  maxSec: number | null;
  serviceCode: string;
  cloudKind: string;
  elapsedMs: number | null;
  time: string;
  archive: string;
  server: boolean;
  liveProgressPct: number | null;
  historyProgressPct: number | null;
  eventCount: number | null;
}

export function inspectModel({ jobId, live, history, cloud, lines: _lines }: InspectInput): InspectModel {
  const h = history ?? ({} as Partial<JobHistoryEntry>);
  const l = live ?? ({} as Partial<JobRecord>);
  const c = isObj(cloud) ? cloud : null;
  const cloudKey = firstText(l.remoteJobKey, h.remoteJobKey, h.remote_job_key, field(c, "job_key"), field(c, "jobKey"));
  const request = present(field(c, "payload"), h.request, h.payload, l.request) ?? null;
  const status = firstText(field(c, "status"), l.status, h.status);
  const subtasks = (Array.isArray(l.subtasks) ? l.subtasks : Array.isArray(h.subtasks) ? (h.subtasks as unknown as JobSubtaskRecord[]) : null) ?? null;
  const startSec = finite(l.startSec) ?? finite(h.startSec) ?? finite(field(request, "start_sec"));
  return {
    jobId,
    title: firstText(l.title, h.title, engineTitle(h), h.label, field(c, "service_code")) || "任务详情",
    status,
    statusLabel: inspectStatusLabel(status),
    detail: firstText(l.detail, h.detail),
    cloudKey,
    cloudProject: firstText(l.cloudProjectKey, h.cloudProjectKey, field(field(c, "payload"), "project_key")),
    request,
    result: present(field(c, "result"), h.result, h.response, l.result) ?? null,
    progress: present(field(c, "progress"), h.progress, l.progress) ?? null,
    error: firstText(field(c, "error"), l.error, h.error),
    subtasks,
    traceId: firstText(l.traceId, field(l, "trace_id"), h.traceId, h.trace_id, field(request, "client_trace_id"), field(request, "trace_id")) || jobId,
    command: firstText(l.command, h.command, field(c, "service_code")),
    scanKind: firstText(l.scanKind, h.scanKind),
    media: firstText(l.videoName, h.videoName, field(request, "asset_name")),
    startSec,
    endSec: finite(l.endSec) ?? finite(h.endSec),
    maxSec: finite(field(request, "max_sec")),
    serviceCode: text(field(c, "service_code")),
    cloudKind: text(field(c, "kind")),
    elapsedMs: finite(l.elapsedMs) ?? finite(h.elapsedMs),
    time: firstText(h.at, field(c, "updated_at"), field(c, "created_at")),
    archive: cloudKey
      ? "云端存档：剪辑后台任务 + 节点中心任务（同 job_key）；本机用 traceId 串联"
      : "本机工程存档（logs/jobs + job_history）；traceId 与任务 ID 相同",
    server: l.scanKind === "server" || l.command === "detect-cloud" || h.scanKind === "server" || h.command === "detect-cloud" || !!cloudKey,
    liveProgressPct: finite(l.progressPct),
    historyProgressPct: finite(h.progressPct),
    eventCount: finite(l.eventCount) ?? finite(h.eventCount),
  };
}

/** One log record as a line: time, level, event, message. */
export function logLine(rec: Json): string {
  if (!isObj(rec)) return JSON.stringify(rec);
  const at = formatDateTime(text(rec.at), { seconds: true });
  const message = text(rec.message) || text(rec.error) || JSON.stringify(rec, null, 2);
  return `${at}  [${text(rec.level) || "info"}] ${text(rec.event)}  ${message}`;
}

const TERMINAL = new Set(["done", "succeeded", "success", "completed", "failed", "error", "cancelled", "canceled"]);
const SUCCESS = new Set(["done", "succeeded", "success", "completed"]);
const RUNNING = new Set(["running", "paused", "leased", "pending", "queued", "processing", "in_progress"]);

export interface ProgressView {
  steps: JobSubtaskRecord[];
  running: boolean;
  terminal: boolean;
  realPct: number | null;
  shownPct: number;
  barWidth: number;
  indeterminate: boolean;
  pctText: string;
  doneSteps: number;
  unit: "步" | "段";
  candidates: number | null;
  headline: string;
  expect: string;
  elapsed: string;
}

export function progressView(m: InspectModel, cloud: unknown): ProgressView {
  const progress = progressObject(m.progress);
  const status = m.status.toLowerCase();
  const terminal = TERMINAL.has(status);
  const running = RUNNING.has(status);
  let steps: JobSubtaskRecord[] = m.subtasks ?? [];
  if (m.server && isObj(cloud)) {
    const code = firstText(field(cloud, "service_code"), m.command, "detect");
    const service = code.includes("export") ? "export" : "detect";
    const base: ServerSubtask[] = steps.length ? (steps as ServerSubtask[]) : startedServerSteps();
    steps = applyRemoteJob(base, cloud, service);
  } else if (!steps.length && m.server) {
    steps = applyRemoteJob(startedServerSteps(), { status: m.status, progress: m.progress }, "detect");
  }
  let realPct: number | null = null;
  if (SUCCESS.has(status)) realPct = 100;
  else if (m.liveProgressPct !== null && m.liveProgressPct >= 0) realPct = clamp(m.liveProgressPct);
  else if (!steps.length && finite(progress.pct) !== null) realPct = clamp(progress.pct as number);
  else if (m.server && steps.length) realPct = subtaskProgress(steps);
  else if (m.historyProgressPct !== null && !running) realPct = clamp(m.historyProgressPct);
  else if (finite(progress.pct) !== null) realPct = Math.min(99, clamp(progress.pct as number));
  const elapsed = m.elapsedMs ?? finite(progress.elapsed_ms) ?? 0;
  const expected = m.server ? 8 * 60_000 : Math.max(90_000, steps.length * 45_000);
  let shown: number;
  if (realPct !== null) shown = realPct;
  else if (running) shown = Math.min(92, Math.round(100 * (1 - Math.exp((-1.4 * elapsed) / expected))));
  else if (terminal && !SUCCESS.has(status)) shown = Math.max(8, m.historyProgressPct ?? 12);
  else if (terminal) shown = 100;
  else shown = 0;
  const pctText =
    terminal && shown === 100 ? "100%" : realPct !== null ? `${Math.round(realPct)}%` : running ? `约 ${shown}% · 估算` : "—";
  const candidates = finite(progress.events) ?? finite(progress.event_count) ?? finite(progress.candidates) ?? m.eventCount;
  return {
    steps,
    running,
    terminal,
    realPct,
    shownPct: shown,
    barWidth: Math.min(100, Math.max(4, shown)),
    indeterminate: running && realPct === null,
    pctText,
    doneSteps: steps.filter((t) => t.status === "done" || t.status === "skipped").length,
    unit: m.server ? "步" : "段",
    candidates,
    headline: headline(m, steps, progress, terminal),
    expect: expectText(m, steps, running, terminal, status),
    elapsed: elapsedText(elapsed),
  };
}

/** The seven server steps as a job that was ordered: environment and upload done. */
function startedServerSteps(): ServerSubtask[] {
  return freshSubtasks().map((t) => (t.id === "env" || t.id === "media" ? { ...t, status: "done", detail: "完成" } : t));
}

function headline(m: InspectModel, steps: JobSubtaskRecord[], progress: Obj, terminal: boolean): string {
  const failed = steps.find((t) => t.status === "failed");
  const active = steps.find((t) => t.status === "active");
  let line: string;
  if (failed) line = `${failed.label ? `${failed.label}失败` : "步骤失败"}${failed.detail ? ` · ${failed.detail}` : ""}`;
  else if (active && active.detail) line = `${active.label || "当前步骤"} · ${active.detail}`;
  else if (active) line = active.label || "进行中";
  else if (m.server && steps.length) line = subtaskSummary(steps, m.detail || m.statusLabel || "服务器扫描");
  else if (m.detail) line = m.detail;
  else if (terminal) line = m.statusLabel;
  else line = m.statusLabel !== "—" ? m.statusLabel : "进行中";
  const stageWord = [progress.stage, progress.phase, progress.step].map(text).find(Boolean);
  if (stageWord && line === stageWord && active) line = active.detail ? `${active.label} · ${active.detail}` : active.label;
  return line;
}

function expectText(m: InspectModel, steps: JobSubtaskRecord[], running: boolean, terminal: boolean, status: string): string {
  if (running && m.server) return "服务器扫描通常几分钟到十几分钟：环境 → 上云 → 节点下载/处理/回传。进度条跟步骤走；不确定时软进度封顶约 92%。";
  if (running && steps.length) return `长片按段扫描，约 ${steps.length} 段；通常几分钟到十几分钟。可边扫边复核。`;
  if (running) return "后台处理中；有真实进度会显示百分比，否则为估算（封顶约 92%）。";
  if (status === "failed" || status === "error") return "任务已结束（失败）。可看步骤与日志定位原因，或从任务列表继续扫缺口。";
  if (status === "cancelled" || status === "canceled") return "任务已终止。未完成的段不会继续；可从任务列表继续扫缺口。";
  if (terminal) return "任务已完成。详情与日志可随时回看。";
  return "没有进行中的进度。";
}

const mss = (sec: number) => `${Math.floor(sec / 60)}:${String(Math.floor(sec % 60)).padStart(2, "0")}`;

/** "<m>:<ss> – <m>:<ss>", "从 <m>:<ss>" or nothing. */
export function timeRange(start: number | null, end: number | null, maxSec: number | null): string {
  if (start === null) return "";
  const e = end ?? (maxSec !== null ? start + maxSec : null);
  if (e === null) return `从 ${mss(start)}`;
  return `${mss(start)} – ${Number.isFinite(e) ? mss(e) : "—"}`;
}

export const RAW_LIMIT = 120_000;

/** A raw value as text for the folded sections, cut at the limit. */
export function rawText(value: unknown): string {
  if (value === null || value === undefined || value === "") return "（无）";
  const t = typeof value === "string" ? value : JSON.stringify(value, null, 2);
  return t.length > RAW_LIMIT ? `${t.slice(0, RAW_LIMIT)}\n…（已截断，完整数据在服务器任务存档）` : t;
}
