// The cloud drive as the interface reads it: bound accounts and their names, the panel's status
// texts, the folder listing's rows, the way up inside the application folder, and the
// arguments of an import. No DOM.
import { isObject, textField } from "../../cloud/envelope";
import { httpAddress } from "../../core/httpAddress";
import { formatSize } from "../home/libraryImport";

export const DRIVE_PROVIDER = "baidu_pan";
/** The folder the service may read when its listing names none. */
export const DEFAULT_ROOT = "/apps/青帆";
export const NO_AUTHORIZE_URL = "未返回授权链接";
export const MISSING_AUTHORIZE_URL = "缺少授权链接";
export const NOT_HTTP_AUTHORIZE_URL = "授权链接不是 http(s) 地址，已拒绝打开";

export interface DriveAccount {
  key: string;
  name: string;
  externalUid: string;
  provider: string;
  status: string;
}

export function accountName(raw: unknown): string {
  const display = textField(raw, "display_name").trim();
  if (display) return display;
  const uid = textField(raw, "external_uid");
  return uid ? `百度 ${uid}` : "百度账号";
}

export function driveAccount(raw: unknown): DriveAccount {
  return {
    key: textField(raw, "account_key") || textField(raw, "id"),
    name: accountName(raw),
    externalUid: textField(raw, "external_uid"),
    provider: textField(raw, "provider"),
    status: textField(raw, "status"),
  };
}

/** The accounts that count as bound: the drive's provider, active. */
export function boundAccounts(list: readonly unknown[]): DriveAccount[] {
  return list.map(driveAccount).filter((a) => a.provider === DRIVE_PROVIDER && a.status === "active");
}

/** The first bound account whose key was not among `known`: the one an authorisation added. */
export function newlyBound(known: ReadonlySet<string>, accounts: readonly DriveAccount[]): DriveAccount | null {
  return accounts.find((a) => !known.has(a.key)) ?? null;
}

export interface DriveStatusView {
  text: string;
  warn: boolean;
  hint: string;
  ready: boolean;
}

/** The status row and hint: not logged in, or the service's drive status. */
export function statusView(loggedIn: boolean, status: unknown): DriveStatusView {
  if (!loggedIn) return { text: "未登录", warn: false, hint: "登录后可绑定百度网盘作为视频来源。", ready: false };
  const ready = isObject(status) && status.ready === true;
  const hint = textField(status, "hint") || (ready ? "授权后从应用目录选视频导入" : "服务端尚未配置百度密钥");
  return { text: ready ? "已开通" : "未配置", warn: !ready, hint, ready };
}

/** The address to authorise at, from the service's answer. */
export function authorizeAddress(answer: unknown): string {
  const url = (textField(answer, "authorize_url") || textField(answer, "authorizeUrl")).trim();
  if (!url) throw new Error(NO_AUTHORIZE_URL);
  return url;
}

/** An authorisation address fit to open: an empty one and anything but http(s) fail. */
export function checkedAuthorizeUrl(url: unknown): string {
  if (typeof url !== "string" || url.trim() === "") throw new Error(MISSING_AUTHORIZE_URL);
  const address = httpAddress(url);
  if (!address) throw new Error(NOT_HTTP_AUTHORIZE_URL);
  return address;
}

// --- the folder listing ---

export interface DriveEntry {
  name: string;
  path: string;
  isDir: boolean;
  isVideo: boolean;
  size: number | null;
  fsId: string;
}

const truthy = (v: unknown) => v === true || v === 1 || v === "1" || v === "true";

export function driveEntry(raw: unknown): DriveEntry {
  const o = isObject(raw) ? raw : {};
  const size = typeof o.size === "number" && Number.isFinite(o.size) ? o.size : Number(textField(o, "size") || NaN);
  const path = textField(o, "path");
  return {
    name: textField(o, "name") || path.split("/").filter(Boolean).pop() || "",
    path,
    isDir: truthy(o.isdir),
    isVideo: truthy(o.is_video),
    size: Number.isFinite(size) ? size : null,
    fsId: textField(o, "fs_id"),
  };
}

export type EntryAction = "open" | "import" | "none";

export interface EntryRow {
  entry: DriveEntry;
  kind: string;
  action: EntryAction;
}

export function entryRow(entry: DriveEntry): EntryRow {
  const sized = (label: string) => (entry.size === null ? label : `${label} · ${formatSize(entry.size)}`);
  if (entry.isDir) return { entry, kind: "文件夹", action: "open" };
  if (entry.isVideo) return { entry, kind: sized("视频"), action: "import" };
  return { entry, kind: sized("文件"), action: "none" };
}

const trimSlashes = (p: string) => p.replace(/\/+$/, "");

/** The root the listing may move in: the answer's folder, else the one known, else the default. */
export function listingRoot(appFolder: unknown, known: string): string {
  const given = typeof appFolder === "string" ? appFolder.trim() : "";
  return given || known || DEFAULT_ROOT;
}

export function atRoot(folder: string, root: string): boolean {
  const f = trimSlashes(folder);
  return f === "" || f === trimSlashes(root);
}

/** One folder up, never above the root. */
export function parentFolder(folder: string, root: string): string {
  const f = trimSlashes(folder);
  if (atRoot(f, root)) return root;
  const cut = f.lastIndexOf("/");
  if (cut < 0) return root;
  const up = cut === 0 ? root : f.slice(0, cut);
  return up.startsWith(root) ? up : root;
}

/** The folder an entry opens: its path, else the root. */
export const openedFolder = (entry: DriveEntry, root: string): string => entry.path || root;

/** What an import sends: the account, the file's id, path and name. */
export function importArgs(accountKey: string, entry: DriveEntry): [string, string, string, string] {
  return [accountKey, entry.fsId, entry.path, entry.name];
}

export const importHint = (answer: unknown): string => textField(answer, "hint") || "已开始导入，稍后在素材库刷新";
