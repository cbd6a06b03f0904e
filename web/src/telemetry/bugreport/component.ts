// The bug-report component, bundled with the interface: the operations telemetry and the
// bug report call on `window.brBugReport`. Its records go into telemetry's own queues;
// while it is present telemetry's crash listeners stand aside, so it catches the page's
// errors itself.
import { crashOfError, crashOfRejection, telemetry, type BugReportComponent, type BugReportInit } from "../apm";
import { EDITOR_ID } from "./editorAccess";

interface ComponentState {
  options: BugReportInit | null;
  fields: Record<string, string>;
  user: string;
}

const state: ComponentState = { options: null, fields: {}, user: "" };

function focusOpenEditor(): boolean {
  const open = document.getElementById(EDITOR_ID);
  if (!open) return false;
  open.querySelector<HTMLTextAreaElement>("textarea")?.focus();
  return true;
}

const component: BugReportComponent = {
  init(options) {
    state.options = options;
    state.fields = { ...options.fields };
  },
  setFields(fields) {
    state.fields = { ...fields };
  },
  setUser(account) {
    state.user = String(account ?? "");
  },
  async report() {
    if (focusOpenEditor()) return;
    const { openEditor } = await import("./editor");
    if (focusOpenEditor()) return; // opened meanwhile by a second press
    openEditor({ fields: () => state.fields, user: () => state.user, endpoint: () => state.options?.endpoint ?? "web" });
  },
  reportMetric(name, durationMs, ok) {
    telemetry.queueSpan(name, durationMs, ok);
  },
  recordRequest(address, code, durationMs) {
    telemetry.queueRequest(address, durationMs, code, code >= 1 && code < 400);
  },
  reportException(name, reason, stack) {
    telemetry.queueException(name, reason, stack);
  },
};

if (!window.brBugReport) {
  window.brBugReport = component;
  // From here on telemetry's listeners stand aside: the same records come from these.
  window.addEventListener("error", (e) => telemetry.recordCrash(crashOfError(e)));
  window.addEventListener("unhandledrejection", (e) => telemetry.recordCrash(crashOfRejection(e)));
}

