// The workspace's load sequence: the project, its calibration and parameters, the tools' load
// hooks, the events, the review marks and the health check, read behind the
// progress page; then the first drawing, and the other modes' first drawings worked out ahead.
import { api } from "../../backend/bridge";
import type { EventsFile, Project, ProjectCheck, ReviewState } from "../../backend/records";
import { errorText, logRender } from "../../core/applog";
import { html, setHtml } from "../../core/html";
import type { Scope } from "../../core/scope";
import type { Navigate } from "../../core/screen";
import { loadSettings } from "../../core/settingsStore";
import { EXPECT_PROFILES, runExpect } from "../../ui/expect/expect";
import { toast } from "../../ui/toast";
// the panels first, so that the tools register in the panels' order
import "./panels";
import { aheadToPrepare, getReviewSource, workspaceLoadHooks, type Ahead, type FrameState, type Workspace } from "./context";
import { initialMedia } from "./guide";
import { sessionOf } from "./project/session";
import { createFrame } from "./workspace";

interface WorkspaceParams {
  projectId?: unknown;
  guide?: unknown;
  /** The video to show first (the one shown before the workspace was read anew). */
  media?: unknown;
}


/** The load's progress page profile. */
const OPEN_PROFILE = EXPECT_PROFILES.openProject;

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
    currentMedia: project.media.some((m) => m.name === params.media) ? (params.media as string) : initialMedia(project.media),
    events: [],
    health: null,
    playhead: guide && project.status?.roi ? 70 : 0,
    settings: loadSettings(),
  };
  // the events and the project are the project session's: what a scan reads in the background
  // shows here, and what it counts is what the review holds
  const session = sessionOf(projectId);
  session.events = [];
  session.project = project;
  Object.defineProperty(state, "events", { get: () => session.events, set: (v: EventsFile[]) => void (session.events = v), enumerable: true });
  Object.defineProperty(state, "project", { get: () => session.project ?? project, set: (v: Project) => void (session.project = v), enumerable: true });
  const ws = createFrame(stage, navigate, scope, state);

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
  const steps: { ahead: Ahead; step: () => void }[] = [];
  const next = (): void => {
    const item = steps.shift();
    if (!item || scope.disposed) return;
    // a mode entered meanwhile has drawn its panel: what is left of its steps is moot
    if (!item.ahead.modes.includes(ws.state.mode)) {
      try {
        item.step();
      } catch (err) {
        // only work done ahead: the drawing does it again, and shows what fails
        console.error(`[workspace] ${item.ahead.id} not prepared`, err);
      }
    }
    scope.timeout(next, 0);
  };
  scope.frame(() => {
    for (const ahead of aheadToPrepare(ws)) for (const step of ahead.steps(ws)) steps.push({ ahead, step });
    scope.timeout(next, 0);
  });
}

