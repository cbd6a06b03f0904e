// The workspace's next-step guide and its project-health tips, decided from the project,
// the review counts and the health answer; the guide's own facts, kept per project across
// openings, and the next step run. No DOM: the shell draws what these answer.
import { api } from "../../backend/bridge";
import type { JsonObject, MediaItem, Project, ProjectCheck, ProjectIssue, ProjectStatus } from "../../backend/records";
import { errorText } from "../../core/applog";
import { toast } from "../../ui/toast";
import { cameraIdOf } from "./calib/geometry";
import { savedNear } from "./calib/rois";
import { defineSlice, getReviewSource, onWorkspaceLoad, registerAction, runAction, type Mode, type ReviewSummary, type Workspace } from "./context";
import { reviewEntry } from "./review/review";
import { scanEntry } from "./scan/entry";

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

const EMPTY_SUMMARY: ReviewSummary = Object.freeze({ detected: 0, confirmed: 0, readyForExport: 0 });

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
  // every confirmed goal's window is set, but candidates still wait for a decision
  const pending = summary.pending ?? 0;
  if (pending > 0) return { id: "review", label: "下一步：复核候选", hint: `还有 ${pending} 条候选待复核；已就绪的 ${summary.readyForExport} 段也可先导出` };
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

/** The tips the user closed, each for the life of the screen: the guide's and the issues' by id. */
export const closedTips = defineSlice<{ guide: boolean; issues: Set<string> }>("closedTips", () => ({ guide: false, issues: new Set() }));

/** The tips bar's tips as the workspace stands now. */
export function tipsOf(ws: Workspace): Tip[] {
  const closed = closedTips(ws);
  const s = ws.state;
  return tipsFor({ project: s.project, health: s.health, dismissed: closed.issues, guideDismissed: closed.guide, mode: s.mode, step: stepOf(ws) });
}

// --- the guide's own facts, kept per project across openings ---

/** The guide's slice: facts it reads besides the project's status. */
interface GuideSlice {
  noAudioTrack: boolean;
  /** The keys of the windows of the last export that finished. */
  exported: Set<string>;
  /** The sample's video files, once known. */
  samplePaths: string[];
}

const GUIDE_KEY = "korvane.workspaceGuide.v1";

type StoredGuide = { noAudioTrack?: boolean; exported?: unknown };

function storedGuide(): Record<string, StoredGuide> {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(GUIDE_KEY) || "{}");
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, StoredGuide>) : {};
  } catch {
    return {};
  }
}

const guideSlice = defineSlice<GuideSlice>("guide", (ws) => {
  const own = storedGuide()[ws.state.projectId];
  const exported = Array.isArray(own?.exported) ? own.exported.filter((k): k is string => typeof k === "string") : [];
  return { noAudioTrack: !!own?.noAudioTrack, exported: new Set(exported), samplePaths: [] };
});

/** Keeps one of the guide's facts for this project across openings. */
function storeGuideFact(ws: Workspace, fact: StoredGuide): void {
  const all = storedGuide();
  all[ws.state.projectId] = { ...all[ws.state.projectId], ...fact };
  try {
    localStorage.setItem(GUIDE_KEY, JSON.stringify(all));
  } catch (err) {
    toast(`本地存储写入失败：${errorText(err)}`, { kind: "error" });
  }
}

/**
 * The audio extraction found no track ("这段视频没有音轨"): the guide moves past its audio
 * step without `status.audio` being set. Kept across openings of the project.
 */
export function markNoAudioTrack(ws: Workspace): void {
  guideSlice(ws).noAudioTrack = true;
  storeGuideFact(ws, { noAudioTrack: true });
  ws.redraw();
}

/** An export finished: the windows ready now went out, and the guide has nothing left to ask. */
export function markExported(ws: Workspace): void {
  const ready = getReviewSource()?.readyKeys?.(ws) ?? [];
  guideSlice(ws).exported = new Set(ready);
  storeGuideFact(ws, { exported: ready });
  ws.redraw();
}

/** A 60-second try scan that ended "done" is the one-minute test: the project counts as tested. */
export async function markTestedAfterTryScan(ws: Workspace): Promise<void> {
  try {
    const project = await api.updateProject({ id: ws.state.projectId, patch: { status: { tested: true } } });
    if (project) ws.state.project = project;
    else ws.state.project.status = { ...ws.state.project.status, tested: true };
  } catch (err) {
    toast(errorText(err), { kind: "error" });
  }
  ws.redraw();
}

registerAction("markTested", markTestedAfterTryScan);
registerAction("markNoAudioTrack", markNoAudioTrack);
registerAction("markExported", markExported);

// the hints may speak of the sample only in a project of its videos
onWorkspaceLoad((ws) => {
  void api.sampleMediaPaths().then(
    (paths) => {
      if (ws.scope.disposed || paths.length === 0) return;
      guideSlice(ws).samplePaths = paths;
      if (isSampleMedia(ws.state.project.media, paths)) ws.redraw();
    },
    () => {},
  );
});

export function summaryOf(ws: Workspace): ReviewSummary {
  return getReviewSource()?.summary(ws) ?? EMPTY_SUMMARY;
}

export function stepOf(ws: Workspace): NextStep | null {
  const g = guideSlice(ws);
  return nextStep(ws.state.project.status, summaryOf(ws), {
    noAudioTrack: g.noAudioTrack,
    sample: isSampleMedia(ws.state.project.media, g.samplePaths),
    exported: allExported(getReviewSource()?.readyKeys?.(ws) ?? [], g.exported),
  });
}

/** The next step the guide points at, run. */
export async function runNextStep(ws: Workspace): Promise<void> {
  const step = stepOf(ws);
  if (!step) return;
  const scan = (mode: string, tryStartSec: number, tryDurationSec: number) => Object.assign(scanEntry(ws), { mode, tryStartSec, tryDurationSec });
  switch (step.id) {
    case "roi":
      return ws.setMode("roi");
    case "minute":
      scan("segment", Math.floor(ws.state.playhead), 60);
      ws.setMode("scan");
      toast("已打开试扫：可调起点与时长后开始");
      return;
    case "detect": {
      const s = ws.state.settings;
      scan("full", s.tryStartSec, s.tryDurationSec);
      ws.setMode("scan");
      toast("已打开扫描：默认全片，也可改试扫");
      return;
    }
    case "audio":
      ws.setMode("audio");
      toast("先抽音轨确认有没有声音，再点识别字幕");
      return;
    case "review":
      reviewEntry(ws).filter = null;
      return ws.setMode("review");
    case "trim":
      reviewEntry(ws).filter = "confirmed";
      return ws.setMode("review");
    case "export":
      await runAction(ws, "openExport");
      return;
  }
}
