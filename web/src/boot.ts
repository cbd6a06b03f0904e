// The boot script: loads the app log, the log panel, the stylesheet, the theme and
// the application module in stages, recording each step. It has no static imports
// so that it runs as soon as it arrives.

type AppLogModule = typeof import("./core/applog");

const STYLE_NONCE_PLACEHOLDER = "__KV_STYLE_NONCE__";
const bootStart = performance.now();
let log: AppLogModule | undefined;
let appFailure = "";

function mark(event: string, message: string, phase?: string): void {
  window.__KV_BOOT_MARK__?.(event, message, phase);
}

function step(event: string, message: string, extra: { level?: "info" | "warn" | "error"; phase?: string; durationMs?: number; data?: Record<string, unknown> } = {}): void {
  log?.appLog({
    level: extra.level ?? "info",
    kind: "system",
    module: "boot",
    event,
    phase: extra.phase ?? "done",
    message,
    durationMs: extra.durationMs ?? Math.round(performance.now() - bootStart),
    data: extra.data,
  });
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// Stylesheets loaded later carry the page's style nonce, which the shell writes
// into the critical style element when it serves the page.
function publishStyleNonce(): void {
  const style = document.querySelector("style[nonce]") as HTMLStyleElement | null;
  const nonce = style?.nonce || style?.getAttribute("nonce") || "";
  if (!nonce || nonce === STYLE_NONCE_PLACEHOLDER) return;
  const meta = document.createElement("meta");
  meta.setAttribute("property", "csp-nonce");
  meta.nonce = nonce;
  document.head.appendChild(meta);
}

function copyBootMarks(appLog: AppLogModule["appLog"]): void {
  const boot = window.__KV_BOOT__;
  if (!boot) return;
  for (const m of boot.marks) {
    appLog({
      level: "info",
      kind: "system",
      module: "boot",
      event: m.event || "html",
      phase: m.phase || "done",
      message: m.message || m.event || "html mark",
      durationMs: Math.round(m.t - boot.t0),
      data: { source: "html-inline" },
    });
  }
}

async function boot(): Promise<void> {
  mark("bootJsRun", "boot.js 已开始执行（无静态依赖）", "start");
  publishStyleNonce();

  mark("loadAppLog", "加载日志模块 appLog…", "start");
  log = await import("./core/applog");
  copyBootMarks(log.appLog);
  step("bootJsRun", "boot.js 执行中 · 动态加载后续模块");

  mark("loadLogPanel", "加载日志面板…", "start");
  let t = performance.now();
  const { mountLogPanel } = await import("./ui/logpanel");
  mountLogPanel(document.body);
  step("logPanelReady", "日志面板已挂载", { durationMs: Math.round(performance.now() - t) });
  step("logPanelReadyHint", "日志面板默认收起，点右下角「日志」查看");

  mark("loadStyles", "加载样式 styles.css…", "start");
  t = performance.now();
  await import("./ui/styles");
  step("stylesReady", "styles.css 已加载", { durationMs: Math.round(performance.now() - t) });

  try {
    const [{ loadSettings }, theme, chrome] = await Promise.all([
      import("./core/settingsStore"),
      import("./core/theme"),
      import("./backend/windowChrome"),
    ]);
    chrome.followThemeInWindow();
    theme.enableOverlayChrome();
    theme.applyTheme(loadSettings().uiTheme);
  } catch {
    // the head script's theme stays
  }

  mark("loadApp", "加载应用 app.js（含 home/login）…", "start");
  t = performance.now();
  try {
    await import("./app");
  } catch (err) {
    const msg = messageOf(err);
    step("importApp", msg, { level: "error", phase: "error", durationMs: Math.round(performance.now() - t) });
    mark("appError", `启动失败：${msg}`, "error");
    appFailure = `启动失败：${msg}`;
    throw err;
  }
  step("importAppDone", "app.js 加载并执行完毕", { durationMs: Math.round(performance.now() - t) });
  mark("appReady", "应用已拉起");
  startReporting();
}

// Telemetry and the bug report start without holding up the boot; the interface runs
// without them when either fails.
function startReporting(): void {
  Promise.all([import("./telemetry/apm"), import("./cloud/request")])
    .then(([apm, cloud]) => {
      apm.installApmCrashListeners();
      cloud.setCloudTelemetry({ reportNetwork: apm.reportNetwork, withApmSpan: apm.withApmSpan });
    })
    .catch((err) => step("apmInit", messageOf(err), { level: "warn", phase: "error" }));
  Promise.all([import("./telemetry/bugreport/bugReport"), import("./screens/account")])
    .then(([bug, account]) => {
      account.setBugReportOpener(bug.openBugReport);
      return bug.initBugReport();
    })
    .catch((err) => step("bugReportInit", messageOf(err), { level: "warn", phase: "error" }));
}

boot().catch((err) => {
  console.error("[boot]", err);
  mark("bootFatal", `boot 失败：${messageOf(err)}`, "error");
  // a failed application module keeps its own text on the splash
  const hint = document.getElementById("boot-hint");
  if (hint && appFailure) hint.textContent = appFailure;
});
