// Where telemetry and bug reports go. The shell's settings name these hosts; until the
// page is handed them at start-up it uses the built-in values, the same defaults the
// shell's own settings start from.

export interface ReportHosts {
  /** The telemetry host followed by its mirrors, as origins, in the order to try. */
  telemetry: string[];
  /** Origin of the bug-report service. */
  bugReport: string;
  /** Access key of the bug-report service (32 lower-case hex digits). */
  accessKey: string;
  /** Bundle identifier, reported with every bug report. */
  bundleId: string;
}

const BUILTIN = {
  telemetryHost: "t.korvane.app",
  telemetryMirrors: ["t1.korvane.app", "t2.korvane.app", "t3.korvane.app"],
  bugReportHost: "bugs.korvane.app",
  accessKey: "6b6f7276616e652d6275677265706f72",
  bundleId: "app.korvane.korvane",
};

/** A host setting as an origin: https unless the setting names its own scheme; no trailing slash. */
export function hostOrigin(host: string): string {
  const h = host.trim().replace(/\/+$/, "");
  if (!h) return "";
  return /^[a-z][a-z0-9+.-]*:\/\//i.test(h) ? h : `https://${h}`;
}

export function configuredHosts(): ReportHosts {
  return {
    telemetry: [BUILTIN.telemetryHost, ...BUILTIN.telemetryMirrors].map(hostOrigin).filter(Boolean),
    bugReport: hostOrigin(BUILTIN.bugReportHost),
    accessKey: BUILTIN.accessKey,
    bundleId: BUILTIN.bundleId,
  };
}
