// The cut as the studio's tracks show it: where each clip and join falls in seconds of the film,
// the track list and what sits on each track, the cover-title and watermark blocks, the audio
// clips with their snapping, and the trims the edges allow. No DOM here.
import type { JsonObject } from "../../../backend/records";
import { MIN_WINDOW_SEC } from "../review/state";
import type { CoverTitle } from "./cover";
import type { Watermark } from "./watermark";
import { TRANSITIONS, introOf, overlapOf, type ExportMode, type PlanClip } from "./plan";

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isObject = (v: unknown): v is JsonObject => !!v && typeof v === "object" && !Array.isArray(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const text = (v: unknown): string => (typeof v === "string" ? v : "");

// --- layout ---

export interface LaidClip {
  clip: PlanClip;
  i: number;
  /** The clip's length in the cut. */
  length: number;
  startMerged: number;
  endMerged: number;
  /** Overlap with the next clip (0 for the last and for hard cuts). */
  overlapAfter: number;
  trStartMerged: number | null;
  trEndMerged: number | null;
}

/**
 * Lays the clips end to end; a transition overlaps the tail of a clip with the head of the next,
 * never more than 45 % of either and always leaving 0.2 s of each untouched. The engine lays the
 * film out by the same rule, so the film is as long as the tracks show.
 */
export function layoutCut(clips: readonly PlanClip[], transition: string, duration: number, mode: ExportMode = "merge"): LaidClip[] {
  const v = mode === "merge" ? overlapOf(transition, duration) : 0;
  const lengths = clips.map((c) => Math.max(0.05, c.end - c.start));
  const out: LaidClip[] = [];
  let cursor = 0;
  clips.forEach((clip, i) => {
    const s = lengths[i];
    const next = i + 1 < lengths.length ? lengths[i + 1] : 0;
    const o = v > 0 && i + 1 < lengths.length ? Math.max(0, Math.min(v, 0.45 * s, 0.45 * next, s - 0.2, next - 0.2)) : 0;
    const endMerged = cursor + s;
    out.push({ clip, i, length: s, startMerged: cursor, endMerged, overlapAfter: o, trStartMerged: o > 0 ? endMerged - o : null, trEndMerged: o > 0 ? endMerged : null });
    cursor = endMerged - o;
  });
  return out;
}

export function cutLength(laid: readonly LaidClip[]): number {
  return laid.length ? laid[laid.length - 1].endMerged : 0;
}

const EPS = 1e-6;

export interface CutSpot {
  clipIndex: number;
  key: string;
  /** Seconds into the clip, and the same second of the clip's video. */
  localSec: number;
  mediaSec: number;
  inTransition: boolean;
  clip: LaidClip;
}

/** The clip under a time of the cut: inside a transition, the earlier one until half the overlap. */
export function locateInCut(laid: readonly LaidClip[], t: number): CutSpot | null {
  if (laid.length === 0) return null;
  const at = Math.max(0, finite(t) ? t : 0);
  const hits = laid.filter((c) => at >= c.startMerged - EPS && at <= c.endMerged + EPS);
  let hit: LaidClip;
  if (hits.length >= 2) {
    const a = hits[0];
    hit = at < (a.trStartMerged ?? a.endMerged) + a.overlapAfter / 2 ? a : hits[1];
  } else hit = hits[0] ?? laid.find((c) => at < c.endMerged) ?? laid[laid.length - 1];
  const localSec = Math.min(hit.length, Math.max(0, at - hit.startMerged));
  const inTransition = hit.overlapAfter > 0 && hit.trStartMerged !== null && at >= hit.trStartMerged - EPS && at <= hit.endMerged + EPS;
  return { clipIndex: hit.i, key: hit.clip.key, localSec, mediaSec: hit.clip.start + localSec, inTransition, clip: hit };
}

const fileOf = (name: string): string => name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);

/**
 * Where a second of a video falls in the cut: among the clips of that video (any clip without
 * a video name) whose window holds it, the preferred key first, else the earliest; with none,
 * the preferred clip with the second cut into its window.
 */
export function mediaToCut(laid: readonly LaidClip[], x: number, preferred = "", video = ""): (CutSpot & { mergedSec: number }) | null {
  const same = (c: LaidClip) => !video || fileOf(c.clip.video) === fileOf(video);
  const holds = laid.filter((c) => same(c) && x >= c.clip.start - 0.08 && x <= c.clip.end + 0.08);
  let hit: LaidClip | undefined = holds.find((c) => c.clip.key === preferred) ?? holds[0];
  let at = x;
  if (!hit) {
    hit = laid.find((c) => c.clip.key === preferred && same(c));
    if (!hit) return null;
    at = Math.min(hit.clip.end, Math.max(hit.clip.start, x));
  }
  const localSec = Math.min(hit.length, Math.max(0, at - hit.clip.start));
  const inTransition = hit.overlapAfter > 0 && hit.trStartMerged !== null && hit.startMerged + localSec >= hit.trStartMerged - EPS;
  return { clipIndex: hit.i, key: hit.clip.key, localSec, mediaSec: hit.clip.start + localSec, inTransition, clip: hit, mergedSec: hit.startMerged + localSec };
}

// --- the film: the held cover intro, then the cut ---

export interface Film {
  mode: ExportMode;
  /** Seconds the film holds its cover frame before the cut (merged films with clips). */
  intro: number;
  /** The clips laid out in seconds of the cut. */
  laid: LaidClip[];
  cut: number;
  /** intro + cut; 0 without clips. */
  length: number;
}

export function filmOf(clips: readonly PlanClip[], mode: ExportMode, transition: string, duration: number): Film {
  const laid = layoutCut(clips, transition, duration, mode);
  const cut = cutLength(laid);
  const intro = laid.length ? introOf(mode) : 0;
  return { mode, intro, laid, cut, length: intro + cut };
}

/**
 * The picture the film opens on: the frame of the cut at the cover frame time, kept 0.05 s
 * inside the cut and inside its clip. The engine takes the same frame for the intro.
 */
export function coverFrameSpot(film: Film, coverSec: number): CutSpot | null {
  const t = Math.min(Math.max(0, finite(coverSec) ? coverSec : 0), Math.max(0, film.cut - 0.05));
  const spot = locateInCut(film.laid, t);
  if (!spot) return null;
  const localSec = Math.min(spot.localSec, Math.max(0, spot.clip.length - 0.05));
  return { ...spot, localSec, mediaSec: spot.clip.clip.start + localSec };
}

/**
 * The cover frame in seconds of the film, the time base of the play head and of every time the
 * studio shows; the plan keeps it in seconds of the cut, as the engine takes it.
 */
export function coverInFilm(film: Film, coverSec: number): number {
  return film.intro + Math.min(Math.max(0, finite(coverSec) ? coverSec : 0), film.cut);
}

/** The cover frame (seconds of the cut) that "设为封面" takes at `t` of the film: the intro shows the current one. */
export function coverAtHead(film: Film, t: number, current: number): number {
  if (film.intro > 0 && t < film.intro) return Math.min(Math.max(0, finite(current) ? current : 0), film.cut);
  return Math.min(film.cut, Math.max(0, t - film.intro));
}

/** What shows at a second of the film: inside the intro the cover frame, else the cut there. */
export function locateInFilm(film: Film, t: number, coverSec: number): (CutSpot & { inIntro: boolean }) | null {
  const at = Math.max(0, finite(t) ? t : 0);
  if (at < film.intro) {
    const spot = coverFrameSpot(film, coverSec);
    return spot ? { ...spot, inIntro: true } : null;
  }
  const spot = locateInCut(film.laid, at - film.intro);
  return spot ? { ...spot, inIntro: false } : null;
}

/** Where the join after a clip is drawn: its overlap, or a thin mark at the clip's end. */
export function joinSpan(c: LaidClip, transition: string, duration: number): { from: number; to: number } {
  if (c.trStartMerged !== null && c.trEndMerged !== null) return { from: c.trStartMerged, to: c.trEndMerged };
  const nominal = overlapOf(transition, duration) || 1;
  return { from: c.endMerged, to: c.endMerged + Math.max(0.05, 0.15 * nominal) };
}

/** The transition after `id` in the list, wrapping; an unknown id starts the list again. */
export function nextTransition(id: string): string {
  const at = TRANSITIONS.findIndex((t) => t.id === (id || "cut"));
  return TRANSITIONS[(at + 1) % TRANSITIONS.length].id;
}

export function joinTitle(transition: string, label: string, overlap: number): string {
  return transition === "cut" || !transition ? "硬切 · 点击切换转场（挤进视频轨）" : `转场 ${label} · 重叠 ${overlap.toFixed(1)}s · 点击切换`;
}

// --- tracks ---

export type TrackKind = "text" | "video" | "audio";

export interface Track {
  id: string;
  kind: TrackKind;
  name: string;
}

const TRACK_NAMES: Record<TrackKind, string> = { text: "文字", video: "视频", audio: "音频" };

export const kindOf = (v: unknown): TrackKind => (v === "text" || v === "video" ? v : "audio");

function base36Tail(n: number, random: () => number): string {
  let s = "";
  for (let i = 0; i < n; i++) s += Math.floor(random() * 36).toString(36);
  return s;
}

export function newTrack(kind: TrackKind, now = Date.now(), random = Math.random): Track {
  return { id: `trk_${kind}_${now.toString(36)}_${base36Tail(4, random)}`, kind, name: TRACK_NAMES[kind] };
}

function defaultTrack(kind: TrackKind): Track {
  return { id: `trk_${kind}`, kind, name: TRACK_NAMES[kind] };
}

export function normalizeTrack(raw: unknown): Track | null {
  if (!isObject(raw)) return null;
  const kind = kindOf(raw.kind);
  const id = text(raw.id).trim();
  if (!id) return null;
  return { id, kind, name: text(raw.name).trim() || TRACK_NAMES[kind] };
}

/**
 * The track list as the studio draws it: text tracks only in "merge" (one put first when none
 * is left), always a video and an audio track, each id once. The upper track is the upper layer.
 */
export function normalizeTracks(raw: unknown, merge: boolean): Track[] {
  const seen = new Set<string>();
  const out: Track[] = [];
  for (const r of Array.isArray(raw) ? raw : []) {
    const t = normalizeTrack(r);
    if (!t || seen.has(t.id) || (!merge && t.kind === "text")) continue;
    seen.add(t.id);
    out.push(t);
  }
  if (out.length === 0) return merge ? [defaultTrack("text"), defaultTrack("video"), defaultTrack("audio")] : [defaultTrack("video"), defaultTrack("audio")];
  const add = (kind: TrackKind, first: boolean) => {
    if (out.some((t) => t.kind === kind)) return;
    const t = defaultTrack(kind);
    // a default id already held by another kind's record cannot happen after the filter above
    if (first) out.unshift(t);
    else out.push(t);
  };
  add("video", false);
  add("audio", false);
  if (merge) add("text", true);
  return out;
}

/** Where a new text track goes: just before the first video track. */
export function withTrackAdded(tracks: readonly Track[], track: Track): Track[] {
  if (track.kind !== "text") return [...tracks, track];
  const at = tracks.findIndex((t) => t.kind === "video");
  const out = [...tracks];
  out.splice(at < 0 ? out.length : at, 0, track);
  return out;
}

/** Moves the track at `from` to the place of the track at `to`. */
export function moveTrack(tracks: readonly Track[], from: number, to: number): Track[] {
  const out = [...tracks];
  if (from < 0 || from >= out.length || to < 0 || to >= out.length || from === to) return out;
  const [t] = out.splice(from, 1);
  out.splice(to, 0, t);
  return out;
}

// --- the text track's blocks ---

export interface CoverBlock {
  start: number;
  end: number;
  label: string;
}

/** The cover title over the film's held intro, labelled by its title text; null when it is off. */
export function coverBlock(cover: CoverTitle, intro: number): CoverBlock | null {
  if (!cover.enabled || intro <= 0) return null;
  const title = cover.elements.find((e) => e.role === "title" && e.text.trim());
  const other = cover.elements.find((e) => e.role !== "bar" && e.text.trim());
  return { start: 0, end: Math.max(0.4, intro), label: (title ?? other)?.text.trim() || "封面标题" };
}

export interface MarkBlock {
  id: string;
  name: string;
  end: number;
}

/** Watermarks over the film: "full" spans it, "random" one interval from its start. */
export function watermarkBlocks(watermarks: readonly Watermark[], length: number): MarkBlock[] {
  return watermarks.map((w) => {
    const every = Math.max(0.5, w.randomSec);
    const end = w.mode === "random" ? Math.min(length || every, every) : Math.max(length, 0.5);
    return { id: w.id, name: w.name.trim() || "水印", end };
  });
}

// --- audio clips ---

export interface AudioClip {
  id: string;
  path: string;
  name: string;
  start: number;
  duration: number;
  volume: number;
  sourceDuration: number;
  trimIn: number;
  trackId: string;
  peaks: number[] | null;
}

export function normalizeAudio(raw: unknown): AudioClip | null {
  if (!isObject(raw)) return null;
  const path = text(raw.path);
  if (!path) return null;
  const duration = Math.max(MIN_WINDOW_SEC, finite(raw.duration) ? raw.duration : 30);
  const sourceDuration = Math.max(MIN_WINDOW_SEC, finite(raw.sourceDuration) ? raw.sourceDuration : duration);
  const trimIn = clamp(finite(raw.trimIn) ? raw.trimIn : 0, 0, sourceDuration - MIN_WINDOW_SEC);
  const peaks = Array.isArray(raw.peaks) && raw.peaks.every(finite) ? (raw.peaks as number[]).map((p) => clamp(p, 0, 1)) : null;
  return {
    id: text(raw.id) || `aud_${Date.now()}_${base36Tail(5, Math.random)}`,
    path,
    name: text(raw.name).trim() || path || "音频",
    start: Math.max(0, finite(raw.start) ? raw.start : 0),
    duration: Math.max(MIN_WINDOW_SEC, Math.min(duration, sourceDuration - trimIn)),
    volume: clamp(finite(raw.volume) ? raw.volume : 1, 0, 1),
    sourceDuration,
    trimIn,
    trackId: text(raw.trackId),
    peaks,
  };
}

export function normalizeAudios(raw: unknown): AudioClip[] {
  return (Array.isArray(raw) ? raw : []).map(normalizeAudio).filter((a): a is AudioClip => a !== null);
}

/** The audio clips a track carries; clips without a track belong to the first audio track. */
export function audiosOn(track: Track, tracks: readonly Track[], audios: readonly AudioClip[]): AudioClip[] {
  if (track.kind !== "audio") return [];
  const first = tracks.find((t) => t.kind === "audio")?.id ?? "";
  const known = new Set(tracks.filter((t) => t.kind === "audio").map((t) => t.id));
  return audios.filter((a) => a.trackId === track.id || ((!a.trackId || !known.has(a.trackId)) && track.id === first));
}

export interface TrackContents {
  clips: number;
  coverEnabled: boolean;
  watermarks: number;
  audios: readonly AudioClip[];
  tracks: readonly Track[];
}

export function trackContentCount(track: Track, c: TrackContents): number {
  if (track.kind === "video") return c.clips;
  if (track.kind === "text") return (c.coverEnabled ? 1 : 0) + c.watermarks;
  return audiosOn(track, c.tracks, c.audios).length;
}

export const SNAP_SEC = 0.12;

/**
 * Times of the cut an audio clip snaps to: the cut's ends, every clip's and join's ends, and the
 * other audio clips' ends. (Added audio sounds from the cut on; the cover intro has none.)
 */
export function audioAnchors(laid: readonly LaidClip[], audios: readonly AudioClip[], exceptId: string): number[] {
  const out = [0, cutLength(laid)];
  for (const c of laid) out.push(c.startMerged, c.endMerged);
  for (const c of laid) if (c.trStartMerged !== null && c.trEndMerged !== null) out.push(c.trStartMerged, c.trEndMerged);
  for (const a of audios) if (a.id !== exceptId) out.push(a.start, a.start + a.duration);
  return out;
}

/** The anchor within 0.12 s nearest to `t` (the later one of a tie), or null. */
export function snapTime(t: number, anchors: readonly number[], within = SNAP_SEC): number | null {
  let best: number | null = null;
  let bestDist = Infinity;
  for (const a of anchors) {
    const d = Math.abs(a - t);
    if (d <= within + 1e-9 && d <= bestDist) {
      best = a;
      bestDist = d;
    }
  }
  return best;
}

/** An audio clip dragged by `delta` seconds: kept inside the cut, its start or end snapped. */
export function movedAudio(a: AudioClip, startAtPress: number, delta: number, length: number, anchors: readonly number[]): { start: number; snapped: boolean } {
  const room = length > 0 ? length : startAtPress + a.duration;
  const start = clamp(startAtPress + delta, 0, Math.max(0, room - a.duration));
  const s = snapTime(start, anchors);
  const e = snapTime(start + a.duration, anchors);
  const ds = s === null ? Infinity : Math.abs(s - start);
  const de = e === null ? Infinity : Math.abs(e - (start + a.duration));
  if (e !== null && de < ds) return { start: Math.max(0, e - a.duration), snapped: true };
  if (s !== null) return { start: s, snapped: true };
  return { start, snapped: false };
}

/** An audio clip's edge dragged by `delta` seconds from the values at the press. */
export function trimmedAudio(a: AudioClip, edge: "in" | "out", delta: number): AudioClip {
  if (edge === "out") return { ...a, duration: Math.min(a.sourceDuration - a.trimIn, Math.max(MIN_WINDOW_SEC, a.duration + delta)) };
  const trimIn = Math.min(a.sourceDuration - MIN_WINDOW_SEC, Math.max(0, a.trimIn + delta));
  const moved = trimIn - a.trimIn;
  const duration = Math.min(a.sourceDuration - trimIn, Math.max(MIN_WINDOW_SEC, a.duration - moved));
  return { ...a, trimIn, start: Math.max(0, a.start + moved), duration };
}

// --- clip trims ---

export interface SourceLock {
  sourceStart: number;
  sourceEnd: number;
}

export function lockOf(raw: unknown): SourceLock | null {
  if (!isObject(raw) || !finite(raw.sourceStart) || !finite(raw.sourceEnd)) return null;
  const sourceStart = Math.max(0, raw.sourceStart);
  return { sourceStart, sourceEnd: Math.max(sourceStart + MIN_WINDOW_SEC, raw.sourceEnd) };
}

export function lockFromWindow(w: { start: number; end: number }): SourceLock {
  const sourceStart = Math.max(0, w.start);
  return { sourceStart, sourceEnd: Math.max(sourceStart + MIN_WINDOW_SEC, w.end) };
}

/**
 * A clip's window after its edge moved by `delta` seconds from the window at the press: never
 * shorter than 0.2 s and never past the window the studio first saw.
 */
export function trimmedWindow(w: { start: number; end: number }, lock: SourceLock, edge: "in" | "out", delta: number): { start: number; end: number } {
  if (edge === "in") return { start: Math.min(w.end - MIN_WINDOW_SEC, Math.max(lock.sourceStart, w.start + delta)), end: w.end };
  return { start: w.start, end: Math.max(w.start + MIN_WINDOW_SEC, Math.min(lock.sourceEnd, w.end + delta)) };
}

/** The dragged key put at the target's place in the order. */
export function reorderedKeys(order: readonly string[], dragged: string, target: string): string[] {
  const from = order.indexOf(dragged);
  const to = order.indexOf(target);
  if (from < 0 || to < 0 || from === to) return [...order];
  const out = [...order];
  out.splice(from, 1);
  out.splice(to, 0, dragged);
  return out;
}

// --- waveforms ---

export const PEAK_COUNT = 56;

/** Channel samples reduced to 56 peaks, the largest 1; no samples give a flat 0.15. */
export function peaksOf(samples: ArrayLike<number>, count = PEAK_COUNT): number[] {
  if (samples.length === 0) return new Array<number>(count).fill(0.15);
  const run = Math.max(1, Math.floor(samples.length / count));
  const out: number[] = [];
  for (let i = 0; i < count; i++) {
    let m = 0;
    for (let j = i * run; j < Math.min(samples.length, (i + 1) * run); j++) m = Math.max(m, Math.abs(samples[j]));
    out.push(m);
  }
  const top = Math.max(1e-6, ...out);
  return out.map((v) => v / top);
}

/** The waveform's outline in a 100 × 28 box, mirrored around the middle. */
export function waveformPoints(peaks: readonly number[]): string {
  const n = peaks.length;
  if (n < 2) return "";
  const x = (i: number) => Math.round(((i * 100) / (n - 1)) * 100) / 100;
  const h = (v: number) => Math.max(1, v * 12);
  const upper = peaks.map((v, i) => `${x(i)},${Math.round((14 - h(v)) * 100) / 100}`);
  const lower = peaks.map((v, i) => `${x(i)},${Math.round((14 + h(v)) * 100) / 100}`).reverse();
  return [...upper, ...lower].join(" ");
}

// --- texts ---

/** The tool bar's label: "{成片 or 片段} · {n} 段 · {length}", with the overlaps in a film. */
export function cutLabel(mode: ExportMode, laid: readonly LaidClip[], transition: string, duration: number, lengthText: string): string {
  const what = mode === "merge" ? "成片" : "片段";
  if (laid.length === 0) return `${what}时间轴 · 暂无时段`;
  let label = `${what} · ${laid.length} 段 · ${lengthText}`;
  const v = overlapOf(transition, duration);
  if (mode === "merge" && v > 0 && laid.length >= 2) label += ` · 转场叠 ${v.toFixed(1)}s×${laid.length - 1}`;
  return label;
}
