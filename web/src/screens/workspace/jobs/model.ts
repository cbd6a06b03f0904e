// The job center's records and their texts: no DOM, so the scan runner and the tests use them
// as they are.
import type { Json, JobHistoryEntry } from "../../../backend/records";

export interface JobSubtaskRecord {
  id: string;
  label: string;
  status: string;
  detail?: string;
  startSec?: number;
  endSec?: number;
  spanSec?: number;
  events?: number | null;
  pct?: number;
}

export interface JobRecord {
  id: string;
  title?: string;
  detail?: string;
  status?: string;
  stage?: string;
  scanKind?: string;
  command?: string;
  startedAt?: number;
  elapsedMs?: number;
  progressPct?: number;
  subtasks?: JobSubtaskRecord[];
  eventCount?: number;
  cancelable?: boolean;
  error?: string | null;
  /** Frames a scan's engines could not decode or had to patch up. */
  damagedFrames?: number;
  traceId?: string;
  videoName?: string;
  startSec?: number;
  endSec?: number;
  /** Project and video the job belongs to (a continue from the history switches to it). */
  projectId?: string;
  /** A server scan's cloud job and cloud project. */
  remoteJobKey?: string;
  cloudProjectKey?: string;
  videoPath?: string;
  videoLength?: number;
  /** The title its history records carry (the entry's own title may add the route). */
  historyTitle?: string;
  request?: Json;
  result?: Json;
  progress?: Json;
  /** False for a live entry that only waits for the user: it does not hold up a new scan. */
  blocksScan?: boolean;
  onCancel?: () => void;
  onPauseAfterCurrent?: () => void;
  onResume?: () => void;
  onSkipSegment?: (index: number) => void;
  onSeekSegment?: (index: number) => void;
  onContinue?: () => void;
  onDismiss?: () => void;
  onShowLog?: () => void;
}

/** What a plan writes to the job log and history. */
export interface PlanJobEntry {
  jobId: string;
  traceId?: string;
  title?: string;
  label?: string;
  status?: string;
  detail?: string;
  error?: string | null;
  command?: string;
  stage?: string;
  progressPct?: number;
  eventCount?: number;
  elapsedMs?: number;
  videoName?: string;
  startSec?: number;
  endSec?: number;
  subtasks?: Json;
  /** Frames a scan's engines could not decode or had to patch up. */
  damagedFrames?: number;
}

const STATUS_LABELS: Record<string, string> = {
  running: "进行中",
  paused: "已暂停",
  done: "完成",
  failed: "失败",
  cancelled: "已终止",
  todo: "待办",
  active: "进行中",
  skipped: "已跳过",
};

export function statusLabel(status: unknown): string {
  const s = String(status ?? "");
  return STATUS_LABELS[s] ?? s;
}

// The back end names its own entries by the engine's command ("detect 完成"); the history names
// the work in words beside the plans' labels.
const ENGINE_WORK: Readonly<Record<string, string>> = { detect: "扫描分段", "export-clips": "导出片段" };

/** An engine job's entry named as the history shows it, "" for any other entry. */
export function engineTitle(h: Partial<JobHistoryEntry>): string {
  const work = h.source === "engine" && typeof h.command === "string" ? ENGINE_WORK[h.command] : undefined;
  return work ? `${work} · ${statusLabel(h.status)}` : "";
}

export function isLive(status: unknown): boolean {
  return status === "running" || status === "paused";
}

/** "<s> 秒" under a minute, else "<m>:<ss>". */
export function elapsedText(ms: unknown): string {
  const s = Math.max(0, Math.floor((typeof ms === "number" && Number.isFinite(ms) ? ms : 0) / 1000));
  if (s < 60) return `${s} 秒`;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** The shown percentage: clamped; 100 for a done record without one; null when there is none. */
export function jobPct(job: Pick<JobRecord, "progressPct" | "status">): number | null {
  const p = job.progressPct;
  if (typeof p === "number" && Number.isFinite(p)) return Math.min(100, Math.max(0, p));
  return job.status === "done" ? 100 : null;
}

export function pctText(job: Pick<JobRecord, "progressPct" | "status">): string {
  const p = jobPct(job);
  if (p === null) return job.status === "running" ? "…" : statusLabel(job.status);
  return `${p === 0 || p >= 99 ? p.toFixed(0) : p.toFixed(1)}%`;
}

/** Width of the bar in percent and whether it is an indeterminate one. */
export function barOf(job: Pick<JobRecord, "progressPct" | "status">): { width: number; indeterminate: boolean } {
  const p = jobPct(job);
  return p === null ? { width: 28, indeterminate: true } : { width: Math.max(4, p), indeterminate: false };
}

export function isServerScan(job: Pick<JobRecord, "scanKind" | "command">): boolean {
  return job.scanKind === "server" || job.command === "detect-cloud";
}

export function doneCount(job: Pick<JobRecord, "subtasks">): number {
  return (job.subtasks ?? []).filter((t) => t.status === "done").length;
}

export function runningCount(jobs: readonly JobRecord[]): number {
  return jobs.filter((j) => isLive(j.status)).length;
}

/** The first running or paused scan among the records. */
export function findRunningScan(jobs: readonly JobRecord[]): JobRecord | null {
  return (
    jobs.find(
      (j) => isLive(j.status) && j.blocksScan !== false && isScan(j),
    ) ?? null
  );
}

const isScan = (j: JobRecord) => j.stage === "scan" || j.id.startsWith("scan_plan_") || (j.title ?? "").includes("扫描");

/**
 * The running or paused scan of the video `name`, a server one waiting for a sign-in included:
 * what it finds goes to that name when it ends.
 */
export function scanOfVideo(jobs: readonly JobRecord[], name: string): JobRecord | null {
  return jobs.find((j) => isLive(j.status) && isScan(j) && j.videoName === name) ?? null;
}

/** The first 20 history entries that are not current records. */
export function historyRows(history: readonly JobHistoryEntry[], jobs: readonly JobRecord[]): JobHistoryEntry[] {
  const live = new Set(jobs.map((j) => j.id));
  return history.filter((h) => !live.has(h.jobId)).slice(0, 20);
}
