// Every service path the interface uses, one function each, and the small readers of the
// service's records. Keys in paths and values in queries are URL-encoded.
import { errorText } from "../core/applog";
import { isDesktopShell, loadShell } from "../backend/desktop";
import { clearSession, setSession, type User } from "../session";
import { isObject, parseBody, textField, unwrap, type JsonObject } from "./envelope";
import { asHttpAnswer, authHeaders, cloudRequest, cloudUrl, JSON_TYPE, withApmSpan, withQuery } from "./request";

const seg = (key: unknown) => encodeURIComponent(String(key ?? ""));
const POST = (body: unknown = {}) => ({ method: "POST", body });

/** The answer when it is an array, else the first array among its `keys`, else empty. */
function listOf(value: unknown, ...keys: string[]): unknown[] {
  if (Array.isArray(value)) return value;
  if (isObject(value)) {
    for (const k of keys) {
      const v = value[k];
      if (Array.isArray(v)) return v;
    }
  }
  return [];
}

/** The answer's `key` when present, else the answer. */
function inner(value: unknown, key: string): unknown {
  return isObject(value) && value[key] !== undefined && value[key] !== null ? value[key] : value;
}

function itemsOnly(value: unknown): unknown[] {
  return isObject(value) && Array.isArray(value.items) ? value.items : [];
}

/** The first of `keys` with a non-empty text or number, as text. */
function firstText(v: unknown, keys: readonly string[]): string {
  for (const k of keys) {
    const t = textField(v, k);
    if (t !== "") return t;
  }
  return "";
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// --- session ---

export const LOGIN_PATH = "/api/spa/auth/login";
export const ME_PATH = "/api/spa/auth/me";
export const LOGIN_NO_TOKEN = "登录失败：服务未返回登录令牌";

export function cloudLogin(userName: string, password: string): Promise<User> {
  return withApmSpan("登录云端", async () => {
    const answer = await cloudRequest(LOGIN_PATH, { ...POST({ userName, password }), retry: false });
    const token = textField(answer, "token");
    if (!token) {
      // an earlier account's token must not stay to fetch "me" as that account
      clearSession();
      throw new Error(LOGIN_NO_TOKEN);
    }
    setSession({ token, refreshToken: textField(answer, "refreshToken") || token });
    return cloudFetchMe();
  });
}

export async function cloudFetchMe(): Promise<User> {
  const me = await cloudRequest(ME_PATH);
  const user = isObject(me) ? me : {};
  setSession({ user });
  return user;
}

/** Nothing to tell the service: the session ends here. */
export async function cloudLogout(): Promise<void> {
  clearSession();
}

// --- projects and jobs ---

const PROJECTS = "/api/spa/video/projects";

export async function cloudListProjects(): Promise<unknown[]> {
  return listOf(await cloudRequest(PROJECTS), "items", "projects", "list");
}

export interface NewCloudProject {
  name?: string;
  template_id?: unknown;
  templateId?: unknown;
  meta?: unknown;
  config?: unknown;
}

export async function cloudCreateProject(project: NewCloudProject = {}): Promise<unknown> {
  const body: JsonObject = { name: project.name || "Korvane 工程" };
  const template = project.template_id ?? project.templateId;
  if (template !== undefined && template !== null) body.template_id = template;
  body.meta = { from_korvane: true, ...(isObject(project.meta) ? project.meta : {}) };
  if (isObject(project.config)) body.config = project.config;
  return inner(await cloudRequest(PROJECTS, POST(body)), "project");
}

export async function cloudGetProject(key: string): Promise<unknown> {
  const answer = await cloudRequest(`${PROJECTS}/${seg(key)}`);
  if (!isObject(answer) || !isObject(answer.project)) return answer;
  const project = answer.project;
  const assets = [answer.assets, project.assets, answer.media].find(Array.isArray) ?? [];
  return { ...project, assets };
}

export function cloudDeleteProject(key: string): Promise<unknown> {
  return cloudRequest(`${PROJECTS}/${seg(key)}`, { method: "DELETE" });
}

export async function cloudRegisterAsset(key: string, asset: unknown): Promise<unknown> {
  return inner(await cloudRequest(`${PROJECTS}/${seg(key)}/assets`, POST(asset)), "asset");
}

export async function cloudUpdateProjectConfig(key: string, config: unknown): Promise<unknown> {
  return inner(await cloudRequest(`${PROJECTS}/${seg(key)}/config`, { method: "PUT", body: { config } }), "project");
}

export async function cloudCreateJob(key: string, service: string, payload: unknown): Promise<unknown> {
  return inner(await cloudRequest(`${PROJECTS}/${seg(key)}/jobs`, POST({ service, payload })), "job");
}

export async function cloudFetchJob(id: string): Promise<unknown> {
  return inner(await cloudRequest(`/api/spa/video/jobs/${seg(id)}`), "job");
}

const TERMINAL = new Set(["succeeded", "success", "completed", "done", "failed", "error", "cancelled", "canceled"]);

export interface PollOptions {
  timeoutMs?: number;
  intervalMs?: number;
  onTick?: (job: unknown) => void;
  shouldCancel?: () => boolean;
}

const statusOf = (job: unknown) => textField(job, "status");

export async function cloudPollJob(id: string, opts: PollOptions = {}): Promise<unknown> {
  const { timeoutMs = 10_800_000, intervalMs = 2_000, onTick, shouldCancel } = opts;
  const start = Date.now();
  let job = await cloudFetchJob(id);
  onTick?.(job);
  while (!TERMINAL.has(statusOf(job).toLowerCase())) {
    if (shouldCancel?.()) {
      const base = isObject(job) ? job : {};
      return { ...base, status: "cancelled", error: textField(base, "error") || "用户终止" };
    }
    if (Date.now() - start > timeoutMs) {
      throw new Error(`服务器任务仍为 ${statusOf(job) || "pending"}（已等 ${Math.round(timeoutMs / 1000)}s）。请确认节点在线`);
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
    job = await cloudFetchJob(id);
    onTick?.(job);
  }
  return job;
}

export interface NodeProbe {
  ok: boolean;
  services: unknown[];
  hint: string;
  canDetect: boolean;
  canExport: boolean;
  error?: string;
}

export async function cloudProbeNodes(): Promise<NodeProbe> {
  try {
    const answer = await cloudRequest("/api/spa/video/catalog");
    const services = isObject(answer) && Array.isArray(answer.services) ? answer.services : [];
    return { ok: true, services, hint: textField(answer, "node_hint"), canDetect: services.includes("detect"), canExport: services.includes("export") };
  } catch (err) {
    return { ok: false, error: errorText(err), services: [], hint: "", canDetect: false, canExport: false };
  }
}

export function extractDetectEvents(result: unknown): unknown[] {
  if (result === null || result === undefined) return [];
  if (Array.isArray(result)) return result;
  if (!isObject(result)) return [];
  const nested = isObject(result.result) ? result.result : {};
  const found = [result.items, result.events, result.goals, result.candidates, nested.items, nested.events, nested.goals].find(Array.isArray);
  return found ?? [];
}

// --- library ---

const LIBRARY = "/api/spa/video/library";

export async function cloudListLibrary(status = ""): Promise<unknown[]> {
  return listOf(await cloudRequest(withQuery(LIBRARY, { status })), "items", "list");
}

export async function cloudGetLibraryItem(key: string): Promise<unknown> {
  return inner(await cloudRequest(`${LIBRARY}/items/${seg(key)}`), "item");
}

export async function cloudRenameLibraryItem(key: string, name: string): Promise<unknown> {
  return inner(await cloudRequest(`${LIBRARY}/items/${seg(key)}`, { method: "PUT", body: { name } }), "item");
}

export function cloudDeleteLibraryItem(key: string): Promise<unknown> {
  return cloudRequest(`${LIBRARY}/items/${seg(key)}`, { method: "DELETE" });
}

/** The whole answer: the asset, and the library item the service may send beside it. */
export async function cloudAttachLibraryItem(key: string, projectKey: string): Promise<unknown> {
  return cloudRequest(`${LIBRARY}/items/${seg(key)}/attach`, POST({ project_key: projectKey, project_id: projectKey }));
}

export async function cloudLibraryLookupByHash(hash: unknown): Promise<{ hit: boolean; item: unknown }> {
  const contentHash = String(hash ?? "").trim().toLowerCase();
  if (!/^[0-9a-f]{64}$/.test(contentHash)) return { hit: false, item: null };
  const answer = await cloudRequest(`${LIBRARY}/lookup`, POST({ content_hash: contentHash }));
  const o = isObject(answer) ? answer : {};
  return { hit: o.hit === true, item: o.item ?? null };
}

export const cloudOssInit = (upload: unknown) => cloudRequest(`${LIBRARY}/oss/init`, POST(upload));
export const cloudOssListParts = (upload: unknown) => cloudRequest(`${LIBRARY}/oss/list-parts`, POST(upload));
export const cloudOssComplete = (upload: unknown) => cloudRequest(`${LIBRARY}/oss/complete`, POST(upload));

export interface OssUploadRef {
  channel?: unknown;
  key?: unknown;
  upload_id?: unknown;
}

export function cloudOssPartUrls(upload: OssUploadRef & { part_numbers?: unknown }): Promise<unknown> {
  const { channel, key, upload_id, part_numbers } = upload;
  return cloudRequest(`${LIBRARY}/oss/parts`, POST({ channel, key, upload_id, part_numbers }));
}

export function cloudOssAbort(upload: OssUploadRef): Promise<unknown> {
  const { channel, key, upload_id } = upload;
  return cloudRequest(`${LIBRARY}/oss/abort`, POST({ channel, key, upload_id }));
}

export const cloudLibraryUploadInit = (upload: unknown) => cloudRequest(`${LIBRARY}/uploads/init`, POST(upload));

export async function cloudLibraryUploadComplete(uploadId: string): Promise<unknown> {
  return inner(await cloudRequest(`${LIBRARY}/uploads/${seg(uploadId)}/complete`, POST()), "item");
}

export const cloudLibraryUploadAbort = (uploadId: string) => cloudRequest(`${LIBRARY}/uploads/${seg(uploadId)}/abort`, POST());

export const CHUNK_NEEDS_DESKTOP = "素材库分片上传需要桌面版";

/** One chunk of a chunked library upload; the back end reads that byte range of the file itself. */
export async function cloudLibraryUploadChunk(uploadId: string, index: number, path: string, offset: unknown, length: unknown): Promise<unknown> {
  if (!isDesktopShell) throw new Error(CHUNK_NEEDS_DESKTOP);
  const url = cloudUrl(`${LIBRARY}/uploads/${seg(uploadId)}/chunk`);
  const shell = await loadShell();
  const res = asHttpAnswer(
    await shell.invoke("http_post_multipart_chunk", {
      url,
      headers: { Accept: JSON_TYPE, ...authHeaders(url) },
      fields: { index: String(index) },
      fileField: "chunk",
      fileName: `part-${index}`,
      path,
      offset: num(offset),
      length: num(length),
    }),
  );
  return unwrap(res.body === "" ? res.body : parseBody(res.body), res.status, url);
}

export async function cloudListLibraryAccounts(provider = ""): Promise<unknown[]> {
  return itemsOnly(await cloudRequest(withQuery(`${LIBRARY}/accounts`, { provider })));
}

export const cloudRevokeLibraryAccount = (id: string) => cloudRequest(`${LIBRARY}/accounts/${seg(id)}/revoke`, POST());

export async function cloudBaiduListFiles(accountId: string, dir = ""): Promise<{ items: unknown[]; app_folder: string }> {
  const answer = await cloudRequest(withQuery(`${LIBRARY}/baidu/files`, { account_id: accountId, dir }));
  return { items: itemsOnly(answer), app_folder: isObject(answer) && typeof answer.app_folder === "string" ? answer.app_folder : "" };
}

export function cloudBaiduCreateImport(accountId: unknown, fsId: unknown, path: unknown, name: unknown): Promise<unknown> {
  const text = (v: unknown) => String(v ?? "");
  return cloudRequest(`${LIBRARY}/imports`, POST({ source: "baidu_pan", account_id: text(accountId), fs_id: text(fsId), path: text(path), name: text(name) }));
}

export const cloudLibraryImportStatus = (id: string) => cloudRequest(`${LIBRARY}/imports/${seg(id)}`);
export const cloudBaiduPanStatus = () => cloudRequest("/api/spa/video/baidu-pan/status");
export const cloudBaiduPanAuthorize = () => cloudRequest("/api/spa/video/baidu-pan/authorize");

// --- trash, kits, covers ---

const TRASH = "/api/spa/video/trash";

export async function cloudListTrash(): Promise<{ media: unknown[]; projects: unknown[] }> {
  const answer = await cloudRequest(TRASH);
  const o = isObject(answer) ? answer : {};
  return { media: listOf(o.media), projects: listOf(o.projects) };
}

export const cloudTrashRestore = (kind: string, id: string) => cloudRequest(`${TRASH}/restore`, POST({ kind, id }));
export const cloudTrashPurge = (kind: string, id: string) => cloudRequest(`${TRASH}/purge`, POST({ kind, id }));
export const cloudTrashEmpty = () => cloudRequest(`${TRASH}/empty`, POST());

const KITS = "/api/spa/video/kits";

export async function cloudListKits(): Promise<unknown[]> {
  return listOf(await cloudRequest(KITS), "items");
}

export async function cloudUpsertKit(kit: unknown): Promise<unknown[]> {
  return listOf(await cloudRequest(KITS, POST(kit)), "items");
}

export async function cloudDeleteKit(id: string): Promise<unknown[]> {
  return listOf(await cloudRequest(`${KITS}/${seg(id)}`, { method: "DELETE" }), "items");
}

export async function cloudListCoverTemplates(): Promise<unknown[]> {
  return listOf(await cloudRequest("/api/spa/video/cover-templates"), "items");
}

// --- venues and support ---

const GRANTS = "/api/spa/video/venue-grants";

export async function cloudListVenueGrants(includeInactive = false): Promise<unknown[]> {
  return itemsOnly(await cloudRequest(includeInactive ? withQuery(GRANTS, { include_inactive: 1 }) : GRANTS));
}

export async function cloudListVenueGrantVenues(): Promise<unknown[]> {
  return itemsOnly(await cloudRequest(`${GRANTS}/venues`));
}

export const cloudCreateVenueBindOffer = () => cloudRequest(`${GRANTS}/bind-offer`, POST());
export const cloudGetVenueBindOffer = (token: string) => cloudRequest(`${GRANTS}/bind-offer/${seg(String(token ?? "").trim())}`);

export function cloudSupportEntryTicket(opts: { deep_link_client?: string; deepLinkClient?: string } = {}): Promise<unknown> {
  return cloudRequest("/api/spa/support/entry-ticket", POST({ deep_link_client: opts.deep_link_client ?? opts.deepLinkClient ?? "h5" }));
}

export const cloudSupportConfig = () => cloudRequest("/api/spa/support/config");

// --- record readers ---

export function cloudProjectKey(project: unknown): string {
  return firstText(project, ["project_key", "projectKey", "id", "key"]);
}

export function cloudProjectName(project: unknown): string {
  return firstText(project, ["name", "title"]) || cloudProjectKey(project) || "未命名云端工程";
}

export function libraryMediaKey(item: unknown): string {
  return firstText(item, ["media_key", "mediaKey", "id"]);
}

export function libraryCdnUrl(item: unknown): string {
  return firstText(item, ["cdn_url", "cdnUrl"]) || (isObject(item) ? textField(item.meta, "cdn_url") : "");
}

const COVER_META = ["poster_url", "posterUrl", "cover_url", "coverUrl", "thumbnail_url", "thumbnailUrl", "thumb_url"];

export function libraryCoverUrl(item: unknown): string {
  return (isObject(item) ? firstText(item.meta, COVER_META) : "") || firstText(item, ["poster_url", "cover_url"]);
}
