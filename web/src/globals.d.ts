// Globals that the desktop shell injects, and the boot page's own.

// Set only under automation: what the screens' scopes hold live (see core/scope.ts).
interface Window {
  __KV_SCOPE_STATS__?: () => Record<string, number>;
  /** Live status-poll chains of the workspace preview (see screens/workspace/preview.ts). */
  __KV_PREVIEW_POLLERS__?: () => number;
}

interface KvShellWindow {
  label: string;
  setTheme(theme: "dark" | "light" | null): Promise<void>;
  setBackgroundColor?(color: string | [number, number, number, number?]): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  scaleFactor(): Promise<number>;
  onResized(cb: (size: { width: number; height: number }) => void): Promise<() => void>;
  onMoved(cb: (pos: { x: number; y: number }) => void): Promise<() => void>;
}

/** The shell's host settings as origins ("https://host" unless a setting names its scheme). */
interface KvShellHosts {
  cloudApi: string;
  cdn: string;
  support: string;
  supportApi: string;
  bugReport: string;
  telemetry: string;
  telemetryMirrors: readonly string[];
}

interface KvShell {
  platform: string;
  hosts?: Readonly<KvShellHosts>;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): Promise<() => void>;
  convertFileSrc(path: string): string;
  window: KvShellWindow;
}

interface KvBootMark {
  t: number;
  event: string;
  message: string;
  phase: string;
}

interface Window {
  __KV_SHELL__?: KvShell;
  __KV_SHELL_INTERNALS__?: { emit(event: string, payload: unknown): void };
  __KV_BOOT__?: { t0: number; marks: KvBootMark[] };
  __KV_BOOT_MARK__?: (event: string, message: string, phase?: string) => void;
  /** Set only under automation (see cloud/index.ts). */
  __KV_CLOUD__?: { request(path: string, opts?: { method?: string; body?: unknown }): Promise<unknown>; fetchMe(): Promise<unknown> };
  __KV_NAVIGATE__?: (screen: string, params?: Record<string, unknown>) => Promise<void>;
}
