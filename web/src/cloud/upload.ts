// A local video into a cloud project by the cheapest road: the asset is already there, the
// library has it (attach), it has a content-delivery address (register), or the file is
// uploaded: fingerprint and library lookup, then straight to object storage (one PUT, or parts
// at presigned addresses), or the library's chunked upload where direct upload is not offered.
// The back end reads every byte and sends every PUT; the page holds one part at a time.
import { errorText } from "../core/applog";
import { isDesktopShell, loadShell } from "../backend/desktop";
import type { MediaItem, Project } from "../backend/records";
import { loadSettings } from "../core/settingsStore";
import { isMissingRouteError, isObject, textField } from "./envelope";
import { asHttpAnswer, withApmSpan } from "./request";
import {
  cloudAttachLibraryItem,
  cloudProjectKey,
  cloudCreateProject,
  cloudGetProject,
  cloudLibraryLookupByHash,
  cloudLibraryUploadAbort,
  cloudLibraryUploadChunk,
  cloudLibraryUploadComplete,
  cloudLibraryUploadInit,
  cloudListLibrary,
  cloudOssAbort,
  cloudOssComplete,
  cloudOssInit,
  cloudOssPartUrls,
  cloudRegisterAsset,
} from "./services";
import {
  assetMatches,
  baseName,
  chunkLayout,
  chunkPct,
  coverageGap,
  decodedLength,
  MAX_READ_BYTES,
  mimeOf,
  missingPartGroups,
  multipartLayout,
  multipartPct,
  orderedPool,
  validHash,
  workersFor,
  type ByteRange,
} from "./uploadPlan";

export interface UploadProgress {
  phase: string;
  detail: string;
  pct: number;
  loaded?: number;
  total?: number;
  partNumber?: number;
  partCount?: number;
  mediaKey?: string;
  cdnUrl?: string;
  reused?: boolean;
}

export type OnUploadProgress = (p: UploadProgress) => void;

export interface UploadOptions {
  sizeBytes?: number;
  fileName?: string;
  mime?: string;
  contentHash?: string;
  parallel?: number;
  onProgress?: OnUploadProgress;
  /** Stops the upload between parts; the service's upload is aborted. */
  signal?: AbortSignal;
}

export interface UploadResult {
  item: unknown;
  object: unknown;
  mediaKey: string;
  cdnUrl: string;
  contentHash: string;
  ready: true;
  reused: boolean;
  via?: "library-chunks";
}

export const UPLOAD_CANCELLED = "已取消上传";
const NO_PATH = "缺少本机视频路径";
const NO_SIZE = "无法读取文件大小";

// --- the back end ---

async function invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const shell = await loadShell();
  return shell.invoke(cmd, args);
}

function checkCancel(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new Error(UPLOAD_CANCELLED);
}

/** One range of the file as Base64; a read that comes back short fails (the file changed under us). */
async function readRange(path: string, range: ByteRange, what: string): Promise<string> {
  if (!isDesktopShell) throw new Error("浏览器环境暂不支持本机路径分片读取，请用桌面版上传");
  const b64 = await invoke("read_file_chunk", { path, offset: range.offset, length: range.length });
  const got = typeof b64 === "string" ? decodedLength(b64) : -1;
  if (got !== range.length) throw new Error(`${what}读取不完整：要 ${range.length} 字节，读到 ${Math.max(0, got)} 字节`);
  return b64 as string;
}

async function fingerprint(path: string): Promise<string> {
  if (!isDesktopShell) throw new Error("浏览器环境暂不支持本机文件指纹，请用桌面版");
  const hash = validHash(String(await invoke("hash_local_file", { path })));
  if (!hash) throw new Error("文件指纹计算失败");
  return hash;
}

async function putPresigned(url: string, headers: Record<string, string>, bodyBase64: string): Promise<string> {
  const res = asHttpAnswer(await invoke("http_put_bytes", { url, headers, bodyBase64 }));
  if (res.status < 200 || res.status > 299) throw new Error(`OSS PUT ${res.status}: ${res.body.slice(0, 200)}`);
  return res.etag ?? "";
}

/** A part's PUT, once more after a failed send or status: presigned addresses take a repeat. */
async function putPart(url: string, bodyBase64: string, signal: AbortSignal | undefined): Promise<string> {
  try {
    return await putPresigned(url, {}, bodyBase64);
  } catch {
    checkCancel(signal);
    return putPresigned(url, {}, bodyBase64);
  }
}

interface FileFacts {
  path: string;
  name: string;
  size: number;
}

async function fileFacts(rawPath: string, opts: UploadOptions): Promise<FileFacts> {
  const path = rawPath.trim();
  if (!path) throw new Error(NO_PATH);
  let size = typeof opts.sizeBytes === "number" && opts.sizeBytes > 0 ? opts.sizeBytes : 0;
  let name = (opts.fileName ?? "").trim();
  if ((!size || !name) && isDesktopShell) {
    const stat = await invoke("stat_local_file", { path });
    if (!size) size = Number(textField(stat, "sizeBytes")) || 0;
    if (!name) name = textField(stat, "name");
  }
  if (!size) throw new Error(NO_SIZE);
  return { path, name: name || baseName(path), size };
}

const itemMediaKey = (item: unknown) => textField(item, "media_key") || textField(item, "mediaKey") || textField(item, "id");
const itemCdnUrl = (item: unknown) => textField(item, "cdn_url") || textField(item, "cdnUrl");
const itemHash = (item: unknown) => validHash(textField(item, "content_hash") || textField(item, "contentHash"));

// --- direct upload ---

export async function uploadLocalVideoToCloud(rawPath: string, opts: UploadOptions = {}): Promise<UploadResult> {
  return withApmSpan("素材上云", async () => {
    const progress = opts.onProgress ?? (() => {});
    const file = await fileFacts(rawPath, opts);
    const mime = opts.mime || mimeOf(file.name);
    const workers = workersFor(opts.parallel, loadSettings().uploadParallelParts);

    let hash = validHash(opts.contentHash);
    if (!hash && isDesktopShell) {
      progress({ phase: "hash", detail: "计算文件指纹…", pct: 1 });
      hash = await fingerprint(file.path).catch(() => "");
    }
    checkCancel(opts.signal);
    if (hash) {
      progress({ phase: "lookup", detail: "查询云端是否已有同片…", pct: 2 });
      const found = await cloudLibraryLookupByHash(hash).catch(() => ({ hit: false, item: null }));
      const item = found.item;
      if (found.hit && ["cdn_url", "cdnUrl", "media_key", "mediaKey"].some((k) => textField(item, k))) {
        const mediaKey = itemMediaKey(item);
        const cdnUrl = itemCdnUrl(item);
        progress({ phase: "done", detail: `云端已有同片，跳过上传：${file.name}`, pct: 100, mediaKey, cdnUrl, reused: true });
        return { item, object: null, mediaKey, cdnUrl, contentHash: hash, ready: true, reused: true };
      }
    }

    const chunked = () =>
      uploadViaLibraryChunks(file.path, { sizeBytes: file.size, fileName: file.name, mime, contentHash: hash, onProgress: opts.onProgress, signal: opts.signal });

    progress({ phase: "init", detail: "向云端申请上传凭证…", pct: 3 });
    const description: Record<string, unknown> = { file_name: file.name, filename: file.name, content_type: mime, size_bytes: file.size };
    if (hash) description.content_hash = hash;
    let plan: unknown;
    try {
      plan = await cloudOssInit(description);
    } catch (err) {
      if (!isMissingRouteError(err)) throw err;
      progress({ phase: "fallback", detail: "OSS 直传未上线，改走素材库分片…", pct: 2 });
      return chunked();
    }
    const mode = textField(plan, "mode");
    if (!isObject(plan) || mode === "proxy" || mode === "") {
      throw new Error(textField(plan, "message") || "云端未启用 OSS 直传。请配置 LIBRARY_UPLOAD_DRIVER=oss，或改用素材库网页上传。");
    }
    const channel = textField(plan, "channel") || "library";
    const key = textField(plan, "key");
    if (!key) throw new Error("OSS init 未返回 object key");
    // the back end reads at most 16 MiB at a time: a larger file never goes as one PUT
    if (mode === "put" && file.size > MAX_READ_BYTES) {
      progress({ phase: "fallback", detail: "整片超过 16 MiB，改走素材库分片…", pct: 2 });
      return chunked();
    }

    const uploadId = textField(plan, "upload_id");
    try {
      const parts = await sendObject(plan, mode, file, { channel, key, uploadId, workers, progress, signal: opts.signal });
      checkCancel(opts.signal);
      progress({ phase: "complete", detail: "通知云端合并并登记素材…", pct: 92 });
      const record: Record<string, unknown> = { channel, key, content_type: mime, size_bytes: file.size, file_name: file.name };
      if (mode === "multipart") Object.assign(record, { upload_id: uploadId, parts });
      if (hash) record.content_hash = hash;
      const answer = await cloudOssComplete(record);
      const item = isObject(answer) && answer.item !== undefined && answer.item !== null ? answer.item : answer;
      const object = isObject(answer) && isObject(answer.object) ? answer.object : null;
      const mediaKey = itemMediaKey(item);
      const cdnUrl = itemCdnUrl(item) || textField(object, "url");
      if (!(isObject(answer) && answer.ready === true) && !mediaKey && !cdnUrl) throw new Error("云端登记未返回素材信息");
      progress({ phase: "done", detail: `已上云：${file.name}`, pct: 100, mediaKey, cdnUrl });
      return { item, object, mediaKey, cdnUrl, contentHash: hash || itemHash(item), ready: true, reused: isObject(answer) && answer.reused === true };
    } catch (err) {
      if (mode === "multipart" && uploadId) await cloudOssAbort({ channel, key, upload_id: uploadId }).catch(() => undefined);
      throw err;
    }
  });
}

interface SendContext {
  channel: string;
  key: string;
  uploadId: string;
  workers: number;
  progress: OnUploadProgress;
  signal?: AbortSignal;
}

type PartEntry = { part_number: number; etag: string };

/** The bytes to object storage as the plan says; the multipart entries, ascending (none for put). */
async function sendObject(plan: Record<string, unknown>, mode: string, file: FileFacts, cx: SendContext): Promise<PartEntry[]> {
  const { progress } = cx;
  if (mode === "put") {
    progress({ phase: "put", detail: "上传整片…", pct: 5, loaded: 0, total: file.size });
    const body = await readRange(file.path, { index: 1, offset: 0, length: file.size }, "整片");
    const headers: Record<string, string> = {};
    if (isObject(plan.headers)) for (const [k, v] of Object.entries(plan.headers)) headers[k] = String(v);
    await putPresigned(textField(plan, "put_url"), headers, body);
    progress({ phase: "put", detail: "整片已上传", pct: 90, loaded: file.size, total: file.size });
    return [];
  }
  if (mode !== "multipart") throw new Error(`未知上传模式：${mode}`);
  if (!cx.uploadId) throw new Error("multipart 缺少 upload_id");

  const { count, parts } = multipartLayout(file.size, plan.part_size, plan.part_count);
  // before any byte goes: an upload whose parts do not cover the file can never complete
  const gap = coverageGap(parts, file.size);
  if (gap) throw new Error(gap);
  const urls = new Map<number, string>();
  const addParts = (list: unknown) => {
    if (!Array.isArray(list)) return;
    for (const p of list) {
      const n = Number(textField(p, "part_number"));
      const url = textField(p, "url");
      if (n > 0 && url) urls.set(n, url);
    }
  };
  addParts(plan.parts);
  for (const group of missingPartGroups(count, new Set(urls.keys()))) {
    checkCancel(cx.signal);
    addParts(await partUrls(cx, group));
  }

  let done = 0;
  const entries = await orderedPool(parts, cx.workers, async (part): Promise<PartEntry> => {
    checkCancel(cx.signal);
    const url = urls.get(part.index);
    if (!url) throw new Error(`缺少 part ${part.index} 预签名`);
    const body = await readRange(file.path, part, `part ${part.index} `);
    checkCancel(cx.signal);
    const etag = await putPart(url, body, cx.signal);
    if (!etag) throw new Error(`part ${part.index} 未返回 ETag`);
    done += part.length;
    progress({ phase: "multipart", detail: `上传分片 ${part.index}/${count}`, pct: multipartPct(done, file.size), loaded: done, total: file.size, partNumber: part.index, partCount: count });
    return { part_number: part.index, etag };
  });
  return entries.sort((a, b) => a.part_number - b.part_number);
}

async function partUrls(cx: SendContext, numbers: number[]): Promise<unknown> {
  const answer = await cloudOssPartUrls({ channel: cx.channel, key: cx.key, upload_id: cx.uploadId, part_numbers: numbers });
  return isObject(answer) ? answer.parts : undefined;
}

// --- chunked library upload ---

export async function uploadViaLibraryChunks(rawPath: string, opts: UploadOptions = {}): Promise<UploadResult> {
  const progress = opts.onProgress ?? (() => {});
  if (!rawPath.trim()) throw new Error(NO_PATH);
  if (!isDesktopShell) throw new Error("分片上传需要桌面版");
  const file = await fileFacts(rawPath, opts);
  const mime = opts.mime || mimeOf(file.name);
  const hash = validHash(opts.contentHash);

  progress({ phase: "init", detail: "申请素材库分片上传…", pct: 1 });
  const description: Record<string, unknown> = { file_name: file.name, filename: file.name, content_type: mime, size_bytes: file.size };
  if (hash) Object.assign(description, { content_hash: hash, fingerprint: hash });
  const answer = await cloudLibraryUploadInit(description);
  const o = isObject(answer) ? answer : {};
  if (o.hit === true || o.reused === true) {
    const item = o.item !== undefined && o.item !== null ? o.item : answer;
    const mediaKey = itemMediaKey(item);
    const cdnUrl = itemCdnUrl(item);
    progress({ phase: "done", detail: `云端已有同片，跳过上传：${file.name}`, pct: 100, mediaKey, cdnUrl, reused: true });
    return { item, object: null, mediaKey, cdnUrl, contentHash: hash || itemHash(item), ready: true, reused: true, via: "library-chunks" };
  }
  const upload = isObject(o.upload) ? o.upload : o;
  const uploadId = textField(upload, "upload_id") || textField(upload, "uploadId");
  if (!uploadId) throw new Error("分片上传未返回 upload_id");

  try {
    const { count, chunks } = chunkLayout(file.size, upload.chunk_size, upload.total_chunks);
    const gap = coverageGap(chunks, file.size);
    if (gap) throw new Error(gap);
    const received = new Set(Array.isArray(upload.received_parts) ? upload.received_parts.map(Number) : []);
    for (const chunk of chunks) {
      if (received.has(chunk.index)) continue;
      checkCancel(opts.signal);
      progress({ phase: "chunk", detail: `分片上传 ${chunk.index + 1}/${count}`, pct: chunkPct(chunk.index, count), loaded: chunk.offset, total: file.size });
      const sent = await cloudLibraryUploadChunk(uploadId, chunk.index, file.path, chunk.offset, chunk.length);
      // the back end reads the range itself: a service that counts the bytes tells a short read
      const bytes = isObject(sent) && typeof sent.bytes === "number" ? sent.bytes : chunk.length;
      if (bytes !== chunk.length) throw new Error(`分片 ${chunk.index + 1} 读取不完整：要 ${chunk.length} 字节，送出 ${bytes} 字节`);
    }
    checkCancel(opts.signal);
    progress({ phase: "complete", detail: "拼装并登记素材库…", pct: 92 });
    const item = await cloudLibraryUploadComplete(uploadId);
    const mediaKey = itemMediaKey(item);
    const cdnUrl = itemCdnUrl(item);
    if (!mediaKey && !cdnUrl) throw new Error("分片完成但未返回素材信息");
    progress({ phase: "done", detail: `已上云：${file.name}`, pct: 100, mediaKey, cdnUrl });
    return { item, object: null, mediaKey, cdnUrl, contentHash: hash || itemHash(item), ready: true, reused: false, via: "library-chunks" };
  } catch (err) {
    await cloudLibraryUploadAbort(uploadId).catch(() => undefined);
    throw err;
  }
}

// --- the cloud project ---

export interface BindResult {
  cloudProjectKey: string;
  created: boolean;
  detail: string;
}

export interface BindOptions {
  onProgress?: OnUploadProgress;
  persist?: (key: string) => Promise<unknown>;
}

export async function bindCloudProject(project: Project, opts: BindOptions = {}): Promise<BindResult> {
  return withApmSpan("绑定云端工程", async () => {
    const existing = (project.cloudProjectKey ?? "").trim();
    if (existing) return { cloudProjectKey: existing, created: false, detail: `已关联云端工程 ${existing}` };
    opts.onProgress?.({ phase: "bind", detail: "自动创建云端工程…", pct: 0 });
    const answer = await cloudCreateProject({ name: project.name || "Korvane 工程", meta: { local_project_id: project.id, camera_type: project.cameraType } });
    const key = textField(answer, "cloudProjectKey") || cloudProjectKey(answer);
    if (!key) throw new Error("云端未返回工程号，无法继续服务器任务");
    await opts.persist?.(key);
    return { cloudProjectKey: key, created: true, detail: `已自动创建云端工程 ${key}` };
  });
}

/** A media record as the pipeline reads and fills it. */
export type CloudMediaRecord = MediaItem & { contentHash?: string; sizeBytes?: number; size_bytes?: number };

/** Writes what the pipeline learnt into the workspace's media record; empty values are not written. */
export function rememberCloudMedia(media: CloudMediaRecord, found: { mediaKey?: string; cdnUrl?: string; contentHash?: string }): void {
  if (found.mediaKey) media.cloudMediaKey = found.mediaKey;
  if (found.cdnUrl) media.cdnUrl = found.cdnUrl;
  const hash = validHash(found.contentHash);
  if (hash) media.contentHash = hash;
}

export interface PlaceResult {
  asset: unknown;
  action: "ready" | "attached" | "registered" | "uploaded" | "reused";
  detail: string;
}

export interface PlaceOptions {
  onProgress?: OnUploadProgress;
  signal?: AbortSignal;
}

const GONE = /not found|不存在|404/i;

export async function ensureMediaInCloudProject(projectKey: string, media: CloudMediaRecord | null, opts: PlaceOptions = {}): Promise<PlaceResult> {
  return withApmSpan("素材挂云端工程", async () => {
    const say = (phase: string, detail: string, extra: Partial<UploadProgress> = {}) => opts.onProgress?.({ phase, detail, pct: 0, ...extra });
    if (!projectKey) throw new Error("缺少云端工程号，无法上传素材");
    if (!media) throw new Error("没有当前素材");
    const name = media.name ?? "";

    say("check", "查询云端工程素材…");
    const project = await cloudGetProject(projectKey);
    const assets = isObject(project) ? [project.assets, project.media].find(Array.isArray) ?? [] : [];
    const match = assets.find((a) => assetMatches(a, media));
    if (match) return { asset: match, action: "ready", detail: `已在云端：${textField(match, "name") || textField(match, "id") || name}` };

    // the address may sit on the asset or on the library item answered beside it
    const attach = async (key: string) => {
      const answer = await cloudAttachLibraryItem(key, projectKey);
      const asset = isObject(answer) && isObject(answer.asset) ? answer.asset : answer;
      return { asset, cdnUrl: itemCdnUrl(asset) || itemCdnUrl(isObject(answer) ? answer.item : null) };
    };
    const key = (media.cloudMediaKey ?? "").trim();
    if (key) {
      say("attach", `挂载素材库 ${key}…`);
      try {
        const { asset, cdnUrl } = await attach(key);
        rememberCloudMedia(media, { mediaKey: key, cdnUrl });
        return { asset, action: "attached", detail: `已挂到云端工程：${textField(asset, "name") || name || key}` };
      } catch (err) {
        if (!GONE.test(errorText(err))) throw err;
        say("attach", "素材库条目已失效，改为重新上云…");
      }
    }

    say("library", "在素材库里找同名成片…");
    const ready = await cloudListLibrary("ready").catch((): unknown[] => []);
    const sameName = name.trim() ? ready.filter((i) => textField(i, "name").trim() === name.trim()) : [];
    if (sameName.length === 1) {
      const found = sameName[0];
      const foundKey = itemMediaKey(found);
      say("attach", `挂载已有素材 ${foundKey}…`);
      const { asset, cdnUrl } = await attach(foundKey);
      rememberCloudMedia(media, { mediaKey: foundKey, cdnUrl: itemCdnUrl(found) || cdnUrl });
      return { asset, action: "attached", detail: `素材库已有成片，已挂到云端：${name}` };
    }

    const register = (cdnUrl: string, meta: Record<string, unknown>, assetName: string) =>
      cloudRegisterAsset(projectKey, { name: assetName, kind: "material", cdn_url: cdnUrl, content_type: "video/mp4", meta: { from_korvane: true, ...meta, local_name: name } });
    const cdn = (media.cdnUrl ?? "").trim();
    if (cdn) {
      say("register", "登记 CDN 素材到云端工程…");
      const asset = await register(cdn, {}, name || "video");
      return { asset, action: "registered", detail: `已登记到云端：${name || cdn}` };
    }

    const local = media.source || media.path;
    if (!local) throw new Error("当前素材只在本机且找不到文件路径，无法 OSS 直传。请从「云端素材库」导入，或改选本机扫描。");
    say("upload", "本机片 OSS 直传中…");
    const sizeBytes = Number(media.sizeBytes ?? media.size_bytes) || undefined;
    const up = await uploadLocalVideoToCloud(local, {
      fileName: name,
      sizeBytes,
      parallel: loadSettings().uploadParallelParts,
      signal: opts.signal,
      onProgress: (p) => opts.onProgress?.({ phase: "upload", detail: p.detail || "上传中…", pct: p.pct, loaded: p.loaded, total: p.total }),
    });
    if (up.mediaKey) {
      say("attach", `挂载刚上传的素材 ${up.mediaKey}…`, { pct: 100 });
      try {
        const { asset, cdnUrl } = await attach(up.mediaKey);
        rememberCloudMedia(media, { ...up, cdnUrl: up.cdnUrl || cdnUrl });
        const shown = name || up.mediaKey;
        return { asset, action: up.reused ? "reused" : "uploaded", detail: up.reused ? `云端已有同片，已挂载：${shown}` : `已直传并挂到云端：${shown}` };
      } catch {
        // the address may still register it
      }
    }
    if (up.cdnUrl) {
      say("register", "登记刚上传的 CDN…", { pct: 100 });
      const meta: Record<string, unknown> = { oss_direct: true };
      if (up.mediaKey) meta.media_key = up.mediaKey;
      const asset = await register(up.cdnUrl, meta, name || textField(up.item, "name") || "video");
      rememberCloudMedia(media, up);
      const shown = name || up.cdnUrl;
      return { asset, action: up.reused ? "reused" : "uploaded", detail: up.reused ? `云端已有同片，已登记：${shown}` : `已直传并登记到云端：${shown}` };
    }
    throw new Error("直传完成但未拿到 media_key / cdn_url，无法继续服务器扫描");
  });
}
