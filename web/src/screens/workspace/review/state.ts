// The review's decisions as data: which candidates are confirmed or rejected, the export
// window of each confirmed goal, the lists and counts drawn from them, and the undo stack of
// review actions. No DOM and no back end here; review.ts ties this to the workspace.
import type { Json, JsonObject, ReviewState } from "../../../backend/records";
import { eventKeyOf, keysOf, legacyKeyOf, type Candidate } from "./keys";

/** The exported span of a confirmed goal, in seconds of the candidate's own video. */
export type ClipWindow = { start: number; end: number; goalT: number; trimmed: boolean };

export interface ReviewData {
  confirmed: Set<string>;
  rejected: Set<string>;
  /** Normalised windows, and whatever was stored under keys no candidate has now. */
  clips: Map<string, Json>;
}

export type ReviewStatus = "pending" | "confirmed" | "rejected";
export type ReviewFilter = "active" | "suspect" | "confirmed" | "rejected";
export type ActionType = "confirm" | "reject" | "restore";

export const LEAD_SEC = 10;
export const TAIL_SEC = 10;
export const MIN_WINDOW_SEC = 0.2;
export const UNDO_DEPTH = 40;

const ACTION_LABELS: Record<string, string> = {
  confirm: "确认进球",
  reject: "否决",
  restore: "捞回",
  undo: "撤回",
  redo: "重做",
};

export function actionLabel(type: string): string {
  return ACTION_LABELS[type] ?? "复核操作";
}

export function emptyReview(): ReviewData {
  return { confirmed: new Set(), rejected: new Set(), clips: new Map() };
}

const isObject = (v: unknown): v is JsonObject => !!v && typeof v === "object" && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** A window is cut to this when its video's length is not known yet: a week of recording. */
export const MAX_VIDEO_SEC = 7 * 24 * 3600;

/** What loading made of the stored windows: the keys it changed, and the ones it dropped. */
export interface WindowRepairs {
  changed: string[];
  dropped: { key: string; value: Json }[];
}

/**
 * The stored state against the current candidates: decisions under a candidate's legacy key
 * also hold its event key, and a window under a legacy key moves to the event key unless one
 * stands there already. Every window is made sane against its video (`lengthOf`, when known)
 * or dropped; `repairs`, when given, learns which.
 */
export function loadReview(
  stored: ReviewState | null,
  candidates: readonly Candidate[],
  lengthOf: (video: string) => number | null = () => null,
  repairs?: WindowRepairs,
): ReviewData {
  const data = emptyReview();
  if (!isObject(stored)) return data;
  const byLegacy = new Map<string, string>();
  for (const c of candidates) {
    const legacy = legacyKeyOf(c);
    if (legacy && !byLegacy.has(legacy)) byLegacy.set(legacy, eventKeyOf(c));
  }
  const fill = (set: Set<string>, list: unknown) => {
    if (!Array.isArray(list)) return;
    for (const entry of list) {
      const key = String(entry);
      set.add(key);
      const event = byLegacy.get(key);
      if (event) set.add(event);
    }
  };
  fill(data.confirmed, stored.confirmed);
  fill(data.rejected, stored.rejected);
  if (isObject(stored.clips)) for (const [key, value] of Object.entries(stored.clips)) data.clips.set(key, value);
  moveLegacyClips(data.clips, candidates);
  repairWindows(data.clips, candidates, lengthOf, repairs);
  return data;
}

/**
 * A stored window inside its video, [0, bound]: its goal time kept where it lies inside, else
 * `goal`. Null when nothing sane is left: no object, a start or end that is no finite number,
 * or less than the minimum length inside the video.
 */
export function saneWindow(stored: unknown, bound: number, goal: number): ClipWindow | null {
  if (!isObject(stored) || !finite(stored.start) || !finite(stored.end)) return null;
  const start = Math.max(0, stored.start);
  const end = Math.min(bound, stored.end);
  if (!(end - start >= MIN_WINDOW_SEC)) return null;
  const inside = (t: unknown): t is number => finite(t) && t >= 0 && t <= bound;
  const goalT = inside(stored.goalT) && stored.goalT !== 0 ? stored.goalT : inside(goal) ? goal : start;
  return { start, end, goalT, trimmed: stored.trimmed === true };
}

/** Each window made sane against its candidate's video, or dropped; what changed goes to `repairs`. */
export function repairWindows(
  clips: Map<string, Json>,
  candidates: readonly Candidate[],
  lengthOf: (video: string) => number | null,
  repairs?: WindowRepairs,
  only?: (c: Candidate) => boolean,
): void {
  if (clips.size === 0) return;
  const seen = new Set<string>();
  const repair = (key: string, c: Candidate | null) => {
    if (seen.has(key)) return;
    seen.add(key);
    const value = clips.get(key);
    if (value === undefined) return;
    const video = c && typeof c.video === "string" ? c.video : "";
    const bound = (video && lengthOf(video)) || MAX_VIDEO_SEC;
    const sane = saneWindow(value, bound, c && finite(c.t_sec) ? c.t_sec : NaN);
    if (sane && sameWindow(sane, value)) return;
    if (sane) clips.set(key, sane);
    else {
      clips.delete(key);
      repairs?.dropped.push({ key, value });
    }
    repairs?.changed.push(key);
  };
  for (const c of candidates) if (!only || only(c)) repair(eventKeyOf(c), c);
  // windows of candidates no list holds now: sane in any video
  if (!only) for (const key of [...clips.keys()]) repair(key, null);
}

function sameWindow(w: ClipWindow, stored: Json): boolean {
  if (!isObject(stored)) return false;
  const keys = Object.keys(stored);
  return keys.length === 4 && stored.start === w.start && stored.end === w.end && stored.goalT === w.goalT && stored.trimmed === w.trimmed;
}

const legacyMade = new WeakMap<readonly Candidate[], ReadonlySet<string>>();

/** The candidates' legacy keys; every save asks again for the same list. */
function legacyKeys(candidates: readonly Candidate[]): ReadonlySet<string> {
  let keys = legacyMade.get(candidates);
  if (!keys) {
    keys = new Set(candidates.map(legacyKeyOf).filter(Boolean));
    legacyMade.set(candidates, keys);
  }
  return keys;
}

function moveLegacyClips(clips: Map<string, Json>, candidates: readonly Candidate[]): void {
  const legacy = legacyKeys(candidates);
  if (![...clips.keys()].some((k) => legacy.has(k))) return;
  for (const c of candidates) {
    const legacy = legacyKeyOf(c);
    const event = eventKeyOf(c);
    if (!legacy || legacy === event || !clips.has(legacy) || clips.has(event)) continue;
    clips.set(event, clips.get(legacy) as Json);
    clips.delete(legacy);
  }
}

/** A set holds a candidate under its event key or its legacy key. */
function heldUnder(set: ReadonlySet<string>, k: { key: string; legacy: string }): boolean {
  return set.has(k.key) || (k.legacy !== "" && set.has(k.legacy));
}

export function reviewStatus(data: ReviewData, c: Candidate): ReviewStatus {
  const k = keysOf(c);
  if (heldUnder(data.rejected, k)) return "rejected";
  return heldUnder(data.confirmed, k) ? "confirmed" : "pending";
}

/** The machine's hint that no ball was seen near the goal. */
export function isSuspectNoBall(c: Candidate): boolean {
  if (c.suspect_no_ball === true) return true;
  if (typeof c.flag === "string" && c.flag.includes("疑似没足球")) return true;
  if (c.ball_evidence === false) return true;
  const reason = typeof c.reason === "string" ? c.reason : "";
  if (/\bno_ball\b/.test(reason)) return true;
  return reason.includes("net_z=") && !["crossed", "approach", "spd="].some((w) => reason.includes(w)) && !c.ball_in && !c.ball_approach;
}

export function filterCandidates(data: ReviewData, list: readonly Candidate[], filter: ReviewFilter): Candidate[] {
  if (filter === "suspect") return list.filter(isSuspectNoBall);
  return pickByStatus(list, list.map((c) => reviewStatus(data, c)), filter);
}

/** The candidates a status filter shows, from their statuses in list order. */
export function pickByStatus(list: readonly Candidate[], statuses: readonly ReviewStatus[], filter: Exclude<ReviewFilter, "suspect">): Candidate[] {
  const want: ReviewStatus = filter === "confirmed" || filter === "rejected" ? filter : "pending";
  return list.filter((_, i) => statuses[i] === want);
}

/** One letter per status, in list order: "p", "c" or "r". */
export function statusLettersOf(statuses: readonly ReviewStatus[]): string {
  return statuses.map((st) => st[0]).join("");
}

export interface ReviewCounts {
  pending: number;
  confirmed: number;
  rejected: number;
  suspect: number;
  suspectPending: number;
  total: number;
}

export function reviewCounts(data: ReviewData, list: readonly Candidate[]): ReviewCounts {
  return countsOf(list.map((c) => reviewStatus(data, c)), list.map(isSuspectNoBall));
}

/** The counts from every candidate's status and suspect hint, in list order. */
export function countsOf(statuses: readonly ReviewStatus[], suspects: readonly boolean[]): ReviewCounts {
  const counts: ReviewCounts = { pending: 0, confirmed: 0, rejected: 0, suspect: 0, suspectPending: 0, total: statuses.length };
  statuses.forEach((status, i) => {
    counts[status] += 1;
    if (suspects[i]) {
      counts.suspect += 1;
      if (status === "pending") counts.suspectPending += 1;
    }
  });
  return counts;
}

// --- clip windows ---

/** The window of a goal at `t` (seconds) in a video of length `bound` (Infinity: not known). */
export function defaultWindow(t: number, bound: number): ClipWindow {
  const start = Math.max(0, t - LEAD_SEC);
  let end = Math.min(bound, t + TAIL_SEC);
  if (end <= start) end = start + 1;
  return { start, end, goalT: t, trimmed: false };
}

/**
 * A stored window made whole and kept inside [0, bound]. Where the bound leaves less than the
 * minimum length after the start, the start gives way, so the window keeps its minimum length.
 */
export function normaliseWindow(stored: unknown, bound: number): ClipWindow {
  const w = isObject(stored) ? stored : {};
  let start = Math.max(0, finite(w.start) ? w.start : 0);
  let end = Math.max(start + MIN_WINDOW_SEC, finite(w.end) ? w.end : start + MIN_WINDOW_SEC);
  start = Math.min(start, bound);
  end = Math.min(end, bound);
  if (end - start < MIN_WINDOW_SEC) {
    end = Math.min(bound, start + MIN_WINDOW_SEC);
    start = Math.max(0, Math.min(start, end - MIN_WINDOW_SEC));
  }
  const goalT = finite(w.goalT) && w.goalT !== 0 ? w.goalT : start;
  return { start, end, goalT, trimmed: w.trimmed === true };
}

/** A window as a snapshot records it: numbers (0 where missing), `trimmed` a boolean. */
export function readWindow(value: unknown): ClipWindow | null {
  if (!isObject(value)) return null;
  const num = (v: Json | undefined) => (finite(v) ? v : 0);
  return { start: num(value.start), end: num(value.end), goalT: num(value.goalT), trimmed: value.trimmed === true };
}

/**
 * Keys confirmed, not rejected, whose window is missing or not confirmed yet. Keys are taken
 * as a save writes them, so a candidate held under both its legacy and its event key counts once.
 */
export function untrimmedConfirmedKeys(data: ReviewData, candidates: readonly Candidate[] = []): string[] {
  const canonical = canonicalKeys(candidates);
  const key = (k: string) => canonical.get(k) ?? k;
  const rejected = new Set([...data.rejected].map(key));
  const out: string[] = [];
  for (const k of new Set([...data.confirmed].map(key))) {
    if (rejected.has(k)) continue;
    const w = data.clips.get(k);
    if (!isObject(w) || w.trimmed !== true) out.push(k);
  }
  return out;
}

export function allWindowsConfirmed(data: ReviewData, candidates: readonly Candidate[] = []): boolean {
  const canonical = canonicalKeys(candidates);
  const key = (k: string) => canonical.get(k) ?? k;
  const rejected = new Set([...data.rejected].map(key));
  const anyConfirmed = [...data.confirmed].some((k) => !rejected.has(key(k)));
  return anyConfirmed && untrimmedConfirmedKeys(data, candidates).length === 0;
}

/** Candidates in list order whose event key is confirmed, not rejected, with a confirmed window. */
export function exportableCandidates(data: ReviewData, list: readonly Candidate[]): Candidate[] {
  return list.filter((c) => {
    const key = eventKeyOf(c);
    const w = data.clips.get(key);
    return data.confirmed.has(key) && !data.rejected.has(key) && isObject(w) && w.trimmed === true;
  });
}

// --- actions and snapshots ---

export interface Snapshot {
  key: string;
  confirmed: boolean;
  rejected: boolean;
  clip: ClipWindow | null;
}

export interface ReviewAction {
  id: string;
  type: string;
  key: string;
  tSec: number;
  label: string;
  before: Snapshot | null;
  after: Snapshot | null;
  at: string;
}

/** Where the review keeps a decision on `key`, and the legacy key it may also stand under. */
export interface Target {
  key: string;
  legacy: string;
}

export function targetOf(c: Candidate): Target {
  const key = eventKeyOf(c);
  const legacy = legacyKeyOf(c);
  return { key, legacy: legacy === key ? "" : legacy };
}

function has(set: ReadonlySet<string>, t: Target): boolean {
  return set.has(t.key) || (t.legacy !== "" && set.has(t.legacy));
}

export function snapshotOf(data: ReviewData, t: Target): Snapshot {
  return { key: t.key, confirmed: has(data.confirmed, t), rejected: has(data.rejected, t), clip: readWindow(data.clips.get(t.key)) };
}

// A decision made now stands under the event key alone: a legacy key left in a set would keep
// answering for the candidate after the event key left it (a restored candidate would read as
// confirmed again).
function setMembership(set: Set<string>, t: Target, on: boolean): void {
  if (t.legacy) set.delete(t.legacy);
  if (on) set.add(t.key);
  else set.delete(t.key);
}

export function applyDecision(data: ReviewData, type: ActionType, t: Target, window?: unknown): void {
  if (type === "confirm") {
    setMembership(data.confirmed, t, true);
    setMembership(data.rejected, t, false);
    const w = window === undefined ? null : readWindow(window);
    if (w) data.clips.set(t.key, w);
  } else if (type === "reject") {
    setMembership(data.rejected, t, true);
    setMembership(data.confirmed, t, false);
    data.clips.delete(t.key);
  } else {
    setMembership(data.rejected, t, false);
  }
}

/** Puts the key's membership in both sets and its window back exactly as the snapshot has them. */
export function applySnapshot(data: ReviewData, snap: Snapshot, legacy = ""): void {
  const t: Target = { key: snap.key, legacy: legacy === snap.key ? "" : legacy };
  setMembership(data.confirmed, t, snap.confirmed);
  setMembership(data.rejected, t, snap.rejected);
  if (snap.clip) data.clips.set(snap.key, { ...snap.clip });
  else data.clips.delete(snap.key);
}

// --- the undo stack ---

export interface UndoStack {
  undo: ReviewAction[];
  redo: ReviewAction[];
}

export function emptyStack(): UndoStack {
  return { undo: [], redo: [] };
}

/** Appends an action, dropping the oldest beyond the depth; any new action empties redo. */
export function pushAction(stack: UndoStack, action: ReviewAction): void {
  stack.undo.push(action);
  while (stack.undo.length > UNDO_DEPTH) stack.undo.shift();
  stack.redo.length = 0;
}

export function takeUndo(stack: UndoStack): ReviewAction | null {
  const entry = stack.undo.pop();
  if (!entry) return null;
  stack.redo.unshift(entry);
  return entry;
}

export function takeRedo(stack: UndoStack): ReviewAction | null {
  const entry = stack.redo.shift();
  if (!entry) return null;
  stack.undo.push(entry);
  return entry;
}

// --- what a save sends ---

const canonicalMade = new WeakMap<readonly Candidate[], Map<string, string>>();

/** A candidate's event key, and "{_file}|{_i}", each to the event key (the first candidate wins). */
function canonicalKeys(candidates: readonly Candidate[]): Map<string, string> {
  // every save and every redraw asks again for the same list
  const known = canonicalMade.get(candidates);
  if (known) return known;
  const canonical = new Map<string, string>();
  canonicalMade.set(candidates, canonical);
  for (const c of candidates) {
    const event = eventKeyOf(c);
    if (!canonical.has(event)) canonical.set(event, event);
    if (typeof c._file === "string" && c._i !== undefined) {
      const tag = `${c._file}|${c._i}`;
      if (!canonical.has(tag)) canonical.set(tag, event);
    }
  }
  return canonical;
}

export interface StoredReview {
  confirmed: string[];
  rejected: string[];
  clips: JsonObject;
}

/**
 * The state as it is sent to the store: keys that name a candidate by its event key or by
 * "{_file}|{_i}" are written as its event key, others as they are, each once (first kept);
 * windows under legacy keys move to event keys as at loading.
 */
export function storedForm(data: ReviewData, candidates: readonly Candidate[]): StoredReview {
  const canonical = canonicalKeys(candidates);
  const rewrite = (set: ReadonlySet<string>) => [...new Set([...set].map((k) => canonical.get(k) ?? k))];
  const clips = new Map(data.clips);
  moveLegacyClips(clips, candidates);
  return { confirmed: rewrite(data.confirmed), rejected: rewrite(data.rejected), clips: Object.fromEntries(clips) };
}

/**
 * The keys of a stored state that a save writes otherwise: legacy keys of the candidates, with
 * the event keys they move to. A save names them, so that the store takes the move.
 */
export function migratedKeys(stored: ReviewState | null, candidates: readonly Candidate[]): string[] {
  if (!isObject(stored)) return [];
  const canonical = canonicalKeys(candidates);
  const out = new Set<string>();
  for (const list of [stored.confirmed, stored.rejected]) {
    if (!Array.isArray(list)) continue;
    for (const entry of list) {
      const key = String(entry);
      const to = canonical.get(key);
      if (to !== undefined && to !== key) out.add(key).add(to);
    }
  }
  if (isObject(stored.clips)) {
    const legacy = legacyKeys(candidates);
    const moved = new Set(Object.keys(stored.clips).filter((k) => legacy.has(k)));
    if (moved.size)
      for (const c of candidates) {
        const key = legacyKeyOf(c);
        if (moved.has(key) && key !== eventKeyOf(c)) out.add(key).add(eventKeyOf(c));
      }
  }
  return [...out];
}

/** What memory holds after a save of `sent` has been accepted. */
export function fromStored(sent: StoredReview): ReviewData {
  return { confirmed: new Set(sent.confirmed), rejected: new Set(sent.rejected), clips: new Map(Object.entries(sent.clips)) };
}
