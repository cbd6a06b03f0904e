// The service's answer envelope {code, msg, data}: reading the body, telling success from
// failure, and the texts a failure raises.
import { errorText } from "../core/applog";
import { clearSession } from "../session";

export type JsonObject = Record<string, unknown>;

export const NOT_LOGGED_IN = "未登录或登录已过期";
export const OSS_MISSING = "云端尚未开通 OSS 直传（oss/init 404），将改走素材库分片上传";

export function isObject(v: unknown): v is JsonObject {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** A non-empty text or number field as text, else "". */
export function textField(v: unknown, key: string): string {
  if (!isObject(v)) return "";
  const x = v[key];
  return typeof x === "string" || typeof x === "number" ? String(x) : "";
}

/** The body text as JSON: empty reads as null, text that does not parse as {raw}. */
export function parseBody(text: string | null | undefined): unknown {
  if (text === undefined || text === null || text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    return { raw: text };
  }
}

export function envelopeOk(body: unknown): boolean {
  if (!isObject(body)) return false;
  if (!("code" in body) && !("data" in body)) return true;
  const code = body.code;
  return code === undefined || code === null || code === "0000" || code === 0 || code === "0";
}

export function missingRouteMessage(path = "", raw = ""): string {
  if (path.includes("/library/oss/") || `${path} ${raw}`.includes("/library/oss/")) return OSS_MISSING;
  return path ? `接口不存在（404）：${path}` : "接口不存在（404）";
}

const MISSING_ROUTE = /请求失败 404|接口不存在|oss\/init 404|尚未开通 OSS|\b404\b/;

export function isMissingRouteError(err: unknown): boolean {
  return MISSING_ROUTE.test(errorText(err));
}

function messageOf(body: JsonObject): string {
  return textField(body, "msg") || textField(body, "message") || textField(body, "error");
}

/**
 * The answer's value: `data` when the envelope has it, else the body. Any status outside
 * 200..299 raises, whatever the body; a 401 (status or code) also ends the session.
 */
export function unwrap(body: unknown, status = 200, path = ""): unknown {
  const obj = isObject(body) ? body : null;
  const code = obj && obj.code !== undefined && obj.code !== null ? String(obj.code) : "";
  if (status === 401 || code.startsWith("401")) {
    clearSession();
    throw new Error((obj && (textField(obj, "msg") || textField(obj, "message"))) || NOT_LOGGED_IN);
  }
  const failedStatus = status < 200 || status > 299;
  if (!obj) {
    if (status === 404) throw new Error(missingRouteMessage(path));
    if (failedStatus) throw new Error(`请求失败 ${status}`);
    return body;
  }
  if (failedStatus || !envelopeOk(obj)) {
    const text = messageOf(obj);
    if (text && text !== "404") throw new Error(text);
    if (status === 404 || code === "404") throw new Error(missingRouteMessage(path, textField(obj, "raw")));
    throw new Error((text || `请求失败 ${status}`).trim());
  }
  return "data" in obj ? obj.data : obj;
}
