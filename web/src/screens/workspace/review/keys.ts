// Candidates and their keys. A decision is stored under the candidate's event key, the same
// text by which the project store recognises an event found again when it merges events, so
// a goal found again by a later scan keeps the decision made on it.
import type { DetectEvent, EventsFile } from "../../../backend/records";

/** A detected event as the review sees it: the stored object, plus where it was read from. */
export type Candidate = DetectEvent & { _file?: string; _i?: number };

const flattened = new WeakMap<readonly EventsFile[], Candidate[]>();

/** All events files in answer order, items in file order, each tagged with its file and index. */
export function flattenCandidates(files: readonly EventsFile[]): Candidate[] {
  const known = flattened.get(files);
  if (known) return known;
  const list: Candidate[] = [];
  for (const f of files) {
    const items = Array.isArray(f?.items) ? f.items : [];
    items.forEach((item, i) => {
      if (item && typeof item === "object" && !Array.isArray(item)) list.push({ ...item, _file: f.file, _i: i });
    });
  }
  flattened.set(files, list);
  return list;
}

const ofMedia = new WeakMap<readonly Candidate[], { media: readonly { name: string }[]; list: Candidate[] }>();

/**
 * The candidates of the project's videos: a removed video's events file stays (a restore brings
 * its candidates back) but its candidates are no one's to review. A candidate without a video
 * name belongs to the videos whose events file holds it.
 */
export function mediaCandidates(files: readonly EventsFile[], media: readonly { name: string }[]): Candidate[] {
  const all = flattenCandidates(files);
  const known = ofMedia.get(all);
  if (known && known.media === media) return known.list;
  const names = new Set(media.map((m) => m.name));
  const eventsFiles = new Set(media.map((m) => eventsFileOf(m.name)));
  const list = all.filter((c) => (typeof c.video === "string" && c.video !== "" ? names.has(c.video) : eventsFiles.has(fileOf(c))));
  // unchanged lists stay the same array: the review's memos compare by identity
  const kept = list.length === all.length ? all : list;
  ofMedia.set(all, { media, list: kept });
  return kept;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/**
 * The name of a video's events file, as the store makes it: "events_<stem>.json", the stem
 * being the last path component without its extension, each character outside ASCII letters,
 * digits, "_" and "-" made "_" ("media" when the text names no file).
 */
export function eventsFileOf(video: string): string {
  const parts = video.split("/").filter((p) => p !== "" && p !== ".");
  const last = parts[parts.length - 1];
  if (last === undefined || last === "..") return "events_media.json";
  const dot = last.lastIndexOf(".");
  const stem = dot > 0 ? last.slice(0, dot) : last;
  return `events_${Array.from(stem, (ch) => (/^[A-Za-z0-9_-]$/.test(ch) ? ch : "_")).join("")}.json`;
}

/**
 * Seconds with exactly three decimals, written as the store writes them: rounded from the
 * number's exact binary value with ties to even, a minus sign on negative zero and on
 * negative values that round to zero, and never exponent notation.
 */
export function storeSeconds(value: number): string {
  // Exact but slow (BigInt); every screen's status check asks for it again, so the text of each
  // time is kept. Zero is left out: the map does not tell -0 from 0.
  if (value === 0) return exactSeconds(value);
  const known = secondsText.get(value);
  if (known !== undefined) return known;
  if (secondsText.size >= SECONDS_KEPT) secondsText.clear();
  const text = quickSeconds(value) ?? exactSeconds(value);
  secondsText.set(value, text);
  return text;
}

const SECONDS_KEPT = 50_000;
const secondsText = new Map<number, string>();

/**
 * toFixed rounds the number's exact value too, but a tie away from zero: its text is the
 * store's except at ties (odd multiples of 1/16 hold them all) and from 1e21 on (exponent
 * notation). Opening a project makes thousands of keys; the exact road costs more.
 */
function quickSeconds(value: number): string | null {
  const a = Math.abs(value);
  if (!(a < 1e21)) return null;
  const sixteenths = a * 16;
  if (Number.isInteger(sixteenths) && sixteenths % 2 === 1) return null;
  return value.toFixed(3);
}

function exactSeconds(value: number): string {
  const negative = value < 0 || Object.is(value, -0);
  const bits = new DataView(new ArrayBuffer(8));
  bits.setFloat64(0, Math.abs(value));
  const hi = bits.getUint32(0);
  const exponentBits = (hi >>> 20) & 0x7ff;
  let mantissa = (BigInt(hi & 0xfffff) << 32n) | BigInt(bits.getUint32(4));
  let exponent = -1074;
  if (exponentBits !== 0) {
    mantissa |= 1n << 52n;
    exponent = exponentBits - 1075;
  }
  // |value| * 1000 = mantissa * 1000 * 2^exponent, rounded half to even
  let thousandths: bigint;
  if (exponent >= 0) {
    thousandths = (mantissa * 1000n) << BigInt(exponent);
  } else {
    const den = 1n << BigInt(-exponent);
    const num = mantissa * 1000n;
    thousandths = num / den;
    const twice = 2n * (num - thousandths * den);
    if (twice > den || (twice === den && (thousandths & 1n) === 1n)) thousandths += 1n;
  }
  const digits = thousandths.toString().padStart(4, "0");
  return `${negative ? "-" : ""}${digits.slice(0, -3)}.${digits.slice(-3)}`;
}

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function fileOf(c: Candidate): string {
  return text(c._file) || text(c.eventsFile);
}

function indexOf(c: Candidate): unknown {
  return c._i !== undefined && c._i !== null ? c._i : c.index;
}

/** Keys already made, with the fields they were made from. */
const keysMade = new WeakMap<Candidate, { video: unknown; t: unknown; file: string; index: unknown; key: string; legacy: string }>();

/**
 * The candidate's event key and legacy key. Every status check asks again; the keys stand
 * while the fields they are made from do.
 */
export function keysOf(c: Candidate): { readonly key: string; readonly legacy: string } {
  const file = fileOf(c);
  const index = indexOf(c);
  const made = keysMade.get(c);
  if (made && made.video === c.video && made.t === c.t_sec && made.file === file && made.index === index) return made;
  const fresh = { video: c.video, t: c.t_sec, file, index, key: keyOf(c, file, index), legacy: file && finite(index) ? `${file}|${index}` : "" };
  keysMade.set(c, fresh);
  return fresh;
}

/** "{video}|t:{t_sec}", else "{file}|{index}", else "{file or video}|t:{t_sec or ?}"; never empty. */
export function eventKeyOf(c: Candidate): string {
  return keysOf(c).key;
}

function keyOf(c: Candidate, file: string, index: unknown): string {
  const video = text(c.video);
  if (video && finite(c.t_sec)) return `${video}|t:${storeSeconds(c.t_sec)}`;
  if (file && finite(index)) return `${file}|${index}`;
  return `${file || video}|t:${finite(c.t_sec) ? storeSeconds(c.t_sec) : "?"}`;
}

/** "{file}|{index}", or "" when either part is missing. */
export function legacyKeyOf(c: Candidate): string {
  return keysOf(c).legacy;
}
