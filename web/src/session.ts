// The cloud session kept in local storage: tokens, the user, the local-only choice
// and the remembered account name (never the password).
import { Emitter } from "./core/event";

export const TOKEN_KEY = "kv_cloud_token";
export const REFRESH_KEY = "kv_cloud_refresh";
export const USER_KEY = "kv_cloud_user";
export const SKIP_LOGIN_KEY = "kv_cloud_skip_login";
export const REMEMBER_KEY = "kv_cloud_remember";

interface KeyValue {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function memoryStore(): KeyValue {
  const map = new Map<string, string>();
  return {
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
  };
}

function pickStore(): KeyValue {
  try {
    const ls = window.localStorage;
    if (ls) return ls;
  } catch {
    // storage blocked: keep the session in memory
  }
  return memoryStore();
}

const store: KeyValue = pickStore();

export type User = Record<string, unknown>;

export function getToken(): string {
  return store.getItem(TOKEN_KEY) ?? "";
}

export function getRefreshToken(): string {
  return store.getItem(REFRESH_KEY) ?? "";
}

export function getUser(): User | null {
  const text = store.getItem(USER_KEY);
  if (!text) return null;
  try {
    const u = JSON.parse(text);
    return u && typeof u === "object" ? u : null;
  } catch {
    return null;
  }
}

/** Every change of the session (a sign-in, a refreshed token, a sign-out). */
export const sessionChanges = new Emitter<void>();

// The page's modules hear the Emitter; anything outside them (a script the shell injects, the
// window tests) the DOM event.
function sessionChanged(): void {
  sessionChanges.emit();
  if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent("kv:session"));
}

export function setSession({ token, refreshToken, user }: { token?: string; refreshToken?: string; user?: User | null }): void {
  if (token) {
    store.setItem(TOKEN_KEY, token);
    store.removeItem(SKIP_LOGIN_KEY);
  }
  if (refreshToken) store.setItem(REFRESH_KEY, refreshToken);
  if (user) store.setItem(USER_KEY, JSON.stringify(user));
  sessionChanged();
}

export function clearSession(): void {
  store.removeItem(TOKEN_KEY);
  store.removeItem(REFRESH_KEY);
  store.removeItem(USER_KEY);
  sessionChanged();
}

export function isLoggedIn(): boolean {
  return getToken() !== "";
}

export function setSkipLogin(flag = true): void {
  if (flag) store.setItem(SKIP_LOGIN_KEY, "1");
  else store.removeItem(SKIP_LOGIN_KEY);
}

export function didSkipLogin(): boolean {
  return store.getItem(SKIP_LOGIN_KEY) === "1";
}

export function needsLoginGate(): boolean {
  return !isLoggedIn() && !didSkipLogin();
}

export interface RememberedLogin {
  userName: string;
  remember: true;
}

export function saveRememberedLogin({ userName, remember }: { userName: string; remember: boolean }): void {
  if (!remember) store.removeItem(REMEMBER_KEY);
  else store.setItem(REMEMBER_KEY, JSON.stringify({ userName, remember: true }));
}

export function loadRememberedLogin(): RememberedLogin | null {
  const text = store.getItem(REMEMBER_KEY);
  if (!text) return null;
  try {
    const r = JSON.parse(text);
    return r && r.remember === true ? { userName: String(r.userName ?? ""), remember: true } : null;
  } catch {
    return null;
  }
}

const OWNER_FIELDS = ["userName", "username", "account", "id", "userId", "user_id"];

/**
 * Whose session this is: "" signed out, "?" signed in before the user record has come, else
 * "u:" and the user's identity. What was loaded for one owner is never shown to another.
 */
export function sessionOwner(): string {
  if (!isLoggedIn()) return "";
  const user = getUser();
  for (const f of OWNER_FIELDS) {
    const v = user?.[f];
    if (v !== undefined && v !== null && String(v).trim() !== "") return `u:${String(v)}`;
  }
  return "?";
}

/** Whether the session passed to someone else; a sign-in completing (its token, then its user) did not. */
export function ownerChanged(before: string, after: string): boolean {
  return before !== after && !(before === "?" && after !== "");
}

const LABEL_FIELDS = ["displayName", "nickname", "userName", "phone", "email", "name"];

export function accountLabel(user: User | null = getUser()): string {
  if (!user) return "";
  for (const f of LABEL_FIELDS) {
    const v = user[f];
    if (v !== undefined && v !== null && String(v).trim() !== "") return String(v);
  }
  return "已登录";
}
