// The application module: owns the two panes, chooses the first screen, moves
// between screens, keeps the home screen alive and closes the native preview when
// the workspace is left. Evaluating it starts the router.
import { appLog, errorText, logNav, nowMs, startTimer, type LogTimer } from "./core/applog";
import { api } from "./backend/bridge";
import { html, setHtml } from "./core/html";
import { isHomeMounted, pauseHomeSync, resumeHomeSync } from "./screens/home/homeStore";
import { adopt, createScope, scopeStats, type Scope } from "./core/scope";
import type { RenderScreen } from "./core/screen";
import { renderHome } from "./screens/home/home";
import { renderLogin } from "./screens/login";
import { needsLoginGate } from "./session";
import { setApmScreen } from "./telemetry/apm";
import { setBugReportContext } from "./telemetry/bugreport/bugReport";

type Params = Record<string, unknown>;

/**
 * A route: its screen, at hand (home and login come with this module) or loaded on first use
 * behind a placeholder. Every screen registers what it starts on the scope it is given, or
 * answers a disposer; the router disposes the scope on every way out: navigation, a new render,
 * a failed render. A kept-alive route is drawn in the home pane and stays there, hidden, while
 * another screen shows; its scope lives until it is drawn anew.
 */
interface Route {
  render?: RenderScreen;
  load?: () => Promise<RenderScreen>;
  /** The placeholder's text while the module loads. */
  loading?: string;
  keepAlive?: boolean;
}

const ROUTES: Readonly<Record<string, Route>> = {
  login: { render: renderLogin },
  home: { render: renderHome as RenderScreen, keepAlive: true },
  wizard: { load: () => import("./screens/wizard/wizard").then((m) => m.renderWizard as RenderScreen), loading: "正在打开向导…" },
  settings: { load: () => import("./screens/settings").then((m) => m.renderSettings as RenderScreen), loading: "正在打开设置…" },
  workspace: { load: () => import("./screens/workspace/load").then((m) => m.renderWorkspace as RenderScreen), loading: "正在打开工作台…" },
};
const RETURNING_FROM = new Set(["workspace", "settings", "wizard", "login"]);

const evalStart = nowMs();
const mark = (event: string, message: string, phase?: string) => window.__KV_BOOT_MARK__?.(event, message, phase);

mark("appEvalStart", "app.js 开始执行（解析 home/login）", "start");
appLog({ level: "info", kind: "system", module: "boot", event: "appEvalStart", phase: "start", message: "app.js 开始执行（将解析 home/login 依赖）" });

const app = document.getElementById("app") as HTMLElement;
setHtml(
  app,
  html`<div id="pane-home" class="pane" data-testid="pane-home" hidden></div><div id="pane-stage" class="pane" data-testid="pane-stage"></div>`,
);
const homePane = document.getElementById("pane-home") as HTMLElement;
const stagePane = document.getElementById("pane-stage") as HTMLElement;
appLog({
  level: "info",
  kind: "system",
  module: "boot",
  event: "appShell",
  phase: "done",
  message: "app 壳（pane-home / pane-stage）已就位",
  durationMs: Math.round(nowMs() - evalStart),
});

const route: { screen: string; prevScreen: string | null; params: Params } = {
  screen: needsLoginGate() ? "login" : "home",
  prevScreen: null,
  params: {},
};
appLog({ level: "info", kind: "system", module: "boot", event: "appEvalDone", phase: "done", message: "app.js 依赖解析完成，开始 route()" });

let splashHidden = false;
function hideSplash(reason: string): void {
  const splash = document.getElementById("boot-splash");
  if (splashHidden || !splash || splash.hidden) return;
  splashHidden = true;
  splash.hidden = true;
  appLog({
    level: "info",
    kind: "system",
    module: "boot",
    event: "splashHide",
    phase: "done",
    message: `首屏可见（${reason}）`,
    durationMs: Math.round(nowMs() - evalStart),
  });
}

let closing: Promise<void> | null = null;
export function closeNativePreview(): Promise<void> {
  api.previewSetVisible(false).catch(() => {});
  if (!closing) {
    const timer = startTimer("nav", "previewClose", "关闭原生预览", { kind: "nav" });
    closing = api
      .previewClose()
      .then(
        () => void timer.end("done", "previewClose ok"),
        (err: unknown) => void timer.fail(errorText(err)),
      )
      .finally(() => {
        closing = null;
      });
  }
  return closing;
}

// The stage screen's scope, and the kept-alive route's: that one lives until it is drawn anew.
let stageScope: Scope | null = null;
let keptScope: Scope | null = null;

function freshStageScope(screen: string): Scope {
  stageScope?.dispose();
  stageScope = createScope(screen);
  return stageScope;
}

function leaveStage(): void {
  stageScope?.dispose();
  stageScope = null;
}

const moduleCache = new Map<string, Promise<RenderScreen>>();
function loadScreen(name: string): Promise<RenderScreen> {
  const cached = moduleCache.get(name);
  if (cached) return cached;
  const timer = startTimer("boot", "lazyImport", `懒加载 ${name}.js`, { kind: "system" });
  const load = ROUTES[name]?.load;
  const promise = (load ? load() : Promise.reject(new Error(`unknown screen ${name}`))).then(
    (fn) => {
      timer.end("done", `${name} 模块就绪`);
      return fn;
    },
    (err: unknown) => {
      timer.fail(errorText(err));
      moduleCache.delete(name);
      throw err;
    },
  );
  moduleCache.set(name, promise);
  return promise;
}

function scheduleStageTeardown(reason: string): void {
  setTimeout(() => {
    const run = () => {
      if (!homePane.hidden && stagePane.hidden) {
        const timer = startTimer("nav", "stageTeardown", `清空 stage（${reason}）`, { kind: "nav" });
        try {
          stagePane.replaceChildren();
          timer.end("done", "stage 已清空");
        } catch (err) {
          timer.fail(errorText(err));
        }
      }
    };
    if (typeof requestIdleCallback === "function") requestIdleCallback(run, { timeout: 2500 });
    else setTimeout(run, 0);
  }, 120);
}

/** The kept-alive route (home): shown again as it was when it can be, else drawn anew. */
function enterKept(draw: RenderScreen): void {
  const returning = route.prevScreen !== null && RETURNING_FROM.has(route.prevScreen);
  const canReuse = isHomeMounted(homePane);
  const timer = startTimer("home", "enterHome", canReuse && returning ? "回首页 keep-alive" : "进入首页", {
    kind: "nav",
    data: { returning, canReuse },
  });
  leaveStage();
  resumeHomeSync();
  homePane.hidden = false;
  stagePane.hidden = true;
  hideSplash("home");
  if (route.prevScreen) scheduleStageTeardown(returning ? "return-home" : "leave-stage");
  if (canReuse && returning && keptScope) {
    adopt(keptScope, draw(homePane, navigate, { entry: "return", reuse: true }, keptScope));
    timer.end("done", "keep-alive 复用");
    return;
  }
  const entry = canReuse ? (returning ? "return" : "home") : "cold";
  keptScope?.dispose();
  const scope = (keptScope = createScope("home"));
  try {
    adopt(scope, draw(homePane, navigate, { entry, reuse: false }, scope));
  } catch (err) {
    scope.dispose();
    timer.fail(errorText(err));
    throw err;
  }
  timer.end("done", `全量渲染 entry=${entry}`);
}

async function render(): Promise<void> {
  const screen = route.screen;
  const target = ROUTES[screen] ?? ROUTES.home!;
  if (target.keepAlive && target.render) return enterKept(target.render);
  homePane.hidden = true;
  stagePane.hidden = false;
  stagePane.replaceChildren();
  const scope = freshStageScope(screen);
  const timer: LogTimer = startTimer(screen, "renderModule", `渲染模块 ${screen}`, { kind: "render" });
  try {
    if (target.render) {
      adopt(scope, await target.render(stagePane, navigate, route.params, scope));
      hideSplash(screen);
    } else {
      showLoading(screen);
      hideSplash(`${screen}-loading`);
      const renderScreen = await loadScreen(screen);
      if (route.screen !== screen || scope.disposed) {
        // a later navigation owns the stage
        timer.end("skipped", `${screen} 已被后续导航取代`);
        return;
      }
      stagePane.replaceChildren();
      try {
        adopt(scope, await renderScreen(stagePane, navigate, screen === "wizard" ? {} : route.params, scope));
      } catch (err) {
        // a half-drawn screen gives way to the placeholder again, and the next try loads afresh
        scope.dispose();
        moduleCache.delete(screen);
        if (route.screen === screen) showLoading(screen);
        throw err;
      }
    }
    timer.end("done", `${screen} 渲染完成`);
  } catch (err) {
    scope.dispose();
    timer.fail(errorText(err));
    throw err;
  }
}

function showLoading(screen: string): void {
  setHtml(stagePane, html`<div class="empty" data-testid="module-loading"><p class="muted">${ROUTES[screen]?.loading ?? ""}</p></div>`);
}

export async function navigate(screen: string, params: Params = {}): Promise<void> {
  const t0 = nowMs();
  const from = route.screen;
  logNav("navigate", `${from || "∅"} → ${screen}`, { phase: "start", from, to: screen, params });
  if (from && from !== screen) logNav("exitModule", `退出模块 ${from}`, { phase: "exit", module: from });
  if (from === "home" && screen !== "home") pauseHomeSync(`nav:${from}→${screen}`);
  if (from === "workspace" && screen !== "workspace") void closeNativePreview();
  route.prevScreen = from;
  route.screen = screen;
  route.params = params;
  setApmScreen(screen);
  setBugReportContext({ screen, params });
  await render();
  const durationMs = Math.round(nowMs() - t0);
  logNav("enterModule", `进入模块 ${screen}`, { phase: "enter", module: screen, durationMs });
  appLog({
    level: "info",
    kind: "nav",
    module: "nav",
    event: "navigate",
    phase: "done",
    message: `${from} → ${screen} 路由完成`,
    durationMs,
    data: { from, to: screen },
  });
}

window.__KV_NAVIGATE__ = navigate;
// window tests read what is live in the screens' scopes after moving around
if (navigator.webdriver) window.__KV_SCOPE_STATS__ = scopeStats;
void closeNativePreview();
render().catch((err) => console.error("[app] first render failed", err));
window.addEventListener("pagehide", () => void closeNativePreview());
window.addEventListener("beforeunload", () => void closeNativePreview());

