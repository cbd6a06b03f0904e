// The review screen, the body of the "review" mode: the candidate list with its filters, the
// preview with the decision buttons, and the detail panel with the trim panel of a confirmed
// goal. Decisions and windows go through the review model; the screen keeps only the filter
// and the current row.
import "./review.css";
import { html, setDataStyle, setHtml, type SafeHtml } from "../../../core/html";
import type { Parts, PartsView } from "../../../core/parts";
import { delegate } from "../../../core/delegate";
import type { Scope } from "../../../core/scope";
import { formatDuration, formatTime } from "../../../ui/format";
import { keepClearOfToasts, toast } from "../../../ui/toast";
import { defineSlice, onEnterMode, prepareAhead, registerPanel, runAction, type Workspace } from "../context";
import { exportSelection, setExportSelection } from "../export/store";
import { sessionOf } from "../project/session";
import { findRunningScan } from "../jobs/model";
import { openJobPanel } from "../jobs/panel";
import { followTaskCard, taskStatusCard } from "../scan/panel";
import { mediaLabel } from "../media/mediaModel";
import { previewStageHtml } from "../stage";
import { eventKeyOf, eventsFileOf, type Candidate } from "./keys";
import { reviewEntry, reviewOf, screenOf, type ReviewModel, type ReviewScreenState } from "./review";
import { isSuspectNoBall, MIN_WINDOW_SEC, readWindow, type ClipWindow, type ReviewAction, type ReviewFilter } from "./state";


/** A long list draws only the rows near its scroll. */
interface ListWindow {
  /** Where the rows were scrolled to, in px. */
  scrollTop: number;
  /** The height one row takes with its gap, and the list's visible height, as last measured. */
  rowPx: number;
  viewPx: number;
  /** The filter and row the list last drew, so that a new current row is scrolled into view. */
  shown: string;
  /** Whether the sizes are measured ones, not the guesses. */
  measured: boolean;
}

export { screenOf, type ReviewScreenState };

const FILTERS: readonly ReviewFilter[] = ["active", "suspect", "confirmed", "rejected"];
const FILTER_LABEL: Record<ReviewFilter, string> = { active: "待办", suspect: "无球", confirmed: "确认", rejected: "否决" };
/** Marks keep the window at least this long where the bounds allow it. */
const MARK_GAP_SEC = 1;
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
/** The review's decisions come one after another: each one's toast replaces the last. */
const REVIEW_TOAST = { group: "review" } as const;


/** The window stored for the candidate, read as numbers; null without one. */
function storedWindow(model: ReviewModel, c: Candidate): ClipWindow | null {
  return readWindow(model.data.clips.get(eventKeyOf(c)));
}

function tOf(c: Candidate | undefined): number {
  return c && finite(c.t_sec) ? c.t_sec : 0;
}

// --- trimming ---

/** The duration bound of the trim panel: the preview's length, at least the window's end and 1. */
export function trimBound(duration: number, w: ClipWindow): number {
  return Math.max(finite(duration) && duration > 0 ? duration : 600, w.end, 1);
}

/**
 * The window with one end set to the play head, cut to 0..bound. The marked end keeps 1 s from
 * the other where it can; never less than the model's minimum length.
 */
export function markWindow(w: ClipWindow, which: "start" | "end", playhead: number, bound: number): ClipWindow {
  const value = Math.min(bound, Math.max(0, finite(playhead) ? playhead : 0));
  let { start, end } = w;
  if (which === "start") {
    start = Math.min(value, Math.max(0, end - MARK_GAP_SEC));
    if (end - start < MIN_WINDOW_SEC) end = start + MIN_WINDOW_SEC;
  } else {
    end = Math.min(bound, Math.max(value, start + MARK_GAP_SEC));
    if (end - start < MIN_WINDOW_SEC) start = Math.max(0, end - MIN_WINDOW_SEC);
  }
  return { start, end, goalT: w.goalT, trimmed: false };
}

/** The track's view [a, b]: 20 s around the window and the goal, at least min(60, T) wide. */
export function trackView(w: ClipWindow, bound: number): { a: number; b: number } {
  const pad = 20;
  let a = Math.max(0, Math.min(w.start, w.goalT) - pad);
  let b = Math.min(bound, Math.max(w.end, w.goalT) + pad);
  const span = Math.min(60, bound);
  if (b - a < span) {
    const mid = (a + b) / 2;
    a = Math.max(0, mid - span / 2);
    b = Math.min(bound, a + span);
    a = Math.max(0, b - span);
  }
  if (b <= a) b = a + 1;
  return { a, b };
}

function relation(w: ClipWindow | null, t: number): string {
  if (!w || !finite(t)) return "未知";
  if (t < w.start) return "在起点之前";
  if (t > w.end) return "在终点之后";
  return "在导出时段内";
}

// --- keys ---

/** The review's key for this press, or null: Ctrl/⌘ Z undoes, Ctrl/⌘ Shift Z and Ctrl Y redo. */
export function reviewKey(e: Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey" | "target">): "undo" | "redo" | null {
  const t = e.target;
  if (t instanceof HTMLElement && t.closest("input, textarea, select, [contenteditable]:not([contenteditable='false'])")) return null;
  if (e.altKey || !(e.ctrlKey || e.metaKey)) return null;
  const key = e.code === "KeyZ" || e.key.toLowerCase() === "z" ? "z" : e.code === "KeyY" || e.key.toLowerCase() === "y" ? "y" : "";
  if (key === "z") return e.shiftKey ? "redo" : "undo";
  if (key === "y" && e.ctrlKey && !e.metaKey && !e.shiftKey) return "redo";
  return null;
}

// --- the screen's actions ---

export class ReviewScreen {
  readonly model: ReviewModel;
  readonly view: ReviewScreenState;

  constructor(private readonly ws: Workspace) {
    this.model = reviewOf(ws);
    this.view = screenOf(ws);
  }

  rows(): readonly Candidate[] {
    return this.model.filter(this.view.filter);
  }

  /** The current row, clamped into the list. */
  current(): Candidate | undefined {
    const list = this.rows();
    this.view.row = list.length ? Math.min(Math.max(0, this.view.row), list.length - 1) : 0;
    return list[this.view.row];
  }

  /** On entering the review: the filter asked for, and the preview on the current row's video. */
  enter(): Promise<void> | void {
    this.takeEntry();
    const c = this.current();
    if (this.otherVideo(c)) return this.seekTo(c, tOf(c));
  }

  /** Takes the filter the guide asked for, once. */
  takeEntry(): void {
    const entry = reviewEntry(this.ws);
    if (entry.filter && (FILTERS as readonly string[]).includes(entry.filter)) {
      this.view.filter = entry.filter as ReviewFilter;
      this.view.row = 0;
    }
    entry.filter = null;
  }

  setFilter(filter: ReviewFilter): Promise<void> {
    this.ws.preview.clearStopAt();
    this.view.filter = filter;
    this.view.row = 0;
    return this.followRow();
  }

  /**
   * A redraw with the preview on the current row's video: a row of another video switches the
   * preview there, at the row's goal (a time in one video means nothing in another).
   */
  async followRow(): Promise<void> {
    const c = this.current();
    if (c && this.otherVideo(c)) return this.seekTo(c, tOf(c));
    this.ws.redraw();
  }

  /** The candidate's video when the preview shows another of the project's videos, else "". */
  private otherVideo(c: Candidate | undefined): string {
    const video = typeof c?.video === "string" ? c.video : "";
    const { state } = this.ws;
    return video && video !== state.currentMedia && state.project.media.some((m) => m.name === video) ? video : "";
  }

  /**
   * Makes the candidate at `row` current and moves the play head to its goal; a candidate of
   * another video first switches the preview to that video.
   */
  async choose(row: number): Promise<void> {
    const list = this.rows();
    if (!list.length) return;
    // a segment of the row left must not pause the play in this one
    this.ws.preview.clearStopAt();
    this.view.row = Math.min(Math.max(0, row), list.length - 1);
    await this.seekTo(list[this.view.row]!, tOf(list[this.view.row]));
  }

  private async seekTo(c: Candidate | undefined, t: number): Promise<void> {
    const video = this.otherVideo(c);
    // the other video and the new row in one draw (a long list's draw shows): the play head
    // first, then the choice of video draws both
    this.ws.state.playhead = Math.max(0, t);
    if (video) this.ws.selectMedia(video);
    else this.ws.redraw();
    await this.ws.preview.seek(t);
  }

  /**
   * ±1 s / ±3 s: the seek's time update moves the play head's labels and marks in place. No
   * redraw: one between a button's press and its release would lose the next press's click.
   */
  async nudge(step: number): Promise<void> {
    const t = Math.min(this.ws.preview.duration, Math.max(0, this.ws.state.playhead + step));
    this.ws.state.playhead = t;
    await this.ws.preview.seek(t);
  }

  async confirm(): Promise<void> {
    const c = this.current();
    if (!c) return;
    await this.model.applyReviewAction("confirm", c, { ...this.model.windowOf(c), trimmed: false });
    toast("已确认进球 · 可撤回 · 请在「已确认」拖两端标时段", REVIEW_TOAST);
    this.view.filter = "confirmed";
    this.view.row = Math.max(0, this.rows().findIndex((x) => eventKeyOf(x) === eventKeyOf(c)));
    await this.seekTo(c, tOf(c));
  }

  async reject(): Promise<void> {
    const c = this.current();
    if (!c) return;
    await this.model.applyReviewAction("reject", c);
    toast("已否决 · 可撤回 · 默认列表已隐藏", REVIEW_TOAST);
    const next = this.current();
    if (next) await this.seekTo(next, tOf(next));
    else this.ws.redraw();
  }

  async restore(): Promise<void> {
    const c = this.current();
    if (!c) return;
    await this.model.applyReviewAction("restore", c);
    toast("已捞回 · 可撤回 · 回到进行中列表", REVIEW_TOAST);
    this.view.filter = "active";
    this.view.row = Math.max(0, this.rows().findIndex((x) => eventKeyOf(x) === eventKeyOf(c)));
    await this.followRow();
  }

  async undo(): Promise<void> {
    await this.land(await this.model.undoReviewAction(), "before");
  }

  async redo(): Promise<void> {
    await this.land(await this.model.redoReviewAction(), "after");
  }

  /** After an undo or redo: the filter that shows the candidate as restored, and it current. */
  private async land(entry: ReviewAction | null, side: "before" | "after"): Promise<void> {
    if (!entry) return;
    const snap = entry[side];
    this.view.filter = snap?.rejected ? "rejected" : snap?.confirmed ? "confirmed" : "active";
    this.view.row = Math.max(0, this.rows().findIndex((x) => eventKeyOf(x) === entry.key));
    const c = this.current();
    await this.seekTo(c, tOf(c));
  }

  /** "开始" / "结束": the current window's end at the play head; saved, and the play head follows. */
  async mark(which: "start" | "end"): Promise<void> {
    const c = this.current();
    if (!c || this.model.status(c) !== "confirmed") return;
    const w = this.model.ensureClipWindow(c);
    const next = markWindow(w, which, this.ws.state.playhead, trimBound(this.ws.preview.duration, w));
    this.model.setClipWindow(c, next);
    const at = which === "start" ? next.start : next.end;
    this.ws.state.playhead = at;
    this.ws.preview.updateVisibility();
    this.ws.redraw();
    await Promise.all([this.ws.preview.seek(at), this.model.persistReviewState()]);
    toast(`${which === "start" ? "已设开始" : "已设结束"} ${formatTime(at)}`, REVIEW_TOAST);
  }

  async confirmWindow(): Promise<void> {
    const c = this.current();
    if (!c || this.model.status(c) !== "confirmed") return;
    this.model.setClipWindow(c, { ...this.model.ensureClipWindow(c), trimmed: true });
    await this.model.persistReviewState();
    const open = this.model.untrimmedConfirmedKeys();
    if (!open.length) {
      // ready for export only once no candidate waits for a decision either
      const { pending, confirmed } = this.model.counts();
      toast(pending > 0 ? `本段时间已确认 · 已确认的 ${confirmed} 段都已就绪 · 还有 ${pending} 条候选待复核` : "本段时间已确认 · 全部进球时段就绪，可以导出", REVIEW_TOAST);
      this.ws.redraw();
      return;
    }
    toast(`本段时间已确认 · 还有 ${open.length} 段待标`, REVIEW_TOAST);
    const other = this.model.candidates().find((x) => x !== c && open.includes(eventKeyOf(x)));
    if (!other) return this.ws.redraw();
    const shown = this.rows().findIndex((x) => eventKeyOf(x) === eventKeyOf(other));
    // the preview stays on the current row's video
    if (shown < 0 && this.otherVideo(other)) return this.ws.redraw();
    if (shown >= 0) this.view.row = shown;
    const w = readWindow(this.model.data.clips.get(eventKeyOf(other)));
    await this.seekTo(other, w ? w.start : tOf(other));
  }

  async playSegment(): Promise<void> {
    const c = this.current();
    const w = c ? storedWindow(this.model, c) : null;
    if (!c || !w || !w.trimmed) {
      toast("请先确认本段时间");
      return;
    }
    await this.ws.preview.playSegment(w.start, w.end);
  }
}

// --- markup ---

function statusText(model: ReviewModel, c: Candidate): string {
  const st = model.status(c);
  if (st === "rejected") return "已否决";
  if (st === "pending") return "待确认进球";
  return storedWindow(model, c)?.trimmed ? "时段已确认" : "已确认进球 · 待标时段";
}

function scoreText(v: unknown): string {
  if (finite(v)) return v.toFixed(2);
  return v === undefined || v === null || v === "" ? "-" : String(v);
}

/** The row covering the play head: current if it does, else the nearest goal, earlier on a tie. */
function coverRow(model: ReviewModel, list: readonly Candidate[], current: number, t: number): number {
  let best = -1;
  list.forEach((c, i) => {
    const w = model.windowOf(c);
    if (t < w.start || t > w.end) return;
    if (best < 0 || i === current) best = i;
    else if (best !== current && Math.abs(tOf(c) - t) < Math.abs(tOf(list[best]) - t)) best = i;
  });
  return best;
}

function coverFill(w: ClipWindow, t: number): number {
  return Math.max(0, Math.min(100, ((t - w.start) / Math.max(0.001, w.end - w.start)) * 100));
}

/** With several videos a row names its own by the short label the media list shows. */
function videoTag(ws: Workspace, c: Candidate): SafeHtml | "" {
  const video = typeof c.video === "string" ? c.video : "";
  if (!video || ws.state.project.media.length < 2) return "";
  return html`<span class="rv-row-video" title="${video}" data-testid="review-row-video">${mediaLabel(video).camera}</span>`;
}

function rowHtml(s: ReviewScreen, ws: Workspace, c: Candidate, i: number, cover: number): SafeHtml {
  const model = s.model;
  const st = model.status(c);
  const stored = storedWindow(model, c);
  const trimmed = st === "confirmed" && !!stored?.trimmed;
  const w = st === "rejected" ? stored : model.windowOf(c);
  const badge =
    st === "rejected" ? html`<span class="badge">否决</span>`
    : st === "pending" ? html`<span class="badge">候选</span>`
    : trimmed ? html`<span class="badge ok" title="已点「确认本段时间」">时段✓</span>`
    : html`<span class="badge warn" title="已确认进球，尚未确认导出时段">待标</span>`;
  const covered = i === cover && !!w;
  const fill = w ? coverFill(w, ws.state.playhead) : 0;
  const key = eventKeyOf(c);
  const pick =
    s.view.filter === "confirmed" && trimmed
      ? html`<label class="rv-pick" title="加入导出"><input type="checkbox" data-act="pick" data-key="${key}" aria-label="加入导出" data-testid="review-row-pick"${exportSelection(ws).includes(key) ? html` checked` : ""}></label>`
      : "";
  return html`<li class="${pick ? "rv-li-pick" : ""}">${pick}<button type="button" class="rv-row${i === s.view.row ? " on" : ""}" data-act="row" data-row="${i}" data-key="${key}" data-status="${st}" data-testid="review-row">
  <span class="rv-row-head">${trimmed ? html`<span class="rv-check">✓</span>` : ""}${videoTag(ws, c)}<strong>进球 ${formatTime(c.t_sec)}</strong> ${badge}
  ${isSuspectNoBall(c) ? html`<span class="badge warn" title="机器判断：球门范围未见足球，可能是人路过">疑似没足球</span>` : ""}
  <span class="badge" data-rv-cover data-testid="review-row-cover"${covered ? "" : html` hidden`}>${ws.preview.playing ? "播" : "在"}</span></span>
  <span class="rv-row-window muted" data-testid="review-row-window">${w ? `导出 ${formatTime(w.start)}–${formatTime(w.end)} · ${formatDuration(w.end - w.start)}` : "导出区间未定"}</span>
  <span class="rv-row-status muted">${statusText(model, c)} · 分数 ${scoreText(c.score)}</span>
  <span class="rv-cover-bar"${covered ? "" : html` hidden`}><span class="rv-cover-fill" data-style-width="${fill}%"></span></span>
</button></li>`;
}

/** The events files that could not be read, each named by its video where one has that file. */
function unreadableHtml(ws: Workspace): SafeHtml {
  const bad = ws.state.events.filter((f) => typeof f?.error === "string");
  if (!bad.length) return html``;
  const media = Array.isArray(ws.state.project?.media) ? ws.state.project.media : [];
  const videoOf = (file: string) => media.find((m) => eventsFileOf(m.name) === file)?.name ?? file;
  return html`<div class="rv-hint rv-unreadable" data-testid="review-unreadable">${bad.map(
    (f) => html`<p data-file="${f.file}">「${videoOf(f.file)}」的扫描结果无法读取（out/${f.file}：${f.error ?? ""}），它的候选未列出。修复或删除该文件后再扫描。</p>`,
  )}</div>`;
}

function emptyHtml(s: ReviewScreen, ws: Workspace): SafeHtml {
  const counts = s.model.counts();
  const scanning = !!findRunningScan(sessionOf(ws.state.projectId).jobs.list());
  const f = s.view.filter;
  const p = (text: string, more: SafeHtml = html``) => html`<div class="rv-empty muted" data-testid="review-empty"><p>${text}</p>${more}</div>`;
  if (scanning && counts.total === 0) return p("正在扫描，候选出现后会显示在这里");
  if (f === "active" && counts.confirmed > 0 && counts.pending === 0)
    return p(`待办已清空：已确认 ${counts.confirmed} 条（含待标时段的也在「确认」）。`, html`<button type="button" class="btn btn-sm" data-act="filter" data-filter="confirmed" data-testid="btn-review-see-confirmed">查看确认</button>`);
  if (f === "active" && counts.rejected > 0)
    return p(`待办为空：${counts.total} 条候选里有 ${counts.rejected} 条已否决（会记住，重扫同一进球仍隐藏）。`, html`<button type="button" class="btn btn-sm" data-act="filter" data-filter="rejected" data-testid="btn-review-see-rejected">查看否决</button>`);
  if (f === "rejected") return p("没有已否决项");
  if (f === "confirmed") return p("还没有确认项 · 在「待办」点确认进球后会出现在这里");
  if (f === "suspect") return p("没有「无球」项 · 扫描时网晃但近窗未见球会标在这里");
  if (scanning) return p("正在扫描，候选出现后会显示在这里");
  return p(ws.state.events.some((e) => typeof e?.error === "string") ? "没有可读的候选" : "暂无候选，先扫描");
}

// --- the list's window ---

/** Lists up to this long draw every row; longer ones only those near the scroll. */
export const ALL_ROWS_UP_TO = 120;
/** Rows drawn beyond each edge of the visible part. */
const OVERSCAN = 12;
/**
 * Until the sizes are measured (the screen's first drawing in a workspace), rows beyond each
 * edge of the visible part: the first frame draws the whole screen and only the rows in view;
 * the frame after measures and draws the others.
 */
const FIRST_OVERSCAN = 2;
/** Until measured: a row with its gap, and the list's visible height. */
const ROW_PX_GUESS = 74;
const VIEW_PX_GUESS = 720;

export interface RowRange {
  first: number;
  last: number;
}

/**
 * The rows to draw, [first, last): all of a short list; of a long one, those near `scrollTop`
 * with some to spare.
 */
export function rowRange(count: number, scrollTop: number, rowPx: number, viewPx: number, overscan = OVERSCAN): RowRange {
  if (count <= ALL_ROWS_UP_TO) return { first: 0, last: count };
  const pitch = rowPx > 0 ? rowPx : ROW_PX_GUESS;
  const span = Math.ceil(Math.max(viewPx, pitch) / pitch) + 2 * overscan;
  const top = Math.max(0, Math.floor(Math.max(0, scrollTop) / pitch) - overscan);
  const first = Math.min(top, Math.max(0, count - span));
  return { first, last: Math.min(count, first + span) };
}

/** The rows' scroll that shows row `row` when it is out of view, else `scrollTop` unchanged. */
export function scrollToShow(row: number, scrollTop: number, rowPx: number, viewPx: number): number {
  const pitch = rowPx > 0 ? rowPx : ROW_PX_GUESS;
  const top = row * pitch;
  if (top < scrollTop) return top;
  if (top + pitch > scrollTop + viewPx) return Math.max(0, top + pitch - viewPx);
  return scrollTop;
}

/** The range the list draws now; a current row new to it is brought into view first. */
const listWindowOf = defineSlice<ListWindow>("reviewList", () => ({ scrollTop: 0, rowPx: ROW_PX_GUESS, viewPx: VIEW_PX_GUESS, shown: "", measured: false }));

function listRange(s: ReviewScreen, ws: Workspace, count: number): RowRange {
  const v = listWindowOf(ws);
  const shown = `${s.view.filter}:${s.view.row}`;
  if (v.shown !== shown) {
    v.scrollTop = scrollToShow(s.view.row, v.scrollTop, v.rowPx, v.viewPx);
    v.shown = shown;
  }
  return rowRange(count, v.scrollTop, v.rowPx, v.viewPx, v.measured ? OVERSCAN : FIRST_OVERSCAN);
}

function rowsHtml(s: ReviewScreen, ws: Workspace, rows: readonly Candidate[], range: RowRange, cover: number): SafeHtml {
  const rowPx = listWindowOf(ws).rowPx;
  const spacer = (n: number) => (n > 0 ? html`<li class="rv-spacer" aria-hidden="true" data-style-height="${n * rowPx}px"></li>` : "");
  return html`${spacer(range.first)}${rows.slice(range.first, range.last).map((c, k) => rowHtml(s, ws, c, range.first + k, cover))}${spacer(rows.length - range.last)}`;
}

function listHtml(s: ReviewScreen, ws: Workspace): SafeHtml {
  const counts = s.model.counts();
  const rows = s.rows();
  const f = s.view.filter;
  const running = findRunningScan(sessionOf(ws.state.projectId).jobs.list());
  const open = s.model.untrimmedConfirmedKeys().length;
  const chipCount: Record<ReviewFilter, number> = { active: counts.pending, suspect: counts.suspect, confirmed: counts.confirmed, rejected: counts.rejected };
  const chips = FILTERS.filter((x) => !((x === "suspect" || x === "rejected") && chipCount[x] === 0 && x !== f));
  const cover = coverRow(s.model, rows, s.view.row, ws.state.playhead);
  const range = listRange(s, ws, rows.length);
  return html`<aside class="rv-list" data-part="list" data-testid="review-list">
  <h3 data-testid="review-heading">候选 ${rows.length}${f === "active" && counts.rejected > 0 ? ` · 已藏否决 ${counts.rejected}` : ""}</h3>
  ${running ? taskStatusCard(running, { context: "review" }) : ""}
  ${unreadableHtml(ws)}
  ${open ? html`<p class="rv-hint" data-testid="review-open-hint">还有 ${open} 段进球时段待确认</p>` : html`<p class="rv-hint" aria-hidden="true"></p>`}
  <div class="rv-filters" role="tablist" aria-label="候选筛选">${chips.map(
    (x) => html`<button type="button" role="tab" class="chip${x === f ? " on" : ""}" aria-selected="${x === f ? "true" : "false"}" data-act="filter" data-filter="${x}" data-testid="review-filter-${x}">${FILTER_LABEL[x]} ${chipCount[x]}</button>`,
  )}</div>
  ${f === "confirmed" && s.model.exportableCandidates().length ? exportBar(ws) : ""}
  ${rows.length ? html`<ul class="rv-rows" data-rv-first="${range.first}" data-rv-last="${range.last}">${rowsHtml(s, ws, rows, range, cover)}</ul>` : emptyHtml(s, ws)}
</aside>`;
}

const selectedLabel = (n: number) => `用所选导出 · ${n}`;

/** The confirmed list's export bar: tick every confirmed window, or go to the studio with the ticked ones. */
function exportBar(ws: Workspace): SafeHtml {
  const n = exportSelection(ws).length;
  return html`<div class="rv-export-bar" data-testid="review-export-bar">
  <button type="button" class="btn btn-sm" data-act="select-all" data-testid="btn-review-select-all">全选已标</button>
  <button type="button" class="btn btn-sm btn-primary" data-act="export-selected" data-testid="btn-review-export-selected"${n ? "" : html` disabled`}>${selectedLabel(n)}</button>
</div>`;
}

/** The detail panel's export button: the ticked windows, else all of them, else the confirmed ones. */
function exportLabel(s: ReviewScreen, ws: Workspace): string {
  const n = exportSelection(ws).length;
  return n ? selectedLabel(n) : s.model.allWindowsConfirmed() ? "全部已标 · 去导出" : "导出已标时段";
}

/** A tick changed the selection: the export buttons' counts follow in place, nothing is drawn anew. */
function showSelectionCounts(s: ReviewScreen, ws: Workspace, el: HTMLElement): void {
  const n = exportSelection(ws).length;
  const bar = el.querySelector<HTMLButtonElement>('[data-act="export-selected"]');
  if (bar) {
    bar.textContent = selectedLabel(n);
    bar.disabled = n === 0;
  }
  const detail = el.querySelector<HTMLElement>('[data-act="export"]');
  if (detail) detail.textContent = exportLabel(s, ws);
}

/** The centre's own parts: its chips, the transport row and the latest action's line. */
function centreParts(s: ReviewScreen, ws: Workspace): { hud: SafeHtml; transport: SafeHtml; latest: SafeHtml } {
  const c = s.current();
  const st = c ? s.model.status(c) : null;
  const trimmed = c && st === "confirmed" && !!storedWindow(s.model, c)?.trimmed;
  const latest = s.model.latest;
  const b = (act: string, label: string, id: string, extra: SafeHtml = html``) =>
    html`<button type="button" class="btn btn-sm" data-act="${act}" data-testid="${id}"${c ? "" : html` disabled`}${extra}>${label}</button>`;
  const decision =
    st === "rejected" ? b("restore", "捞回", "btn-review-restore")
    : st === "confirmed" ? b("reject", "否决", "btn-review-reject")
    : html`<button type="button" class="btn btn-sm btn-danger" data-act="reject" data-testid="btn-review-reject"${c ? "" : html` disabled`}>否决</button>
      <button type="button" class="btn btn-sm btn-primary" data-act="confirm" data-testid="btn-review-confirm"${c ? "" : html` disabled`}>确认进球</button>`;
  return {
    hud: html`<div class="chip-row rv-hud" data-part="hud" data-testid="review-hud">
    <span class="chip">复核</span>
    <span class="chip" title="当前选中进球时刻" data-testid="review-chip-goal">进球 ${c ? formatTime(c.t_sec) : "-"}</span>
    <span class="chip" title="当前播放进度" data-rv-live="playhead" data-testid="review-chip-playhead">播放 ${formatTime(ws.state.playhead)}</span>
    ${st === "rejected" ? html`<span class="chip">已否决</span>` : ""}
    ${st === "confirmed" ? (trimmed ? html`<span class="chip ok" title="已点「确认本段时间」">时段已确认</span>` : html`<span class="chip warn" title="已确认进球，导出时段未锁定">已确认进球 · 待标时段</span>`) : ""}
    ${c && isSuspectNoBall(c) ? html`<span class="chip warn" title="机器判断球门范围未见足球">疑似没足球</span>` : ""}
  </div>`,
    transport: html`<div class="rv-transport" data-part="transport" data-testid="review-transport">
    ${b("nudge", "−3s", "btn-review-back3", html` data-step="-3"`)}${b("nudge", "−1s", "btn-review-back1", html` data-step="-1"`)}
    ${b("prev", "上一条", "btn-review-prev")} ${decision} ${b("next", "下一条", "btn-review-next")}
    ${b("nudge", "+1s", "btn-review-fwd1", html` data-step="1"`)}${b("nudge", "+3s", "btn-review-fwd3", html` data-step="3"`)}
    <button type="button" class="btn btn-sm" data-act="undo" title="撤回确认/否决/捞回（Ctrl/⌘Z）" data-testid="btn-review-undo"${s.model.canUndo ? "" : html` disabled`}>撤回</button>
    <button type="button" class="btn btn-sm" data-act="redo" title="重做（Ctrl/⌘⇧Z）" data-testid="btn-review-redo"${s.model.canRedo ? "" : html` disabled`}>重做</button>
  </div>`,
    latest: html`<p class="muted rv-latest" data-part="latest" data-testid="review-latest">${latest ? `最近：${latest.label} · 可撤回` : "左侧点候选跳到进球点。确认 / 否决 / 捞回都会记一笔，可撤回。"}</p>`,
  };
}

function centreHtml(ws: Workspace, parts: Parts): SafeHtml {
  return html`<section class="rv-centre">
  <div class="rv-strip">${parts.hud}</div>
  ${previewStageHtml(ws, html`<div class="rv-strip">${parts.transport}
  ${parts.latest}</div>`)}
</section>`;
}

function pct(t: number, v: { a: number; b: number }): number {
  return ((t - v.a) / Math.max(0.001, v.b - v.a)) * 100;
}

/** A percentage as a style value; what is not a number is 0. */
const pctStyle = (n: number) => `${Number.isFinite(n) ? n : 0}%`;

function trimHtml(s: ReviewScreen, ws: Workspace, c: Candidate): SafeHtml {
  const w = s.model.ensureClipWindow(c);
  const T = trimBound(ws.preview.duration, w);
  const v = trackView(w, T);
  const t = ws.state.playhead;
  const fact = (label: string, value: string, live = "") =>
    html`<p><span>${label}</span> <strong${live ? html` data-rv-live="${live}"` : ""} data-testid="review-fact-${live || label}">${value}</strong></p>`;
  const out = t < v.a || t > v.b ? " out-of-view" : "";
  return html`<div class="rv-trim" data-testid="review-trim">
  ${fact("状态", w.trimmed ? "时段已确认（已点「确认本段时间」· 可导出）" : "已确认进球 · 待标时段（需点「确认本段时间」）")}
  ${fact("进球时刻", formatTime(w.goalT))}
  ${fact("导出起点", `${formatTime(w.start)} · 进球前 ${formatDuration(Math.max(0, w.goalT - w.start))}`, "start")}
  ${fact("导出终点", `${formatTime(w.end)} · 进球后 ${formatDuration(Math.max(0, w.end - w.goalT))}`, "end")}
  ${fact("导出时长", formatDuration(Math.max(0, w.end - w.start)), "length")}
  ${fact("当前播放", `${formatTime(t)} · ${relation(w, t)}`, "now")}
  ${fact("轨道视窗", `${formatTime(v.a)} – ${formatTime(v.b)}`)}
  ${fact("导出区间", `${formatTime(w.start)} – ${formatTime(w.end)}`, "range")}
  <p class="rv-legend muted"><span class="rv-key-win">导出段</span> <span class="rv-key-goal">进球</span> <span class="rv-key-head">播放头</span></p>
  <div class="rv-track" data-testid="review-track" data-a="${v.a}" data-b="${v.b}">
    <span class="rv-track-win" data-style-left="${pctStyle(pct(w.start, v))}" data-style-width="${pctStyle(Math.max(0, pct(w.end, v) - pct(w.start, v)))}"></span>
    <span class="rv-track-goal" title="进球点 ${formatTime(w.goalT)}" data-style-left="${pctStyle(pct(w.goalT, v))}"></span>
    <span class="rv-track-head${out}" title="播放头 ${formatTime(t)}" data-style-left="${pctStyle(Math.max(0, Math.min(100, pct(t, v))))}"></span>
    <span class="rv-handle" data-handle="start" data-style-left="${pctStyle(pct(w.start, v))}" data-testid="review-handle-start">起点</span>
    <span class="rv-handle" data-handle="end" data-style-left="${pctStyle(pct(w.end, v))}" data-testid="review-handle-end">终点</span>
  </div>
  <div class="rv-trim-acts">
    <button type="button" class="btn btn-sm" data-act="mark-start" data-testid="btn-review-mark-start">开始</button>
    <button type="button" class="btn btn-sm" data-act="mark-end" data-testid="btn-review-mark-end">结束</button>
  </div>
  <p class="muted">${w.trimmed ? "时段已锁定。点「播放本段」只播这一段；空格可随时暂停。" : "先播到目标画面，点「开始/结束」打点；也可拖左右标（画面跟随）。两端定好后确认。"}</p>
  ${w.trimmed
    ? html`<div class="rv-trim-acts"><button type="button" class="btn btn-sm btn-primary" data-act="segment" data-testid="btn-review-play-segment">播放本段</button> <span class="chip ok">时段已确认</span></div>`
    : html`<button type="button" class="btn btn-sm btn-primary" data-act="confirm-window" data-testid="btn-review-confirm-window">确认本段时间</button>`}
</div>`;
}

function detailHtml(s: ReviewScreen, ws: Workspace): SafeHtml {
  const c = s.current();
  const st = c ? s.model.status(c) : null;
  const counts = s.model.counts();
  const exportable = s.model.exportableCandidates().length;
  const head = st === "confirmed" ? (storedWindow(s.model, c!)?.trimmed ? "导出时段 · 已点确认" : "导出时段 · 未确认两端") : "候选详情";
  let body: SafeHtml;
  if (c && st === "confirmed") body = trimHtml(s, ws, c);
  else {
    const suspect = !!c && isSuspectNoBall(c);
    const ball = !c ? "-"
      : suspect ? "未见足球 · 疑似人路过"
      : c.ball_in || c.ball_approach ? [c.ball_in ? "球在门内" : "", c.ball_approach ? "球在逼近" : ""].filter(Boolean).join(" · ")
      : c.ball_evidence === false ? "未见足球" : "有球迹象";
    body = html`<div class="rv-facts">
  <p><span>原因</span> <strong>${typeof c?.reason === "string" && c.reason ? c.reason : "-"}</strong></p>
  <p><span>net_z</span> <strong>${c && c.net_z !== undefined && c.net_z !== null ? String(c.net_z) : "-"}</strong></p>
  <p><span>球证据</span> <strong>${ball}</strong></p>
  ${suspect ? html`<p class="rv-hint">机器标「疑似没足球」：球门范围主要是人/网晃，未见圆形足球。确认或否决仍由你定。</p>` : ""}
</div>`;
  }
  return html`<aside class="rv-detail" data-part="detail" data-testid="review-detail">
  <h3 data-testid="review-detail-heading">${head}</h3>
  ${body}
  <div class="rv-facts">
    <p><span>已确认</span> <strong data-testid="review-count-confirmed">${counts.confirmed}</strong></p>
    <p><span>已否决</span> <strong data-testid="review-count-rejected">${counts.rejected}</strong></p>
  </div>
  ${exportable
    ? html`<button type="button" class="btn btn-primary" data-act="export" data-testid="btn-review-export">${exportLabel(s, ws)}</button>`
    : html`<p class="muted">确认进球 → 已确认里拖起点/终点（画面跟随）→ 确认本段时间 → 多选时段进入导出。</p>`}
</aside>`;
}

// --- drawn part by part ---

/** The screen's parts: each redraw sets again only those whose markup changed; the preview stage stays. */
function reviewParts(ws: Workspace): Parts {
  const s = new ReviewScreen(ws);
  s.takeEntry();
  s.current();
  return { list: listHtml(s, ws), ...centreParts(s, ws), detail: detailHtml(s, ws) };
}

function reviewLayout(p: Parts, ws: Workspace): SafeHtml {
  return html`<div class="rv-screen" data-testid="review-screen"><div class="rv-column rv-column-list">${p.list}</div>${centreHtml(ws, p)}<div class="rv-column rv-column-detail">${p.detail}</div></div>`;
}

/** The space above and below the rows drawn, at `rowPx` a row. */
function sizeSpacers(ul: HTMLElement, drawn: RowRange, count: number, rowPx: number): void {
  const size = (n: Element | null, rows: number) => {
    if (n instanceof HTMLElement && n.classList.contains("rv-spacer")) setDataStyle(n, "height", `${rows * rowPx}px`);
  };
  size(ul.firstElementChild, drawn.first);
  size(ul.lastElementChild, count - drawn.last);
}

/**
 * A long list keeps its scroll across redraws and, as it scrolls, draws the rows that come into
 * view in place of the others (only the list's rows are drawn anew).
 */
function bindListWindow(s: ReviewScreen, ws: Workspace, list: HTMLElement, scope: Scope): void {
  const ul = list.querySelector<HTMLElement>(".rv-rows");
  if (!ul) return;
  if (s.rows().length <= ALL_ROWS_UP_TO) return;
  const v = listWindowOf(ws);
  let drawn: RowRange = { first: Number(ul.dataset.rvFirst) || 0, last: Number(ul.dataset.rvLast) || 0 };
  const redrawRows = (force = false) => {
    // read now: a redraw that keeps this panel keeps this binding too
    const rows = s.rows();
    const range = rowRange(rows.length, v.scrollTop, v.rowPx, v.viewPx);
    if (!force && range.first === drawn.first && range.last === drawn.last) return;
    drawn = range;
    setHtml(ul, rowsHtml(s, ws, rows, range, coverRow(s.model, rows, s.view.row, ws.state.playhead)));
    ul.dataset.rvFirst = String(range.first);
    ul.dataset.rvLast = String(range.last);
  };
  // restoring the scroll lays the page out, in the middle of the frame's binding: only when
  // there is a scroll to restore
  if (v.scrollTop > 0) list.scrollTop = ul.offsetTop + v.scrollTop;
  // The sizes are read in the frame after the one that shows this drawing: read in that one,
  // before its layout, they would lay out the new screen there and then, and the rows added
  // after would be laid out and painted in the same frame again.
  scope.frame(() => scope.frame(() => {
    const drawnPx = v.rowPx;
    const row = ul.querySelector<HTMLElement>('[data-act="row"]')?.closest("li");
    if (row && row.offsetHeight > 0) v.rowPx = row.offsetHeight + (parseFloat(getComputedStyle(ul).rowGap) || 0);
    if (list.clientHeight > 0) v.viewPx = list.clientHeight;
    v.measured ||= !!row && row.offsetHeight > 0 && list.clientHeight > 0;
    // The sizes measured may differ from the ones the markup was drawn with. Rows drawn anew
    // here lay out and paint the list a second time: the rows drawn stay while they cover the
    // view and its overscan, and only the space around them takes the measured pitch. (The
    // first drawing, without measured sizes, drew the rows in view only: they are added here.)
    const count = s.rows().length;
    const need = rowRange(count, v.scrollTop, v.rowPx, v.viewPx);
    if (need.first < drawn.first || need.last > drawn.last) return redrawRows(true);
    if (v.rowPx !== drawnPx) sizeSpacers(ul, drawn, count, v.rowPx);
  }));
  let pending = false;
  scope.listen(list, "scroll", () => {
    v.scrollTop = Math.max(0, list.scrollTop - ul.offsetTop);
    if (pending) return;
    pending = true;
    scope.frame(() => {
      pending = false;
      redrawRows();
    });
  });
}

// The status poll reports the same time over and over while paused: a write of the same value
// still has the page's style worked out and painted again, so only changes are written.
function setText(n: Element | null, text: string): void {
  if (n && n.textContent !== text) n.textContent = text;
}

function setHidden(n: HTMLElement | null, hidden: boolean): void {
  if (n && n.hidden !== hidden) n.hidden = hidden;
}

function setStyle(n: HTMLElement | null, name: "left" | "width", value: string): void {
  if (n && n.style[name] !== value) n.style[name] = value;
}

/** Time reports while playing: the live labels and the play-head mark, without a full render. */
function follow(s: ReviewScreen, ws: Workspace, el: HTMLElement, t: number): void {
  const set = (live: string, text: string) => setText(el.querySelector(`[data-rv-live="${live}"]`), text);
  set("playhead", `播放 ${formatTime(t)}`);
  const rows = s.rows();
  const cover = coverRow(s.model, rows, s.view.row, t);
  el.querySelectorAll<HTMLElement>('[data-act="row"]').forEach((row) => {
    const i = Number(row.dataset.row);
    const on = i === cover;
    const badge = row.querySelector<HTMLElement>("[data-rv-cover]");
    setHidden(badge, !on);
    setText(badge, ws.preview.playing ? "播" : "在");
    setHidden(row.querySelector<HTMLElement>(".rv-cover-bar"), !on);
    if (on && rows[i]) setStyle(row.querySelector<HTMLElement>(".rv-cover-fill"), "width", `${coverFill(s.model.windowOf(rows[i]), t)}%`);
  });
  const c = s.current();
  if (!c || s.model.status(c) !== "confirmed") return;
  const w = s.model.windowOf(c);
  set("now", `${formatTime(t)} · ${relation(w, t)}`);
  const head = el.querySelector<HTMLElement>(".rv-track-head");
  if (head) {
    const v = trackView(w, trimBound(ws.preview.duration, w));
    const out = t < v.a || t > v.b;
    if (head.classList.contains("out-of-view") !== out) head.classList.toggle("out-of-view", out);
    const title = `播放头 ${formatTime(t)}`;
    if (head.title !== title) head.title = title;
    setStyle(head, "left", `${Math.max(0, Math.min(100, pct(t, v)))}%`);
  }
}

/** The time under the pointer on the track. */
function timeAt(track: HTMLElement, clientX: number, v: { a: number; b: number }): number {
  const r = track.getBoundingClientRect();
  const frac = r.width > 0 ? Math.min(1, Math.max(0, (clientX - r.left) / r.width)) : 0;
  return v.a + frac * (v.b - v.a);
}

/** Dragging a handle moves that end and the play head with it; the release saves the window. */
function bindTrack(s: ReviewScreen, ws: Workspace, el: HTMLElement, scope: Scope): void {
  const track = el.querySelector<HTMLElement>(".rv-track");
  if (!track) return;
  scope.listen(track, "pointerdown", (e) => {
    // the current candidate as it is now: a redraw that keeps this panel keeps this binding
    const c = s.current();
    if (e.button !== 0 || !c || s.model.status(c) !== "confirmed") return;
    const w0 = s.model.ensureClipWindow(c);
    const T = trimBound(ws.preview.duration, w0);
    let v = trackView(w0, T);
    const handle = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-handle]") : null;
    ws.preview.updateVisibility();
    if (!handle) {
      // a press elsewhere on the track only seeks there
      const t = timeAt(track, e.clientX, v);
      ws.state.playhead = t;
      void ws.preview.seek(t);
      return;
    }
    e.preventDefault();
    if (ws.preview.playing) void ws.preview.togglePlay();
    const which = handle.dataset.handle === "end" ? "end" : "start";
    let w = w0;
    let seekPending = false;
    const drag = scope.child("review/drag");
    s.view.trimDrag = true;
    drag.onDispose(() => (s.view.trimDrag = false));
    const place = () => {
      const at = (n: Element | null, t: number) => {
        if (n instanceof HTMLElement) n.style.left = `${pct(t, v)}%`;
      };
      const bar = track.querySelector<HTMLElement>(".rv-track-win");
      at(bar, w.start);
      if (bar) bar.style.width = `${pct(w.end, v) - pct(w.start, v)}%`;
      at(track.querySelector(".rv-track-goal"), w.goalT);
      at(track.querySelector('[data-handle="start"]'), w.start);
      at(track.querySelector('[data-handle="end"]'), w.end);
      at(track.querySelector(".rv-track-head"), ws.state.playhead);
      const label = (live: string, text: string) => {
        const n = el.querySelector(`[data-rv-live="${live}"]`);
        if (n) n.textContent = text;
      };
      track.querySelector('[data-handle="start"]')!.textContent = `起点 ${formatTime(w.start)}`;
      track.querySelector('[data-handle="end"]')!.textContent = `终点 ${formatTime(w.end)}`;
      label("range", `${formatTime(w.start)} – ${formatTime(w.end)}`);
      label("length", formatDuration(Math.max(0, w.end - w.start)));
    };
    const move = (x: number) => {
      w = markWindow(w, which, timeAt(track, x, v), T);
      const value = which === "start" ? w.start : w.end;
      if (value - v.a < 0.05 || v.b - value < 0.05) v = trackView(w, T);
      ws.state.playhead = value;
      place();
      if (!seekPending) {
        seekPending = true;
        drag.frame(() => {
          seekPending = false;
          void ws.preview.seek(ws.state.playhead);
        });
      }
    };
    drag.listen(window, "pointermove", (m) => move(m.clientX));
    drag.listen(window, "pointercancel", () => {
      drag.dispose();
      ws.redraw();
    });
    drag.listen(window, "pointerup", (u) => {
      move(u.clientX);
      drag.dispose();
      s.model.setClipWindow(c, w);
      ws.preview.updateVisibility();
      const at = which === "start" ? w.start : w.end;
      ws.redraw();
      void ws.preview.seek(at);
      void s.model.persistReviewState();
    });
  });
}

const run = (p: Promise<unknown>) => void p.catch((err: unknown) => toast(err instanceof Error ? err.message : String(err), { kind: "error" }));
const act = (fn: (s: ReviewScreen, el: HTMLElement) => Promise<unknown>) => (el: HTMLElement, _e: MouseEvent, ws: Workspace) => run(fn(new ReviewScreen(ws), el));
// the studio opens with the ticked windows, or without a preference when none is ticked
const openExport = (_el: HTMLElement, _e: MouseEvent, ws: Workspace) => run(runAction(ws, "openExport"));

/** The review screen as the frame draws it. */
export const reviewView: PartsView<Workspace> = {
  parts: reviewParts,
  layout: reviewLayout,
  bind(part, el, scope, ws) {
    if (part === "list") bindListWindow(new ReviewScreen(ws), ws, el, scope);
    else if (part === "detail") bindTrack(new ReviewScreen(ws), ws, el, scope);
  },
  acts: {
    "open-jobs": (_el, _e, ws) => openJobPanel(ws),
    filter: act((s, el) => s.setFilter(el.dataset.filter as ReviewFilter)),
    row: act((s, el) => s.choose(Number(el.dataset.row))),
    confirm: act((s) => s.confirm()),
    reject: act((s) => s.reject()),
    restore: act((s) => s.restore()),
    undo: act((s) => s.undo()),
    redo: act((s) => s.redo()),
    prev: act((s) => s.choose(s.view.row - 1)),
    next: act((s) => s.choose(s.view.row + 1)),
    nudge: act((s, el) => s.nudge(Number(el.dataset.step) || 0)),
    "mark-start": act((s) => s.mark("start")),
    "mark-end": act((s) => s.mark("end")),
    "confirm-window": act((s) => s.confirmWindow()),
    segment: act((s) => s.playSegment()),
    "select-all": (_el, _e, ws) => {
      setExportSelection(ws, reviewOf(ws).exportableCandidates().map(eventKeyOf));
      ws.redraw();
    },
    export: openExport,
    "export-selected": openExport,
  },
  mount(el, scope, ws) {
    const s = new ReviewScreen(ws);
    delegate(el, scope, {
      pick: (box) => {
        const key = box.dataset.key ?? "";
        const now = exportSelection(ws);
        setExportSelection(ws, (box as HTMLInputElement).checked ? [...now, key] : now.filter((k) => k !== key));
        showSelectionCounts(s, ws, el);
      },
    }, "change");
    scope.listen(window, "keydown", (e) => {
      const key = reviewKey(e);
      if (!key || ws.state.mode !== "review") return;
      e.preventDefault();
      run(key === "undo" ? s.undo() : s.redo());
    });
    ws.onTime((t) => follow(s, ws, el, t), scope);
    // the decisions are pressed one after another while their toasts come: those stand where
    // they hide neither the transport nor the timeline, nor under the native player
    keepClearOfToasts(() => [el.querySelector('[data-part="transport"]')?.closest(".rv-strip"), el.querySelector(".ws-player"), document.querySelector('.ws > .ws-layout > [data-part="timeline"]')], scope);
    // the card of the running scan follows it; its coming and going changes the list's texts too
    followTaskCard(ws, el, scope, "review", () => {
      if (ws.state.mode === "review") ws.redraw();
    });
  },
};

/**
 * What the screen's first drawing reads, worked out ahead and kept by the model: every filter's
 * list, the counts and windows; and the first rows' and the centre's markup made once and
 * dropped, so that the code drawing them runs fast on entry. Changes nothing anyone shows.
 */
export function prepareReviewScreen(ws: Workspace): readonly (() => void)[] {
  const s = new ReviewScreen(ws);
  const m = s.model;
  return [
    () => {
      for (const f of FILTERS) m.filter(f);
      m.counts();
      m.untrimmedConfirmedKeys();
      m.exportableCandidates();
      m.allWindowsConfirmed();
    },
    () => {
      const rows = s.rows();
      const v = listWindowOf(ws);
      rowsHtml(s, ws, rows, rowRange(rows.length, v.scrollTop, v.rowPx, v.viewPx), coverRow(m, rows, s.view.row, ws.state.playhead));
    },
    () => void centreParts(s, ws),
  ];
}

onEnterMode("review", (ws) => new ReviewScreen(ws).enter());

registerPanel({
  id: "review-screen",
  place: "body",
  modes: ["review"],
  view: reviewView,
});
prepareAhead({ id: "review-screen", modes: ["review"], steps: prepareReviewScreen });
