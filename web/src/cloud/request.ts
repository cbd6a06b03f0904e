// The request wrapper: every call to the cloud API goes through `cloudRequest`, which builds
// the address and headers, logs a curl line without secrets, sends through the shell's relay
// (or the page's fetch in a browser), unwraps the envelope and cures an expired token once.
import { appLog, buildCurl, errorText, nowMs } from "../core/applog";
import { isDesktopShell, loadShell } from "../backend/desktop";
import { clearSession, getRefreshToken, getToken, setSession } from "../session";
import { cloudApiBase } from "./hosts";
import { isObject, parseBody, textField, unwrap, type JsonObject } from "./envelope";

export type HeaderMap = Record<string, string>;

export interface CloudRequestOptions {
  method?: string;
  body?: unknown;
  headers?: HeaderMap;
  /** One token refresh on an HTTP 401. */
  retry?: boolean;
}

/** What the relay answers, and what a fetch is read into. */
export interface HttpAnswer {
  status: number;
  body: string;
  etag?: string;
}

// --- telemetry, filled in by the telemetry module at start-up ---

export interface CloudTelemetry {
  reportNetwork(url: string, durationMs: number, status: number, opts: { ok: boolean; reason?: string }): void;
  withApmSpan<T>(name: string, step: () => Promise<T>): Promise<T>;
}

const telemetry: CloudTelemetry = {
  reportNetwork() {},
  withApmSpan: (_name, step) => step(),
};

export function setCloudTelemetry(hooks: Partial<CloudTelemetry>): void {
  Object.assign(telemetry, hooks);
}

export function withApmSpan<T>(name: string, step: () => Promise<T>): Promise<T> {
  return telemetry.withApmSpan(name, step);
}

function reportNetwork(path: string, ms: number, status: number, ok: boolean, reason?: string): void {
  try {
    telemetry.reportNetwork(path, ms, status, { ok, reason });
  } catch {
    // telemetry never breaks a request
  }
}

// --- addresses ---

const ABSOLUTE = /^https?:\/\//i;
export const JSON_TYPE = "application/json";

export function cloudUrl(path: string): string {
  return ABSOLUTE.test(path) ? path : cloudApiBase() + path;
}

/** The path with each given, non-empty value URL-encoded into its query. */
export function withQuery(path: string, query: Record<string, string | number | undefined | null>): string {
  const parts: string[] = [];
  for (const [k, v] of Object.entries(query)) {
    if (v === undefined || v === null || v === "") continue;
    parts.push(`${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`);
  }
  return parts.length ? `${path}${path.includes("?") ? "&" : "?"}${parts.join("&")}` : path;
}

function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return "";
  }
}

/** Only the cloud API origin gets the bearer token; an absolute address elsewhere never does. */
export function isCloudApiUrl(url: string): boolean {
  if (!ABSOLUTE.test(url)) return true;
  const base = cloudApiBase() || (typeof location !== "undefined" ? location.origin : "");
  const origin = originOf(url);
  return origin !== "" && origin === originOf(base);
}

export function authHeaders(url: string, token = getToken()): HeaderMap {
  return token && isCloudApiUrl(url) ? { Authorization: `Bearer ${token}` } : {};
}

// --- log texts without secrets ---

const PASSWORD_MASK = "******";
const TOKEN_FIELDS = new Set(["token", "refreshToken", "refresh_token", "accessToken", "access_token"]);

/** A token as the curl line's bearer header shows it: its first 6 and last 4 characters. */
export function shortToken(token: string): string {
  return `${token.slice(0, 6)}…${token.slice(-4)}`;
}

/** The body as the log may show it: passwords masked, tokens shortened, at any depth. */
export function maskForLog(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(maskForLog);
  if (!isObject(value)) return value;
  const out: JsonObject = {};
  for (const [k, v] of Object.entries(value)) {
    if (k === "password" && v !== undefined && v !== null) out[k] = PASSWORD_MASK;
    else if (TOKEN_FIELDS.has(k) && typeof v === "string" && v) out[k] = shortToken(v);
    else out[k] = maskForLog(v);
  }
  return out;
}

function preview(value: unknown): unknown {
  if (value === null || value === undefined) return null;
  if (Array.isArray(value)) return { type: "array", length: value.length };
  if (!isObject(value)) return { type: typeof value };
  const list = ["items", "list", "projects"].find((k) => Array.isArray(value[k]));
  const keys = Object.keys(value).slice(0, 12);
  return list ? { keys, length: (value[list] as unknown[]).length } : { keys };
}

// --- transport ---

export function asHttpAnswer(value: unknown): HttpAnswer {
  const o = isObject(value) ? value : {};
  const status = typeof o.status === "number" ? o.status : Number(o.status) || 0;
  const answer: HttpAnswer = { status, body: typeof o.body === "string" ? o.body : "" };
  if (typeof o.etag === "string") answer.etag = o.etag;
  return answer;
}

/** One HTTP exchange: the shell's relay inside the desktop application, fetch in a browser. */
export async function sendHttp(method: string, url: string, headers: HeaderMap, body: string | null): Promise<HttpAnswer> {
  if (isDesktopShell) {
    const shell = await loadShell();
    return asHttpAnswer(await shell.invoke("http_request", { method, url, headers, body }));
  }
  const res = await fetch(url, { method, headers, body: body ?? undefined });
  const answer: HttpAnswer = { status: res.status, body: await res.text() };
  const etag = res.headers.get("ETag");
  if (etag) answer.etag = etag;
  return answer;
}

// --- token refresh ---

export const REFRESH_PATH = "/api/spa/auth/refreshToken";

async function runRefresh(): Promise<string> {
  const refreshToken = getRefreshToken();
  if (!refreshToken) return "";
  try {
    const res = await sendHttp("POST", cloudUrl(REFRESH_PATH), { "Content-Type": JSON_TYPE, Accept: JSON_TYPE }, JSON.stringify({ refreshToken }));
    const value = unwrap(parseBody(res.body), res.status, REFRESH_PATH);
    const token = textField(value, "token");
    if (!token) {
      clearSession();
      return "";
    }
    setSession({ token, refreshToken: textField(value, "refreshToken") || refreshToken });
    return token;
  } catch {
    clearSession();
    return "";
  }
}

// Requests that meet a 401 together share one refresh: a service that rotates refresh tokens
// takes the first and refuses the rest, which would end the session.
let refreshing: Promise<string> | null = null;

function refreshOnce(): Promise<string> {
  if (!refreshing) {
    refreshing = runRefresh().finally(() => {
      refreshing = null;
    });
  }
  return refreshing;
}

/** A token to repeat with after a 401 on `sentToken`: one another request stored meanwhile, else a refresh. */
function tokenAfter401(sentToken: string): Promise<string> {
  if (refreshing) return refreshing;
  const current = getToken();
  return current && current !== sentToken ? Promise.resolve(current) : refreshOnce();
}

// --- the wrapper ---

function log(level: "debug" | "info" | "warn" | "error", phase: string, message: string, extra: { curl?: string; durationMs?: number; data?: JsonObject } = {}): void {
  appLog({ level, kind: "api", module: "cloud", event: "http", phase, message, ...extra });
}

export async function cloudRequest(path: string, opts: CloudRequestOptions = {}): Promise<unknown> {
  const { body, headers: extra = {}, retry = true } = opts;
  const method = (opts.method ?? "GET").toUpperCase();
  const token = getToken();
  const url = cloudUrl(path);
  const headers: HeaderMap = { Accept: JSON_TYPE };
  if (body !== undefined) headers["Content-Type"] = JSON_TYPE;
  Object.assign(headers, authHeaders(url, token), extra);
  const text = body !== undefined ? JSON.stringify(body) : null;

  const curl = buildCurl({ method, url, headers, body: body !== undefined ? maskForLog(body) : undefined });
  const t0 = nowMs();
  const elapsed = () => Math.round(nowMs() - t0);
  log("info", "start", `${method} ${path}`, { curl, data: { path, method, url } });
  log("debug", "wait", `等待响应 ${path}`);

  let res: HttpAnswer;
  try {
    res = await sendHttp(method, url, headers, text);
  } catch (err) {
    const reason = errorText(err);
    reportNetwork(path, elapsed(), 0, false, reason);
    log("error", "error", `传输失败 ${path}: ${reason}`, { durationMs: elapsed() });
    throw err;
  }

  if (res.status === 401 && retry) {
    log("warn", "wait", `401 尝试 refresh 后重试 ${path}`);
    if (await tokenAfter401(token)) return cloudRequest(path, { ...opts, retry: false });
  }

  try {
    const value = unwrap(parseBody(res.body), res.status, path);
    reportNetwork(path, elapsed(), res.status, true);
    log("info", "response", `${res.status} ${method} ${path}`, { durationMs: elapsed(), data: { status: res.status, path, preview: preview(value) } });
    return value;
  } catch (err) {
    const reason = errorText(err);
    reportNetwork(path, elapsed(), res.status, false, reason);
    log("error", "error", `${res.status} ${path}: ${reason}`, { durationMs: elapsed() });
    throw err;
  }
}
