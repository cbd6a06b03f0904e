// Telemetry: spans, cloud requests and crashes in two small queues that survive a reload
// in local storage and go in batches to the telemetry host or, failing that, its mirrors.
// Batches always go through the page's own fetch: inside the shell the relay refuses these
// hosts, so every batch would stay queued for ever.
import { appLog, currentTraceId, errorText, newTraceId, nowMs, type LogData } from "../core/applog";
import { isDesktopShell } from "../backend/desktop";
import { configuredHosts } from "./hosts";
import { redactRecord } from "./redact";

export const METRICS_KEY = "kv-apm-metrics";
export const CRASHES_KEY = "kv-apm-crashes";
export const METRICS_PATH = "/api/bugs/report/metrics";
export const CRASHES_PATH = "/api/bugs/report/crashes";
export const METRICS_MAX = 40;
export const CRASHES_MAX = 20;
const FLUSH_AT = 12;
const METRICS_DELAY_MS = 2500;
const CRASH_DELAY_MS = 200;
const CRASH_RETRY_MS = 30_000;
const STALL_MS = 2000;
const MAX_DURATION_MS = 3_600_000;
const OOM = /out of memory|allocation failed|\boom\b/i;

export interface MetricRecord {
  metric: "span" | "network";
  name: string;
  ok: boolean;
  duration_ms: number;
  status: number;
  page: string;
  at: string;
  trace_id?: string;
}

export type CrashKind = "script" | "oom" | "network" | "custom" | "stall" | "startup";

export interface CrashRecord {
  kind: CrashKind;
  name: string;
  reason: string;
  stack: string;
  page: string;
  at: string;
}

export type CrashInput = Pick<CrashRecord, "kind" | "name"> & Partial<Omit<CrashRecord, "kind" | "name">>;

/** The operations of the bug-report component that telemetry hands its records to. */
export interface BugReportComponent {
  init?(options: BugReportInit): void;
  setFields?(fields: Record<string, string>): void;
  setUser?(account: string): void;
  report?(): Promise<void> | void;
  reportMetric?(name: string, durationMs: number, ok: boolean): void;
  recordRequest?(address: string, code: number, durationMs: number): void;
  reportException?(name: string, reason: string, stack: string): void;
}

export interface BugReportInit {
  key: string;
  endpoint: string;
  api: string;
  apis: string[];
  shake: boolean;
  fields: Record<string, string>;
}

interface KeyValue {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

interface EntryList {
  getEntries(): { duration: number }[];
}

/** What telemetry needs from the page; tests hand in their own. */
export interface TelemetryEnv {
  /** Hears "error", "unhandledrejection" and "pagehide". */
  target: EventTarget;
  /** Hears "visibilitychange"; its visibilityState is read. */
  doc?: EventTarget & { visibilityState?: string; readyState?: string };
  storage: () => KeyValue | null;
  fetch: (url: string, init: RequestInit) => Promise<{ ok: boolean; status: number }>;
  telemetryHosts: () => string[];
  accessKey: () => string;
  endpoint: string;
  component: () => BugReportComponent | undefined;
  /** The component has been initialised and catches errors itself. */
  componentInitialised: () => boolean;
  dry: () => boolean;
  /** The screen name when none was set: the published global, else the page's path. */
  fallbackScreen: () => string;
  publishScreen: (name: string) => void;
  navigationEntries?: () => { duration: number; type?: string }[];
  observeLongTasks?: (onList: (list: EntryList) => void) => void;
}

export interface ApmSpan {
  traceId: string;
  end(ok?: boolean, extra?: LogData): number;
  fail(extra?: LogData): number;
}

export type Telemetry = ReturnType<typeof createTelemetry>;

/** A queue and where its batches go. */
interface Outbox<T> {
  key: string;
  path: string;
  max: number;
  /** Log event of a failed batch. */
  event: string;
  items: T[];
  flushing: boolean;
}

function cut(value: unknown, max: number): string {
  return String(value ?? "").slice(0, max);
}

function clampDuration(ms: unknown): number {
  const n = typeof ms === "number" && Number.isFinite(ms) ? Math.round(ms) : 0;
  return Math.min(MAX_DURATION_MS, Math.max(0, n));
}

function readQueue<T>(storage: KeyValue | null, key: string): T[] {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(key) ?? "[]");
    return Array.isArray(parsed) ? (parsed.filter((r) => r && typeof r === "object") as T[]) : [];
  } catch {
    return [];
  }
}

function errorName(value: unknown): string {
  if (value && typeof value === "object" && typeof (value as { name?: unknown }).name === "string") return (value as { name: string }).name;
  return "";
}

function errorStack(value: unknown): string {
  if (value && typeof value === "object" && typeof (value as { stack?: unknown }).stack === "string") return (value as { stack: string }).stack;
  return "";
}

/** The crash of a window "error" event. */
export function crashOfError(e: ErrorEvent): CrashInput {
  const reason = e.message || errorText(e.error ?? "");
  const oom = OOM.test(reason);
  return {
    kind: oom ? "oom" : "script",
    name: oom ? "OutOfMemory" : errorName(e.error) || "Error",
    reason,
    stack: errorStack(e.error) || `${e.filename ?? ""}:${e.lineno ?? 0}:${e.colno ?? 0}`,
  };
}

/** The crash of an "unhandledrejection" event. */
export function crashOfRejection(e: PromiseRejectionEvent): CrashInput {
  const reason = errorText(e.reason ?? "");
  const oom = OOM.test(reason);
  return {
    kind: oom ? "oom" : "script",
    name: oom ? "OutOfMemory" : errorName(e.reason) || "UnhandledRejection",
    reason,
    stack: errorStack(e.reason),
  };
}

export function createTelemetry(env: TelemetryEnv) {
  const metrics: Outbox<MetricRecord> = { key: METRICS_KEY, path: METRICS_PATH, max: METRICS_MAX, event: "flush", items: [], flushing: false };
  const crashes: Outbox<CrashRecord> = { key: CRASHES_KEY, path: CRASHES_PATH, max: CRASHES_MAX, event: "crashFlush", items: [], flushing: false };
  let screen = "";
  let lastSignature = "";
  let metricsTimer: ReturnType<typeof setTimeout> | undefined;
  let crashTimer: ReturnType<typeof setTimeout> | undefined;
  let restored = false;
  let listening = false;

  const store = (key: string, items: unknown[]) => {
    try {
      env.storage()?.setItem(key, JSON.stringify(items));
    } catch {
      // a full or blocked storage keeps the queue in memory only
    }
  };

  function currentScreen(): string {
    return cut(screen || env.fallbackScreen() || "korvane", 120);
  }

  function scheduleMetrics(ms: number): void {
    if (metricsTimer !== undefined || env.dry()) return;
    metricsTimer = setTimeout(() => {
      metricsTimer = undefined;
      void flushApm();
    }, ms);
  }

  function scheduleCrashes(ms: number, replace = false): void {
    if (env.dry()) return;
    if (crashTimer !== undefined) {
      if (!replace) return;
      clearTimeout(crashTimer);
    }
    crashTimer = setTimeout(() => {
      crashTimer = undefined;
      void flushCrashes();
    }, ms);
  }

  function queueMetric(record: MetricRecord): void {
    metrics.items.push(redactRecord(record));
    if (metrics.items.length > METRICS_MAX) metrics.items = metrics.items.slice(-METRICS_MAX);
    store(METRICS_KEY, metrics.items);
    if (metrics.items.length >= FLUSH_AT) void flushApm();
    else scheduleMetrics(METRICS_DELAY_MS);
  }

  function recordCrash(input: CrashInput): void {
    const record: CrashRecord = redactRecord({
      kind: input.kind,
      name: cut(input.name, 180),
      reason: cut(input.reason, 500),
      stack: cut(input.stack, 8000),
      page: cut(input.page || currentScreen(), 160),
      at: input.at || new Date().toISOString(),
    });
    const signature = `${record.kind}\n${record.name}\n${record.stack.slice(0, 240)}`;
    if (signature === lastSignature) return;
    lastSignature = signature;
    crashes.items.push(record);
    if (crashes.items.length > CRASHES_MAX) crashes.items = crashes.items.slice(-CRASHES_MAX);
    store(CRASHES_KEY, crashes.items);
    scheduleCrashes(CRASH_DELAY_MS);
  }

  // --- records kept here (also what the bundled bug-report component calls) ---

  function queueSpan(name: string, durationMs: number, ok: boolean, traceId?: string): void {
    const record: MetricRecord = {
      metric: "span",
      name,
      ok,
      duration_ms: clampDuration(durationMs),
      status: 0,
      page: currentScreen(),
      at: new Date().toISOString(),
    };
    const tid = traceId || currentTraceId();
    if (tid) record.trace_id = tid;
    queueMetric(record);
  }

  function queueRequest(address: string, durationMs: number, status: number, ok: boolean, reason = ""): void {
    queueMetric({ metric: "network", name: address, ok, duration_ms: clampDuration(durationMs), status, page: currentScreen(), at: new Date().toISOString() });
    if (!ok) recordCrash({ kind: "network", name: status ? `HTTP ${status}` : "网络失败", reason: reason || address });
  }

  function queueException(name: string, reason: string, stack: string): void {
    recordCrash({ kind: "custom", name, reason, stack });
  }

  // --- the public operations ---

  function reportSpan(name: string, durationMs: number, ok = true, opts: { traceId?: string } = {}): void {
    const n = cut(String(name ?? "").trim(), 180);
    if (!n) return;
    const component = env.component();
    if (typeof component?.reportMetric === "function") {
      try {
        return component.reportMetric(n, clampDuration(durationMs), !!ok);
      } catch {
        // the component failed: keep the span ourselves
      }
    }
    queueSpan(n, durationMs, !!ok, opts.traceId);
  }

  function isTelemetryAddress(address: string): boolean {
    return env.telemetryHosts().some((h) => h && (address === h || address.startsWith(`${h}/`)));
  }

  function reportNetwork(url: string, durationMs: number, status: unknown, opts: { ok?: boolean; reason?: string } = {}): void {
    const address = cut(String(url ?? "").split("?")[0].trim(), 180);
    if (!address || isTelemetryAddress(address)) return;
    const code = typeof status === "number" && Number.isFinite(status) ? status : 0;
    const ok = typeof opts.ok === "boolean" ? opts.ok : code >= 1 && code <= 399;
    const component = env.component();
    if (typeof component?.recordRequest === "function") {
      try {
        return component.recordRequest(address, ok ? code || 200 : code >= 400 ? code : 0, clampDuration(durationMs));
      } catch {
        // the component failed: keep the request ourselves
      }
    }
    queueRequest(address, durationMs, code, ok, opts.reason);
  }

  function reportException(name: string, reason = "", stack = ""): void {
    const n = cut(String(name ?? "").trim() || "Error", 180);
    const r = cut(reason, 500);
    const s = cut(stack, 8000);
    const component = env.component();
    if (typeof component?.reportException === "function") {
      try {
        return component.reportException(n, r, s);
      } catch {
        // the component failed: keep the exception ourselves
      }
    }
    queueException(n, r, s);
  }

  function startApmSpan(name: string, opts: { traceId?: string; data?: LogData } = {}): ApmSpan {
    const data = opts.data ?? {};
    const fromData = typeof data.traceId === "string" ? data.traceId : typeof data.trace_id === "string" ? data.trace_id : "";
    const traceId = opts.traceId || fromData || currentTraceId() || newTraceId("span");
    const t0 = nowMs();
    appLog({ level: "debug", kind: "biz", module: "apm", event: "span", phase: "start", message: name, data: { ...data, traceId }, traceId });
    const end = (ok = true, extra: LogData = {}): number => {
      const durationMs = Math.round(nowMs() - t0);
      reportSpan(name, durationMs, ok, { traceId });
      const given = extra.error ?? extra.reason;
      appLog({
        level: ok ? "info" : "warn",
        kind: "biz",
        module: "apm",
        event: "span",
        phase: ok ? "done" : "error",
        message: name,
        durationMs,
        data: { ...data, ...extra, ok, reason: given ?? (ok ? undefined : "业务失败") },
        traceId,
      });
      return durationMs;
    };
    return { traceId, end, fail: (extra) => end(false, extra) };
  }

  async function withApmSpan<T>(name: string, step: () => Promise<T> | T): Promise<T> {
    const span = startApmSpan(name);
    try {
      const result = await step();
      span.end(true);
      return result;
    } catch (err) {
      span.end(false, { error: errorText(err), stack: errorStack(err) });
      throw err;
    }
  }

  function setApmScreen(name: string): void {
    screen = cut(name ?? "", 120);
    env.publishScreen(screen);
  }

  // --- sending ---

  async function sendBatch(path: string, items: unknown[]): Promise<void> {
    let failure: unknown;
    for (const host of env.telemetryHosts()) {
      try {
        const res = await env.fetch(host + path, {
          method: "POST",
          headers: {
            Accept: "application/json",
            "Content-Type": "application/json",
            "X-Access-Key": env.accessKey(),
            "X-Bug-Endpoint": env.endpoint,
          },
          body: JSON.stringify({ items }),
        });
        if (!res.ok) throw new Error(`apm HTTP ${res.status}`);
        return;
      } catch (err) {
        failure = err;
      }
    }
    throw failure ?? new Error("apm unreachable");
  }

  // One batch from the front of a queue; on failure the batch goes back in front and
  // later records beyond the limit give way to it.
  async function flush<T>(box: Outbox<T>, onFailure: () => void, onRemaining: () => void): Promise<void> {
    if (box.flushing || box.items.length === 0) return;
    if (env.dry()) {
      box.items = [];
      return store(box.key, box.items);
    }
    box.flushing = true;
    const batch = box.items.splice(0, box.max);
    try {
      await sendBatch(box.path, batch);
      store(box.key, box.items);
    } catch (err) {
      box.items = [...batch, ...box.items].slice(0, box.max);
      store(box.key, box.items);
      appLog({ level: "debug", kind: "system", module: "apm", event: box.event, phase: "error", message: errorText(err) });
      onFailure();
    } finally {
      box.flushing = false;
      if (box.items.length > 0) onRemaining();
    }
  }

  function flushApm(): Promise<void> {
    return flush(metrics, () => {}, () => scheduleMetrics(METRICS_DELAY_MS));
  }

  function flushCrashes(): Promise<void> {
    return flush(crashes, () => scheduleCrashes(CRASH_RETRY_MS, true), () => scheduleCrashes(CRASH_DELAY_MS));
  }

  // --- listeners ---

  function recordStartup(retry = true): void {
    const entry = env.navigationEntries?.().find((e) => e.duration > 0);
    if (!entry) {
      // the navigation entry has its duration once the load event has ended
      if (retry && env.doc && env.doc.readyState !== "complete") {
        env.target.addEventListener("load", () => setTimeout(() => recordStartup(false), 0), { once: true });
      }
      return;
    }
    if (env.componentInitialised()) return;
    recordCrash({ kind: "startup", name: entry.type === "reload" ? "刷新" : "冷启动", reason: `${Math.round(entry.duration)} ms` });
  }

  function installApmCrashListeners(): void {
    if (!restored) {
      restored = true;
      const storage = env.storage();
      metrics.items = [...readQueue<MetricRecord>(storage, METRICS_KEY), ...metrics.items].slice(-METRICS_MAX);
      crashes.items = [...readQueue<CrashRecord>(storage, CRASHES_KEY), ...crashes.items].slice(-CRASHES_MAX);
      if (crashes.items.length > 0) scheduleCrashes(CRASH_DELAY_MS);
      if (metrics.items.length > 0) scheduleMetrics(METRICS_DELAY_MS);
    }
    if (listening) return;
    listening = true;
    env.target.addEventListener("error", (e) => {
      if (!env.componentInitialised()) recordCrash(crashOfError(e as ErrorEvent));
    });
    env.target.addEventListener("unhandledrejection", (e) => {
      if (!env.componentInitialised()) recordCrash(crashOfRejection(e as PromiseRejectionEvent));
    });
    env.observeLongTasks?.((list) => {
      if (env.componentInitialised()) return;
      for (const task of list.getEntries()) {
        if (task.duration >= STALL_MS) recordCrash({ kind: "stall", name: "卡顿", reason: `主线程阻塞 ${Math.round(task.duration)} ms` });
      }
    });
    recordStartup();
    const flushBoth = () => {
      void flushApm();
      void flushCrashes();
    };
    env.target.addEventListener("pagehide", flushBoth);
    env.doc?.addEventListener("visibilitychange", () => {
      if (env.doc?.visibilityState === "hidden") flushBoth();
    });
  }

  return {
    reportSpan,
    reportNetwork,
    reportException,
    startApmSpan,
    withApmSpan,
    setApmScreen,
    currentScreen,
    flushApm,
    flushCrashes,
    installApmCrashListeners,
    queueSpan,
    queueRequest,
    queueException,
    recordCrash,
  };
}

// --- the page's telemetry ---

function pageStorage(): KeyValue | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function navigationEntries(): { duration: number; type?: string }[] {
  try {
    return performance.getEntriesByType("navigation") as PerformanceNavigationTiming[];
  } catch {
    return [];
  }
}

// WebKitGTK has no "longtask" entries: without them there is no stall record.
export function observeLongTasks(onList: (list: EntryList) => void): void {
  try {
    if (typeof PerformanceObserver === "undefined" || !PerformanceObserver.supportedEntryTypes?.includes("longtask")) return;
    new PerformanceObserver((list) => onList(list)).observe({ type: "longtask", buffered: true });
  } catch {
    // an observer the engine refuses: no stall records
  }
}

export function bugComponent(): BugReportComponent | undefined {
  return typeof window !== "undefined" ? window.brBugReport : undefined;
}

export function bugComponentInitialised(): boolean {
  return window.__KV_BUG_REPORT_INIT__ === true || typeof bugComponent()?.reportException === "function";
}

export const telemetry: Telemetry = createTelemetry({
  target: window,
  doc: document,
  storage: pageStorage,
  fetch: (url, init) => fetch(url, init),
  telemetryHosts: () => configuredHosts().telemetry,
  accessKey: () => configuredHosts().accessKey,
  endpoint: isDesktopShell ? "desktop" : "web",
  component: bugComponent,
  componentInitialised: bugComponentInitialised,
  // A page already torn down (a test file ended with a flush still timed) sends nothing.
  dry: () => typeof window === "undefined" || window.__KV_APM_DRY__ === true,
  fallbackScreen: () => window.__KV_SCREEN__ || (typeof location !== "undefined" ? location.pathname : ""),
  publishScreen: (name) => {
    window.__KV_SCREEN__ = name;
  },
  navigationEntries,
  observeLongTasks,
});

export const {
  reportSpan,
  reportNetwork,
  reportException,
  startApmSpan,
  withApmSpan,
  setApmScreen,
  flushApm,
  flushCrashes,
  installApmCrashListeners,
} = telemetry;

// Restored and listening from the first load on; the boot script calls it again.
installApmCrashListeners();
