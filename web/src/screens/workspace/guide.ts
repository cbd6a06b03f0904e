// The workspace's next-step guide and its project-health tips, decided from the project,
// the review counts and the health answer. No DOM: the frame draws what these answer.
import type { JsonObject, MediaItem, Project, ProjectCheck, ProjectIssue, ProjectStatus } from "../../backend/records";
import { cameraIdOf } from "./calib/geometry";
import { savedNear } from "./calib/rois";
import type { Mode, ReviewSummary } from "./context";

export type StepId = "roi" | "minute" | "audio" | "detect" | "review" | "trim" | "export";

export interface NextStep {
  id: StepId;
  label: string;
  hint: string;
}

/** What the guide knows beyond the project's status flags. */
export interface GuideFacts {
  /** The extraction found no audio track: the audio step counts as done without `status.audio`. */
  noAudioTrack?: boolean;
  /** The project's videos are the demonstration sample's: the hints may speak of it. */
  sample?: boolean;
  /** Every window ready for export went out in an export that finished. */
  exported?: boolean;
}

export const EMPTY_SUMMARY: ReviewSummary = Object.freeze({ detected: 0, confirmed: 0, readyForExport: 0 });

/**
 * The step the guide points at; null once everything ready has been exported. The one-minute
 * test and the audio step lead up to the first scan: once a scan found candidates they are
 * behind the user.
 */
export function nextStep(status: Partial<ProjectStatus> | undefined, summary: ReviewSummary, facts: GuideFacts = {}): NextStep | null {
  const s = status ?? {};
  const scanned = summary.detected > 0;
  if (!s.roi) return { id: "roi", label: "下一步：标定球门", hint: "沿近端门框点一圈并保存" };
  if (!s.tested && !scanned)
    return { id: "minute", label: "下一步：1 分钟测试", hint: facts.sample ? "默认从约 01:10 起跑 60 秒（样例易出候选）" : "从当前播放位置起跑 60 秒，先看能不能出候选" };
  if (!s.audio && !facts.noAudioTrack && !scanned)
    return { id: "audio", label: "下一步：抽音轨 / 识别", hint: facts.sample ? "监控样例常无音轨，点一下会自动跳过并继续" : "先抽音轨看看有没有声音；没有音轨会自动跳过并继续" };
  if (!scanned) return { id: "detect", label: "下一步：扫描", hint: "默认全片；也可试扫 0–60 秒" };
  if (summary.confirmed <= 0) return { id: "review", label: "下一步：复核候选", hint: "确认进球后再标定时段" };
  const open = summary.confirmed - summary.readyForExport;
  if (open > 0) return { id: "trim", label: "下一步：确认进球时段", hint: `默认 T-10s～T+10s，可拖动微调；还剩 ${open} 段未确认` };
  if (facts.exported) return null;
  return { id: "export", label: "下一步：导出", hint: "多选时段 → 分开多个文件，或合并成片（转场/封面/水印）" };
}

/** The media items are the sample's videos: each one's source is one of the sample's files. */
export function isSampleMedia(media: readonly MediaItem[] | undefined, samplePaths: readonly string[]): boolean {
  const sample = new Set(samplePaths);
  const list = media ?? [];
  return list.length > 0 && list.every((m) => sample.has(m.source));
}

/** Every key ready for export is among the exported ones (and there is one). */
export function allExported(ready: readonly string[], exported: ReadonlySet<string>): boolean {
  return ready.length > 0 && ready.every((k) => exported.has(k));
}

/**
 * 标定球门 in the progress panel: the current video's camera has its goal saved (the regions
 * are per camera); without a current video, the project's flag.
 */
export function goalCalibrated(project: Project, rois: JsonObject | null | undefined, media: string | null): boolean {
  if (!media) return !!project.status?.roi;
  return savedNear(rois, cameraIdOf(media)) !== null;
}

/** The guide tip's button: the label without its "下一步：" lead. */
export function stepButtonText(step: NextStep): string {
  return step.label.replace(/^下一步：/, "") || "继续";
}

/** The item shown first: a name containing "D09_" in any case, else the first item. */
export function initialMedia(media: readonly MediaItem[] | undefined): string | null {
  const list = media ?? [];
  const d09 = list.find((m) => m.name.toUpperCase().includes("D09_"));
  return (d09 ?? list[0])?.name ?? null;
}

/** The health the tips bar shows: closed tips, settled issues and stale media issues left out. */
export function visibleHealth(health: ProjectCheck | null, project: Project, dismissed: ReadonlySet<string>, mode: Mode): ProjectCheck | null {
  if (!health || (mode !== "edit" && mode !== "roi")) return null;
  const names = new Set((project.media ?? []).map((m) => m.name));
  const issues = (health.issues ?? []).filter((issue) => {
    if (dismissed.has(issue.id)) return false;
    if (issue.id === "no_media" && names.size > 0) return false;
    if (issue.id === "no_roi" && project.status?.roi) return false;
    if (issue.id.startsWith("media_missing_") && issue.mediaName && !names.has(issue.mediaName)) return false;
    return true;
  });
  if (issues.length === 0) return null;
  return { ...health, issues, blockers: issues.filter((i) => i.level === "block").length };
}

export type TipAction = "add_media" | "seed" | "calibrate" | "relink" | "next";

export interface Tip {
  /** "guide" for the next-step tip, else the issue's id. */
  id: string;
  level: "next" | "block" | "warn";
  title: string;
  detail: string;
  actions: { act: TipAction; label: string; primary?: boolean }[];
}

const ISSUE_ACTIONS: Record<string, Tip["actions"]> = {
  add_media: [{ act: "add_media", label: "导入素材" }],
  seed_or_roi: [
    { act: "seed", label: "导入样例标定" },
    { act: "calibrate", label: "去标定" },
  ],
  relink_media: [{ act: "relink", label: "重新导入" }],
};

function issueTip(issue: ProjectIssue): Tip {
  return {
    id: issue.id,
    level: issue.level === "block" ? "block" : "warn",
    title: issue.title,
    detail: issue.detail,
    actions: ISSUE_ACTIONS[issue.action ?? ""] ?? [],
  };
}

export interface TipsInput {
  project: Project;
  health: ProjectCheck | null;
  dismissed: ReadonlySet<string>;
  guideDismissed: boolean;
  mode: Mode;
  step: NextStep | null;
}

/** The tips bar, top to bottom: the guide tip when nothing blocks it, then one tip per issue. */
export function tipsFor(input: TipsInput): Tip[] {
  const health = visibleHealth(input.health, input.project, input.dismissed, input.mode);
  const issues = health?.issues ?? [];
  const tips: Tip[] = [];
  const step = input.step;
  const held = issues.some((i) => i.level === "block" || i.id === "no_media" || (step?.id === "roi" && i.id === "no_roi"));
  if (step && !input.guideDismissed && !held) {
    tips.push({ id: "guide", level: "next", title: step.label, detail: step.hint, actions: [{ act: "next", label: stepButtonText(step), primary: true }] });
  }
  // without media the preview area offers its own import buttons
  const hasMedia = (input.project.media ?? []).length > 0;
  for (const issue of issues) if (hasMedia || issue.id !== "no_media") tips.push(issueTip(issue));
  return tips;
}
