// Keeps secrets out of what telemetry and bug reports send: tokens are shortened the way
// the log's curl lines shorten the bearer token, passwords are masked.
import { getRefreshToken, getToken } from "../session";

const PASSWORD_MASK = "******";
const TOKEN_KEYS = "token|refreshToken|accessToken|access_token|refresh_token";

/** A head and a tail of the token, never more than half of it. */
export function shortToken(token: string): string {
  const keep = Math.floor(token.length / 4);
  const head = Math.min(6, keep);
  const tail = Math.min(4, keep);
  return `${token.slice(0, head)}…${tail ? token.slice(-tail) : ""}`;
}

function storedTokens(): string[] {
  try {
    return [getToken(), getRefreshToken()].filter((t) => t.length >= 8);
  } catch {
    return [];
  }
}

/** The text with every known token shortened and every password masked. */
export function redactSecrets(text: string, tokens: readonly string[] = storedTokens()): string {
  let out = text;
  for (const t of tokens) if (t && out.includes(t)) out = out.split(t).join(shortToken(t));
  // "…" ends a match, so a token shortened above is not shortened twice
  out = out.replace(/(Bearer\s+)([^\s"',;…]{8,})/g, (_m, p: string, t: string) => p + shortToken(t));
  out = out.replace(new RegExp(`("(?:${TOKEN_KEYS})"\\s*:\\s*")([^"…]{8,})"`, "g"), (_m, p: string, t: string) => `${p}${shortToken(t)}"`);
  out = out.replace(new RegExp(`([?&](?:${TOKEN_KEYS})=)([^&#\\s…]{8,})`, "g"), (_m, p: string, t: string) => p + shortToken(t));
  out = out.replace(/("password"\s*:\s*")(?:[^"\\]|\\.)*"/g, `$1${PASSWORD_MASK}"`);
  out = out.replace(/([?&]password=)[^&#\s]*/g, `$1${PASSWORD_MASK}`);
  return out;
}

/** Every text inside a record, redacted; other values as they are. */
export function redactRecord<T>(value: T, tokens: readonly string[] = storedTokens()): T {
  if (typeof value === "string") return redactSecrets(value, tokens) as T;
  if (Array.isArray(value)) return value.map((v) => redactRecord(v, tokens)) as T;
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value as Record<string, unknown>)) {
      out[k] = k === "password" && typeof v === "string" ? PASSWORD_MASK : redactRecord(v, tokens);
    }
    return out as T;
  }
  return value;
}
