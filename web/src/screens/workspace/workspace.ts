// The workspace: the screen on which one project is worked. This is its frame: the load
// sequence behind the progress page, the state and modes, the shell (tool bar, tips bar,
// body, splitter, timeline) with the tools' panels at their places, the next-step guide and
// the guide panel, short modal engine tasks, and the clean-up on every way out.
import { api } from "../../backend/bridge";
import type { DetectEvent, EventsFile, MediaItem, Project, ProjectCheck, ReviewState } from "../../backend/records";
import { errorText, logRender } from "../../core/applog";
import { elementOf, html, setHtml, type SafeHtml } from "../../core/html";
import type { Scope } from "../../core/scope";
import type { Navigate } from "../../core/screen";
import { clampTimelineHeight, loadSettings, saveSettings, timelineMaxAvailFromWs } from "../../core/settingsStore";
import { themeToggleHtml, toggleTheme } from "../../core/theme";
import { bindBugReportControl, bugReportShortcut } from "../../telemetry/bugreport/bugReport";
import { EXPECT_PROFILES, runExpect, type ExpectHandle, type ExpectProfile, type ExpectProfileName } from "../../ui/expect/expect";
import { formatTime, toast } from "../../ui/format";
import { bindPlayPauseKey } from "../../ui/keys";
import { delegate } from "../../core/delegate";
import { mountParts, type PartsFrame, type PartsView } from "../../core/parts";
import {
  defineSlice,
  enterModeHooks,
  getAction,
  getReviewSource,
  panelsAt,
  panelsToPrepare,
  playToggleOf,
  previewCovered,
  redrawHolds,
  onWorkspaceLoad,
  panelHtml,
  registerAction,
  runAction,
  workspaceLoadHooks,
  type FrameState,
  type ModalTaskResult,
  type Mode,
  type Panel,
  type ReviewSummary,
  type TimeListener,
  type Workspace,
} from "./context";
import { allExported, EMPTY_SUMMARY, goalCalibrated, initialMedia, isSampleMedia, nextStep, tipsFor, type NextStep, type Tip } from "./guide";
import { captureKept, restoreKept } from "./keep";
import { createWorkspacePreview, type WorkspacePreviewControl } from "./preview";
import { panelBlock, placePanels, previewStageHtml, runStageAction } from "./stage";
import "./panels";
// after the panels, so that the tools register in the panels' order
import { historyOf } from "./history/state";
import { reviewEntry } from "./review/review";
import { scanEntry } from "./scan/entry";
import { sessionOf } from "./project/session";
import "./workspace.css";

export interface WorkspaceParams {
  projectId?: unknown;
  guide?: unknown;
}

/** Modes whose body is one panel of their own; the others show the preview area. */
const BODY_MODES: ReadonlySet<Mode> = new Set<Mode>(["review", "export"]);
const WIDE_MODES: ReadonlySet<Mode> = new Set<Mode>(["roi", "mask", "audio", "scan", "history"]);

const MODE_BUTTONS: { mode: Mode; label: string }[] = [
  { mode: "roi", label: "球门" },
  { mode: "mask", label: "蒙层" },
  { mode: "audio", label: "音频字幕" },
  { mode: "scan", label: "扫描" },
  { mode: "review", label: "复核" },
  { mode: "export", label: "导出" },
];

// --- the guide's own facts, kept per project across openings ---

/** The guide's slice: facts it reads besides the project's status. */
export interface GuideSlice {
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

export const guideSlice = defineSlice<GuideSlice>("guide", (ws) => {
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

// --- markup ---

function eventTime(e: DetectEvent): number {
  const t = typeof e.t_sec === "number" ? e.t_sec : e.t;
  return typeof t === "number" && Number.isFinite(t) ? t : 0;
}

function toolbarHtml(ws: Workspace, ready: number): SafeHtml {
  const mode = ws.state.mode;
  const on = (m: Mode) => (mode === m ? " on" : "");
  const kitsOpen = panelsAt("drawer", ws).length > 0;
  return html`<header class="ws-toolbar" data-testid="ws-toolbar">
  <button type="button" class="ws-brand" data-act="edit" title="回到素材与向导" aria-label="回到素材与向导" data-testid="btn-ws-brand">K</button>
  <button type="button" class="btn btn-sm btn-ghost" data-act="home" data-testid="btn-ws-home">项目库</button>
  <nav class="ws-modes">${MODE_BUTTONS.map(({ mode: m, label }) =>
    m === "export"
      ? html`<button type="button" class="btn btn-sm ws-mode${on(m)}" data-act="mode" data-mode="${m}" title="多选已标时段后进入导出工作室"${ready > 0 ? "" : html` disabled`} data-testid="btn-mode-${m}">${label}</button>`
      : html`<button type="button" class="btn btn-sm ws-mode${on(m)}" data-act="mode" data-mode="${m}" aria-pressed="${String(mode === m)}" data-testid="btn-mode-${m}">${label}</button>`,
  )}
    <button type="button" class="btn btn-sm ws-mode${on("history")}" data-act="history" aria-pressed="${String(mode === "history")}" data-testid="btn-mode-history">历史</button>
    <button type="button" class="btn btn-sm" data-act="save" data-testid="btn-ws-save">保存</button>
  </nav>
  <span class="ws-spacer"></span>
  <button type="button" class="btn btn-sm${kitsOpen ? " on" : ""}" data-act="kits" data-testid="btn-ws-kits">套件</button>
  <span class="ws-job-slot" data-testid="ws-job-slot">${panelBlock(ws, "toolbar")}</span>
  ${themeToggleHtml({ testid: "btn-ws-theme" })}
  <button type="button" class="btn btn-sm btn-ghost" data-bug-report title="上报问题 ${bugReportShortcut()}" data-testid="btn-ws-bug-report">上报</button>
  <button type="button" class="btn btn-sm btn-ghost" data-act="settings" data-testid="btn-ws-settings">设置</button>
  <button type="button" class="btn btn-sm btn-ghost" data-act="folder" data-testid="btn-ws-open-folder">打开目录</button>
  <button type="button" class="btn btn-sm btn-primary" data-act="export-cta" data-testid="btn-ws-export-cta">导出</button>
</header>`;
}

function tipsHtml(tips: readonly Tip[]): SafeHtml {
  if (tips.length === 0) return html``;
  return html`<div class="ws-tips" data-testid="ws-tips">${tips.map(
    (t) => html`<div class="ws-tip ws-tip-${t.level}" data-testid="ws-tip" data-tip-id="${t.id}" data-level="${t.level}">
  <div class="ws-tip-text"><strong class="ws-tip-title">${t.title}</strong><span class="ws-tip-detail muted">${t.detail}</span></div>
  <div class="ws-tip-actions">${t.actions.map(
    (a) => html`<button type="button" class="btn btn-sm${a.primary ? " btn-primary" : ""}" data-act="tip-${a.act}" data-testid="btn-tip-${a.act}">${a.label}</button>`,
  )}<button type="button" class="btn btn-sm btn-ghost ws-tip-close" data-act="tip-close" aria-label="关闭提示" title="关闭提示" data-testid="btn-tip-close">×</button></div>
</div>`,
  )}</div>`;
}

function transportHtml(ws: Workspace, preview: WorkspacePreviewControl): SafeHtml {
  const item = ws.currentItem();
  return html`<div class="ws-transport" data-testid="ws-transport">
    <span class="ws-time" data-time="current" data-testid="ws-time-current">${formatTime(ws.state.playhead)}</span>
    <button type="button" class="btn btn-sm ws-play" data-act="play" data-play-button aria-label="播放/暂停" title="空格"${item ? "" : html` disabled`} data-testid="btn-ws-play">${preview.playing ? "❚❚" : "▶"}</button>
    <span class="ws-time muted" data-time="duration" data-testid="ws-time-duration">${preview.durationKnown ? formatTime(preview.duration) : "00:00.0"}</span>
  </div>`;
}

function progressRow(label: string, value: string, tone: "ok" | "muted" | "accent"): SafeHtml {
  return html`<li class="ws-progress-row" data-testid="ws-progress-row"><span>${label}</span><span class="ws-progress-value ws-tone-${tone}">${value}</span></li>`;
}

export const CANDIDATES_SHOWN = 12;

function guidePanelHtml(ws: Workspace): SafeHtml {
  const st = ws.state.project.status;
  const calibrated = goalCalibrated(ws.state.project, ws.state.rois, ws.state.currentMedia);
  const summary = summaryOf(ws);
  const events = ws.state.events.flatMap((f) => f.items).slice(0, CANDIDATES_SHOWN);
  return html`<aside class="ws-guide" data-testid="ws-guide-panel">
  <section><h3 class="ws-section-title">进度</h3><ul class="ws-progress">
    ${progressRow("标定球门", calibrated ? "完成" : "待做", calibrated ? "ok" : "muted")}
    ${progressRow("蒙层", st.mask ? "有" : "可选", "muted")}
    ${progressRow("1 分钟测试", st.tested ? "已测" : "建议先做", st.tested ? "ok" : "accent")}
    ${progressRow("音轨/字幕", st.audio || st.subtitles ? "有" : "未做", st.audio || st.subtitles ? "ok" : "muted")}
    ${progressRow("复核确认", summary.confirmed > 0 ? `${summary.confirmed} 条` : "未做", summary.confirmed > 0 ? "ok" : "muted")}
  </ul></section>
  <section><h3 class="ws-section-title">候选 · 点击跳转</h3>${
    events.length === 0
      ? html`<p class="muted" data-testid="ws-no-candidates">还没有检测结果</p>`
      : html`<div class="ws-candidates" data-keep-scroll="guide-candidates">${events.map((e) => {
          const t = eventTime(e);
          return html`<button type="button" class="ws-candidate" data-act="jump" data-t="${t}" title="跳到 ${formatTime(t)}" data-testid="ws-candidate">
  <span class="ws-badge">K</span><span class="ws-candidate-main">${formatTime(t)} · ${e.score ?? ""}</span><span class="ws-candidate-reason muted">${e.reason || "候选"}</span>
</button>`;
        })}</div>`
  }</section>
  ${st.roi ? "" : html`<footer class="ws-guide-foot"><button type="button" class="btn btn-sm" data-act="seed" data-testid="btn-ws-seed">导入样例标定</button></footer>`}
</aside>`;
}

function bodyHtml(ws: Workspace, preview: WorkspacePreviewControl): SafeHtml {
  const mode = ws.state.mode;
  const body = panelsAt("body", ws);
  if (BODY_MODES.has(mode) && body.length > 0) return html`<div class="ws-body ws-body-own" data-testid="ws-body">${panelBlock(ws, "body")}</div>`;
  const left = mode === "edit" ? panelsAt("left", ws) : [];
  const right = html`${mode === "edit" ? guidePanelHtml(ws) : ""}${panelBlock(ws, "right")}`;
  return html`<div class="ws-body${WIDE_MODES.has(mode) ? " ws-wide" : ""}${left.length ? " ws-has-left" : ""}" data-testid="ws-body">
  ${left.length ? html`<div class="ws-left" data-testid="ws-left">${panelBlock(ws, "left")}</div>` : ""}
  ${previewStageHtml(ws, transportHtml(ws, preview))}
  <div class="ws-right" data-testid="ws-right" data-keep-scroll="ws-right">${right}</div>
</div>`;
}

/** The shell's markup: the tool bar, the tips bar right after it, the layout and the drawer. */
function shellHtml(ws: Workspace, preview: WorkspacePreviewControl, tips: SafeHtml, ready: number): SafeHtml {
  return html`${toolbarHtml(ws, ready)}${tips}
<div class="ws-layout" data-testid="ws-layout">
  ${bodyHtml(ws, preview)}
  <div class="ws-splitter" role="separator" aria-orientation="horizontal" aria-label="拖动调整时间轴高度" title="拖动调整时间轴高度" tabindex="-1" data-testid="ws-splitter"></div>
  <div class="ws-timeline" data-testid="ws-timeline">${panelBlock(ws, "timeline")}</div>
</div>
${panelBlock(ws, "drawer")}`;
}

// --- setting the shell ---

/** The markup each timeline place of the shell was set from, before its panel was filled in. */
const timelineMarkup = new WeakMap<Element, string>();

const layoutIn = (el: ParentNode) => el.querySelector<HTMLElement>(':scope > [data-testid="ws-layout"]');
const timelineIn = (layout: HTMLElement | null) => layout?.querySelector<HTMLElement>(':scope > [data-testid="ws-timeline"]') ?? null;

/** `parent`'s nodes but `kept` become `fresh`'s nodes but `same`, in their order around it. */
function setAround(parent: Element, kept: Element, fresh: Element, same: Element): void {
  const before: Node[] = [];
  const after: Node[] = [];
  let past = false;
  for (const n of [...fresh.childNodes]) {
    if (n === same) past = true;
    else (past ? after : before).push(n);
  }
  for (const n of [...parent.childNodes]) if (n !== kept) n.remove();
  kept.before(...before);
  kept.after(...after);
}

/**
 * Sets the tips bar alone, after the tool bar, when it is all of the shell that changed (the
 * guide's count after a decision): the tool bar and its bindings stay. False without a tool bar.
 */
function setTips(root: HTMLElement, markup: SafeHtml): boolean {
  const toolbar = root.querySelector(':scope > [data-testid="ws-toolbar"]');
  if (!toolbar) return false;
  const fresh = elementOf(markup);
  const old = root.querySelector(':scope > [data-testid="ws-tips"]');
  if (old && fresh) old.replaceWith(fresh);
  else if (old) old.remove();
  else if (fresh) toolbar.after(fresh);
  return true;
}

/**
 * Sets the shell's markup. The timeline stands under the body in every mode but one: when its
 * place is unchanged, it and the layout around it stay in the page and only the parts beside
 * them are set anew. Taken out and put back, the timeline would be styled, laid out and painted
 * anew, and its lane's canvas drawn again, in the frame that shows the new mode.
 */
function setShell(root: HTMLElement, markup: SafeHtml): void {
  const box = document.createElement("div");
  setHtml(box, markup);
  const layout = layoutIn(root);
  const freshLayout = layoutIn(box);
  const timeline = timelineIn(layout);
  const freshTimeline = timelineIn(freshLayout);
  if (freshTimeline) timelineMarkup.set(freshTimeline, freshTimeline.outerHTML);
  if (!layout || !freshLayout || !timeline || !freshTimeline || timelineMarkup.get(timeline) !== timelineMarkup.get(freshTimeline)) {
    root.replaceChildren(...box.childNodes);
    return;
  }
  // the layout's attributes as the markup has them; its style holds the timeline's height
  for (const a of [...layout.attributes]) if (a.name !== "style" && !freshLayout.hasAttribute(a.name)) layout.removeAttribute(a.name);
  for (const a of [...freshLayout.attributes]) if (layout.getAttribute(a.name) !== a.value) layout.setAttribute(a.name, a.value);
  setAround(layout, timeline, freshLayout, freshTimeline);
  setAround(root, layout, box, freshLayout);
}

// --- the splitter's arithmetic ---

/** The timeline's height after the splitter moved down by `movedDownPx` (`maxAvail`: the layout's room). */
export function splitterHeight(startPx: number, movedDownPx: number, maxAvail: number): number {
  return clampTimelineHeight(startPx - movedDownPx, { maxAvail });
}

// --- the screen ---

/** The load's progress page profile. */
const OPEN_PROFILE = EXPECT_PROFILES.openProject;

function profileOf(name: string): ExpectProfile {
  return (EXPECT_PROFILES as Record<string, ExpectProfile>)[name as ExpectProfileName] ?? { title: name, expectMs: 8000, expectLabel: "", steps: [] };
}

interface Frame {
  ws: Workspace;
  preview: WorkspacePreviewControl;
}

/** Builds the workspace of one project into `stage`; answers when the first drawing is done. */
export async function renderWorkspace(stage: HTMLElement, navigate: Navigate, params: WorkspaceParams, scope: Scope): Promise<void> {
  const projectId = typeof params.projectId === "string" ? params.projectId : "";
  const guide = params.guide === true;
  const page = runExpect(stage, OPEN_PROFILE, { mode: "page", scope });
  warmFaces(stage);
  const fail = (text: string) => {
    page.stop();
    toast(text, { kind: "error" });
    void navigate("home");
  };

  page.setStep("project", "正在读取项目信息…");
  let project: Project | null;
  try {
    project = projectId ? await api.getProject(projectId) : null;
  } catch (err) {
    return fail(errorText(err));
  }
  if (scope.disposed) return;
  if (!project) return fail("项目不存在");

  page.setStep("config", "正在加载标定与参数…");
  let params0 = {};
  let rois = {};
  try {
    const [p, r] = await Promise.all([api.getParams(projectId), api.getRois(projectId)]);
    params0 = p ?? {};
    rois = r ?? {};
  } catch {
    params0 = {};
    rois = {};
  }
  if (scope.disposed) return;

  const state: FrameState = {
    projectId,
    project,
    params: params0,
    rois,
    mode: "edit",
    currentMedia: initialMedia(project.media),
    events: [],
    health: null,
    dismissedIssues: new Set(),
    guideDismissed: false,
    playhead: guide && project.status?.roi ? 70 : 0,
    settings: loadSettings(),
  };
  // the events are the project session's: what a scan reads in the background shows here
  const session = sessionOf(projectId);
  session.events = [];
  Object.defineProperty(state, "events", { get: () => session.events, set: (v: EventsFile[]) => void (session.events = v), enumerable: true });
  const frame = createFrame(stage, navigate, scope, state);
  const { ws } = frame;

  for (const hook of workspaceLoadHooks()) {
    try {
      await hook(ws);
    } catch (err) {
      console.error("[workspace] load hook failed", err);
      toast(errorText(err), { kind: "error" });
    }
    if (scope.disposed) return;
  }

  page.setStep("events", "正在读取检测结果…");
  ws.state.events = await api.listEvents(projectId).catch((err: unknown): EventsFile[] => {
    toast(`检测结果读取失败：${errorText(err)}`, { kind: "error" });
    return [];
  });
  page.setDetail("正在读取复核标记…");
  const review = await api.getReviewState(projectId).catch((err: unknown): ReviewState | null => {
    toast(`复核标记读取失败：${errorText(err)}`, { kind: "error" });
    return null;
  });
  if (scope.disposed) return;
  try {
    const source = getReviewSource();
    source?.load(ws, review && typeof review === "object" ? review : null);
    // the counts over every candidate, worked out while the progress page shows: the first
    // drawing reads them, and on a long list they would hold the frame that shows the workspace
    source?.summary(ws);
  } catch (err) {
    console.error("[workspace] review state not taken", err);
    toast(errorText(err), { kind: "error" });
  }

  page.setStep("preview", "检查项目与原生预览…");
  ws.state.health = await api.checkProject(projectId).catch((): ProjectCheck | null => null);
  if (scope.disposed) return;

  page.stop();
  try {
    ws.redraw();
  } catch (err) {
    console.error("[workspace] draw failed", err);
    toast(`工作台渲染失败：${errorText(err)}`, { kind: "error" });
    void navigate("home");
    return;
  }
  logRender("workspace", "workspaceReady", "工作台就绪", { projectId, media: project.media.length });
  prepareLater(ws, scope);

  if (guide && project.status?.roi) toast("ROI 已就绪，点顶栏「1 分钟测试」或绿色下一步");
  else if (project.cloudProjectKey && project.media.length === 0) toast("云端工程已挂载：导入本机素材后用封面帧标定球门");
}

/**
 * Text in the faces the workspace shows first and the screens before it do not (the timeline's
 * ticks), laid out unseen beside the progress page: the first use of a face looks it up and
 * loads it, which would otherwise fall into the frame that shows the workspace.
 */
function warmFaces(stage: HTMLElement): void {
  const box = document.createElement("div");
  box.className = "ws-face-warm";
  box.setAttribute("aria-hidden", "true");
  setHtml(box, html`<span class="tl-tick">00:00 0123456789</span>`);
  stage.appendChild(box);
}

/**
 * Once the workspace has shown, the other modes' screens work out, a step a task, what their
 * first drawing reads: on a long project entering review mode would otherwise do it all in the
 * frame that draws the screen, and hold the page past a frame's time.
 */
function prepareLater(ws: Workspace, scope: Scope): void {
  const steps: { panel: Panel; step: () => void }[] = [];
  const next = (): void => {
    const item = steps.shift();
    if (!item || scope.disposed) return;
    // a mode entered meanwhile has drawn its panel: what is left of its steps is moot
    if (!item.panel.modes.includes(ws.state.mode)) {
      try {
        item.step();
      } catch (err) {
        // only work done ahead: the drawing does it again, and shows what fails
        console.error(`[workspace] ${item.panel.id} not prepared`, err);
      }
    }
    scope.timeout(next, 0);
  };
  scope.frame(() => {
    for (const panel of panelsToPrepare(ws)) for (const step of panel.prepare?.(ws) ?? []) steps.push({ panel, step });
    scope.timeout(next, 0);
  });
}

function createFrame(stage: HTMLElement, navigate: Navigate, scope: Scope, initial: FrameState): Frame {
  const state = initial;
  const slices = new Map<string, unknown>();
  const timeListeners = new Set<TimeListener>();
  let drawScope: Scope | null = null;
  let modalRunning = false;
  let shell: HTMLElement | null = null;

  const ws: Workspace = {
    state,
    scope,
    navigate,
    get preview() {
      return preview;
    },
    currentItem: () => state.project.media.find((m: MediaItem) => m.name === state.currentMedia) ?? null,
    slice<T>(key: string, init: () => T): T {
      if (!slices.has(key)) slices.set(key, init());
      return slices.get(key) as T;
    },
    redraw,
    holdRedraws: () => holds.hold(),
    setMode,
    selectMedia(name: string) {
      state.currentMedia = name;
      preview.forget();
      redraw();
    },
    reload,
    runModalTask,
    onTime(listener, owner) {
      timeListeners.add(listener);
      owner.onDispose(() => timeListeners.delete(listener));
    },
  };

  const preview = createWorkspacePreview({
    scope,
    element: () => shell,
    mode: () => state.mode,
    currentItem: () => ws.currentItem(),
    playhead: () => state.playhead,
    blockedByScreen: () => panelsAt("drawer", ws).length > 0,
    overlayEditing: () => previewCovered(ws),
    timeUpdate,
    async grabStill() {
      const action = getAction("grabStill");
      if (!action) return false;
      await action(ws);
      return true;
    },
    setMode,
    redraw,
  });

  function timeUpdate(position: number, duration: number): void {
    state.playhead = position;
    const root = shell;
    if (root) {
      // the paused preview's poll reports the same time again: nothing is written then
      const cur = root.querySelector('[data-time="current"]');
      const now = formatTime(position);
      if (cur && cur.textContent !== now) cur.textContent = now;
      const dur = root.querySelector('[data-time="duration"]');
      const length = formatTime(duration);
      if (dur && preview.durationKnown && dur.textContent !== length) dur.textContent = length;
    }
    for (const listener of [...timeListeners]) {
      try {
        listener(position, duration);
      } catch (err) {
        console.error("[workspace] time listener failed", err);
      }
    }
  }

  // --- leaving: every way out ---
  let gone = false;
  function leave(): void {
    if (gone) return;
    gone = true;
    drawScope?.dispose();
    drawScope = null;
    for (const d of drawn.values()) d.scope.dispose();
    drawn.clear();
    shellScope?.dispose();
    shellScope = null;
    preview.leave();
  }
  scope.onDispose(leave);

  // the space bar plays and pauses, outside text fields
  bindPlayPauseKey(scope, () => void togglePlay());

  /** The play button and the space bar: the mode's own playback, else the current video's. */
  function togglePlay(): Promise<void> | void {
    const own = playToggleOf(state.mode);
    return own ? own(ws) : preview.togglePlay();
  }

  const stageActs = { action: (el: HTMLElement) => runStageAction(ws, el) };

  // --- drawing ---
  // a drag over a panel holds redraws asked for meanwhile until its release
  const holds = redrawHolds(draw);
  function redraw(): void {
    holds.redraw();
  }

  /** A panel as last drawn: its element, the scope it is bound on, the markup it came from. */
  interface Drawn {
    el: HTMLElement;
    scope: Scope;
    markup: string;
    /** A panel drawn part by part: its renderer. */
    frame?: PartsFrame<Workspace>;
  }
  const drawn = new Map<string, Drawn>();
  /**
   * The shell's own markup as last set (panels' elements empty), without the tips bar, and the
   * tips bar's; the scope the shell is bound on.
   */
  let skeleton: string | null = null;
  let tipsShown: string | null = null;
  let shellScope: Scope | null = null;

  function draw(): void {
    if (scope.disposed) return;
    if (!shell || !shell.isConnected) {
      stage.replaceChildren();
      shell = document.createElement("div");
      shell.className = "ws";
      shell.setAttribute("data-testid", "screen-workspace");
      stage.appendChild(shell);
      skeleton = null;
    }
    const root = shell;
    const kept = captureKept(root);
    drawScope?.dispose();
    preview.unbind();
    state.settings = loadSettings();
    const summary = summaryOf(ws);
    const tips = tipsFor({
      project: state.project,
      health: state.health,
      dismissed: state.dismissedIssues,
      guideDismissed: state.guideDismissed,
      mode: state.mode,
      step: stepOf(ws),
    });
    if (root.getAttribute("data-mode") !== state.mode) root.setAttribute("data-mode", state.mode);
    const tipsMarkup = tipsHtml(tips);
    const placed = placePanels(() => shellHtml(ws, preview, tipsMarkup, summary.readyForExport));
    // the shell without its tips bar, which follows the tool bar
    const at = placed.markup.html.indexOf(tipsMarkup.html);
    const frame = placed.markup.html.slice(0, at) + placed.markup.html.slice(at + tipsMarkup.html.length);
    // the shell's own markup is small; only when it changed is it set again, and the panels
    // kept below move into their places in it; a change of the tips bar alone sets only that
    const tipsOnly = frame === skeleton && !!shellScope && (tipsMarkup.html === tipsShown || setTips(root, tipsMarkup));
    if (!tipsOnly) {
      shellScope?.dispose();
      setShell(root, placed.markup);
      shellScope = scope.child("workspace/shell");
      bindShell(root, shellScope);
    }
    skeleton = frame;
    tipsShown = tipsMarkup.html;
    const shown = new Set<string>();
    const toBind: { panel: Panel; el: HTMLElement; scope: Scope }[] = [];
    fillPanels(root, placed.panels, shown, toBind);
    for (const [id, d] of drawn) {
      if (shown.has(id)) continue;
      d.scope.dispose();
      drawn.delete(id);
    }
    // every element in place before any panel binds, as a full rebuild would have it; the
    // stage's buttons act in whichever panel draws the stage
    for (const b of toBind) {
      delegate(b.el, b.scope, stageActs);
      b.panel.bind?.(ws, b.el, b.scope);
    }
    drawScope = scope.child("workspace/draw");
    restoreKept(root, kept);
    applyTimelineHeight(root, drawScope);
    void preview.sync();
  }

  /**
   * Puts each panel into its element in `root`: kept as drawn when it can stay (its `update`
   * brought it up to date, or its markup is unchanged and it is a `keep` panel), else drawn
   * anew and queued to be bound on a fresh scope. Panels inside a panel follow it.
   */
  function fillPanels(root: HTMLElement, panels: readonly Panel[], shown: Set<string>, toBind: { panel: Panel; el: HTMLElement; scope: Scope }[]): void {
    for (const panel of panels) {
      if (shown.has(panel.id)) continue;
      const slot = root.querySelector<HTMLElement>(`[data-panel="${CSS.escape(panel.id)}"]`);
      if (!slot) continue;
      shown.add(panel.id);
      const before = drawn.get(panel.id);
      if (panel.view) {
        fillView(root, panel, panel.view, slot, before, shown, toBind);
        continue;
      }
      const updated = before && panel.update ? panel.update(ws, before.el) : null;
      if (before && updated) {
        if (slot !== before.el) slot.replaceWith(before.el);
        for (const inner of before.el.querySelectorAll("[data-panel]")) shown.add(inner.getAttribute("data-panel") ?? "");
        continue;
      }
      const made = placePanels(() => panelHtml(panel, ws));
      // an update in place may have left the element unlike the markup it was first drawn from
      if (before && panel.keep && updated === null && made.markup.html === before.markup) {
        if (slot !== before.el) slot.replaceWith(before.el);
        fillPanels(root, made.panels, shown, toBind);
        continue;
      }
      before?.scope.dispose();
      setHtml(slot, made.markup);
      const bindScope = scope.child(`panel/${panel.id}`);
      drawn.set(panel.id, { el: slot, scope: bindScope, markup: made.markup.html });
      toBind.push({ panel, el: slot, scope: bindScope });
      fillPanels(root, made.panels, shown, toBind);
    }
  }

  /**
   * A panel drawn part by part: mounted in its element the first time, then kept there (moved
   * into its place when the shell was set anew) and brought up to date part by part.
   */
  function fillView(root: HTMLElement, panel: Panel, view: PartsView<Workspace>, slot: HTMLElement, before: Drawn | undefined, shown: Set<string>, toBind: { panel: Panel; el: HTMLElement; scope: Scope }[]): void {
    let frame = before?.frame;
    if (before && frame) {
      if (slot !== before.el) slot.replaceWith(before.el);
    } else {
      before?.scope.dispose();
      const bindScope = scope.child(`panel/${panel.id}`);
      delegate(slot, bindScope, stageActs);
      frame = mountParts(slot, view, bindScope);
      drawn.set(panel.id, { el: slot, scope: bindScope, markup: "", frame });
    }
    const mounted = frame;
    const made = placePanels(() => {
      mounted.draw(ws);
      return html``;
    });
    fillPanels(root, made.panels, shown, toBind);
  }

  // a write, even of the same value, may have the style of the whole layout worked out again
  function setTimelineHeight(layout: HTMLElement, px: number): void {
    if (layout.style.getPropertyValue("--tl-h") !== `${px}px`) layout.style.setProperty("--tl-h", `${px}px`);
  }

  function applyTimelineHeight(root: HTMLElement, bindScope: Scope): void {
    const layout = root.querySelector<HTMLElement>('[data-testid="ws-layout"]');
    if (!layout) return;
    setTimelineHeight(layout, clampTimelineHeight(state.settings.timelineHeightPx));
    bindScope.frame(() => {
      const saved = state.settings.timelineHeightPx;
      const h = clampTimelineHeight(saved, { maxAvail: timelineMaxAvailFromWs(layout) });
      setTimelineHeight(layout, h);
      if (h !== saved) state.settings = saveSettings({ timelineHeightPx: h });
      preview.placeSoon();
    });
  }

  function bindSplitter(root: HTMLElement, bindScope: Scope): void {
    const bar = root.querySelector<HTMLElement>('[data-testid="ws-splitter"]');
    const layout = root.querySelector<HTMLElement>('[data-testid="ws-layout"]');
    if (!bar || !layout) return;
    bindScope.listen(bar, "pointerdown", (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      preview.updateVisibility(true);
      const startY = e.clientY;
      const startH = clampTimelineHeight(state.settings.timelineHeightPx, { maxAvail: timelineMaxAvailFromWs(layout) });
      let h = startH;
      const drag = bindScope.child("splitter-drag");
      drag.listen(window, "pointermove", (m) => {
        h = splitterHeight(startH, m.clientY - startY, timelineMaxAvailFromWs(layout));
        layout.style.setProperty("--tl-h", `${h}px`);
        preview.placeSoon();
      });
      const end = () => {
        drag.dispose();
        h = clampTimelineHeight(h, { maxAvail: timelineMaxAvailFromWs(layout) });
        layout.style.setProperty("--tl-h", `${h}px`);
        state.settings = saveSettings({ timelineHeightPx: h });
        preview.updateVisibility();
        preview.placeBurst();
      };
      drag.listen(window, "pointerup", end);
      drag.listen(window, "pointercancel", end);
    });
  }

  function bindShell(root: HTMLElement, bindScope: Scope): void {
    bindScope.onDispose(bindBugReportControl(root));
    bindSplitter(root, bindScope);
    const theme = root.querySelector<HTMLElement>("[data-theme-toggle]");
    if (theme)
      bindScope.listen(theme, "click", () => {
        const next = toggleTheme(theme);
        toast(next === "light" ? "已切换浅色" : "已切换深色");
      });
    delegate(root, bindScope, {
      home: () => {
        leave();
        void navigate("home");
      },
      settings: () => {
        leave();
        void navigate("settings", { projectId: state.projectId });
      },
      mode: (el) => modeButton((el.getAttribute("data-mode") ?? "edit") as Mode),
      history: () => openHistory(),
      // the mode buttons lead away from editing; the brand mark leads back
      edit: () => (state.mode === "edit" ? undefined : setMode("edit")),
      save: () => saveCheckpoint(),
      kits: () => runAction(ws, "openKits"),
      folder: () => api.openProjectFolder(state.projectId).catch((err: unknown) => toast(errorText(err), { kind: "error" })),
      "export-cta": () => runAction(ws, state.mode === "export" ? "startExport" : "openExport"),
      play: () => togglePlay(),
      jump: (el) => preview.seek(Number(el.getAttribute("data-t")) || 0),
      seed: () => runAction(ws, "seedCalibration"),
      ...stageActs,
      "tip-next": () => runNextStep(ws),
      // from a health tip the import goes on to calibrating, to check the imported goals
      "tip-seed": () => runAction(ws, "seedCalibrationThenRoi"),
      "tip-calibrate": () => setMode("roi"),
      // the media panel's import makes the first item current, checks the project again and
      // says what it left out
      "tip-add_media": () => runAction(ws, "addMedia"),
      "tip-relink": () => runAction(ws, "addMedia"),
      "tip-close": (el) => closeTip(el),
    });
  }

  function modeButton(mode: Mode): void {
    if (mode === "export") return void runAction(ws, "openExport");
    if (mode === "scan") {
      const s = state.settings;
      Object.assign(scanEntry(ws), {
        mode: s.defaultScanMode,
        tryStartSec: s.tryStartSec,
        tryDurationSec: s.tryDurationSec,
      });
    }
    setMode(mode);
  }

  function closeTip(el: HTMLElement): void {
    const tip = el.closest<HTMLElement>("[data-tip-id]");
    const id = tip?.getAttribute("data-tip-id") ?? "";
    if (id === "guide") state.guideDismissed = true;
    else if (id) state.dismissedIssues.add(id);
    const bar = tip?.parentElement;
    tip?.remove();
    if (bar && bar.children.length === 0) bar.remove();
    preview.placeSoon();
  }

  function setMode(mode: Mode): void {
    const from = state.mode;
    state.mode = mode;
    const waits: Promise<unknown>[] = [];
    for (const hook of enterModeHooks(mode)) {
      try {
        const answer = hook(ws, from);
        if (answer instanceof Promise) waits.push(answer.catch((err: unknown) => toast(errorText(err), { kind: "error" })));
      } catch (err) {
        toast(errorText(err), { kind: "error" });
      }
    }
    if (waits.length === 0) return redraw();
    void Promise.all(waits).then(() => {
      if (state.mode === mode) redraw();
    });
  }

  async function loadHistory(): Promise<void> {
    historyOf(ws).items = await api.listHistory(state.projectId).catch(() => []);
  }

  async function openHistory(): Promise<void> {
    await loadHistory();
    setMode("history");
  }

  async function saveCheckpoint(): Promise<void> {
    try {
      await api.saveCheckpoint({ id: state.projectId, note: ws.currentItem()?.name ?? "无素材" });
    } catch (err) {
      toast(errorText(err), { kind: "error" });
      return;
    }
    await loadHistory();
    toast("项目已保存");
    setMode("history");
  }

  async function reload(what: { events?: boolean } = {}): Promise<void> {
    try {
      const project = await api.getProject(state.projectId);
      if (project) state.project = project;
      if (what.events) state.events = (await api.listEvents(state.projectId)) ?? state.events;
    } catch (err) {
      toast(errorText(err), { kind: "error" });
    }
    redraw();
  }

  async function runModalTask<R extends ModalTaskResult>(profile: string, task: (card: ExpectHandle) => Promise<R>): Promise<R | null> {
    if (!ws.currentItem()) {
      toast("请先导入素材");
      return null;
    }
    if (modalRunning) {
      toast("已有任务在跑，请稍候");
      return null;
    }
    modalRunning = true;
    const prof = profileOf(profile);
    preview.updateVisibility(true);
    // beside the shell, so that a redraw while the task runs keeps the card
    const card = runExpect(stage, prof, { mode: "modal", scope });
    const locked = [...document.querySelectorAll<HTMLButtonElement>("[data-task-lock]")];
    for (const b of locked) b.disabled = true;
    let result: R;
    try {
      result = await task(card);
    } catch (err) {
      card.stop();
      modalRunning = false;
      toast(errorText(err), { kind: "error" });
      redraw();
      return null;
    }
    card.stop();
    modalRunning = false;
    try {
      const project = await api.getProject(state.projectId);
      if (project) state.project = project;
      const events = await api.listEvents(state.projectId);
      if (events) state.events = events;
    } catch (err) {
      toast(errorText(err), { kind: "error" });
    }
    toast(modalOutcome(prof.title, result ?? {}), { kind: result?.ok === false ? "error" : "info" });
    redraw();
    return result ?? null;
  }

  return { ws, preview };
}

/** The one toast after a modal task. */
export function modalOutcome(title: string, r: ModalTaskResult): string {
  if (r.ok === false) return r.error || r.note || `${title}未完成`;
  if (r.toast) return r.toast;
  if (typeof r.count === "number") return `${title}完成 · 候选 ${r.count}`;
  return `${title}完成`;
}
