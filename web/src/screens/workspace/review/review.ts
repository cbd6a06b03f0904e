// The review model of one opened workspace: the decisions on the candidates, their export
// windows, the undo stack of review actions and the saves of the review state. It lives in the
// workspace's "review" slice; the review screen, the timeline and the export studio read it
// through `reviewOf(ws)`, and the frame's load sequence and guide through the review source.
import { api } from "../../../backend/bridge";
import type { HistoryEntry, Json, ReviewState } from "../../../backend/records";
import { errorText, logBiz } from "../../../core/applog";
import { formatTime } from "../../../ui/format";
import { toast } from "../../../ui/toast";
import type { ToastKind } from "../../../ui/toast";
import { defineSlice, setReviewSource, type ReviewSummary, type Workspace } from "../context";
import { historyOf } from "../history/state";
import { eventKeyOf, keysOf, legacyKeyOf, mediaCandidates, type Candidate } from "./keys";
import {
  actionLabel,
  allWindowsConfirmed,
  applyDecision,
  applySnapshot,
  countsOf,
  defaultWindow,
  emptyReview,
  emptyStack,
  fromStored,
  isSuspectNoBall,
  loadReview,
  migratedKeys,
  normaliseWindow,
  pickByStatus,
  pushAction,
  repairWindows,
  reviewStatus,
  snapshotOf,
  statusLettersOf,
  storedForm,
  takeRedo,
  takeUndo,
  targetOf,
  untrimmedConfirmedKeys,
  type ActionType,
  type ClipWindow,
  type ReviewAction,
  type ReviewCounts,
  type ReviewData,
  type ReviewFilter,
  type ReviewStatus,
  type Snapshot,
  type StoredReview,
  type Target,
  type UndoStack,
  type WindowRepairs,
} from "./state";

/** What the model needs of the back end and the page; tests hand in their own. */
export interface ReviewDeps {
  /** `changed` names the keys this save decides; the store keeps what it holds for the others. */
  saveReviewState(payload: { id: string; changed: string[] } & StoredReview): Promise<unknown>;
  appendHistory(payload: { id: string; entry: Json }): Promise<HistoryEntry[]>;
  toast(message: string, opts?: { kind?: ToastKind }): void;
  now(): Date;
  random(): number;
}

const pageDeps: ReviewDeps = {
  saveReviewState: (payload) => api.saveReviewState(payload),
  appendHistory: (payload) => api.appendHistory(payload),
  // undo and redo speak in the run of the review's decisions; a failure stands on its own
  toast: (message, opts) => void toast(message, opts?.kind === "error" ? opts : { ...opts, group: "review" }),
  now: () => new Date(),
  random: Math.random,
};

interface HistoryRecord {
  type: string;
  key: string;
  tSec: number;
  label?: string;
  actionId: string;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function tagOf(type: string, tSec: unknown): string {
  return finite(tSec) && tSec >= 0 ? `${actionLabel(type)} · ${formatTime(tSec)}` : actionLabel(type);
}

export class ReviewModel {
  data: ReviewData = emptyReview();
  readonly stack: UndoStack = emptyStack();
  /** Lengths the preview has reported, by video name. */
  private readonly lengths = new Map<string, number>();
  /** Bumped by every change of `data`; a save that answers after a change keeps memory as it is. */
  private revision = 0;
  /**
   * Keys whose decision or window changed since the last save that was stored: the next save
   * names them, so that it never undoes what another window decided on the others.
   */
  private readonly changed = new Set<string>();
  private chain: Promise<unknown> = Promise.resolve();
  private queued: Promise<boolean> | null = null;

  constructor(
    private readonly ws: Workspace,
    private readonly deps: ReviewDeps = pageDeps,
  ) {
    ws.onTime(() => this.noteLength(), ws.scope);
  }

  // --- reading ---

  candidates(): Candidate[] {
    return mediaCandidates(this.ws.state.events, this.ws.state.project.media);
  }

  status(c: Candidate): ReviewStatus {
    return reviewStatus(this.data, c);
  }

  // Lists and counts over every candidate, asked for many times by one redraw: kept until the
  // decisions or the candidates change. The answers are shared; callers never change them.
  private memo: { revision: number; data: ReviewData | null; list: readonly Candidate[] | null; values: Map<string, unknown> } = {
    revision: -1,
    data: null,
    list: null,
    values: new Map(),
  };

  private kept<T>(name: string, make: (list: Candidate[]) => T): T {
    const list = this.candidates();
    const m = this.memo;
    if (!this.memoStands()) {
      Object.assign(m, { revision: this.revision, data: this.data, list });
      m.values.clear();
    }
    if (!m.values.has(name)) m.values.set(name, make(list));
    return m.values.get(name) as T;
  }

  private memoStands(): boolean {
    const m = this.memo;
    return m.revision === this.revision && m.data === this.data && m.list === this.candidates();
  }

  /**
   * After a change that left the memo standing until now: the lists and counts drawn from the
   * statuses alone are brought up to date for the candidates whose status changed, not worked
   * out again over the whole list; the rest is dropped and worked out when asked for.
   */
  private carry(changes: readonly StatusChange[]): void {
    const m = this.memo;
    const next = new Map<string, unknown>();
    for (const [name, value] of m.values) {
      const carried = carriedValue(name, value, changes, this.statusMemo, () => this.suspects());
      if (carried !== undefined) next.set(name, carried);
    }
    m.values = next;
    m.revision = this.revision;
    m.data = this.data;
  }

  // Every candidate's status in list order, and where each key stands in the list: worked out
  // once per list and state, and kept across a decision, which works out again only the
  // candidates its keys name (a pass over 2,000 candidates at every press shows).
  private statusMemo: StatusMemo = { list: null, data: null, statuses: [], byKey: new Map(), byLegacy: new Map(), placeOf: new Map() };

  private statuses(): readonly ReviewStatus[] {
    const list = this.candidates();
    const m = this.statusMemo;
    if (m.list !== list || m.data !== this.data) this.statusMemo = statusMemoOf(list, this.data);
    return this.statusMemo.statuses;
  }

  /** After a change of the decisions on `target`: the statuses of the candidates it names, again. */
  private decided(target: Target): void {
    const stood = this.memoStands();
    this.revision += 1;
    const m = this.statusMemo;
    if (m.list !== this.candidates() || m.data !== this.data) return;
    const names = target.legacy ? [target.key, target.legacy] : [target.key];
    const at = new Set(names.flatMap((k) => [...(m.byKey.get(k) ?? []), ...(m.byLegacy.get(k) ?? [])]));
    const changes: StatusChange[] = [];
    if (at.size) {
      const statuses = m.statuses.slice();
      for (const i of at) {
        const to = reviewStatus(this.data, m.list[i]!);
        if (to !== statuses[i]) changes.push({ at: i, from: statuses[i]!, to });
        statuses[i] = to;
      }
      m.statuses = statuses;
    }
    if (stood) this.carry(changes);
  }

  /** After a change of windows only: no status moved. */
  private windowsChanged(): void {
    const stood = this.memoStands();
    this.revision += 1;
    if (stood) this.carry([]);
  }

  /** Every candidate's suspect hint in list order: it stands while the list does, decisions aside. */
  private suspectMemo: { list: readonly Candidate[] | null; flags: readonly boolean[] } = { list: null, flags: [] };

  private suspects(): readonly boolean[] {
    const list = this.candidates();
    if (this.suspectMemo.list !== list) this.suspectMemo = { list, flags: list.map(isSuspectNoBall) };
    return this.suspectMemo.flags;
  }

  filter(filter: ReviewFilter): readonly Candidate[] {
    return this.kept(`filter:${filter}`, (list) => {
      if (filter !== "suspect") return pickByStatus(list, this.statuses(), filter);
      const flags = this.suspects();
      return list.filter((_, i) => flags[i]);
    });
  }

  counts(): Readonly<ReviewCounts> {
    return this.kept("counts", () => countsOf(this.statuses(), this.suspects()));
  }

  untrimmedConfirmedKeys(): readonly string[] {
    return this.kept("untrimmed", (list) => untrimmedConfirmedKeys(this.data, list));
  }

  allWindowsConfirmed(): boolean {
    return this.kept("allWindows", (list) => allWindowsConfirmed(this.data, list));
  }

  /** One letter per candidate, in list order: "p", "c" or "r" (pending, confirmed, rejected). */
  statusLetters(): string {
    return this.kept("letters", () => statusLettersOf(this.statuses()));
  }

  /** As `exportableCandidates`, from the confirmed keys' places in the list rather than a pass over it. */
  exportableCandidates(): readonly Candidate[] {
    return this.kept("exportable", (list) => {
      this.statuses();
      const byKey = this.statusMemo.byKey;
      const at: number[] = [];
      for (const key of this.data.confirmed) {
        const w = this.data.clips.get(key);
        if (this.data.rejected.has(key) || !isTrimmed(w)) continue;
        for (const i of byKey.get(key) ?? []) at.push(i);
      }
      return [...new Set(at)].sort((a, b) => a - b).map((i) => list[i]!);
    });
  }

  summary(): ReviewSummary {
    const counts = this.counts();
    return { detected: counts.total, confirmed: counts.confirmed, readyForExport: this.exportableCandidates().length, pending: counts.pending };
  }

  get canUndo(): boolean {
    return this.stack.undo.length > 0;
  }

  get canRedo(): boolean {
    return this.stack.redo.length > 0;
  }

  /** The newest review action, for the review screen's "最近：" line. */
  get latest(): ReviewAction | null {
    return this.stack.undo[this.stack.undo.length - 1] ?? null;
  }

  // --- windows ---

  private noteLength(): void {
    const item = this.ws.currentItem();
    if (!item || !this.ws.preview.durationKnown || !(this.ws.preview.duration > 0)) return;
    const known = this.lengths.get(item.name);
    this.lengths.set(item.name, this.ws.preview.duration);
    // a video's length learnt: its windows come inside it
    if (known !== this.ws.preview.duration) this.repair((c) => c.video === item.name);
  }

  /** The stored windows made sane against what is known of their videos; changes go with the next save. */
  private repair(only?: (c: Candidate) => boolean): void {
    const repairs: WindowRepairs = { changed: [], dropped: [] };
    repairWindows(this.data.clips, this.candidates(), (v) => this.lengths.get(v) ?? null, repairs, only);
    this.noteRepairs(repairs);
    if (repairs.changed.length) this.windowsChanged();
  }

  private noteRepairs(repairs: WindowRepairs): void {
    for (const k of repairs.changed) this.changed.add(k);
    for (const { key, value } of repairs.dropped)
      logBiz("review", "windowDropped", `复核记录里 ${key} 的导出时段无法用于视频（${JSON.stringify(value)}），已丢弃，改用默认时段`);
  }

  /**
   * The length of a candidate's own video, when the preview has reported it; null while it is
   * not known. The placeholder length of a preview that has not reported yet, and the length
   * of another video, never bound a window.
   */
  videoLength(c: Candidate): number | null {
    this.noteLength();
    const video = typeof c.video === "string" ? c.video : "";
    return (video && this.lengths.get(video)) || null;
  }

  /** The candidate's window: the stored one made whole, or the default one; memory unchanged. */
  windowOf(c: Candidate): ClipWindow {
    const bound = this.videoLength(c) ?? Infinity;
    const stored = this.data.clips.get(eventKeyOf(c));
    return stored === undefined ? defaultWindow(finite(c.t_sec) ? c.t_sec : 0, bound) : normaliseWindow(stored, bound);
  }

  /** As `windowOf`, and kept in memory, to reach the store with the next save. */
  ensureClipWindow(c: Candidate): ClipWindow {
    const key = eventKeyOf(c);
    const stored = this.data.clips.get(key);
    const next = this.windowOf(c);
    if (JSON.stringify(stored) !== JSON.stringify(next)) {
      this.data.clips.set(key, next);
      this.changed.add(key);
      this.windowsChanged();
    }
    return next;
  }

  /** A changed window (trim, draft, studio): stored as given and saved with the next save. */
  setClipWindow(c: Candidate, window: ClipWindow): void {
    const key = eventKeyOf(c);
    this.data.clips.set(key, { ...window });
    this.changed.add(key);
    this.windowsChanged();
  }

  // --- actions ---

  async applyReviewAction(type: ActionType, c: Candidate, window?: ClipWindow): Promise<ReviewAction> {
    const target = targetOf(c);
    const before = snapshotOf(this.data, target);
    applyDecision(this.data, type, target, window);
    this.touched(target);
    this.decided(target);
    const after = snapshotOf(this.data, target);
    const tSec = finite(c.t_sec) ? c.t_sec : NaN;
    const action = this.push({ type, key: target.key, tSec, label: tagOf(type, tSec), before, after });
    await this.persistReviewState();
    this.record({ type, key: action.key, tSec, label: action.label, actionId: action.id });
    return action;
  }

  undoReviewAction(): Promise<ReviewAction | null> {
    return this.step("undo");
  }

  redoReviewAction(): Promise<ReviewAction | null> {
    return this.step("redo");
  }

  private async step(way: "undo" | "redo"): Promise<ReviewAction | null> {
    const entry = way === "undo" ? takeUndo(this.stack) : takeRedo(this.stack);
    if (!entry) {
      this.deps.toast(way === "undo" ? "没有可撤回的复核操作" : "没有可重做的复核操作");
      return null;
    }
    const snap: Snapshot = (way === "undo" ? entry.before : entry.after) ?? { key: entry.key, confirmed: false, rejected: false, clip: null };
    const legacy = this.legacyOf(entry.key);
    const target = { key: entry.key, legacy: legacy === entry.key ? "" : legacy };
    // The window may have been trimmed since the action: the opposite step gives back exactly
    // what this one takes, not the state the action first left.
    const taken = snapshotOf(this.data, target);
    if (way === "undo") entry.after = taken;
    else entry.before = taken;
    applySnapshot(this.data, { ...snap, key: entry.key }, legacy);
    this.touched(target);
    this.decided(target);
    await this.persistReviewState();
    const label = entry.label || actionLabel(entry.type);
    const verb = way === "undo" ? "撤回" : "重做";
    this.record({ type: way, key: entry.key, tSec: entry.tSec, label: `${verb} · ${label}`, actionId: `${way}_${entry.id}` });
    this.deps.toast(way === "undo" ? `已撤回：${label}` : `已重做：${label}`);
    return entry;
  }

  /** A decision on the target: both its keys go with the next save (a legacy one to leave the file). */
  private touched(t: Target): void {
    this.changed.add(t.key);
    if (t.legacy) this.changed.add(t.legacy);
  }

  private legacyOf(key: string): string {
    this.statuses();
    const at = this.statusMemo.byKey.get(key)?.[0];
    const c = at === undefined ? undefined : this.statusMemo.list?.[at];
    return c ? legacyKeyOf(c) : "";
  }

  private push(fields: Partial<ReviewAction>): ReviewAction {
    const type = fields.type ?? "confirm";
    const action: ReviewAction = {
      id: fields.id ?? `ra_${this.deps.now().getTime()}_${this.randomTail()}`,
      type,
      key: String(fields.key ?? ""),
      tSec: Number(fields.tSec),
      label: fields.label ?? actionLabel(type),
      before: fields.before ?? null,
      after: fields.after ?? null,
      at: fields.at ?? this.deps.now().toISOString(),
    };
    pushAction(this.stack, action);
    return action;
  }

  private randomTail(): string {
    let out = "";
    for (let i = 0; i < 5; i++) out += Math.floor(this.deps.random() * 36).toString(36);
    return out;
  }

  private record(r: HistoryRecord): void {
    const entry = { type: `review_${r.type}`, label: r.label ?? tagOf(r.type, r.tSec), eventKey: r.key, tSec: finite(r.tSec) ? r.tSec : null, actionId: r.actionId };
    this.deps
      .appendHistory({ id: this.ws.state.projectId, entry })
      .then((list) => {
        if (Array.isArray(list)) historyOf(this.ws).items = list;
      })
      // the decision itself is saved; a history line that did not land is not worth a notice
      .catch(() => {});
  }

  // --- saving ---

  /**
   * Sends the state to the store. Saves run one after another and each sends memory as it is
   * when it starts, so an answer can never bring back an older state; calls made while one
   * waits to start share it. Answers whether the state it sent was stored.
   */
  persistReviewState(): Promise<boolean> {
    if (this.queued) return this.queued;
    const run = this.chain.then(() => {
      this.queued = null;
      return this.send();
    });
    this.queued = run;
    this.chain = run.catch(() => false);
    return run;
  }

  private async send(): Promise<boolean> {
    const sent = storedForm(this.data, this.candidates());
    const changed = [...this.changed];
    this.changed.clear();
    const revision = this.revision;
    let answer: unknown;
    try {
      answer = await this.deps.saveReviewState({ id: this.ws.state.projectId, changed, ...sent });
    } catch (err) {
      for (const k of changed) this.changed.add(k);
      this.deps.toast(`复核状态未能保存：${errorText(err)}`, { kind: "error" });
      return false;
    }
    const told = isObject(answer) && typeof answer.setAside === "string" ? answer.setAside : "";
    if (told) this.deps.toast(told, { kind: "error" });
    // changed meanwhile: the newer memory stays, and its own save follows
    if (revision !== this.revision) return true;
    // The store merged the save with decisions made elsewhere: memory takes them in.
    const merged = isObject(answer) && isObject(answer.state) ? (answer.state as unknown as ReviewState) : null;
    if (merged && !sameAsSent(merged, sent)) {
      this.load(merged);
      return true;
    }
    const next = fromStored(sent);
    // the same decisions under the same keys: the statuses stand, and what is drawn from them
    const stand = sameSet(next.confirmed, this.data.confirmed) && sameSet(next.rejected, this.data.rejected);
    const stood = stand && this.memoStands();
    if (stand && this.statusMemo.data === this.data) this.statusMemo.data = next;
    this.data = next;
    if (stood) this.carry([]);
    return true;
  }

  // --- loading ---

  load(stored: ReviewState | null): void {
    const repairs: WindowRepairs = { changed: [], dropped: [] };
    this.data = loadReview(stored, this.candidates(), (v) => this.lengths.get(v) ?? null, repairs);
    this.changed.clear();
    this.noteRepairs(repairs);
    // what the loading moved to event keys is written so by the next save
    for (const k of migratedKeys(stored, this.candidates())) this.changed.add(k);
    this.revision += 1;
  }
}

interface StatusMemo {
  list: readonly Candidate[] | null;
  data: ReviewData | null;
  statuses: ReviewStatus[];
  /** List places by event key, and by legacy key. */
  byKey: Map<string, number[]>;
  byLegacy: Map<string, number[]>;
  /** Each candidate's place in the list. */
  placeOf: Map<Candidate, number>;
}

function statusMemoOf(list: readonly Candidate[], data: ReviewData): StatusMemo {
  const byKey = new Map<string, number[]>();
  const byLegacy = new Map<string, number[]>();
  const placeOf = new Map<Candidate, number>();
  const add = (map: Map<string, number[]>, key: string, i: number) => {
    const at = map.get(key);
    if (at) at.push(i);
    else map.set(key, [i]);
  };
  const statuses = list.map((c, i) => {
    const k = keysOf(c);
    add(byKey, k.key, i);
    if (k.legacy) add(byLegacy, k.legacy, i);
    placeOf.set(c, i);
    return reviewStatus(data, c);
  });
  return { list, data, statuses, byKey, byLegacy, placeOf };
}

/** A candidate whose status a change moved, by its place in the list. */
interface StatusChange {
  at: number;
  from: ReviewStatus;
  to: ReviewStatus;
}

/**
 * A kept value after `changes`: the counts, the letters and the status filters moved by them;
 * the suspect filter as it stands; undefined for anything else (worked out again when asked).
 */
function carriedValue(name: string, value: unknown, changes: readonly StatusChange[], m: StatusMemo, suspects: () => readonly boolean[]): unknown {
  if (name === "filter:suspect") return value;
  if (name === "counts") {
    if (!changes.length) return value;
    const counts = { ...(value as ReviewCounts) };
    const flags = suspects();
    for (const { at, from, to } of changes) {
      counts[from] -= 1;
      counts[to] += 1;
      if (flags[at]) counts.suspectPending += (to === "pending" ? 1 : 0) - (from === "pending" ? 1 : 0);
    }
    return counts;
  }
  if (name === "letters") {
    let letters = value as string;
    for (const { at, to } of changes) letters = letters.slice(0, at) + to[0] + letters.slice(at + 1);
    return letters;
  }
  const want = FILTER_STATUS[name];
  return want ? refiltered(value as readonly Candidate[], want, changes, m) : undefined;
}

const FILTER_STATUS: Record<string, ReviewStatus> = { "filter:active": "pending", "filter:confirmed": "confirmed", "filter:rejected": "rejected" };

/** A status filter's rows, in list order, with the candidates `changes` moved in or out. */
function refiltered(rows: readonly Candidate[], want: ReviewStatus, changes: readonly StatusChange[], m: StatusMemo): readonly Candidate[] {
  let next: Candidate[] | null = null;
  for (const { at, from, to } of changes) {
    if (from !== want && to !== want) continue;
    next ??= rows.slice();
    const c = m.list![at]!;
    // the first row at or after the candidate's place in the list
    let lo = 0;
    let hi = next.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (m.placeOf.get(next[mid]!)! < at) lo = mid + 1;
      else hi = mid;
    }
    if (to === want) next.splice(lo, 0, c);
    else if (next[lo] === c) next.splice(lo, 1);
  }
  return next ?? rows;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** The stored state answered holds exactly the decisions and windows that were sent. */
function sameAsSent(stored: ReviewState, sent: StoredReview): boolean {
  const same = (list: unknown, keys: readonly string[]) =>
    Array.isArray(list) && list.length === keys.length && sameSet(new Set(list.map(String)), new Set(keys));
  if (!same(stored.confirmed, sent.confirmed) || !same(stored.rejected, sent.rejected)) return false;
  const clips = isObject(stored.clips) ? stored.clips : {};
  const keys = Object.keys(sent.clips);
  return Object.keys(clips).length === keys.length && keys.every((k) => sameJson(clips[k], sent.clips[k]));
}

/** The same JSON value, objects compared whatever the order of their keys. */
function sameJson(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) || Array.isArray(b)) return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => sameJson(x, b[i]));
  if (isObject(a) || isObject(b)) {
    if (!isObject(a) || !isObject(b)) return false;
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((k) => k in b && sameJson(a[k], b[k]));
  }
  return a === b;
}

function sameSet(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const k of a) if (!b.has(k)) return false;
  return true;
}

const isTrimmed = (w: Json | undefined): boolean => !!w && typeof w === "object" && !Array.isArray(w) && w.trimmed === true;

/** The review of the workspace; `deps` (tests) count only where the model is made. */
export const reviewOf = defineSlice("review", (ws, deps?: ReviewDeps): ReviewModel => new ReviewModel(ws, deps));

/** The review screen's filter and current row; scans that bring candidates move the row too. */
export interface ReviewScreenState {
  filter: ReviewFilter;
  row: number;
  /** A trim handle is held: what comes in meanwhile waits for its release to be drawn. */
  trimDrag: boolean;
}

export const screenOf = defineSlice<ReviewScreenState>("reviewScreen", () => ({ filter: "active", row: 0, trimDrag: false }));

/** How "review" is entered: the guide's trim step and the studio ask for the confirmed ones; taken once. */
export const reviewEntry = defineSlice<{ filter: string | null }>("reviewEntry", () => ({ filter: null }));

/**
 * After the candidates were read again: with `preferNewest`, the last candidate of the list
 * the review shows becomes the current one and the play head goes to its goal; otherwise a
 * current row past the list's end goes back to the first. Answers the list shown.
 */
export function followNewCandidates(ws: Workspace, preferNewest: boolean): readonly Candidate[] {
  const view = screenOf(ws);
  const list = reviewOf(ws).filter(view.filter);
  if (preferNewest && list.length) {
    view.row = list.length - 1;
    const t = list[view.row]!.t_sec;
    if (typeof t === "number" && Number.isFinite(t)) ws.state.playhead = Math.max(0, t);
  } else if (view.row >= list.length) view.row = 0;
  return list;
}

setReviewSource({
  load: (ws, stored) => reviewOf(ws).load(stored),
  summary: (ws) => reviewOf(ws).summary(),
  readyKeys: (ws) => reviewOf(ws).exportableCandidates().map(eventKeyOf),
});
