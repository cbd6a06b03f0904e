// The bug report as the interface uses it: the context the router keeps current, the fields
// handed to the bundled component, Ctrl+Shift+B, the controls that open it, and the native
// preview parked while its editor shows.
import { errorText } from "../../core/applog";
import { isDesktopShell, parkNativePreview, unparkNativePreview } from "../../backend/bridge";
import { toast } from "../../ui/toast";
import { accountLabel, getUser, sessionChanges, type User } from "../../session";
import { bugComponent, type BugReportComponent } from "../apm";
import { configuredHosts } from "../hosts";
import { EDITOR_ID } from "./editorAccess";

export { bugReportShortcut, EDITOR_ID } from "./editorAccess";
export const GATE_ID = "bug-report";
export const NOT_READY = "上报组件还没就绪，请检查网络后重试";
export const LOAD_FAILED = "bugs SDK 加载失败";
const SHELL_SHORT_NAME = "kvshell";
const PRODUCT = "Korvane";
const VERSION = "0.1.0";

export interface BugReportContext {
  screen: string;
  params: Record<string, unknown>;
}

export type BugFields = Record<string, string>;

const MODULE_LABELS: Record<string, string> = {
  boot: "启动",
  login: "登录",
  home: "项目库",
  wizard: "新建向导",
  workspace: "工作台",
  settings: "设置",
};

let context: BugReportContext = { screen: "boot", params: {} };

export function setBugReportContext(next: { screen?: string; params?: Record<string, unknown> }): void {
  context = { screen: String(next.screen ?? ""), params: next.params ?? {} };
}

export function bugReportContext(): BugReportContext {
  return context;
}

export function endpointTag(desktop: boolean = isDesktopShell): "desktop" | "web" {
  return desktop ? "desktop" : "web";
}

function paramText(value: unknown): string {
  return typeof value === "string" || typeof value === "number" ? String(value).trim() : "";
}

export function buildBugFields(
  ctx: BugReportContext = context,
  user: User | null = getUser(),
  endpoint: "desktop" | "web" = endpointTag(),
  opts: { bundleId?: string; development?: boolean } = {},
): BugFields {
  const desktop = endpoint === "desktop";
  const keys = [
    ["project", paramText(ctx.params.projectId)],
    ["cloud", paramText(ctx.params.cloudKey)],
  ]
    .filter(([, v]) => v)
    .map(([k, v]) => `${k}=${v}`);
  return {
    product: PRODUCT,
    software: `${PRODUCT} ${VERSION}${desktop ? ` ${SHELL_SHORT_NAME}` : " Web"}`,
    package_name: opts.bundleId ?? configuredHosts().bundleId,
    app_version: VERSION,
    api_version: "spa/video",
    environment: (opts.development ?? import.meta.env.DEV) ? "测试" : "生产",
    business: "进球剪辑",
    module: MODULE_LABELS[ctx.screen] ?? ctx.screen,
    account: accountLabel(user) || "未登录",
    key_info: keys.length ? keys.join(" ") : "无工程",
    context_note: desktop ? `${SHELL_SHORT_NAME} 桌面壳：原生预览截图可能空白，上报前已藏播放窗` : "浏览器预览",
  };
}

function pushFields(): void {
  const component = bugComponent();
  if (typeof component?.setFields !== "function") return;
  const fields = buildBugFields();
  component.setFields(fields);
  component.setUser?.(fields.account);
}

// --- loading the component ---

let loading: Promise<BugReportComponent> | undefined;

function loadComponent(): Promise<BugReportComponent> {
  const present = bugComponent();
  if (typeof present?.init === "function") return Promise.resolve(present);
  if (!loading) {
    loading = import("./component").then(
      () => {
        const component = bugComponent();
        if (!component) throw new Error(LOAD_FAILED);
        return component;
      },
      () => {
        throw new Error(LOAD_FAILED);
      },
    );
    loading.catch(() => {
      loading = undefined;
    });
  }
  return loading;
}

// --- key binding, session and editor watching, each once per page ---

let keysBound = false;
let sessionBound = false;
let watching = false;

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

export function isBugReportChord(e: KeyboardEvent): boolean {
  return e.key.toLowerCase() === "b" && (e.metaKey || e.ctrlKey) && e.shiftKey;
}

function bindKeys(): void {
  if (keysBound) return;
  keysBound = true;
  window.addEventListener("keydown", (e) => {
    if (!isBugReportChord(e) || isEditable(e.target)) return;
    e.preventDefault();
    // opened by the keys, a failure shows as the controls show it
    openBugReport().catch((err: unknown) => void toast(errorText(err)));
  });
}

function watchEditor(): void {
  if (watching || typeof MutationObserver === "undefined") return;
  watching = true;
  let shown = false;
  const check = () => {
    const now = !!document.getElementById(EDITOR_ID);
    if (now === shown) return;
    shown = now;
    if (now) parkNativePreview(GATE_ID);
    else unparkNativePreview(GATE_ID);
  };
  new MutationObserver(check).observe(document.body, { childList: true });
  check();
}

// --- the operations ---

export async function initBugReport(): Promise<void> {
  bindKeys();
  if (!sessionBound) {
    sessionBound = true;
    sessionChanges.on(() => pushFields());
  }
  try {
    const component = await loadComponent();
    if (typeof component.init === "function" && !window.__KV_BUG_REPORT_INIT__) {
      const hosts = configuredHosts();
      component.init({
        key: hosts.accessKey,
        endpoint: endpointTag(),
        api: hosts.telemetry[0] ?? "",
        apis: hosts.telemetry.slice(),
        shake: false,
        fields: buildBugFields(),
      });
      window.__KV_BUG_REPORT_INIT__ = true;
    }
    pushFields();
    watchEditor();
  } catch (err) {
    console.warn("[bugReport]", errorText(err));
  }
}

export async function openBugReport(): Promise<void> {
  await initBugReport();
  pushFields();
  parkNativePreview(GATE_ID);
  const component = bugComponent();
  if (typeof component?.report !== "function") {
    unparkNativePreview(GATE_ID);
    throw new Error(NOT_READY);
  }
  try {
    await component.report();
  } catch (err) {
    if (!document.getElementById(EDITOR_ID)) unparkNativePreview(GATE_ID);
    throw err;
  }
}

/** Every `data-bug-report` element inside root opens the bug report; the answer unbinds them. */
export function bindBugReportControl(root: ParentNode): () => void {
  const unbind: (() => void)[] = [];
  for (const el of root.querySelectorAll<HTMLElement>("[data-bug-report]")) {
    const onClick = () => {
      const button = el as HTMLButtonElement;
      if (button.disabled) return;
      button.disabled = true;
      openBugReport()
        .catch((err: unknown) => void toast(errorText(err)))
        .finally(() => {
          button.disabled = false;
        });
    };
    el.addEventListener("click", onClick);
    unbind.push(() => el.removeEventListener("click", onClick));
  }
  return () => unbind.forEach((fn) => fn());
}
