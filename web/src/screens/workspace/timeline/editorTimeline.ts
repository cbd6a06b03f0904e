// The editor timeline under the body in every mode but the export studio: a tool bar with the
// zoom controls, a ruler with the play head, and the lanes 视频, 字幕 and 进球. Zooming,
// following the play head and scrubbing change this panel's own elements in place; the
// workspace is never drawn again for them. A redraw of the workspace keeps the timeline as drawn
// while its view stays (decisions re-colour the marks in place). A lane dense with marks draws
// them on one canvas.
import { errorText } from "../../../core/applog";
import { html, setHtml, type SafeHtml } from "../../../core/html";
import type { Scope } from "../../../core/scope";
import { formatDuration, formatTime } from "../../../ui/format";
import { toast } from "../../../ui/toast";
import { defineSlice, MODES, registerPanel, type Workspace } from "../context";
import { reviewOf } from "../review/review";
import { eventKeyOf, type Candidate } from "../review/keys";
import {
  clampZoom,
  editorTotal,
  followAnchor,
  fractionAcross,
  keyZoom,
  markAt,
  pinchZoom,
  playheadPct,
  positionPct,
  rulerTicks,
  sliderFraction,
  tickLabel,
  timeAtFraction,
  toolbarLabel,
  viewOf,
  wheelZoom,
  WHOLE_ZOOM,
  zoomAtFraction,
  zoomLabel,
  zoomTo,
  type TimelineView,
  type ZoomState,
} from "./zoom";
import "./timeline.css";

/** The zoom of the workspace's timeline, kept for the life of the screen. */
export const timelineZoom = defineSlice<ZoomState>("timeline", () => ({ zoom: 1, anchor: NaN }));

interface Frame {
  total: number;
  view: TimelineView;
  zoom: number;
  cursor: number;
}

function frameOf(ws: Workspace, cursor = ws.state.playhead): Frame {
  const total = editorTotal(ws.preview.duration, cursor);
  const z = timelineZoom(ws);
  return { total, view: viewOf(total, z.zoom, z.anchor), zoom: clampZoom(z.zoom), cursor };
}

/**
 * The time under the pointer: across the element when it is a lane, else across the first
 * lane inside it, else across the element.
 */
export function timeAtPointer(el: Element, clientX: number, view: TimelineView, total: number): number {
  const box = el.matches("[data-lane]") ? el : (el.querySelector("[data-lane]") ?? el);
  const r = box.getBoundingClientRect();
  return timeAtFraction(view, total, fractionAcross(clientX, r.left, r.width));
}

// --- markup ---

/** The zoom slider and 重置; the export studio's tool bar carries the same pair. */
export function zoomControlsHtml(z: number): SafeHtml {
  return html`<div class="tl-slider" role="slider" tabindex="0" aria-label="拖动缩放时间轴" title="拖动放大/缩小" aria-valuemin="1" aria-valuemax="64" aria-valuenow="${z.toFixed(1)}" aria-valuetext="${zoomLabel(z)}" data-tl="slider" data-testid="timeline-zoom-slider"><span class="tl-slider-track"></span><span class="tl-slider-fill" data-tl="fill"></span><span class="tl-slider-knob" data-tl="knob"></span></div>
    <button type="button" class="btn btn-sm" data-tl="reset" aria-label="重置时间轴比例" title="重置为全片"${z <= WHOLE_ZOOM ? html` disabled` : ""} data-testid="btn-timeline-reset">重置</button>`;
}

function rulerMarkup(view: TimelineView): SafeHtml {
  const { step, ticks } = rulerTicks(view);
  return html`${ticks.map((t) => html`<span class="tl-tick" data-at="${t}">${tickLabel(t, step)}</span>`)}`;
}

function videoMarkup(ws: Workspace, total: number): SafeHtml {
  const item = ws.currentItem();
  if (!item) return html`<span class="tl-empty" data-testid="timeline-video-empty">暂无素材</span>`;
  // a video whose length the probe could not tell says so until the player or a scan finds it
  const length = item.durationSec === 0 && !ws.preview.durationKnown ? "片长未知" : formatDuration(total);
  return html`<span class="tl-video-bar" data-testid="timeline-video-bar">${item.name} · ${length}</span>`;
}

/** Lanes holding up to this many marks in the view draw each as a button; denser ones draw them on one canvas. */
export const MARK_BUTTONS_UP_TO = 200;
/** How far from a mark's middle a press on the canvas still picks it. */
const MARK_SLOP_PX = 4;

/** The goal lane's candidates: the current video's (a mark's time is a time in the video shown). */
interface LaneMarks {
  list: readonly Candidate[];
  /** Their status letters, in the list's order. */
  letters: string;
}

/** Per candidate list: the current video's part of it, made once while the list and the video stay. */
const laneLists = new WeakMap<readonly Candidate[], { video: string; list: readonly Candidate[]; at: number[] }>();

export function laneMarks(ws: Workspace): LaneMarks {
  const model = reviewOf(ws);
  const all = model.candidates();
  const video = ws.currentItem()?.name ?? "";
  let kept = laneLists.get(all);
  if (!kept || kept.video !== video) {
    const at: number[] = [];
    // a candidate that names no video belongs to whichever is shown
    all.forEach((c, i) => {
      if (typeof c.video !== "string" || !c.video || c.video === video) at.push(i);
    });
    kept = { video, list: at.length === all.length ? all : at.map((i) => all[i]!), at };
    laneLists.set(all, kept);
  }
  const letters = model.statusLetters();
  return { list: kept.list, letters: kept.list === all ? letters : kept.at.map((i) => letters[i]).join("") };
}

function insideView(ws: Workspace, view: TimelineView): Candidate[] {
  return laneMarks(ws).list.filter((c) => typeof c.t_sec === "number" && c.t_sec >= view.start && c.t_sec <= view.end);
}

/** Where a mark sits across the lane, in percent. */
const markPct = (c: Candidate, view: TimelineView) => Math.min(98, positionPct(c.t_sec as number, view));

function goalsMarkup(ws: Workspace, view: TimelineView): SafeHtml {
  const model = reviewOf(ws);
  const { list } = laneMarks(ws);
  if (list.length === 0) return html`<span class="tl-empty" data-testid="timeline-goals-empty">暂无进球点</span>`;
  const inside = insideView(ws, view);
  if (inside.length === 0) return html`<span class="tl-empty" data-testid="timeline-goals-empty">视窗外</span>`;
  // hundreds of buttons a few pixels apart cost every redraw and layout of the page dearly
  if (inside.length > MARK_BUTTONS_UP_TO)
    return html`<canvas class="tl-goal-strip" data-goal-strip aria-label="进球 ${inside.length} 个" data-testid="timeline-goal-strip"></canvas>`;
  return html`${inside.map((c) => {
    const at = formatTime(c.t_sec);
    return html`<button type="button" class="tl-goal" data-goal data-at="${c.t_sec}" data-key="${eventKeyOf(c)}" data-status="${model.status(c)}" title="${at}" aria-label="进球 ${at}" data-testid="timeline-goal"></button>`;
  })}`;
}

// --- keeping the goal lane across redraws ---

/** What the goal lane shows: the candidates (the list itself), the view and every status. */
interface LaneKey {
  list: readonly Candidate[];
  start: number;
  end: number;
  statuses: string;
}

/**
 * The goal lane last bound for a workspace. A long list's marks are many; a redraw that would
 * draw the same ones takes this lane over instead of drawing, parsing and placing them again.
 */
const lanesShown = new WeakMap<Workspace, { key: LaneKey; lane: HTMLElement }>();

function laneKey(ws: Workspace, view: TimelineView): LaneKey {
  const { list, letters } = laneMarks(ws);
  return { list, start: view.start, end: view.end, statuses: letters };
}

function sameLane(a: LaneKey, b: LaneKey): boolean {
  return a.list === b.list && a.start === b.start && a.end === b.end && a.statuses === b.statuses;
}

/** The lane kept for this workspace when it shows what `view` would draw now. */
function keptLane(ws: Workspace, view: TimelineView): HTMLElement | null {
  const kept = lanesShown.get(ws);
  return kept && sameLane(kept.key, laneKey(ws, view)) ? kept.lane : null;
}

function rememberLane(ws: Workspace, el: HTMLElement, view: TimelineView): void {
  const lane = part(el, "goals");
  if (lane) lanesShown.set(ws, { key: laneKey(ws, view), lane });
}

/** What the panel's tool bar, ruler, video bar and mark places were drawn from. */
const drawnFor = new WeakMap<HTMLElement, string>();

function frameText(ws: Workspace, f: Frame): string {
  return `${f.zoom}|${f.view.start}|${f.view.end}|${f.total}|${ws.currentItem()?.name ?? ""}`;
}

const STRIP_COLOURS: Record<string, { colour: string; alpha: number }> = {
  rejected: { colour: "--faint", alpha: 0.6 },
  pending: { colour: "--warn", alpha: 1 },
  confirmed: { colour: "--ok", alpha: 1 },
};

/** A mark's half width on a dense lane's canvas, in px. */
const MARK_HALF_PX = 4;
/** More marks changed than this at once, and the canvas is drawn whole. */
const MARKS_REDRAWN_UP_TO = 16;

/** What a lane's canvas holds: the pixel ratio, the view and the statuses drawn. */
interface StripDrawn {
  ratio: number;
  start: number;
  end: number;
  list: readonly Candidate[];
  letters: string;
}

const stripsDrawn = new WeakMap<HTMLCanvasElement, StripDrawn>();

/** The canvas of the lane in `el`, with the size its lane last had; null before it has one. */
function stripOf(el: HTMLElement): { strip: HTMLCanvasElement; size: { width: number; height: number }; ratio: number; width: number; height: number } | null {
  const strip = el.querySelector<HTMLCanvasElement>("[data-goal-strip]");
  const size = strip ? stripSizes.get(strip.parentElement as HTMLElement) : undefined;
  if (!strip || !size) return null;
  const ratio = window.devicePixelRatio || 1;
  return { strip, size, ratio, width: Math.max(1, Math.round(size.width * ratio)), height: Math.max(1, Math.round(size.height * ratio)) };
}

// a software canvas: the accelerated one's first drawing sets up the GPU path, a block of the
// page of a few hundred milliseconds on the workspace's first showing; a lane's strip is small
const stripContext = (strip: HTMLCanvasElement) => strip.getContext("2d", { willReadFrequently: true });

/**
 * Every mark in the view that reaches into the columns [from, to) (in px), in the colour of its
 * status, decided ones over open ones.
 */
function paintMarks(g: CanvasRenderingContext2D, ws: Workspace, strip: HTMLCanvasElement, view: TimelineView, size: { width: number; height: number }, from = -Infinity, to = Infinity): void {
  const { list, letters } = laneMarks(ws);
  const css = getComputedStyle(strip);
  for (const status of ["rejected", "pending", "confirmed"]) {
    const look = STRIP_COLOURS[status]!;
    g.fillStyle = css.getPropertyValue(look.colour).trim() || "#e0a030";
    g.globalAlpha = look.alpha;
    list.forEach((c, i) => {
      if (letters[i] !== status[0] || typeof c.t_sec !== "number" || c.t_sec < view.start || c.t_sec > view.end) return;
      const x = (markPct(c, view) / 100) * size.width;
      if (x + MARK_HALF_PX <= from || x - MARK_HALF_PX >= to) return;
      g.fillRect(x - MARK_HALF_PX, 4, 2 * MARK_HALF_PX, Math.max(1, size.height - 8));
    });
  }
  g.globalAlpha = 1;
}

/**
 * The canvas of a dense lane: every mark in the view at its place, in the colour of its status
 * (decided ones over open ones). Drawn at the size the lane last had; nothing before it has one.
 */
function drawStrip(ws: Workspace, el: HTMLElement, view: TimelineView): void {
  const at = stripOf(el);
  if (!at) return;
  const { strip, size, ratio, width, height } = at;
  // a canvas given a size, even its own, is cleared and its pixels made anew
  if (strip.width !== width) strip.width = width;
  if (strip.height !== height) strip.height = height;
  const g = stripContext(strip);
  if (!g) return;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, size.width, size.height);
  paintMarks(g, ws, strip, view, size);
  const { list, letters } = laneMarks(ws);
  stripsDrawn.set(strip, { ratio, start: view.start, end: view.end, list, letters });
}

/**
 * After a decision: only the columns of the marks whose status changed are cleared and drawn
 * again, with every mark reaching into them, so that the canvas ends as a whole drawing leaves
 * it. A canvas drawn at another size, over another view or list, is drawn whole.
 */
function redrawStripMarks(ws: Workspace, el: HTMLElement, view: TimelineView): void {
  const at = stripOf(el);
  const drawn = at ? stripsDrawn.get(at.strip) : undefined;
  const { list, letters } = laneMarks(ws);
  const same = !!at && !!drawn && drawn.list === list && drawn.letters.length === letters.length && drawn.start === view.start && drawn.end === view.end
    // a canvas whose size changed since was cleared
    && drawn.ratio === at.ratio && at.strip.width === at.width && at.strip.height === at.height;
  const changed: number[] = [];
  if (same) for (let i = 0; i < letters.length && changed.length <= MARKS_REDRAWN_UP_TO; i++) if (drawn.letters[i] !== letters[i]) changed.push(i);
  if (!at || !drawn || !same || changed.length > MARKS_REDRAWN_UP_TO) return drawStrip(ws, el, view);
  const g = stripContext(at.strip);
  if (!g) return;
  const { strip, size, ratio, height } = at;
  for (const i of changed) {
    const c = list[i]!;
    if (typeof c.t_sec !== "number" || c.t_sec < view.start || c.t_sec > view.end) continue;
    const x = (markPct(c, view) / 100) * size.width;
    // whole device pixels, one spare each side: no pixel at the edge is blended with the old
    const from = Math.floor((x - MARK_HALF_PX) * ratio) - 1;
    const to = Math.ceil((x + MARK_HALF_PX) * ratio) + 1;
    g.save();
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.beginPath();
    g.rect(from, 0, to - from, height);
    g.clip();
    g.clearRect(from, 0, to - from, height);
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    paintMarks(g, ws, strip, view, size, from / ratio, to / ratio);
    g.restore();
  }
  drawn.letters = letters;
}

/** The size of each goal lane holding a canvas, as its resize observer last reported it. */
const stripSizes = new WeakMap<HTMLElement, { width: number; height: number }>();

/** The candidate whose mark on a dense lane's canvas lies under the pointer, or null. */
function stripMarkAt(ws: Workspace, strip: Element, clientX: number, view: TimelineView): Candidate | null {
  const lane = strip.closest("[data-lane]") ?? strip;
  const r = lane.getBoundingClientRect();
  if (!(r.width > 0)) return null;
  const inside = insideView(ws, view);
  const at = markAt(
    inside.map((c) => markPct(c, view)),
    fractionAcross(clientX, r.left, r.width) * 100,
    (MARK_SLOP_PX / r.width) * 100,
  );
  return at >= 0 ? inside[at]! : null;
}

/** The marks whose candidates' statuses changed since the lane was drawn take their new status. */
function patchStatuses(ws: Workspace, lane: HTMLElement, was: LaneKey, now: LaneKey): void {
  const model = reviewOf(ws);
  for (let i = 0; i < now.list.length; i++) {
    if (was.statuses[i] === now.statuses[i]) continue;
    const c = now.list[i]!;
    const status = model.status(c);
    for (const mark of lane.querySelectorAll<HTMLElement>(`[data-goal][data-key="${CSS.escape(eventKeyOf(c))}"]`)) mark.setAttribute("data-status", status);
  }
}

/**
 * After the workspace's redraw: when the view, the length and the video are as drawn, the marks
 * take their statuses and the play head its place in place (answers true); else false, and the
 * timeline is drawn anew.
 */
function followState(ws: Workspace, el: HTMLElement): boolean {
  const f = frameOf(ws);
  if (drawnFor.get(el) !== frameText(ws, f)) return false;
  const lane = part(el, "goals");
  const kept = lanesShown.get(ws);
  if (!lane || !kept || kept.lane !== lane) return false;
  const now = laneKey(ws, f.view);
  if (now.list !== kept.key.list || now.start !== kept.key.start || now.end !== kept.key.end) return false;
  if (now.statuses !== kept.key.statuses) {
    if (lane.querySelector("[data-goal-strip]")) redrawStripMarks(ws, el, f.view);
    else patchStatuses(ws, lane, kept.key, now);
  }
  kept.key = now;
  placePlayhead(el, f);
  return true;
}

/** The timeline's markup; the panel draws itself from it (no style attributes). */
export function timelineHtml(ws: Workspace): SafeHtml {
  const f = frameOf(ws);
  const z = f.zoom;
  const keep = keptLane(ws, f.view) !== null;
  return html`<section class="tl" data-testid="editor-timeline">
  <div class="tl-bar">
    <span class="tl-zoom-label" title="时间轴缩放" data-tl="label" data-testid="timeline-zoom-label">${toolbarLabel(z, f.view)}</span>
    <span class="tl-spacer"></span>
    ${zoomControlsHtml(z)}
  </div>
  <div class="tl-body" data-tl="body" data-testid="timeline-body">
    <div class="tl-row tl-ruler-row" data-scrub><span class="tl-name"></span><div class="tl-lane tl-ruler" data-lane="ruler" data-tl="ruler" data-testid="timeline-ruler">${rulerMarkup(f.view)}</div></div>
    <div class="tl-tracks" data-scrub data-testid="timeline-tracks">
      <div class="tl-row"><span class="tl-name">视频</span><div class="tl-lane" data-lane="video" data-tl="video" data-testid="timeline-lane-video">${videoMarkup(ws, f.total)}</div></div>
      <div class="tl-row"><span class="tl-name">字幕</span><div class="tl-lane" data-lane="subtitle" data-testid="timeline-lane-subtitle"><span class="tl-empty">暂无字幕</span></div></div>
      <div class="tl-row"><span class="tl-name">进球</span><div class="tl-lane" data-lane="goals" data-tl="goals" data-testid="timeline-lane-goals"${keep ? html` data-tl-keep` : ""}>${keep ? "" : goalsMarkup(ws, f.view)}</div></div>
    </div>
    <div class="tl-cursor-layer"><span class="tl-playhead" data-tl="playhead" data-testid="timeline-playhead"></span></div>
  </div>
</section>`;
}

// --- in place ---

const part = (el: HTMLElement, name: string) => el.querySelector<HTMLElement>(`[data-tl="${name}"]`);
const atOf = (e: Element) => Number(e.getAttribute("data-at"));

function placePlayhead(el: HTMLElement, f: Frame): void {
  const mark = part(el, "playhead");
  if (!mark) return;
  // the status poll reports the same time while paused: an unchanged mark is not written again
  const left = `${playheadPct(f.cursor, f.view)}%`;
  if (mark.style.left !== left) mark.style.left = left;
  const title = formatTime(f.cursor);
  if (mark.title !== title) mark.title = title;
}

/** The slider's fill and knob at `zoom`. */
export function placeZoomKnob(el: HTMLElement, zoom: number): void {
  const p = sliderFraction(zoom) * 100;
  const fill = part(el, "fill");
  if (fill) fill.style.width = `${p}%`;
  const knob = part(el, "knob");
  if (knob) knob.style.left = `${p}%`;
}

/** Positions everything that sits at a time; markup carries none (no style attributes). */
function place(el: HTMLElement, f: Frame, goals = true): void {
  for (const tick of el.querySelectorAll<HTMLElement>(".tl-tick")) tick.style.left = `${positionPct(atOf(tick), f.view)}%`;
  if (goals) for (const goal of el.querySelectorAll<HTMLElement>("[data-goal]")) goal.style.left = `${Math.min(98, positionPct(atOf(goal), f.view))}%`;
  const bar = el.querySelector<HTMLElement>(".tl-video-bar");
  if (bar) {
    const from = Math.max(0, positionPct(0, f.view));
    const to = Math.min(100, positionPct(f.total, f.view));
    bar.style.left = `${from}%`;
    bar.style.width = `${Math.max(0.4, to - from)}%`;
  }
  placeZoomKnob(el, f.zoom);
  placePlayhead(el, f);
}

/** Redraws the tool bar, the ruler, the lanes and the play head of the panel in `el`. */
export function refreshTimeline(el: HTMLElement, ws: Workspace, cursor = ws.state.playhead): void {
  const f = frameOf(ws, cursor);
  const label = part(el, "label");
  if (label) label.textContent = toolbarLabel(f.zoom, f.view);
  const slider = part(el, "slider");
  if (slider) {
    slider.setAttribute("aria-valuenow", f.zoom.toFixed(1));
    slider.setAttribute("aria-valuetext", zoomLabel(f.zoom));
  }
  const reset = part(el, "reset") as HTMLButtonElement | null;
  if (reset) reset.disabled = f.zoom <= WHOLE_ZOOM;
  const ruler = part(el, "ruler");
  if (ruler) setHtml(ruler, rulerMarkup(f.view));
  const video = part(el, "video");
  if (video) setHtml(video, videoMarkup(ws, f.total));
  const goals = part(el, "goals");
  if (goals) setHtml(goals, goalsMarkup(ws, f.view));
  place(el, f);
  drawStrip(ws, el, f.view);
  rememberLane(ws, el, f.view);
  drawnFor.set(el, frameText(ws, f));
}

// --- behaviour ---

export interface ZoomInput {
  zoom(): number;
  cursor(): number;
  timeAt(clientX: number): number;
  around(next: number, focus: number): void;
  /** A second pointer went down on the body: the drag the first one began stops here. */
  pinchStarts(): void;
}

export interface ZoomGestures {
  /** Two pointers are down on the body: nothing else follows them. */
  pinching(): boolean;
}

/**
 * Ctrl or ⌘ with the wheel over the body zooms at the pointer, the slider's keys at the cursor,
 * and two pointers on the body pinch around the time under their middle. The pointers are
 * followed before the timeline's own handlers see them (capture), so a scrub or a drag never
 * starts with the second one.
 */
export function bindZoomInput(el: HTMLElement, scope: Scope, z: ZoomInput): ZoomGestures {
  const pointers = new Map<number, { x: number; y: number }>();
  let pinch: { distance: number; zoom: number; focus: number } | null = null;
  const spread = () => {
    const [a, b] = [...pointers.values()];
    return Math.hypot(a.x - b.x, a.y - b.y);
  };
  scope.listen(
    el,
    "pointerdown",
    (e) => {
      const target = e.target instanceof Element ? e.target : null;
      if (!target?.closest('[data-tl="body"]') || target.closest('[data-tl="slider"]')) return;
      pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
      if (pointers.size !== 2) return;
      z.pinchStarts();
      const [a, b] = [...pointers.values()];
      pinch = { distance: spread(), zoom: z.zoom(), focus: z.timeAt((a.x + b.x) / 2) };
    },
    { capture: true },
  );
  scope.listen(
    el,
    "pointermove",
    (e) => {
      if (!pointers.has(e.pointerId)) return;
      pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
      if (pinch && pointers.size >= 2) z.around(pinchZoom(pinch.zoom, pinch.distance, spread()), pinch.focus);
    },
    { capture: true },
  );
  const lift = (e: PointerEvent) => {
    pointers.delete(e.pointerId);
    if (pointers.size < 2) pinch = null;
  };
  scope.listen(el, "pointerup", lift, { capture: true });
  scope.listen(el, "pointercancel", lift, { capture: true });
  scope.listen(
    el,
    "wheel",
    (e) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      const target = e.target instanceof Element ? e.target : null;
      if (!target?.closest('[data-tl="body"]')) return;
      e.preventDefault();
      z.around(wheelZoom(z.zoom(), e.deltaY), z.timeAt(e.clientX));
    },
    { passive: false },
  );
  scope.listen(el, "keydown", (e) => {
    if (!(e.target instanceof Element) || !e.target.closest('[data-tl="slider"]')) return;
    const next = keyZoom(e.key, z.zoom());
    if (next === null) return;
    e.preventDefault();
    z.around(next, z.cursor());
  });
  return { pinching: () => pinch !== null };
}

function seek(ws: Workspace, t: number): void {
  // the preview reports its own failures; anything it lets through still reaches the user
  ws.preview.seek(t).catch((err: unknown) => toast(`无法定位：${errorText(err)}`, { kind: "error" }));
}

function bind(ws: Workspace, el: HTMLElement, scope: Scope): void {
  let shownTotal = frameOf(ws).total;
  const refresh = (cursor = ws.state.playhead) => {
    refreshTimeline(el, ws, cursor);
    shownTotal = frameOf(ws, cursor).total;
  };
  // the kept lane, marks placed, in the spot the markup left for it
  const spot = el.querySelector<HTMLElement>("[data-tl-keep]");
  const kept = spot ? keptLane(ws, frameOf(ws).view) : null;
  if (spot && kept) spot.replaceWith(kept);
  else if (spot) refreshTimeline(el, ws);
  place(el, frameOf(ws), !kept);
  rememberLane(ws, el, frameOf(ws).view);
  drawnFor.set(el, frameText(ws, frameOf(ws)));
  // a dense lane's canvas is drawn once the lane has a size, and again when it changes
  const goalLane = part(el, "goals");
  if (goalLane && typeof ResizeObserver === "function")
    scope
      .observe(
        new ResizeObserver((entries) => {
          const box = entries[entries.length - 1]?.contentRect;
          if (!box || !(box.width > 0)) return;
          stripSizes.set(goalLane, { width: box.width, height: box.height });
          drawStrip(ws, el, frameOf(ws).view);
        }),
      )
      .observe(goalLane);
  // the canvas's colours are the theme's
  if (typeof MutationObserver === "function")
    scope
      .observe(new MutationObserver(() => drawStrip(ws, el, frameOf(ws).view)))
      .observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });

  const zoomAround = (next: number, focus: number) => {
    const z = timelineZoom(ws);
    Object.assign(z, zoomTo(z, frameOf(ws).total, next, focus));
    refresh();
  };
  const bodyTime = (clientX: number) => {
    const f = frameOf(ws);
    const body = part(el, "body");
    return body ? timeAtPointer(body, clientX, f.view, f.total) : f.cursor;
  };

  // the play head: the mark follows, the view moves when the cursor nears an edge
  ws.onTime((position) => {
    const f = frameOf(ws, position);
    const anchor = followAnchor(f.zoom, f.view, position);
    if (anchor !== null) timelineZoom(ws).anchor = anchor;
    if (anchor !== null || f.total !== shownTotal) refresh(position);
    else placePlayhead(el, f);
  }, scope);

  // scrubbing: one seek per animation frame, with the latest time
  let drag: { id: number; kind: "scrub" | "slider" } | null = null;
  let pendingSeek: number | null = null;
  let seekFrame = false;
  const scrubTo = (clientX: number) => {
    const t = bodyTime(clientX);
    placePlayhead(el, frameOf(ws, t));
    pendingSeek = t;
    if (seekFrame) return;
    seekFrame = true;
    scope.frame(() => {
      seekFrame = false;
      if (pendingSeek === null) return;
      const at = pendingSeek;
      pendingSeek = null;
      seek(ws, at);
    });
  };
  const sliderTo = (clientX: number) => {
    const slider = part(el, "slider");
    if (!slider) return;
    const r = slider.getBoundingClientRect();
    zoomAround(zoomAtFraction(fractionAcross(clientX, r.left, r.width)), ws.state.playhead);
  };

  const capture = (id: number) => {
    if (typeof el.setPointerCapture !== "function") return;
    try {
      el.setPointerCapture(id);
    } catch {
      // a pointer already gone: nothing to hold
    }
  };
  const release = () => {
    if (drag && typeof el.releasePointerCapture === "function" && el.hasPointerCapture?.(drag.id)) el.releasePointerCapture(drag.id);
    drag = null;
  };
  scope.onDispose(release);

  // two pointers on the body pinch; scrubbing is off meanwhile
  const gestures = bindZoomInput(el, scope, { zoom: () => timelineZoom(ws).zoom, cursor: () => ws.state.playhead, timeAt: bodyTime, around: zoomAround, pinchStarts: release });

  scope.listen(el, "pointerdown", (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (!target) return;
    if (target.closest('[data-tl="slider"]')) {
      if (e.button !== 0) return;
      e.preventDefault();
      part(el, "slider")?.focus();
      drag = { id: e.pointerId, kind: "slider" };
      capture(e.pointerId);
      sliderTo(e.clientX);
      return;
    }
    if (!target.closest("[data-scrub]")) return;
    if (gestures.pinching() || e.button !== 0 || target.closest("[data-goal], button, input, select, textarea, a")) return;
    const strip = target.closest("[data-goal-strip]");
    if (strip && stripMarkAt(ws, strip, e.clientX, frameOf(ws).view)) return;
    drag = { id: e.pointerId, kind: "scrub" };
    capture(e.pointerId);
    scrubTo(e.clientX);
  });
  scope.listen(el, "pointermove", (e) => {
    if (gestures.pinching()) return;
    if (!drag || drag.id !== e.pointerId || (e.buttons & 1) === 0) return;
    if (drag.kind === "slider") sliderTo(e.clientX);
    else scrubTo(e.clientX);
  });
  const lift = (e: PointerEvent) => {
    if (drag && drag.id === e.pointerId) release();
  };
  scope.listen(el, "pointerup", lift);
  scope.listen(el, "pointercancel", lift);

  scope.listen(el, "click", (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (!target) return;
    if (target.closest('[data-tl="reset"]')) {
      zoomAround(1, ws.state.playhead);
      return;
    }
    const goal = target.closest("[data-goal]");
    const strip = goal ? null : target.closest("[data-goal-strip]");
    const picked = strip ? stripMarkAt(ws, strip, (e as MouseEvent).clientX, frameOf(ws).view) : null;
    const t = goal ? atOf(goal) : picked ? (picked.t_sec as number) : null;
    if (t !== null) {
      seek(ws, t);
      toast(`已定位 ${formatTime(t)}`);
    }
  });
}

/** The scope of the timeline drawn in each element: disposed when it is drawn anew. */
const drawings = new WeakMap<HTMLElement, Scope>();

function drawAnew(ws: Workspace, el: HTMLElement, scope: Scope): void {
  drawings.get(el)?.dispose();
  const drawing = scope.child("timeline/drawing");
  drawings.set(el, drawing);
  setHtml(el, timelineHtml(ws));
  bind(ws, el, drawing);
}

// the timeline draws itself after every draw: anew when its view, length or video changed, else
// the marks take their statuses and the play head its place
registerPanel({
  id: "editor-timeline",
  place: "timeline",
  modes: MODES.filter((m) => m !== "export"),
  view: {
    parts: () => ({}),
    layout: () => html``,
    mount: (root, scope, ws) => drawAnew(ws, root, scope),
    drawn(root, scope, ws) {
      if (!followState(ws, root)) drawAnew(ws, root, scope);
    },
  },
});
