// The scan entry of the workspace: its state, the checks before a scan, the large-task
// confirmation, and the host through which a running plan reaches the screen. A plan lives in
// its project's session; it writes there and announces what it did, and whichever workspace of
// the project is open hears it and shows it (none while the user is elsewhere).
import { api } from "../../../backend/bridge";
import type { JsonObject, MediaItem, Project, ScanCoverage, UpdateProjectInput } from "../../../backend/records";
import { errorText, logBiz, newTraceId } from "../../../core/applog";
import { html } from "../../../core/html";
import { clampScanParallel, clampScanTarget, isLargeScan, loadSettings, type ScanTarget } from "../../../core/settingsStore";
import { EXPECT_PROFILES } from "../../../ui/expect/model";
import { formatTime } from "../../../ui/format";
import { openModal } from "../../../ui/modal";
import { toast } from "../../../ui/toast";
import { isLoggedIn } from "../../../session";
import * as cloud from "../../../cloud/services";
import { cloudProbeNodes } from "../../../cloud/services";
import { bindCloudProject, ensureMediaInCloudProject } from "../../../cloud/upload";
import { defineSlice, getAction, onEnterMode, onWorkspaceLoad, registerAction, type Workspace } from "../context";
import { loadJobHistory, recordPlanJob } from "../jobs/history";
import { findRunningScan } from "../jobs/model";
import { openJobPanel } from "../jobs/panel";
import {
  addRange,
  chunkSecOf,
  coverageKey,
  coveredFrontier,
  formatRange,
  hasCoverageGap,
  impliedFrontier,
  normalizeCoverage,
  normalizeRanges,
  planOpenScan,
  planScanRange,
  rangesLength,
  rangesOf,
  videoPathOf,
  withImpliedPrefix,
  type Range,
  type ScanPlan,
} from "./coverage";
import { decideScanRoute, needsNodeProbe, type ScanRoute } from "./route";
import { resumeServerScans, runServerScan, type ServerScanDeps, type ServerScanStart } from "./server";
import type { PlanHost, ScanPlanRun } from "./runner";
import { sessionOf, type SessionChange } from "../project/session";
import { cameraIdOf } from "../calib/geometry";
import { GOAL_COVER_WARN, savedMaskCover, type GoalCover } from "../calib/mask";
import { ensureLibraryVideoForLocalScan } from "../../home/libraryImport";
import { isDeferred } from "../media/mediaModel";
import { followNewCandidates, reviewOf, screenOf } from "../review/review";
import type { ReviewCounts, ReviewFilter } from "../review/state";

export interface ScanState {
  mode: "full" | "segment";
  tryStart: number;
  tryDuration: number;
  force: boolean;
  target: ScanTarget;
  route: ScanRoute | null;
  routeBusy: Promise<ScanRoute> | null;
  /** A scan ended while the panel was shown, and nothing has been changed since. */
  ended: boolean;
}

function num(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

export const scanState = defineSlice<ScanState>("scan", () => {
  const s = loadSettings();
  return {
    mode: s.defaultScanMode === "segment" ? "segment" : "full",
    tryStart: num(s.tryStartSec, 0),
    tryDuration: num(s.tryDurationSec, 60) || 60,
    force: false,
    target: clampScanTarget(s.scanTarget),
    route: null,
    routeBusy: null,
    ended: false,
  };
});

/**
 * How "scan" is entered, set by whoever opens it: the tool bar with the settings, the guide's
 * one-minute test with a 60 s try window from the play head. Read when the mode is entered.
 */
export interface ScanEntry {
  mode: string;
  tryStartSec: number;
  tryDurationSec: number;
}

export const scanEntry = defineSlice<ScanEntry>("scanEntry", () => {
  const s = loadSettings();
  return { mode: s.defaultScanMode, tryStartSec: s.tryStartSec, tryDurationSec: s.tryDurationSec };
});

/** Seconds of the current video (probed when it was added, else the player's), or 0 while unknown. */
export function mediaLength(ws: Workspace): number {
  return ws.preview.durationKnown && ws.preview.duration > 0 ? ws.preview.duration : 0;
}

/**
 * The probe could tell no length of the current video (a raw stream, a recorder's file without
 * an index) and no scan has found it yet: a full scan plans chunk after chunk to the end the
 * engine reaches, whatever length the player guesses.
 */
export function lengthUnknown(ws: Workspace): boolean {
  return ws.currentItem()?.durationSec === 0;
}

/** Why a full scan cannot be planned without a length: the probe told none, or none is known yet. */
export function unknownLengthText(ws: Workspace): string {
  return lengthUnknown(ws)
    ? "读不出这段视频的片长（文件里没有时长），云端全片扫描无法分段，请改用本机扫描或「试试某段」"
    : "还不知道片长，请先打开预览再全片扫描，或改用「试试某段」";
}

// --- the route ---

export function resolveScanRoute(ws: Workspace, { force = false }: { force?: boolean } = {}): Promise<ScanRoute> {
  const st = scanState(ws);
  if (st.routeBusy && !force) return st.route ? Promise.resolve(st.route) : st.routeBusy;
  const busy = (async () => {
    let env = null;
    try {
      env = await api.checkEnv();
    } catch {
      env = null;
    }
    const signedIn = isLoggedIn();
    const probe = needsNodeProbe(env, st.target, signedIn) ? await cloudProbeNodes() : null;
    const r = decideScanRoute(env, st.target, signedIn, probe);
    st.route = r;
    return r;
  })();
  st.routeBusy = busy;
  void busy.finally(() => {
    if (st.routeBusy === busy) st.routeBusy = null;
  });
  return busy;
}

// --- the plan the panel shows and the start runs ---

export interface ScanPreview {
  key: string;
  /** What the coverage records for the video. */
  covered: Range[];
  /** What the plan takes as seen: the recorded coverage plus, for a full scan, the implied prefix. */
  planCovered: Range[];
  /** The end of what the coverage, or this video's events without any, show was seen (0 with force). */
  implied: number;
  plan: ScanPlan;
  chunkSec: number;
  parallel: number;
  segment: boolean;
  start: number;
  /** Infinity for a full scan of a video of unknown length. */
  end: number;
}

export function previewPlan(ws: Workspace, st: ScanState = scanState(ws)): ScanPreview | null {
  const item = ws.currentItem();
  if (!item) return null;
  const settings = loadSettings();
  const chunkSec = chunkSecOf(settings.scanChunkSec);
  const segment = st.mode === "segment";
  const open = !segment && lengthUnknown(ws);
  const start = segment ? Math.max(0, st.tryStart) : 0;
  const end = segment ? start + Math.max(5, st.tryDuration || 60) : open ? Infinity : Math.max(mediaLength(ws), 1);
  const key = coverageKey(item);
  const covered = rangesOf(sessionOf(ws.state.projectId).coverage, key);
  const implied = st.force ? 0 : impliedFrontier(covered, ws.state.events, item.name);
  const planCovered = segment ? covered : withImpliedPrefix(covered, implied, st.force);
  const plan = open ? planOpenScan({ covered: planCovered, chunkSec, force: st.force }) : planScanRange({ start, end, covered: planCovered, chunkSec, force: st.force });
  return { key, covered, planCovered, implied, plan, chunkSec, parallel: clampScanParallel(settings.scanParallel), segment, start, end };
}

/**
 * The prefix [0, implied] a full scan takes as seen, when it is to be recorded as covered: no
 * gap, the implied end well past the frontier, the plan starting there, and the prefix not yet
 * covered as good as whole.
 */
export function impliedPrefixToRecord(pre: ScanPreview, force: boolean): Range | null {
  const { covered, implied, plan } = pre;
  if (force || pre.segment || hasCoverageGap(covered)) return null;
  if (!(implied > coveredFrontier(covered) + 0.5)) return null;
  const first = plan.chunks[0];
  if (first && first[0] < implied - 0.000001) return null;
  const seen = rangesLength(normalizeRanges(covered.map(([s, e]): Range => [s, Math.min(e, implied)])));
  return seen < implied - 0.5 ? [0, implied] : null;
}

// --- the calibration guard ---

// the camera of a video, as the calibration editor files its entry
export { cameraIdOf };

function atLeast3(v: unknown): boolean {
  return Array.isArray(v) && v.length >= 3;
}

/** The camera's entry holds a near goal of at least three points. */
export function cameraHasRoi(rois: JsonObject | null | undefined, cameraId: string): boolean {
  const raw = rois && typeof rois === "object" ? (rois as Record<string, unknown>)[cameraId] : null;
  if (!raw || typeof raw !== "object") return false;
  const outer = raw as Record<string, unknown>;
  const entry = outer.roi && typeof outer.roi === "object" ? (outer.roi as Record<string, unknown>) : outer;
  const goals = Array.isArray(entry.goals) ? entry.goals : [];
  const near = goals.find((g) => g && typeof g === "object" && (g as Record<string, unknown>).id === "near") as Record<string, unknown> | undefined;
  return (!!near && atLeast3(near.polygon)) || atLeast3(entry.near) || atLeast3(entry.points);
}

// --- the large-task confirmation ---

function confirmLarge(ws: Workspace, title: string, modeLabel: string, profile: (typeof EXPECT_PROFILES)["fullDetect"]): Promise<boolean> {
  if (!loadSettings().confirmLargeTasks) return Promise.resolve(true);
  logBiz("workspace", "scanConfirm", "等待确认大型扫描（原生预览已藏）", { modeLabel });
  const body = html`<p data-testid="scan-confirm-line">${title} · ${modeLabel}</p>
    <p class="muted">${profile.expectLabel}</p>
    <ol>${profile.steps.map((s) => html`<li>${s.label}</li>`)}</ol>`;
  return openModal<boolean>({
    title: "开始大型任务？",
    body,
    actions: [
      { label: "取消", value: false, testid: "btn-scan-confirm-cancel" },
      { label: "在后台开始", value: true, testid: "btn-scan-confirm-start", kind: "primary" },
    ],
    dismiss: false,
    testid: "scan-confirm",
    scope: ws.scope,
  }).result.then((yes) => {
    logBiz("workspace", "scanConfirm", yes ? "用户确认开始扫描" : "用户取消扫描确认");
    if (!yes) {
      ws.preview.forget();
      void ws.preview.sync();
    }
    return yes;
  });
}

// --- the mask over the goal area ---

/**
 * The saved mask hides part of the goal area this video's scan looks at: the user says whether
 * to scan anyway, or goes to the mask. Answers whether the scan goes on.
 */
async function maskCheckPassed(ws: Workspace, item: MediaItem): Promise<boolean> {
  let cover: GoalCover | null;
  try {
    cover = await savedMaskCover(ws, item.name);
  } catch (err) {
    // the engine reads the mask itself and says when it cannot
    logBiz("workspace", "scanMaskCheck", `蒙层未能核对：${errorText(err)}`);
    return true;
  }
  if (!cover || cover.share < GOAL_COVER_WARN) return true;
  const pct = Math.max(1, Math.round(cover.share * 100));
  const answer = await openModal<"go" | "edit" | null>({
    title: "蒙层盖住了球门区",
    body: html`<p data-testid="scan-mask-warning-line">蒙层盖住了机位 ${cover.camera} 球门区的 ${pct}%，扫描时那里的进球可能找不到。</p>
      <p class="muted">蒙层对本项目的全部视频生效。</p>`,
    actions: [
      { label: "取消", value: null, testid: "btn-scan-mask-cancel" },
      { label: "去改蒙层", value: "edit", testid: "btn-scan-mask-edit" },
      { label: "照常扫描", value: "go", testid: "btn-scan-mask-go", kind: "primary" },
    ],
    dismiss: null,
    testid: "scan-mask-warning",
    scope: ws.scope,
  }).result;
  if (answer === "go") return true;
  refuse("蒙层盖住球门区", null, { camera: cover.camera, pct });
  if (answer === "edit" && !ws.scope.disposed) ws.setMode("mask");
  return false;
}

// --- the host through which a plan writes to its session and announces ---

/**
 * The toast after the candidates were read again: the chunk, the counts of the review, and a
 * hint when the default list is empty because every candidate left is rejected.
 */
export function refreshToast(chunkLabel: string | undefined, counts: Pick<ReviewCounts, "total" | "pending" | "confirmed" | "rejected">, visible: number, filter: ReviewFilter): string {
  if (!chunkLabel && counts.total <= 0) return "";
  return [
    chunkLabel ?? "",
    `候选 ${counts.total}`,
    `进行中 ${counts.pending}`,
    counts.confirmed > 0 ? `已确认 ${counts.confirmed}` : "",
    counts.rejected > 0 ? `已否决 ${counts.rejected}` : "",
    visible === 0 && counts.rejected > 0 && filter === "active" ? "点「已否决」可查看/捞回" : "",
  ]
    .filter(Boolean)
    .join(" · ");
}

interface PlanContext {
  projectId: string;
  key: string;
  segment: boolean;
  durationSec: number;
}

/** Adds one scanned range to a video's coverage; the session holds it even when the save fails. */
async function saveCoverageRange(projectId: string, key: string, range: Range): Promise<void> {
  const session = sessionOf(projectId);
  try {
    const answer = await api.saveScanCoverage({ id: projectId, video: key, ranges: [range], replace: false });
    let cov: unknown = answer?.coverage;
    if (!cov) cov = await api.getScanCoverage(projectId).catch(() => null);
    if (cov) session.setCoverage(normalizeCoverage(cov));
  } catch (err) {
    console.warn("[korvane] scan coverage", err);
    session.setCoverage(addRange(session.coverage, key, range, new Date().toISOString()));
    toast(`覆盖记录未能落盘：${errorText(err)}（本次会话仍会跳过）`, { kind: "error" });
  }
}

/** Stores the length a scan found for a video of unknown length on its media item. */
async function saveFoundLength(projectId: string, name: string, seconds: number): Promise<void> {
  try {
    const project = await api.updateProject({ id: projectId, patch: { media: [{ name, durationSec: seconds }] } });
    if (project) sessionOf(projectId).changes.emit({ kind: "length", project });
  } catch (err) {
    // the next full scan looks for the end again
    logBiz("workspace", "scanLength", `片长未能保存：${errorText(err)}`, { name, seconds });
  }
}

/** Reads the project's coverage into its session; a failed read leaves `failed` there (when given). */
async function readCoverage(projectId: string, failed?: ScanCoverage): Promise<void> {
  try {
    sessionOf(projectId).setCoverage(normalizeCoverage(await api.getScanCoverage(projectId)));
  } catch {
    if (failed) sessionOf(projectId).setCoverage(failed);
  }
}

/** What a server scan of the project uses; what it does to the screen is announced. */
function serverDeps(projectId: string): ServerScanDeps {
  const session = sessionOf(projectId);
  const center = session.jobs;
  return {
    isLoggedIn,
    probe: cloudProbeNodes,
    media: {
      bind: async (project, persist, onProgress) => {
        const r = await bindCloudProject(project, { persist, onProgress: (p) => onProgress(p.detail) });
        return { key: r.cloudProjectKey, created: r.created, detail: r.detail };
      },
      // a video only on this machine is sent up first (the upload pipeline's own road)
      place: (key, video, onProgress) => ensureMediaInCloudProject(key, video, { onProgress: (p) => onProgress(p.detail) }),
    },
    updateConfig: (key, config) => cloud.cloudUpdateProjectConfig(key, config),
    createJob: (key, service, payload) => cloud.cloudCreateJob(key, service, payload),
    pollJob: (key, opts) => cloud.cloudPollJob(key, opts),
    updateProject: async (input) => {
      const p = await api.updateProject(input as UpdateProjectInput);
      if (p) session.changes.emit({ kind: "project", project: p });
      return p;
    },
    getParams: (id) => api.getParams(id),
    getRois: (id) => api.getRois(id),
    mergeDetectEvents: (input) => api.mergeDetectEvents(input),
    listEvents: (id) => api.listEvents(id),
    projectMedia: () => session.project?.media ?? null,
    appendJobLog: (input) => api.appendJobLog(input),
    saveCoverage: (key, range) => saveCoverageRange(projectId, key, range),
    upsert: (job) => center.upsert(job),
    remove: (id) => center.remove(id),
    jobs: () => center.list(),
    recordPlanJob: (entry) => recordPlanJob(projectId, entry),
    toast: (message, kind) => {
      if (kind === "error" || session.shown) toast(message, { kind: kind ?? "info" });
    },
    eventsChanged: (events, mode) => {
      if (events) session.events = events;
      session.changes.emit({ kind: "events", mode });
    },
    openJobPanel: () => session.changes.emit({ kind: "openJobs" }),
    startScan: (videoName) => session.changes.emit({ kind: "continue", video: videoName }),
  };
}

/** What a server scan takes from the workspace when it starts: the video shown now, above all. */
export function serverStartOf(ws: Workspace, span: { start: number; end: number; title: string; segment: boolean; modeLabel: string }): ServerScanStart {
  const item = ws.currentItem();
  return {
    project: ws.state.project,
    video: item ? { ...item } : null,
    videoLength: mediaLength(ws),
    params: ws.state.params,
    rois: ws.state.rois,
    cameraId: item ? cameraIdOf(item.name) : "",
    start: span.start,
    end: span.end,
    title: span.title,
    mode: span.segment ? "sample" : "full",
    modeLabel: span.modeLabel,
  };
}

/** Picks up the server scans the job history shows running. */
function resumeServer(ws: Workspace): void {
  const projectId = ws.state.projectId;
  resumeServerScans(
    { projectId, project: ws.state.project, history: sessionOf(projectId).jobs.getHistory(), currentVideo: ws.state.currentMedia },
    serverDeps(projectId),
  );
}

function hostFor(ctx: PlanContext): PlanHost {
  const { projectId, key } = ctx;
  let reviewed = false;
  const session = sessionOf(projectId);
  const center = session.jobs;
  return {
    backend: {
      jobStart: (p) => api.jobStart(p),
      jobPoll: (id) => api.jobPoll(id),
      jobCancel: (id) => api.jobCancel(id),
    },
    saveCoverage: (range) => saveCoverageRange(projectId, key, range),
    refreshEvents: async ({ preferNewest, chunkLabel }) => {
      if (!session.shown) return;
      try {
        session.events = await api.listEvents(projectId);
      } catch {
        // the held list stays
      }
      const first = () => {
        if (reviewed) return false;
        reviewed = true;
        return true;
      };
      session.changes.emit({ kind: "scanEvents", preferNewest, chunkLabel, first });
      // every candidate of the review counts once, whatever its status
      return session.candidateTotal();
    },
    upsert: (job) => center.upsert(job),
    remove: (id) => center.remove(id),
    recordPlanJob: (entry) => recordPlanJob(projectId, entry),
    toast: (message, kind) => {
      if (kind === "error" || session.shown) toast(message, { kind: kind ?? "info" });
    },
    parallel: () => clampScanParallel(loadSettings().scanParallel),
    continueScan: () => {
      const shown = session.shown;
      const plan = session.plans.get(key);
      void (async () => {
        for (const j of center.list()) if (j.videoName === key && !["running", "paused"].includes(j.status ?? "")) center.remove(j.id);
        if (plan) await plan.whenFinished;
        if (shown) session.changes.emit({ kind: "continue", video: key });
      })();
    },
    seek: (seconds, index) => {
      const chunk = session.plans.get(key)?.outline.chunks[index];
      session.changes.emit({ kind: "seek", seconds, text: `已定位到段 ${index + 1}${chunk ? ` · ${formatRange(chunk)}` : ""}` });
    },
    lengthFound: (seconds) => void saveFoundLength(projectId, key, seconds),
    finished: (status) => {
      if (status === "done") {
        const plan = center.list().find((j) => j.videoName === key && j.status === "done");
        if (plan) setTimeout(() => center.remove(plan.id), 4000);
      }
      session.changes.emit({ kind: "scanEnded", status, tested: status === "done" && ctx.segment && Math.round(ctx.durationSec) === 60 });
    },
  };
}

/** The open workspace shows what its project's session announces. */
function follow(ws: Workspace, change: SessionChange): void {
  // a trim handle held in the review keeps its elements: its release draws the news
  const redraw = () => {
    if (!screenOf(ws).trimDrag) ws.redraw();
  };
  switch (change.kind) {
    case "project":
      ws.state.project = change.project;
      return;
    case "length":
      // the timeline, the coverage and the clip windows read the length from the item
      ws.state.project = change.project;
      redraw();
      return;
    case "events":
      if (change.mode && ws.state.mode !== change.mode) ws.setMode(change.mode);
      else ws.redraw();
      return;
    case "scanEvents": {
      const visible = followNewCandidates(ws, change.preferNewest);
      const counts = reviewOf(ws).counts();
      if (counts.total > 0 && change.first() && ws.state.mode !== "review") ws.setMode("review");
      const line = refreshToast(change.chunkLabel, counts, visible.length, screenOf(ws).filter);
      // one chunk's news replaces the last one's
      if (line) toast(line, { group: "scan-chunk" });
      redraw();
      return;
    }
    case "scanEnded":
      if (change.status !== "done") return redraw();
      if (change.tested) void getAction("markTested")?.(ws);
      if (ws.state.mode !== "review") ws.setMode("review");
      else redraw();
      return;
    case "seek":
      ws.state.playhead = change.seconds;
      ws.setMode("review");
      void ws.preview.seek(change.seconds);
      toast(change.text);
      return;
    case "continue":
      void continueVideo(ws, change.video);
      return;
    case "openJobs":
      openJobPanel(ws);
      return;
    case "historyRead":
      resumeServer(ws);
      return;
  }
}

/** Switches to the video of `key` (when it is another one) and starts a scan of its gaps. */
async function continueVideo(ws: Workspace, key: string): Promise<void> {
  const item = ws.currentItem();
  if (key && (!item || coverageKey(item) !== key)) {
    const target = ws.state.project.media.find((m) => coverageKey(m) === key);
    if (!target) {
      toast("找不到这段素材");
      return;
    }
    ws.selectMedia(target.name);
  }
  await startScan(ws);
}

function refuse(reason: string, message: string | null, data?: Record<string, unknown>): void {
  logBiz("workspace", "scanAbort", reason, data as never);
  if (message) toast(message, { kind: "error" });
}

function resumeText(plan: ScanPlan, covered: Range[]): string {
  const first = plan.chunks[0]?.[0] ?? coveredFrontier(covered);
  if (plan.skipped.length) return `从 ${formatTime(first)} 继续（跳过已扫 ${plan.skipped.map(formatRange).join("、")}）`;
  if (plan.force) return "强制重扫";
  if (plan.chunks.length && plan.chunks[0][0] > 1) return `从 ${formatTime(plan.chunks[0][0])} 继续`;
  return "";
}

/** How long a full scan of a video just downloaded waits for the player to report its length. */
const LENGTH_WAIT_MS = 30_000;

/**
 * A video of the cloud library held as its cover still only is downloaded whole and takes the
 * still's place; the workspace shows the downloaded one. Answers whether the scan can go on.
 */
async function fetchDeferredVideo(ws: Workspace, item: MediaItem): Promise<boolean> {
  toast("本机扫描需要整片，正在从云端下载…");
  let project: Project | null;
  try {
    project = await ensureLibraryVideoForLocalScan(ws.state.projectId, item);
    if (!project) throw new Error("项目不存在");
  } catch (err) {
    ws.redraw();
    toast(errorText(err), { kind: "error" });
    return false;
  }
  ws.state.project = project;
  const key = item.cloudMediaKey ?? "";
  const next = (key && project.media.find((m) => m.cloudMediaKey === key)) || project.media.find((m) => m.name === item.name) || project.media[0];
  if (next) ws.selectMedia(next.name);
  return !!next;
}

/** Resolves once the player knows the current video's length, or after `ms`. */
function untilLengthKnown(ws: Workspace, ms: number): Promise<void> {
  if (mediaLength(ws) > 1) return Promise.resolve();
  return new Promise((resolve) => {
    const wait = ws.scope.child("scan/length");
    const done = () => {
      wait.dispose();
      resolve();
    };
    wait.onDispose(resolve);
    wait.timeout(done, ms);
    ws.onTime(() => {
      if (mediaLength(ws) > 1) done();
    }, wait);
  });
}

/** Starts a scan of the current video from the workspace state; answers the running plan or null. */
export async function startScan(ws: Workspace): Promise<ScanPlanRun | null> {
  const st = scanState(ws);
  st.ended = false;
  const projectId = ws.state.projectId;
  const session = sessionOf(projectId);
  let item = ws.currentItem();
  if (findRunningScan(session.jobs.list()) || (item && session.plans.has(coverageKey(item)))) {
    refuse("已有扫描在跑", "已有扫描在跑，请打开「任务」查看进度，或先终止再开新扫");
    openJobPanel(ws);
    return null;
  }
  if (!item) {
    refuse("无素材", "请先导入素材");
    return null;
  }
  // the project's own flag vouches for its calibration; without it the camera's entry must
  if (ws.state.project.status?.roi !== true && !cameraHasRoi(ws.state.rois, cameraIdOf(item.name))) {
    refuse("缺 ROI", "请先标定球门 ROI，或从顶栏「套件」应用一套");
    void getAction("openKits")?.(ws);
    return null;
  }
  const route = await resolveScanRoute(ws, { force: true });
  if (route.route === "blocked" || !route.canStart) {
    refuse(`路由不可用 · ${route.label || "?"}`, null, { detail: route.detail });
    ws.redraw();
    toast(route.detail || "本机与云端均不可用，无法开始扫描", { kind: "error" });
    return null;
  }
  const segment = st.mode === "segment";
  if (route.route === "local" && isDeferred(item)) {
    if (!(await fetchDeferredVideo(ws, item))) return null;
    // the player reports the whole video's length once it has opened it
    if (!segment) await untilLengthKnown(ws, LENGTH_WAIT_MS);
    item = ws.currentItem();
    if (!item || ws.scope.disposed) return null;
  }
  // the cloud's scan is one job over a known span
  const open = !segment && lengthUnknown(ws);
  if (open ? route.route === "cloud" : !segment && mediaLength(ws) <= 1) {
    refuse("未知片长", unknownLengthText(ws));
    return null;
  }
  // the held coverage stays when the read fails
  await readCoverage(projectId);
  const pre = previewPlan(ws, st);
  if (!pre) return null;
  const { plan, covered, parallel, chunkSec } = pre;
  if (plan.fullyCovered) {
    refuse("时段已覆盖，需强制重扫", "该时段已扫过。勾选「强制重新扫描」可再跑一遍。");
    return null;
  }
  if (!(await maskCheckPassed(ws, item)) || ws.scope.disposed) return null;
  const profile = segment ? EXPECT_PROFILES.segmentDetect : EXPECT_PROFILES.fullDetect;
  const resume = resumeText(plan, covered);
  const modeLabel = [
    segment ? `${formatTime(pre.start)} 起 · ${Math.round(pre.end - pre.start)}s` : "整段素材",
    plan.openEnded ? "片长未知 · 逐段扫到片尾" : `${plan.chunks.length} 段子任务`,
    parallel > 1 ? `并行 ${parallel}` : "",
    resume,
  ]
    .filter(Boolean)
    .join(" · ");
  // of a video of unknown length, how long the scan runs is not known: a large task
  const total = plan.openEnded ? 0 : rangesLength(plan.chunks);
  if (isLargeScan({ mode: st.mode, durationSec: total }) && !(await confirmLarge(ws, profile.title, modeLabel, profile))) {
    refuse("用户取消大型任务确认", null);
    return null;
  }
  // What the candidates of a video without recorded coverage show was seen is recorded before
  // the first chunk runs; after the confirmation, so that a scan called off writes nothing.
  const prefix = impliedPrefixToRecord(pre, st.force);
  if (prefix) void saveCoverageRange(projectId, pre.key, prefix);
  logBiz("workspace", "scanStart", `开始扫描 · ${modeLabel}`, { chunks: plan.chunks.length, parallel, route: route.route, scanTarget: st.target, chunkSec });
  if (route.route === "cloud") {
    const start = Math.min(...plan.chunks.map((c) => c[0]));
    const end = Math.max(...plan.chunks.map((c) => c[1]));
    void runServerScan(serverStartOf(ws, { start, end, title: profile.title, segment, modeLabel }), serverDeps(projectId));
    return null;
  }
  const id = newTraceId("scan_plan");
  const started = session.startPlan(
    {
      id,
      projectId,
      videoKey: pre.key,
      videoPath: videoPathOf(item),
      title: profile.title,
      modeLabel,
      chunks: plan.chunks,
      parallel,
      ...(plan.openEnded ? { open: { chunkSec, covered: plan.skipped } } : {}),
    },
    hostFor({ projectId, key: pre.key, segment, durationSec: pre.end - pre.start }),
  );
  if (!started) {
    refuse("已有扫描在跑", "已有扫描在跑，请打开「任务」查看进度，或先终止再开新扫");
    return null;
  }
  ws.setMode("review");
  toast(`${profile.title}已分段启动 · 共 ${plan.chunks.length} 段${parallel > 1 ? ` · 并行 ${parallel}` : ""} · 可边扫边复核（顶栏「任务」查看进度）`);
  return started.plan;
}

// --- wiring ---

onWorkspaceLoad(async (ws) => {
  const projectId = ws.state.projectId;
  const session = sessionOf(projectId);
  session.show(ws.scope);
  ws.scope.subscribe(session.changes, (change) => follow(ws, change));
  await readCoverage(projectId, { videos: {} });
  // a server scan that was running when the workspace closed is followed again
  await loadJobHistory(projectId);
  if (!ws.scope.disposed) resumeServer(ws);
  // a plan that kept running while the workspace was closed reports here again
  for (const plan of session.plans.values()) {
    plan.setHost(hostFor({ projectId, key: plan.outline.videoKey, segment: plan.outline.title === EXPECT_PROFILES.segmentDetect.title, durationSec: rangesLength(plan.outline.chunks) }));
  }
});

// The frame says how "scan" is entered: the tool bar with the settings, the guide's one-minute
// test with a 60 s try window from the play head; asked for inside the scan panel too.
onEnterMode("scan", async (ws) => {
  const entry = scanEntry(ws);
  const st = scanState(ws);
  st.mode = entry.mode === "segment" ? "segment" : "full";
  st.tryStart = Math.max(0, num(entry.tryStartSec, 0));
  st.tryDuration = num(entry.tryDurationSec, 60) || 60;
  st.ended = false;
  // what another scan recorded meanwhile shows in the panel; the held coverage stays when the read fails
  await readCoverage(ws.state.projectId);
});

registerAction("startScan", (ws) => void startScan(ws));

