// Where telemetry and bug reports go. The shell hands the page its configured hosts at
// start-up (as origins, on `__KV_SHELL__.hosts`); without them, in a browser or a shell
// that does not hand them, the built-in values stand, the defaults the shell's settings
// start from.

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

interface HandedHosts {
  bugReport?: string;
  telemetry?: string;
  telemetryMirrors?: readonly string[];
}

function handedHosts(): HandedHosts {
  const shell = typeof window !== "undefined" ? (window.__KV_SHELL__ as { hosts?: HandedHosts } | undefined) : undefined;
  return shell?.hosts ?? {};
}

export function configuredHosts(): ReportHosts {
  const handed = handedHosts();
  const telemetry = handed.telemetry ?? BUILTIN.telemetryHost;
  const mirrors = handed.telemetryMirrors ?? BUILTIN.telemetryMirrors;
  return {
    telemetry: [telemetry, ...mirrors].map(hostOrigin).filter(Boolean),
    bugReport: hostOrigin(handed.bugReport ?? BUILTIN.bugReportHost),
    accessKey: BUILTIN.accessKey,
    bundleId: BUILTIN.bundleId,
  };
}
