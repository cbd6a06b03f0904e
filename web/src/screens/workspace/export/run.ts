// Running a planned export as a background engine job: the job center entry, the poll loop and
// the job's answer made into the result the dialog shows. No DOM; the back end, the clock and
// the waits come in, so the final statuses can be scripted.
import type { Job, Json, JobStartInput, JobStarted } from "../../../backend/records";
import type { JobCenter } from "../jobs/center";
import type { JobSubtaskRecord } from "../jobs/model";
import type { ExportMode } from "./plan";
import { MERGED_DEFAULT_NAME } from "./plan";

export const FIRST_POLL_MS = 500;
export const NEXT_POLL_MS = 400;
export const DONE_LINGER_MS = 4000;
export const CANCELLED_LINGER_MS = 2500;

export interface ExportFileOut {
  name: string;
  path: string;
  role: "primary" | "part";
  /** The name asked for, where a file of that name was already there. */
  renamedFrom?: string;
}

export interface ExportOutcome {
  ok: boolean;
  outDir: string;
  exportMode: ExportMode;
  files: ExportFileOut[];
  primaryFiles: ExportFileOut[];
  fileCount: number;
  summary: string;
}

export type RunEnd =
  | { kind: "done"; result: ExportOutcome }
  | { kind: "cancelled" }
  | { kind: "failed"; message: string };

export interface ExportBackend {
  jobStart(input: JobStartInput): Promise<JobStarted>;
  jobPoll(jobId: string): Promise<Job | null>;
  jobCancel(jobId: string): Promise<unknown>;
}

export interface ExportRunHost {
  backend: ExportBackend;
  center: JobCenter;
  wait(ms: number): Promise<void>;
  /** Removes the entry later (done and cancelled entries leave the center). */
  later(fn: () => void, ms: number): void;
  now(): number;
}

export interface ExportJobPlan {
  projectId: string;
  exportMode: ExportMode;
  clipCount: number;
  eventsFile: string;
  outDir: string;
  transition: string;
  transitionDur: number;
  transitionBlur: string;
}

const SUBTASKS: readonly [string, string][] = [
  ["prep", "准备清单"],
  ["cut", "裁剪片段"],
  ["merge", "合并 / 转场"],
  ["finish", "写入导出目录"],
  ["done", "完成"],
];

export function exportTitle(mode: ExportMode, n: number): string {
  return mode === "merge" ? `导出成片 · ${n} 段` : `导出文件 · ${n} 段`;
}

const isObj = (v: unknown): v is Record<string, Json> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const lastPart = (p: string): string => p.split(/[/\\]/).filter(Boolean).pop() ?? "";

function fileOf(entry: unknown): ExportFileOut | null {
  if (typeof entry === "string") {
    return entry ? { name: lastPart(entry) || entry, path: entry, role: "primary" } : null;
  }
  if (!isObj(entry)) return null;
  const path = text(entry.path) || text(entry.clip);
  const name = text(entry.name) || lastPart(path) || (path ? "未命名.mp4" : "");
  if (!name && !path) return null;
  const out: ExportFileOut = { name, path, role: entry.role === "part" ? "part" : "primary" };
  const asked = text(entry.renamedFrom);
  if (asked && asked !== name) out.renamedFrom = asked;
  return out;
}

/** The job's `result` as the dialog shows it. Invents no file: a result without files lists none. */
export function normaliseResult(raw: Record<string, Json>, planMode: ExportMode): ExportOutcome {
  const outDir = text(raw.outDir).trim();
  const files = (Array.isArray(raw.files) ? raw.files : []).map(fileOf).filter((f): f is ExportFileOut => f !== null);
  const merged = text(raw.merged);
  if (files.length === 0 && merged) files.push({ name: lastPart(merged) || MERGED_DEFAULT_NAME, path: merged, role: "primary" });
  const nonParts = files.filter((f) => f.role !== "part");
  const primaryFiles = nonParts.length ? nonParts : files;
  const counted = typeof raw.fileCount === "number" && Number.isFinite(raw.fileCount) ? raw.fileCount : 0;
  const exportMode: ExportMode = raw.exportMode === "merge" || raw.exportMode === "separate" ? raw.exportMode : planMode;
  const fileCount = primaryFiles.length || counted;
  const summary =
    exportMode === "merge"
      ? `成片 ${primaryFiles[0]?.name || MERGED_DEFAULT_NAME}`
      : primaryFiles.length <= 1
        ? `文件 ${primaryFiles[0]?.name || "…mp4"}`
        : `${primaryFiles.length} 个文件`;
  return { ok: raw.ok !== false, outDir, exportMode, files, primaryFiles, fileCount, summary };
}

function errOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err ?? "");
}

/**
 * Starts the export job and follows it to its end. Only "done" with a result that is not `ok`
 * false is a finished export; any other end (a missing job, no result, a failed poll) fails.
 */
export async function runExportJob(host: ExportRunHost, plan: ExportJobPlan): Promise<RunEnd> {
  const { center, backend } = host;
  const entryId = `export_${host.now()}`;
  let jobId = "";
  const startedAt = host.now();
  center.upsert({
    id: entryId,
    title: exportTitle(plan.exportMode, plan.clipCount),
    command: "export-clips",
    status: "running",
    detail: "准备导出…",
    progressPct: 0,
    cancelable: true,
    startedAt,
    elapsedMs: 0,
    subtasks: SUBTASKS.map(([id, label], i) => ({ id, label, status: i === 0 ? "active" : "todo" })),
    onCancel: () => {
      if (jobId) void backend.jobCancel(jobId).catch(() => undefined);
    },
  });
  const fail = (message: string): RunEnd => {
    center.upsert({ id: entryId, status: "failed", detail: message, error: message, cancelable: false, progressPct: 0 });
    return { kind: "failed", message };
  };

  const input: JobStartInput = {
    id: plan.projectId,
    command: "export-clips",
    eventsFile: plan.eventsFile,
    exportMode: plan.exportMode,
    transition: plan.transition,
    transitionDur: plan.transitionDur,
    transitionBlur: plan.transitionBlur,
  };
  if (plan.outDir) input.outDir = plan.outDir;
  try {
    const started = await backend.jobStart(input);
    jobId = started && typeof started.jobId === "string" ? started.jobId : "";
  } catch (err) {
    return fail(errOf(err) || "无法启动导出任务");
  }
  if (!jobId) return fail("无法启动导出任务");

  await host.wait(FIRST_POLL_MS);
  for (;;) {
    let job: Job | null;
    try {
      job = await backend.jobPoll(jobId);
    } catch (err) {
      return fail(errOf(err) || "导出进度读取失败");
    }
    if (!job || typeof job !== "object") return fail("导出任务没有回应");
    const status = String(job.status ?? "");
    if (status === "running") {
      center.upsert({
        id: entryId,
        status: "running",
        detail: job.detail || "导出中…",
        ...(typeof job.progressPct === "number" ? { progressPct: job.progressPct } : {}),
        ...(Array.isArray(job.subtasks) ? { subtasks: job.subtasks as unknown as JobSubtaskRecord[] } : {}),
        cancelable: true,
        elapsedMs: host.now() - startedAt,
      });
      await host.wait(NEXT_POLL_MS);
      continue;
    }
    if (status === "cancelled") {
      center.upsert({ id: entryId, status: "cancelled", detail: "已终止导出", progressPct: 0, cancelable: false });
      host.later(() => center.remove(entryId), CANCELLED_LINGER_MS);
      return { kind: "cancelled" };
    }
    const result = isObj(job.result) ? job.result : null;
    if (status === "failed" || (result && result.ok === false)) {
      return fail(text(job.error) || text(result?.error) || "导出失败");
    }
    if (status !== "done") return fail(status === "missing" ? "导出任务已不存在" : `导出任务状态异常：${status || "无"}`);
    if (!result) return fail("导出任务没有给出结果");
    const outcome = normaliseResult(result, plan.exportMode);
    const subtasks = (center.get(entryId)?.subtasks ?? []).map((t) => ({ ...t, status: "done" }));
    center.upsert({ id: entryId, status: "done", detail: outcome.summary || "导出完成", progressPct: 100, cancelable: false, subtasks });
    host.later(() => center.remove(entryId), DONE_LINGER_MS);
    return { kind: "done", result: outcome };
  }
}
