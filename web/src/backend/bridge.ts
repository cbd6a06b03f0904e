// The page's one road to the back end: `api` over the shell's invoke (every call
// logged), or the in-browser imitation outside the shell; plus the native preview
// gate that overlays use to keep the native player hidden.
import { createApi, type Api } from "./api";
import { appLog, errorText, nowMs, type LogFields } from "../core/applog";
import { isDesktopShell, loadShell } from "./desktop";
import { browserMock } from "./mock";

export { isDesktopShell } from "./desktop";
export { previewGeneration } from "./previewGeneration";
export type { Api } from "./api";
export type * from "./records";

/** Commands polled often enough that their calls stay out of the log (failures still go in). */
export const quietCommands: ReadonlySet<string> = new Set(["cmd_preview_status"]);

const SHELL_NAME = "kvshell";

export async function invokeCommand(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const t0 = nowMs();
  const quiet = quietCommands.has(cmd);
  const record = (fields: LogFields) =>
    appLog({ level: "debug", kind: "api", module: "shell", event: "invoke", message: cmd, curl: `# ${SHELL_NAME} invoke ${cmd}`, ...fields });
  const elapsed = () => Math.round(nowMs() - t0);
  if (!quiet) record({ phase: "start", data: { cmd, argKeys: Object.keys(args).filter((k) => args[k] !== undefined) } });
  try {
    const shell = await loadShell();
    const result = await shell.invoke(cmd, args);
    if (!quiet) record({ phase: "response", durationMs: elapsed(), data: { cmd } });
    return result;
  } catch (err) {
    record({ level: "error", phase: "error", message: `${cmd}: ${errorText(err)}`, durationMs: elapsed() });
    throw err;
  }
}

export const api: Api = isDesktopShell ? createApi(invokeCommand) : browserMock;

// --- native preview gate ---

const parked = new Set<string>();
let hideRepeater: ReturnType<typeof setInterval> | undefined;
const HIDE_REPEAT_MS = 120;
const HIDE_REPEAT_COUNT = 8;

function rootEl(): HTMLElement | undefined {
  return typeof document !== "undefined" ? document.documentElement : undefined;
}

function hidePreview(): void {
  api.previewSetVisible(false).catch(() => {});
}

function stopHideRepeater(): void {
  if (hideRepeater !== undefined) clearInterval(hideRepeater);
  hideRepeater = undefined;
}

// A slower call may show the preview again just after an overlay opened: hide it
// a few more times.
function startHideRepeater(): void {
  stopHideRepeater();
  let count = 0;
  hideRepeater = setInterval(() => {
    count += 1;
    if (parked.size === 0) return stopHideRepeater();
    hidePreview();
    if (count >= HIDE_REPEAT_COUNT) stopHideRepeater();
  }, HIDE_REPEAT_MS);
}

function dispatchGate(open: boolean, id: string): void {
  if (typeof window === "undefined") return;
  window.dispatchEvent(new CustomEvent("kv:native-preview-gate", { detail: { open, id } }));
}

export function parkNativePreview(id?: string): void {
  const key = id || "overlay";
  parked.add(key);
  rootEl()?.setAttribute("data-native-preview-parked", "1");
  hidePreview();
  startHideRepeater();
  dispatchGate(true, key);
}

export function unparkNativePreview(id?: string): void {
  const key = id || "overlay";
  parked.delete(key);
  if (parked.size === 0) {
    rootEl()?.removeAttribute("data-native-preview-parked");
    stopHideRepeater();
  }
  dispatchGate(false, key);
}

export function isNativePreviewBlocked(): boolean {
  if (parked.size > 0) return true;
  const root = rootEl();
  if (!root) return false;
  return (
    root.getAttribute("data-log-panel-open") === "1" ||
    root.getAttribute("data-job-inspect-open") === "1" ||
    !!document.querySelector(".kv-insp")
  );
}

export const nativePreviewGate = Object.freeze({ parkNativePreview, unparkNativePreview, isNativePreviewBlocked });
