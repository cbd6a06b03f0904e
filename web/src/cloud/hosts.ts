// The hosts the desktop shell was configured with, handed to the page by its init script as
// origins. The relay checks the same settings, so the page never builds an address the relay
// refuses; in a browser build there are none and cloud paths stay relative.

export type ShellHosts = KvShellHosts;

export function shellHosts(): Partial<ShellHosts> {
  return (typeof window !== "undefined" && window.__KV_SHELL__?.hosts) || {};
}

/** Origin of the cloud API: the shell's `cloudApiHost`, or empty in a browser. */
export function cloudApiBase(): string {
  return (shellHosts().cloudApi ?? "").replace(/\/+$/, "");
}
