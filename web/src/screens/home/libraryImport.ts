// The cloud library's small readers and the import of library videos into a local project:
// a cover still linked as a deferred video (fixed cameras), or the whole video through the
// media cache; a deferred video is promoted once its file is downloaded. The workspace's
// picker and local scan call these too.
import { api } from "../../backend/bridge";
import { isDesktopShell } from "../../backend/desktop";
import { takeRefused, type CloudMediaInput, type MediaItem, type Project } from "../../backend/records";
import { isObject, textField } from "../../cloud/envelope";
import { libraryCdnUrl, libraryCoverUrl, libraryMediaKey } from "../../cloud/services";

export const SOURCE_LABEL: Record<string, string> = { upload: "本机上传", baidu_pan: "百度网盘", ys7_lan: "萤石" };
export const STATUS_LABEL: Record<string, string> = { ready: "可用", pending: "进行中", failed: "失败", importing: "导入中" };
export const NEEDS_DESKTOP = "云端素材导入需要桌面版：浏览器模拟无法写入本机文件";
export const NO_KEY = "(无 media_key)";

export function sourceLabel(source: string): string {
  return SOURCE_LABEL[source] ?? (source || "素材");
}

export function statusLabel(status: string): string {
  return STATUS_LABEL[status] ?? status;
}

export function statusClass(status: string): "ok" | "err" | "warn" {
  return status === "ready" ? "ok" : status === "failed" ? "err" : "warn";
}

export function formatSize(bytes: number): string {
  if (!(bytes >= 0)) return "";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1_073_741_824) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  return `${(bytes / 1_073_741_824).toFixed(2)} GB`;
}

export function formatDurationMs(ms: number): string {
  const total = Math.floor(Math.max(0, ms) / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

const numberField = (o: unknown, ...keys: string[]) => {
  if (!isObject(o)) return 0;
  for (const k of keys) {
    const v = o[k];
    if (typeof v === "number" && Number.isFinite(v)) return v;
  }
  return 0;
};

export const itemSize = (item: unknown) => numberField(item, "size_bytes", "sizeBytes");
export const itemStatus = (item: unknown) => textField(item, "status");
export const itemName = (item: unknown) => textField(item, "name");

/** "<source> · <duration> · <size>", empty parts left out. */
export function itemLine(item: unknown): string {
  const duration = numberField(item, "duration_ms");
  const size = itemSize(item);
  return [sourceLabel(textField(item, "source")), duration > 0 ? formatDurationMs(duration) : "", size > 0 ? formatSize(size) : ""].filter(Boolean).join(" · ");
}

// --- the list on screen ---

export interface LibraryRow {
  key: string;
  name: string;
  status: string;
  item: unknown;
  /** Names of the local projects that already hold this video. */
  inProjects: string[];
}

/** One row per media key (the first listing wins), each marked with the local projects holding it. */
export function libraryRows(items: readonly unknown[], projects: readonly Project[]): LibraryRow[] {
  const seen = new Set<string>();
  const rows: LibraryRow[] = [];
  for (const item of items) {
    if (!isObject(item)) continue;
    const key = libraryMediaKey(item);
    if (key && seen.has(key)) continue;
    if (key) seen.add(key);
    const inProjects = key ? projects.filter((p) => projectHasLibraryMedia(p, key)).map((p) => p.name || p.id) : [];
    rows.push({ key, name: itemName(item) || key, status: itemStatus(item), item, inProjects });
  }
  return rows;
}

/** The rows of the chosen status whose "<name> <key>" holds the search text, case aside. */
export function filterRows(rows: readonly LibraryRow[], status: string, search: string): LibraryRow[] {
  const q = search.trim().toLowerCase();
  return rows.filter((r) => (!status || r.status === status) && `${r.name} ${r.key}`.toLowerCase().includes(q));
}

export function statusCounts(rows: readonly LibraryRow[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const r of rows) counts[r.status] = (counts[r.status] ?? 0) + 1;
  return counts;
}

// --- projects and their media ---

export function isFixedCameraProject(project: Pick<Project, "cameraType"> | Record<string, unknown>): boolean {
  const type = textField(project, "cameraType") || textField(project, "camera_type");
  return type.toLowerCase() === "fixed" || type === "";
}

export function mediaIsVideoDeferred(m: MediaItem | Record<string, unknown>): boolean {
  return isObject(m) && (m.videoDeferred === true || m.video_deferred === true);
}

export function mediaCoverStillPath(m: MediaItem | Record<string, unknown>): string {
  return textField(m, "coverStillPath") || textField(m, "cover_still_path");
}

export function projectHasLibraryMedia(project: Pick<Project, "media"> | null | undefined, key: string): boolean {
  if (!key) return false;
  const loose = key.replace(/[^\p{L}\p{N}._-]+/gu, "_");
  return (project?.media ?? []).some((m) => m.cloudMediaKey === key || `${m.name} ${m.path} ${m.source}`.includes(key) || `${m.name} ${m.path} ${m.source}`.includes(loose));
}

// --- names of imported items ---

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

/** A media key as a file stem: every character outside letters, digits, "_" and "-" becomes "_". */
export function keyStem(key: string): string {
  return key.replace(/[^A-Za-z0-9_-]/g, "_") || "media";
}

/**
 * The name an imported item takes from the service, one path component: "/" and "\" become
 * "_" ("a/b.mp4" is "a_b.mp4"); a name that is blank, "." or "..", or holds control
 * characters becomes "<media key>.mp4".
 */
export function importBaseName(name: string, key: string): string {
  const t = name.trim().replace(/[/\\]/g, "_");
  if (t === "" || t === "." || t === ".." || CONTROL.test(t)) return `${keyStem(key)}.mp4`;
  return t;
}

/** `name` when no one holds it, else "stem_2.ext", "stem_3.ext", … the first free one. */
export function freeName(name: string, taken: ReadonlySet<string>): string {
  if (!taken.has(name)) return name;
  const dot = name.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
  for (let n = 2; ; n++) {
    const candidate = `${stem}_${n}${ext}`;
    if (!taken.has(candidate)) return candidate;
  }
}

const fileNameOf = (path: string) => path.split("/").filter(Boolean).pop() ?? "";

// --- the import ---

export type ImportPhase = "prepare" | "cover" | "download" | "link";

export interface ImportProgress {
  phase: ImportPhase;
  index: number;
  total: number;
  mediaKey?: string;
  name?: string;
  mode: "cover" | "full";
}

export interface ImportResult {
  project: Project | null;
  imported: string[];
  skipped: string[];
  /** Cover imports whose name another item holds: the free name each took instead. */
  renamed: { from: string; to: string }[];
  /** Whole-video imports left out because another item holds their file's name. */
  nameTaken: string[];
  /** Downloads the back end left out as no readable video, a text naming each. */
  refused: string[];
  mode: "cover" | "full";
}

export interface ImportOptions {
  onProgress?: (p: ImportProgress) => void;
  coverOnly?: boolean;
}

/** Brings library items into a project; a failure stops it all and links nothing. */
export async function importLibraryItemsToProject(projectId: string, items: readonly unknown[], opts: ImportOptions = {}): Promise<ImportResult> {
  if (!isDesktopShell) throw new Error(NEEDS_DESKTOP);
  const project = await api.getProject(projectId);
  if (!project) throw new Error("项目不存在");
  const mode = opts.coverOnly === true ? "cover" : opts.coverOnly === false ? "full" : isFixedCameraProject(project) ? "cover" : "full";
  const result: ImportResult = { project, imported: [], skipped: [], renamed: [], nameTaken: [], refused: [], mode };
  // names held by the project's items, and by the ones this import adds
  const taken = new Set(project.media.map((m) => m.name));
  const entries: CloudMediaInput[] = [];
  const paths: string[] = [];
  // whole-video imports: the media name each is linked under
  const fileOf = new Map<string, string>();
  const total = items.length;
  for (const [index, item] of items.entries()) {
    const key = libraryMediaKey(item);
    const label = itemName(item) || key;
    opts.onProgress?.({ phase: "prepare", index, total, mediaKey: key, name: label, mode });
    if (!key) {
      result.skipped.push(NO_KEY);
      continue;
    }
    if (itemStatus(item) !== "ready" || projectHasLibraryMedia(project, key) || result.imported.includes(key)) {
      result.skipped.push(label);
      continue;
    }
    const cdn = libraryCdnUrl(item);
    if (mode === "cover") {
      const cover = libraryCoverUrl(item);
      if (!cdn && !cover) throw new Error(`「${label}」没有 CDN / 封面地址，无法标定`);
      opts.onProgress?.({ phase: "cover", index, total, mediaKey: key, name: label, mode });
      const still = await api.ensureCoverStill({ mediaKey: key, coverUrl: cover, videoCdnUrl: cdn, tSec: 1 });
      if (!still?.path) throw new Error(`截帧失败：${label}`);
      const base = importBaseName(itemName(item), key);
      const name = freeName(base, taken);
      if (name !== base) result.renamed.push({ from: base, to: name });
      taken.add(name);
      const entry: CloudMediaInput = { path: still.path, name, cloudMediaKey: key, coverStillPath: still.path, videoDeferred: true };
      if (cdn) entry.cdnUrl = cdn;
      entries.push(entry);
    } else {
      if (!cdn) throw new Error(`「${label}」没有 CDN 地址，无法下载`);
      opts.onProgress?.({ phase: "download", index, total, mediaKey: key, name: label, mode });
      const cached = await api.ensureMediaCached({ mediaKey: key, cdnUrl: cdn, sizeBytes: itemSize(item) });
      if (!cached?.path) throw new Error(`缓存失败：${label}`);
      // the item is linked under its cache file's name; another item holding it stays as it is
      const name = fileNameOf(cached.path);
      if (taken.has(name)) {
        result.skipped.push(label);
        result.nameTaken.push(name);
        continue;
      }
      taken.add(name);
      paths.push(cached.path);
      fileOf.set(key, name);
    }
    result.imported.push(key);
  }
  if (entries.length > 0 || paths.length > 0) {
    opts.onProgress?.({ phase: "link", index: total, total, mode });
    if (mode === "cover") result.project = await api.addCloudMedia({ id: projectId, entries });
    else {
      result.project = await api.addMediaPaths({ id: projectId, paths });
      result.refused = takeRefused(result.project);
      // a download the back end refused is not imported
      const linked = new Set(result.project?.media.map((m) => m.name));
      result.imported = result.imported.filter((key) => linked.has(fileOf.get(key) ?? ""));
    }
  }
  return result;
}

export const NO_CDN_FOR_SCAN = "该素材仅有封面帧，且缺少 CDN，无法本机扫描。请改选服务器扫描，或重新导入。";

/** Before a local scan: a deferred video is downloaded and takes the place of its cover still. */
export async function ensureLibraryVideoForLocalScan(
  projectId: string,
  media: MediaItem | Record<string, unknown>,
  opts: { onProgress?: (p: { phase: "download" | "link"; mediaKey: string; name?: string }) => void } = {},
): Promise<Project | null> {
  if (!mediaIsVideoDeferred(media)) return api.getProject(projectId);
  const key = textField(media, "cloudMediaKey") || textField(media, "cloud_media_key");
  const cdn = textField(media, "cdnUrl") || textField(media, "cdn_url");
  if (!key || !cdn) throw new Error(NO_CDN_FOR_SCAN);
  const name = textField(media, "name");
  opts.onProgress?.({ phase: "download", mediaKey: key, name });
  const cached = await api.ensureMediaCached({ mediaKey: key, cdnUrl: cdn, sizeBytes: 0 });
  if (!cached?.path) throw new Error(`整片下载失败：${name}`);
  opts.onProgress?.({ phase: "link", mediaKey: key });
  return api.promoteDeferredMedia({ id: projectId, cloudMediaKey: key, videoPath: cached.path });
}
