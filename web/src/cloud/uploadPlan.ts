// The arithmetic of an upload, apart from any I/O: MIME types, fingerprints, the byte ranges of
// parts and chunks, the check that they cover the whole file, address groups, the worker pool
// and whether a cloud asset is the local video.
import { isObject, textField } from "./envelope";

/** One read of the back end, and so the largest body a single PUT can carry. */
export const MAX_READ_BYTES = 16 * 1024 * 1024;
export const DEFAULT_PART_SIZE = 2_097_152;
export const PART_URLS_PER_REQUEST = 16;

export function mimeOf(fileName: string): string {
  const name = fileName.toLowerCase();
  if (name.endsWith(".mov")) return "video/quicktime";
  if (name.endsWith(".mkv")) return "video/x-matroska";
  if (name.endsWith(".webm")) return "video/webm";
  return "video/mp4";
}

/** The text as a content hash (64 lower-case hex digits), else "". */
export function validHash(value: unknown): string {
  const text = typeof value === "string" ? value.trim().toLowerCase() : "";
  return /^[0-9a-f]{64}$/.test(text) ? text : "";
}

/** The last path segment, else "video.mp4". */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== "");
  return parts[parts.length - 1] || "video.mp4";
}

/**
 * A size or count the service sent, used exactly as given: absent gives `absent`, anything but
 * a positive whole number is refused (a part of 1.5 bytes or of -1 cannot be planned).
 */
export function serviceCount(value: unknown, absent: number, what: string): number {
  if (value === undefined || value === null || value === "") return absent;
  const n = typeof value === "number" ? value : Number(value);
  if (!Number.isSafeInteger(n) || n <= 0) throw new Error(`云端返回的${what}不合法：${String(value)}`);
  return n;
}

export interface ByteRange {
  /** Part number (from 1) or chunk index (from 0). */
  index: number;
  offset: number;
  length: number;
}

/** `count` ranges of `size` bytes in steps of `step`, numbered from `first`; stops at the first empty one. */
export function planRanges(size: number, step: number, count: number, first: number): ByteRange[] {
  const out: ByteRange[] = [];
  for (let i = 0; i < count; i++) {
    const offset = i * step;
    const length = Math.min(step, size - offset);
    if (length <= 0) break;
    out.push({ index: first + i, offset, length });
  }
  return out;
}

/** "" when the ranges lie end to end over exactly [0, size); else what is wrong. */
export function coverageGap(ranges: readonly ByteRange[], size: number): string {
  let at = 0;
  for (const r of [...ranges].sort((a, b) => a.offset - b.offset)) {
    if (r.offset !== at) return `分片未覆盖整个文件：字节 ${at} 起缺失或重叠`;
    at += r.length;
  }
  return at === size ? "" : `分片未覆盖整个文件：只覆盖 ${at}/${size} 字节`;
}

/** The plan's multipart layout: part size and count as sent (with the defaults), the ranges. */
export function multipartLayout(size: number, partSizeSent: unknown, partCountSent: unknown): { partSize: number; count: number; parts: ByteRange[] } {
  const partSize = serviceCount(partSizeSent, DEFAULT_PART_SIZE, "分片大小");
  const count = serviceCount(partCountSent, Math.max(1, Math.ceil(size / partSize)), "分片数");
  return { partSize, count, parts: planRanges(size, partSize, count, 1) };
}

/** The chunked road's layout: chunk size and count as sent (with the defaults), the ranges. */
export function chunkLayout(size: number, chunkSizeSent: unknown, totalSent: unknown): { chunkSize: number; count: number; chunks: ByteRange[] } {
  const chunkSize = serviceCount(chunkSizeSent, DEFAULT_PART_SIZE, "分片大小");
  const count = serviceCount(totalSent, Math.max(1, Math.ceil(size / chunkSize)), "分片数");
  return { chunkSize, count, chunks: planRanges(size, chunkSize, count, 0) };
}

/** Part numbers 1..count without an address, ascending, in groups of at most 16. */
export function missingPartGroups(count: number, addressed: ReadonlySet<number>): number[][] {
  const missing: number[] = [];
  for (let n = 1; n <= count; n++) if (!addressed.has(n)) missing.push(n);
  const groups: number[][] = [];
  for (let i = 0; i < missing.length; i += PART_URLS_PER_REQUEST) groups.push(missing.slice(i, i + PART_URLS_PER_REQUEST));
  return groups;
}

export const multipartPct = (done: number, size: number) => Math.min(88, Math.round((done / size) * 85) + 5);
export const chunkPct = (index: number, count: number) => Math.min(88, Math.round(((index + 0.2) / count) * 85) + 5);

/** Workers for `wanted` parallel parts: the option, else the setting, else 3; between 1 and 4. */
export function workersFor(option: unknown, setting: unknown): number {
  const pick = [option, setting].find((v) => typeof v === "number" && Number.isFinite(v));
  return Math.max(1, Math.min(4, Math.floor(typeof pick === "number" ? pick : 3)));
}

/** Runs `task` over the items with at most `n` at once; results in item order; the first failure rejects. */
export async function orderedPool<T, R>(items: readonly T[], n: number, task: (item: T) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  let failed = false;
  const worker = async () => {
    while (!failed && next < items.length) {
      const at = next++;
      try {
        results[at] = await task(items[at]);
      } catch (err) {
        failed = true;
        throw err;
      }
    }
  };
  const count = Math.max(1, Math.min(n, items.length));
  await Promise.all(Array.from({ length: count }, worker));
  return results;
}

/** Bytes a standard Base64 text decodes to (the text is the back end's, so well formed). */
export function decodedLength(b64: string): number {
  const text = b64.trim();
  if (text === "") return 0;
  const pad = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  return (text.length / 4) * 3 - pad;
}

// --- cloud assets ---

export interface LocalMediaRef {
  name?: string;
  cloudMediaKey?: string;
  cdnUrl?: string;
}

/** The asset's identifying values that are non-empty texts. */
function assetValues(asset: unknown): string[] {
  if (!isObject(asset)) return [];
  const meta = asset.meta;
  const values = [
    textField(meta, "media_key"),
    textField(meta, "mediaKey"),
    ...["media_key", "mediaKey", "name", "cdn_url", "cdnUrl", "cdn_path"].map((k) => textField(asset, k)),
  ];
  return values.map((v) => v.trim()).filter((v) => v !== "");
}

/**
 * Whether a cloud project's asset is this video: by the cloud media key (equal or contained),
 * by name, or by content-delivery address. Empty keys, names and addresses match nothing, on
 * either side.
 */
export function assetMatches(asset: unknown, media: LocalMediaRef): boolean {
  const values = assetValues(asset);
  if (values.length === 0) return false;
  const key = (media.cloudMediaKey ?? "").trim();
  const name = (media.name ?? "").trim();
  const cdn = (media.cdnUrl ?? "").trim();
  if (key && values.some((v) => v === key || v.includes(key))) return true;
  if (name && values.includes(name)) return true;
  return cdn !== "" && values.includes(cdn);
}
