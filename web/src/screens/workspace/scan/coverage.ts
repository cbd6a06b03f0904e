// Time ranges of one video, the scan coverage and the scan plan: pure arithmetic, no DOM.
import type { DetectEvent, EventsFile, MediaItem, ScanCoverage } from "../../../backend/records";

export type Range = [number, number];

const EPS = 0.000001;

function finite(v: unknown): number | null {
  const n = typeof v === "number" ? v : Number(v);
  return typeof v !== "boolean" && v !== null && v !== "" && Number.isFinite(n) ? n : null;
}

/** Sane, non-empty, sorted and joined ranges. */
export function normalizeRanges(list: unknown): Range[] {
  if (!Array.isArray(list)) return [];
  const sane: Range[] = [];
  for (const r of list) {
    if (!Array.isArray(r) || r.length < 2) continue;
    const a = finite(r[0]);
    const b = finite(r[1]);
    if (a === null || b === null) continue;
    const start = Math.max(0, a);
    const end = Math.max(start, b);
    if (end > start) sane.push([start, end]);
  }
  sane.sort((x, y) => x[0] - y[0] || x[1] - y[1]);
  const out: Range[] = [];
  for (const r of sane) {
    const last = out[out.length - 1];
    if (last && r[0] <= last[1] + EPS) last[1] = Math.max(last[1], r[1]);
    else out.push([r[0], r[1]]);
  }
  return out;
}

/** A minus B. */
export function subtractRanges(a: readonly Range[], b: readonly Range[]): Range[] {
  const cut = normalizeRanges(b);
  const out: Range[] = [];
  for (const [s0, e0] of normalizeRanges(a)) {
    let s = s0;
    for (const [cs, ce] of cut) {
      if (ce <= s || cs >= e0) continue;
      if (cs > s) out.push([s, cs]);
      s = Math.max(s, ce);
      if (s >= e0) break;
    }
    if (s < e0) out.push([s, e0]);
  }
  return normalizeRanges(out);
}

export function rangesLength(list: readonly Range[]): number {
  return list.reduce((sum, [s, e]) => sum + (e - s), 0);
}

/** The chunk length the settings ask for: at least 30 s, 300 s when unset. */
export function chunkSecOf(value: unknown): number {
  const n = finite(value);
  return n === null || n === 0 ? 300 : Math.max(30, n);
}

export interface ScanPlan {
  requested: Range[];
  remaining: Range[];
  chunks: Range[];
  skipped: Range[];
  fullyCovered: boolean;
  force: boolean;
  /** The video's length is not known: `chunks` holds the first, the run plans on to the end. */
  openEnded?: boolean;
}

export function planScanRange(o: { start: number; end: number; covered: readonly Range[]; chunkSec?: number; force?: boolean }): ScanPlan {
  const force = !!o.force;
  const chunkSec = chunkSecOf(o.chunkSec);
  const requested = normalizeRanges([[o.start, o.end]]);
  const remaining = force ? requested.map((r): Range => [r[0], r[1]]) : subtractRanges(requested, o.covered);
  const chunks: Range[] = [];
  for (const [s, e] of remaining) {
    for (let at = s; at < e - EPS; at += chunkSec) chunks.push([at, Math.min(e, at + chunkSec)]);
  }
  const skipped = force ? [] : subtractRanges(requested, remaining);
  return { requested, remaining, chunks, skipped, fullyCovered: chunks.length === 0 && requested.length > 0, force };
}

/**
 * The next chunk of a full scan of a video whose length is not known: from `from` on, past the
 * covered ranges, at most a chunk long and ending where the next covered range begins.
 */
export function nextOpenChunk(from: number, covered: readonly Range[], chunkSec: number): Range {
  const size = chunkSecOf(chunkSec);
  const list = normalizeRanges(covered);
  let at = Math.max(0, from);
  for (const [s, e] of list) if (s <= at + EPS && e > at) at = e;
  const next = list.find(([s]) => s > at + EPS);
  return [at, next ? Math.min(next[0], at + size) : at + size];
}

/**
 * A full scan of a video of unknown length: its first chunk; every covered range is skipped on
 * the way (none with force), and the run plans chunk after chunk until the engine finds the end.
 */
export function planOpenScan(o: { covered: readonly Range[]; chunkSec?: number; force?: boolean }): ScanPlan {
  const force = !!o.force;
  const covered = force ? [] : normalizeRanges(o.covered);
  return { requested: [], remaining: [], chunks: [nextOpenChunk(0, covered, o.chunkSec ?? 0)], skipped: covered, fullyCovered: false, force, openEnded: true };
}

/**
 * Where a finished chunk of a video of unknown length found the video's end: the second the
 * engine reached when the file was cut short inside the chunk or the engine stopped short of
 * its end; null when the engine ran through the chunk (or does not say).
 */
export function videoEndIn([s, e]: Range, result: unknown): number | null {
  const r = result && typeof result === "object" && !Array.isArray(result) ? (result as Record<string, unknown>) : {};
  const reached = finite(r.endSec);
  if (r.cutShort === true) return reached === null ? s : Math.min(e, Math.max(s, reached));
  return reached !== null && reached < e - EPS ? Math.max(s, reached) : null;
}

/**
 * The part of a chunk that a finished engine job really scanned: all of it, unless the engine
 * says the file was cut short, and then only up to the second its decoding reached.
 */
export function scannedPart([s, e]: Range, result: unknown): { range: Range | null; cutAt: number | null } {
  const r = result && typeof result === "object" && !Array.isArray(result) ? (result as Record<string, unknown>) : {};
  const reached = finite(r.endSec);
  if (r.cutShort !== true) return { range: [s, e], cutAt: null };
  // A cut without a usable second vouches for nothing of the chunk.
  const at = reached === null ? s : Math.min(e, Math.max(s, reached));
  return { range: at > s ? [s, at] : null, cutAt: at };
}

/** End of the covered prefix from 0. */
export function coveredFrontier(ranges: readonly Range[]): number {
  let end = 0;
  for (const [s, e] of normalizeRanges(ranges)) {
    if (s > end + EPS) break;
    end = Math.max(end, e);
  }
  return end;
}

/** Covered time after an uncovered hole. */
export function hasCoverageGap(ranges: readonly Range[]): boolean {
  const f = coveredFrontier(ranges);
  return normalizeRanges(ranges).some(([s]) => s > f + EPS);
}

function stemOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

/** Whether an event (from the events file `file`) belongs to the media named `name`. */
export function eventOfMedia(event: DetectEvent, file: string, name: string): boolean {
  if (!name) return false;
  const stem = stemOf(name);
  const video = typeof event.video === "string" ? event.video : "";
  if (video && (video === name || video === stem || video.startsWith(`${stem}.`))) return true;
  return !!file && (file.includes(stem) || file.includes(name));
}

/**
 * How far a full scan may take the video as seen: the covered prefix; for a video of which
 * nothing is recorded yet (scanned before coverage was kept), up to its latest candidate. Where
 * the play head stands is never evidence of a scan.
 */
export function impliedFrontier(ranges: readonly Range[], events: readonly EventsFile[], mediaName: string): number {
  const frontier = coveredFrontier(ranges);
  if (normalizeRanges(ranges).length) return frontier;
  let best = frontier;
  for (const f of events) {
    for (const e of f.items ?? []) {
      const t = finite(e.t_sec);
      if (t !== null && t >= 0 && eventOfMedia(e, f.file, mediaName)) best = Math.max(best, t);
    }
  }
  return best;
}

export function withImpliedPrefix(ranges: readonly Range[], implied: number, force: boolean): Range[] {
  const base = normalizeRanges(ranges);
  if (force || hasCoverageGap(base)) return base;
  if (implied <= coveredFrontier(base) + EPS) return base;
  return normalizeRanges([...base, [0, implied]]);
}

/** m:ss */
export function formatClock(seconds: number): string {
  const s = Math.floor(Math.max(0, seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** m:ss–m:ss */
export function formatRange([s, e]: Range): string {
  return `${formatClock(s)}–${formatClock(e)}`;
}

export function coverageSummary(ranges: readonly Range[], length: number): { coveredSec: number; pct: number | null; label: string } {
  const list = normalizeRanges(ranges);
  const coveredSec = rangesLength(list);
  const pct = length > 0 ? Math.min(100, (coveredSec / length) * 100) : null;
  if (!list.length) return { coveredSec, pct, label: "尚未扫描" };
  const labels = list.map(formatRange).join(" · ");
  return { coveredSec, pct, label: pct === null ? `已扫 ${labels}` : `已扫 ${labels}（约 ${pct.toFixed(0)}%）` };
}

/** The coverage answer with `videos` always an object and every list normalised. */
export function normalizeCoverage(value: unknown): ScanCoverage {
  const obj = value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const videosIn = obj.videos && typeof obj.videos === "object" && !Array.isArray(obj.videos) ? (obj.videos as Record<string, unknown>) : {};
  const videos: ScanCoverage["videos"] = {};
  for (const [key, entry] of Object.entries(videosIn)) {
    const e = entry && typeof entry === "object" ? (entry as Record<string, unknown>) : {};
    videos[key] = { ranges: normalizeRanges(e.ranges), ...(typeof e.updatedAt === "string" ? { updatedAt: e.updatedAt } : {}) };
  }
  return { ...obj, videos } as ScanCoverage;
}

/** The coverage key of a media item: its name, else its path, trimmed. */
export function coverageKey(media: MediaItem | string | null | undefined): string {
  if (!media) return "";
  if (typeof media === "string") return media.trim();
  return String(media.name || media.path || "").trim();
}

export function videoPathOf(media: MediaItem | string): string {
  return typeof media === "string" ? media : media.source || media.path;
}

export function rangesOf(coverage: ScanCoverage, key: string): Range[] {
  return normalizeRanges(coverage.videos[key]?.ranges);
}

/** The coverage with one more range for a video, kept in memory only. */
export function addRange(coverage: ScanCoverage, key: string, range: Range, now: string): ScanCoverage {
  const next = normalizeCoverage(coverage);
  next.videos[key] = { ranges: normalizeRanges([...rangesOf(next, key), range]), updatedAt: now };
  return next;
}
