// Page globals of telemetry and the bug-report component.

interface Window {
  brBugReport?: import("./apm").BugReportComponent;
  __KV_BUG_REPORT_INIT__?: boolean;
  __KV_APM_DRY__?: boolean;
  __KV_SCREEN__?: string;
}
