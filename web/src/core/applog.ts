// The interface's own structured log: a ring of the last records, mirrored to the
// console, with timers, trace ids, filters and the curl renderer.
import { Emitter } from "./event";

export type LogLevel = "debug" | "info" | "warn" | "error";
export type LogKind = "nav" | "render" | "api" | "biz" | "system";
export type LogData = Record<string, unknown>;

export interface LogRecord {
  id: number;
  ts: number;
  iso: string;
  level: LogLevel;
  kind: LogKind;
  module: string;
  event: string;
  message: string;
  data?: LogData;
  curl?: string;
  durationMs?: number;
  phase?: string;
  traceId?: string;
}

export interface LogFields {
  level?: LogLevel;
  kind?: LogKind;
  module?: string;
  event?: string;
  message?: string;
  data?: LogData;
  curl?: string;
  durationMs?: number;
  phase?: string;
  traceId?: string;
}

export type LogSubscriber = (record: LogRecord | null, list: LogRecord[]) => void;

export const LOG_RING_SIZE = 800;

let ring: LogRecord[] = [];
let nextId = 1;
let currentTrace: string | undefined;
// a subscriber's fault stays with the subscriber
const changes = new Emitter<{ record: LogRecord | null; list: LogRecord[] }>(() => {});

export function nowMs(): number {
  return typeof performance !== "undefined" && typeof performance.now === "function" ? performance.now() : Date.now();
}

/** The text of a failure: an Error's message, or a plain text as the back end sends it. */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  return String(err);
}

function text(v: unknown): string | undefined {
  return typeof v === "string" && v !== "" ? v : undefined;
}

function traceData(data: LogData | undefined, traceId?: string): LogData | undefined {
  if (!data && !currentTrace) return undefined;
  return withTraceId(data ?? {}, traceId);
}

export function consoleLine(r: LogRecord): string {
  const phase = r.phase ? `@${r.phase}` : "";
  const dur = r.durationMs !== undefined ? ` ${r.durationMs}ms` : "";
  return `[${r.level}] ${r.module}/${r.event}${phase}${dur} — ${r.message}`;
}

export function appLog(f: LogFields): LogRecord {
  const ts = Date.now();
  const data = traceData(f.data, f.traceId);
  const record: LogRecord = {
    id: nextId++,
    ts,
    iso: new Date(ts).toISOString(),
    level: f.level ?? "info",
    kind: f.kind ?? "biz",
    module: f.module ?? "app",
    event: f.event ?? "log",
    message: f.message ?? f.event ?? "",
  };
  if (data) record.data = data;
  if (f.curl) record.curl = f.curl;
  if (typeof f.durationMs === "number" && Number.isFinite(f.durationMs)) record.durationMs = f.durationMs;
  if (f.phase) record.phase = f.phase;
  const tid = text(data?.traceId);
  if (tid) record.traceId = tid;

  ring.push(record);
  if (ring.length > LOG_RING_SIZE) ring.splice(0, ring.length - LOG_RING_SIZE);
  try {
    console[record.level](consoleLine(record), record.data ?? "");
  } catch {
    // a broken console never breaks logging
  }
  notify(record);
  return record;
}

function notify(record: LogRecord | null): void {
  changes.emit({ record, list: getLogs() });
}

export function getLogs(): LogRecord[] {
  return ring.slice();
}

export function clearLogs(): void {
  ring = [];
  nextId = 1;
  notify(null);
}

export function subscribeLogs(fn: LogSubscriber): () => void {
  return changes.on(({ record, list }) => fn(record, list));
}

export interface LogFilter {
  level?: string;
  kind?: string;
  module?: string;
  q?: string;
}

function searchText(r: LogRecord): string {
  let data = "";
  try {
    data = r.data ? JSON.stringify(r.data) : "";
  } catch {
    data = "";
  }
  return [r.message, r.event, r.module, r.traceId ?? "", r.curl ?? "", data].join(" ").toLowerCase();
}

export function filterLogs(filter: LogFilter, list: LogRecord[] = ring): LogRecord[] {
  const level = (filter.level ?? "").toLowerCase();
  const kind = (filter.kind ?? "").toLowerCase();
  const mod = (filter.module ?? "").toLowerCase();
  const q = (filter.q ?? "").trim().toLowerCase();
  return list.filter(
    (r) =>
      (!level || r.level === level) &&
      (!kind || r.kind === kind) &&
      (!mod || r.module.toLowerCase().includes(mod)) &&
      (!q || searchText(r).includes(q)),
  );
}

export interface TimerOptions {
  kind?: LogKind;
  level?: LogLevel;
  data?: LogData;
  curl?: string;
}

export interface LogTimer {
  end(phase?: string, message?: string, data?: LogData): LogRecord;
  fail(message?: string, data?: LogData): LogRecord;
}

function merged(a?: LogData, b?: LogData): LogData | undefined {
  return a || b ? { ...(a ?? {}), ...(b ?? {}) } : undefined;
}

export function startTimer(module: string, event: string, message?: string, opts: TimerOptions = {}): LogTimer {
  const t0 = nowMs();
  const kind = opts.kind ?? "biz";
  appLog({ level: "debug", kind, module, event, phase: "start", message: message || `${event} start`, data: opts.data });
  const elapsed = () => Math.round(nowMs() - t0);
  return {
    end(phase = "done", msg, data) {
      return appLog({
        level: opts.level ?? "info",
        kind,
        module,
        event,
        phase,
        message: msg || `${event} ${phase}`,
        durationMs: elapsed(),
        data: merged(opts.data, data),
        curl: opts.curl,
      });
    },
    fail(msg, data) {
      return appLog({
        level: "error",
        kind,
        module,
        event,
        phase: "error",
        message: msg || `${event} error`,
        durationMs: elapsed(),
        data: merged(opts.data, data),
      });
    },
  };
}

export function logNav(event: string, message?: string, data?: LogData): LogRecord {
  return appLog({ level: "info", kind: "nav", module: "nav", event, message, data, phase: text(data?.phase) });
}

export function logRender(module: string, event: string, message?: string, data?: LogData): LogRecord {
  const d = data?.durationMs;
  return appLog({
    level: "info",
    kind: "render",
    module,
    event,
    message,
    data,
    phase: text(data?.phase),
    durationMs: typeof d === "number" ? d : undefined,
  });
}

export function logBiz(module: string, event: string, message?: string, data?: LogData): LogRecord {
  return appLog({ level: "info", kind: "biz", module, event, message, data });
}

function randomHex16(): string {
  const bytes = new Uint8Array(8);
  const c = typeof crypto !== "undefined" ? crypto : undefined;
  if (c && typeof c.getRandomValues === "function") c.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export function newTraceId(prefix?: string): string {
  const p =
    String(prefix ?? "")
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "_")
      .replace(/^_+|_+$/g, "")
      .slice(0, 32) || "kv";
  return `${p}_${Date.now().toString(36)}_${randomHex16()}`;
}

export function currentTraceId(): string | undefined {
  return currentTrace;
}

export function setTraceId(id?: string | null): string | undefined {
  currentTrace = id ? id : undefined;
  return currentTrace;
}

export function withTraceId<T extends LogData>(obj: T, id?: string): T {
  const copy: LogData = { ...obj };
  const tid = text(id) ?? text(copy.traceId) ?? text(copy.trace_id) ?? currentTrace;
  if (tid) {
    copy.traceId = tid;
    copy.trace_id = tid;
  }
  return copy as T;
}

export function shellQuote(value: unknown): string {
  const s = String(value ?? "");
  if (/^[A-Za-z0-9_.\/:@%+=,?-]+$/.test(s)) return s;
  return `'${s.replace(/'/g, `'\\''`)}'`;
}

const CURL_BODY_MAX = 2000;

function maskAuthorization(value: string): string {
  const m = /^Bearer (.*)$/.exec(value);
  if (!m) return value;
  const token = m[1];
  return `Bearer ${token.slice(0, 6)}…${token.slice(-4)}`;
}

export interface CurlSpec {
  method?: string;
  url?: string;
  headers?: Record<string, string>;
  body?: unknown;
}

export function buildCurl({ method = "GET", url = "", headers = {}, body }: CurlSpec): string {
  const words = ["curl", "-sS", "-X", method.toUpperCase(), shellQuote(url)];
  for (const [name, value] of Object.entries(headers)) {
    const v = name.toLowerCase() === "authorization" ? maskAuthorization(String(value)) : String(value);
    words.push("-H", shellQuote(`${name}: ${v}`));
  }
  if (body !== undefined && body !== null) {
    let b = typeof body === "string" ? body : JSON.stringify(body);
    if (b.length > CURL_BODY_MAX) b = b.slice(0, CURL_BODY_MAX) + "…";
    words.push("--data-raw", shellQuote(b));
  }
  return words.join(" ");
}
