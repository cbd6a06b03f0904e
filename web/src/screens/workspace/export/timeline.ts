// The export studio's tracks under the body: the cut's clips and the joins between them on the
// video track, the cover title, its frame mark and the watermarks on the text track, the extra
// audio with its waveforms on the audio tracks. Selecting, reordering, trimming, transitions,
// audio and track edits happen here; drags move elements in place and commit once, on release.
import "./timeline.css";
import { api } from "../../../backend/bridge";
import type { Json, JsonObject } from "../../../backend/records";
import { errorText } from "../../../core/applog";
import { html, type SafeHtml } from "../../../core/html";
import type { Scope } from "../../../core/scope";
import { confirmAsync } from "../../../ui/dialogs";
import { formatDuration, formatTime, toast } from "../../../ui/format";
import { icon } from "../../../ui/icons";
import { onEnterMode, registerPanel, type Workspace } from "../context";
import { reviewOf } from "../review/review";
import { eventKeyOf } from "../review/keys";
import type { ReviewEntry } from "../workspace";
import { bindZoomInput, placeZoomKnob, timelineZoom, zoomControlsHtml } from "../timeline/editorTimeline";
import {
  clampZoom,
  fractionAcross,
  playheadPct,
  positionPct,
  rulerTicks,
  tickLabel,
  timeAtFraction,
  viewOf,
  WHOLE_ZOOM,
  zoomAtFraction,
  zoomTo,
  type TimelineView,
} from "../timeline/zoom";
import {
  audioAnchors,
  audiosOn,
  coverBlock,
  coverEnabled,
  coverPicture,
  cutLabel,
  cutLength,
  joinSpan,
  joinTitle,
  layoutCut,
  lockFromWindow,
  lockOf,
  movedAudio,
  newTrack,
  nextTransition,
  normalizeAudios,
  normalizeTracks,
  moveTrack,
  peaksOf,
  reorderedKeys,
  snapTime,
  trackContentCount,
  trimmedAudio,
  trimmedWindow,
  watermarkBlocks,
  waveformPoints,
  withTrackAdded,
  type AudioClip,
  type LaidClip,
  type Track,
} from "./cut";
import { DURATIONS, TRANSITIONS, transitionLabel, withDuration, withTransition, type ExportOptions } from "./plan";
import { commitExportEdit, currentClips, exportState } from "./studio";

export type SelKind = "clip" | "tr" | "title" | "wm" | "audio" | "track";

export interface TimelineSel {
  kind: SelKind;
  id: string;
}

interface TimelineSlice {
  sel: TimelineSel | null;
}

export function timelineSel(ws: Workspace): TimelineSlice {
  return ws.slice<TimelineSlice>("exportTimeline", () => ({ sel: null }));
}

/** Blocks narrower than this many pixels drop their text. */
export const NARROW_PX = 44;

/** Waveforms by path, failures remembered as null, for the life of the page. */
const waveCache = new Map<string, number[] | null>();

// --- the cut of the studio's state ---

interface Cut {
  opts: ExportOptions;
  merge: boolean;
  laid: LaidClip[];
  length: number;
  tracks: Track[];
  audios: AudioClip[];
  view: TimelineView;
  total: number;
  zoom: number;
  cursor: number;
}

function cutOf(ws: Workspace): Cut {
  const st = exportState(ws);
  const opts = st.opts;
  const merge = opts.exportMode === "merge";
  const laid = layoutCut(currentClips(ws), opts.transition, opts.transitionDur, opts.exportMode);
  const length = cutLength(laid);
  const total = Math.max(0.1, length);
  const z = timelineZoom(ws);
  const cursor = Math.min(Math.max(0, st.mergedSec), total);
  return {
    opts,
    merge,
    laid,
    length,
    tracks: normalizeTracks(opts.held.tracks, merge),
    audios: normalizeAudios(opts.held.audios),
    view: viewOf(total, z.zoom, z.anchor),
    total,
    zoom: clampZoom(z.zoom),
    cursor,
  };
}

const audioJson = (a: AudioClip): JsonObject => ({
  id: a.id,
  path: a.path,
  name: a.name,
  start: a.start,
  duration: a.duration,
  volume: a.volume,
  sourceDuration: a.sourceDuration,
  trimIn: a.trimIn,
  trackId: a.trackId,
  peaks: null,
});
const trackJson = (t: Track): JsonObject => ({ id: t.id, kind: t.kind, name: t.name });

/** Replaces entries the timeline owns in the held part of the options (nothing is committed). */
function setHeld(ws: Workspace, patch: Record<string, Json>): void {
  const st = exportState(ws);
  st.opts = { ...st.opts, held: { ...st.opts.held, ...patch } };
}

function setAudios(ws: Workspace, audios: readonly AudioClip[]): void {
  setHeld(ws, { audios: audios.map(audioJson) });
}

function setTracks(ws: Workspace, tracks: readonly Track[]): void {
  setHeld(ws, { tracks: normalizeTracks(tracks.map(trackJson), exportState(ws).opts.exportMode === "merge").map(trackJson) });
}

function commit(ws: Workspace, message?: string): void {
  commitExportEdit(ws);
  ws.redraw();
  if (message) toast(message);
}

/**
 * What the draft should hold once the studio has drawn the cut: the track list as drawn, and for
 * every clip the window the studio first saw it with, which bounds its trims.
 */
function settleHeld(ws: Workspace, c: Cut): void {
  const tracks = c.tracks.map(trackJson);
  if (JSON.stringify(tracks) !== JSON.stringify(c.opts.held.tracks)) setHeld(ws, { tracks });
  ensureLocks(ws, c.laid);
}

function ensureLocks(ws: Workspace, laid: readonly LaidClip[]): void {
  const held = exportState(ws).opts.held;
  const locks = held.sourceLocks && typeof held.sourceLocks === "object" && !Array.isArray(held.sourceLocks) ? (held.sourceLocks as JsonObject) : {};
  const missing = laid.filter((c) => !lockOf(locks[c.clip.key]));
  if (missing.length === 0) return;
  const next: JsonObject = { ...locks };
  for (const c of missing) next[c.clip.key] = { ...lockFromWindow(c.clip) };
  setHeld(ws, { sourceLocks: next });
}

/** The export play head moved: cut to the length, the mark and the time label follow. */
function setHead(ws: Workspace, el: HTMLElement, t: number): void {
  const st = exportState(ws);
  const c = cutOf(ws);
  st.mergedSec = Math.min(Math.max(0, t), c.length);
  placeHead(el, { ...c, cursor: st.mergedSec });
}

// --- markup ---

const sel = (ws: Workspace, kind: SelKind, id: string) => {
  const s = timelineSel(ws).sel;
  return !!s && s.kind === kind && s.id === id;
};
const on = (yes: boolean) => (yes ? " is-selected" : "");

function inView(from: number, to: number, v: TimelineView): boolean {
  return to > v.start && from < v.end;
}

function videoLane(ws: Workspace, c: Cut): SafeHtml {
  if (c.laid.length === 0) return html`<span class="tl-empty" data-testid="export-track-empty">先多选已标时段</span>`;
  const shown = c.laid.filter((l) => inView(l.startMerged, l.endMerged, c.view));
  if (shown.length === 0) return html`<span class="tl-empty">视窗外</span>`;
  const label = transitionLabel(c.opts.transition);
  const clips = shown.map(
    (l) =>
      html`<div class="xt-clip${on(sel(ws, "clip", l.clip.key))}" data-xt-clip="${l.clip.key}" data-from="${l.startMerged}" data-to="${l.endMerged}" data-min="1.5" data-testid="export-tl-clip" title="${l.i + 1} · 进球 ${formatTime(l.clip.t_sec)} · ${formatDuration(l.length)} · 左右拖边改时长 · Del 移除"><span class="xt-edge xt-edge-in" data-xt-edge="in" data-testid="export-tl-edge-in"></span><span class="xt-text">${l.i + 1} · ${formatTime(l.clip.t_sec)}</span><span class="xt-edge xt-edge-out" data-xt-edge="out" data-testid="export-tl-edge-out"></span></div>`,
  );
  const joins =
    c.merge && c.laid.length >= 2
      ? c.laid.slice(0, -1).map((l) => {
          const span = joinSpan(l, c.opts.transition, c.opts.transitionDur);
          const cut = c.opts.transition === "cut";
          return html`<button type="button" class="xt-join${cut ? "" : " has-overlap"}${on(sel(ws, "tr", String(l.i)))}" data-xt-join="${l.i}" data-from="${span.from}" data-to="${span.to}" data-min="${l.overlapAfter > 0 ? "1.2" : "0.9"}" data-transition="${c.opts.transition}" data-overlap="${l.overlapAfter.toFixed(3)}" data-testid="export-tl-join" title="${joinTitle(c.opts.transition, label, l.overlapAfter)}">${cut ? "◇" : label}</button>`;
        })
      : [];
  return html`${clips}${joins}`;
}

function textLane(ws: Workspace, c: Cut): SafeHtml {
  const held = c.opts.held;
  const cover = coverBlock(held.coverTitle, c.length);
  const marks = watermarkBlocks(held.watermarks, c.length);
  const picture = coverPicture(held.coverTitle);
  const parts: SafeHtml[] = [];
  if (cover && inView(cover.start, cover.end, c.view))
    parts.push(
      html`<div class="xt-block xt-cover${on(sel(ws, "title", "cover-title"))}" data-xt-block="title" data-id="cover-title" data-from="${cover.start}" data-to="${cover.end}" data-min="2.5" data-testid="export-tl-cover" title="片头文字 · ${cover.label} · Del 关闭">${picture ? html`<img class="xt-cover-pic" src="${picture}" alt="" data-testid="export-tl-cover-picture">` : ""}<span class="xt-text">${cover.label}</span></div>`,
    );
  const at = c.opts.coverSec;
  if (c.merge && at >= c.view.start && at <= c.view.end)
    parts.push(html`<span class="xt-cover-mark" data-xt-mark data-from="${at}" data-testid="export-tl-cover-mark" title="取帧点 ${formatTime(at)}">封面取帧点</span>`);
  for (const m of marks)
    if (inView(0, m.end, c.view))
      parts.push(
        html`<div class="xt-block xt-wm${on(sel(ws, "wm", m.id))}" data-xt-block="wm" data-id="${m.id}" data-from="0" data-to="${m.end}" data-min="2" data-testid="export-tl-watermark" title="${m.name} · Del 删除"><span class="xt-text">${m.name}</span></div>`,
      );
  if (!cover && marks.length === 0) parts.push(html`<span class="tl-empty xt-empty-mid">开启封面标题或上传水印后显示在此</span>`);
  return html`${parts}`;
}

function wave(a: AudioClip): SafeHtml {
  const peaks = a.peaks ?? waveCache.get(a.path) ?? null;
  if (!peaks) return html`<span class="xt-wave-none" data-testid="export-tl-wave-none"></span>`;
  return html`<svg class="xt-wave" viewBox="0 0 100 28" preserveAspectRatio="none" aria-hidden="true" data-testid="export-tl-wave"><polygon points="${waveformPoints(peaks)}"/></svg>`;
}

function audioLane(ws: Workspace, c: Cut, track: Track): SafeHtml {
  const list = audiosOn(track, c.tracks, c.audios);
  if (list.length === 0) return html`<span class="tl-empty">上传音频后显示 · 拖边控时长 · 频谱起伏</span>`;
  const shown = list.filter((a) => inView(a.start, a.start + Math.max(0.2, a.duration), c.view));
  if (shown.length === 0) return html`<span class="tl-empty">视窗外</span>`;
  return html`${shown.map(
    (a) =>
      html`<div class="xt-audio${on(sel(ws, "audio", a.id))}" data-xt-audio="${a.id}" data-from="${a.start}" data-to="${a.start + Math.max(0.2, a.duration)}" data-min="2" data-testid="export-tl-audio" title="${a.name} · ${formatDuration(a.duration)} · 音量 ${Math.round(a.volume * 100)}% · 左右拖边"><span class="xt-edge xt-edge-in" data-xt-edge="in"></span>${wave(a)}<span class="xt-text">${a.name}</span><span class="xt-edge xt-edge-out" data-xt-edge="out"></span></div>`,
  )}`;
}

function trackHead(ws: Workspace, c: Cut, track: Track): SafeHtml {
  const o = c.opts;
  const videos = c.tracks.filter((t) => t.kind === "video").length;
  const deletable = track.kind === "audio" || (track.kind === "text" && c.merge) || (track.kind === "video" && videos > 1);
  let controls: SafeHtml = html``;
  if (track.kind === "video") {
    const v = Math.round(o.videoVolume * 100);
    controls = html`<button type="button" class="xt-mute${o.videoMuted ? " is-muted" : ""}" data-xt="mute" aria-label="${o.videoMuted ? "打开视频原声" : "关闭视频原声"}" title="${o.videoMuted ? "原声已关 · 点击打开" : "原声开 · 点击关闭"}" data-testid="export-tl-mute">${o.videoMuted ? "静音" : "原声"}</button><input type="range" class="xt-vol" min="0" max="100" step="1" value="${String(v)}" data-xt="video-volume" aria-label="原声音量" title="原声音量 ${v}%" data-testid="export-tl-video-volume"${o.videoMuted ? html` disabled` : ""}>`;
  } else if (track.kind === "audio") {
    const list = audiosOn(track, c.tracks, c.audios);
    const s = timelineSel(ws).sel;
    const target = list.find((a) => s?.kind === "audio" && s.id === a.id) ?? list[0];
    if (target) {
      const v = Math.round(target.volume * 100);
      controls = html`<input type="range" class="xt-vol" min="0" max="100" step="1" value="${String(v)}" data-xt="audio-volume" data-id="${target.id}" aria-label="音频音量" title="音量 ${v}%" data-testid="export-tl-audio-volume"><span class="xt-vol-text">${v}%</span>`;
    }
  }
  return html`<div class="xt-head${on(sel(ws, "track", track.id))}" data-xt-head>
  <span class="xt-grip" data-xt-grip title="拖动调整层级（上=上层）">⋮⋮</span>
  <span class="xt-name">${track.name}</span>${controls}
  ${deletable ? html`<button type="button" class="xt-del" data-xt-del aria-label="删除轨道" title="删除轨道" data-testid="btn-export-track-delete">×</button>` : ""}
</div>`;
}

function lane(ws: Workspace, c: Cut, track: Track): SafeHtml {
  if (track.kind === "video") return videoLane(ws, c);
  if (track.kind === "text") return textLane(ws, c);
  return audioLane(ws, c, track);
}

function barMarkup(c: Cut): SafeHtml {
  const o = c.opts;
  const label = cutLabel(o.exportMode, c.laid, o.transition, o.transitionDur, formatDuration(c.length));
  const zoomed = c.zoom > WHOLE_ZOOM && c.laid.length ? ` · ${formatTime(c.view.start)}–${formatTime(c.view.end)}` : "";
  const cut = o.transition === "cut";
  const merge = c.merge
    ? html`<select class="xt-transition" data-xt="transition" aria-label="转场" title="转场" data-testid="export-tl-transition">${TRANSITIONS.map(
        (t) => html`<option value="${t.id}" title="${t.hint}"${t.id === o.transition ? html` selected` : ""}>${t.label}</option>`,
      )}</select>
  <span class="xt-durs" title="转场占用衔接时长">${DURATIONS.map(
    (v) => html`<button type="button" class="kv-exp-chip${!cut && o.transitionDur === v ? " on" : ""}" data-xt-dur="${String(v)}" title="衔接重叠 ${v}s" data-testid="export-tl-dur-${String(v)}">${v}s</button>`,
  )}</span>`
    : html``;
  return html`<div class="tl-bar xt-bar">
  <span class="tl-zoom-label" data-xt="label" data-testid="export-timeline-label">${label}${zoomed}</span>
  <span class="xt-time" data-xt="time" data-testid="export-timeline-time">${formatTime(c.cursor)} / ${formatTime(c.length)}</span>
  ${merge}
  <button type="button" class="btn btn-sm" data-xt="add-audio" data-testid="btn-export-add-audio">上传音频</button>
  <button type="button" class="btn btn-sm" data-xt="add-audio-track" data-testid="btn-export-add-audio-track">${icon("plus")}音频轨</button>
  ${c.merge ? html`<button type="button" class="btn btn-sm" data-xt="add-text-track" data-testid="btn-export-add-text-track">${icon("plus")}文字轨</button>` : html`<span class="muted">分开文件 · 无转场/文字</span>`}
  <span class="tl-spacer"></span>
  ${zoomControlsHtml(c.zoom)}
</div>`;
}

function render(ws: Workspace): SafeHtml {
  const c = cutOf(ws);
  const { step, ticks } = rulerTicks(c.view);
  return html`<section class="tl xt" data-testid="export-timeline" data-export-mode="${c.opts.exportMode}" data-length="${c.length.toFixed(3)}">
  ${barMarkup(c)}
  <div class="tl-body" data-tl="body" data-testid="export-timeline-body">
    <div class="tl-row tl-ruler-row"${c.laid.length ? html` data-scrub` : ""}><span class="tl-name"></span><div class="tl-lane tl-ruler" data-lane="ruler" data-testid="export-timeline-ruler">${ticks.map((t) => html`<span class="tl-tick" data-from="${t}">${tickLabel(t, step)}</span>`)}</div></div>
    <div class="xt-tracks"${c.laid.length ? html` data-scrub` : ""} data-testid="export-tracks">${c.tracks.map(
      (t) =>
        html`<div class="tl-row xt-row" data-track-id="${t.id}" data-kind="${t.kind}" data-testid="export-track">${trackHead(ws, c, t)}<div class="tl-lane xt-lane" data-lane="${t.kind}" data-testid="export-lane-${t.kind}">${lane(ws, c, t)}</div></div>`,
    )}</div>
    <div class="tl-cursor-layer"><span class="tl-playhead" data-xt="head" data-testid="export-timeline-head"></span></div>
  </div>
</section>`;
}

// --- placing ---

/** Lays every timed element along its lane; markup carries no styles. */
function place(el: HTMLElement, c: Cut): void {
  for (const tick of el.querySelectorAll<HTMLElement>(".tl-tick")) tick.style.left = `${positionPct(Number(tick.dataset.from), c.view)}%`;
  for (const b of el.querySelectorAll<HTMLElement>("[data-to]")) {
    const from = Math.max(0, positionPct(Number(b.dataset.from), c.view));
    const to = Math.min(100, positionPct(Number(b.dataset.to), c.view));
    const min = Number(b.dataset.min) || 1;
    b.style.left = `${Math.min(98, from)}%`;
    b.style.width = `${Math.max(min, to - from)}%`;
  }
  for (const m of el.querySelectorAll<HTMLElement>("[data-xt-mark]")) m.style.left = `${Math.min(98, positionPct(Number(m.dataset.from), c.view))}%`;
  placeZoomKnob(el, c.zoom);
  placeHead(el, c);
}

function placeHead(el: HTMLElement, c: Cut): void {
  const head = el.querySelector<HTMLElement>('[data-xt="head"]');
  if (head) head.style.left = `${playheadPct(c.cursor, c.view)}%`;
  const time = el.querySelector<HTMLElement>('[data-xt="time"]');
  if (time) time.textContent = `${formatTime(c.cursor)} / ${formatTime(c.length)}`;
}

/** Blocks too narrow for their text show none; run whenever the tracks change width. */
export function markNarrow(el: HTMLElement): void {
  for (const b of el.querySelectorAll<HTMLElement>("[data-to]")) b.classList.toggle("is-narrow", b.getBoundingClientRect().width < NARROW_PX);
}

// --- edits ---

function select(ws: Workspace, s: TimelineSel | null): void {
  timelineSel(ws).sel = s;
  ws.redraw();
}

function clipCandidate(ws: Workspace, key: string) {
  return reviewOf(ws)
    .candidates()
    .find((c) => eventKeyOf(c) === key);
}

function removeClip(ws: Workspace, key: string): void {
  const st = exportState(ws);
  const order = st.opts.order.filter((k) => k !== key);
  st.opts = { ...st.opts, order, selected: st.opts.selected.filter((k) => k !== key) };
  timelineSel(ws).sel = null;
  if (order.length === 0) {
    commitExportEdit(ws);
    toast("已移除全部片段 · 请重新勾选");
    ws.slice<ReviewEntry>("reviewEntry", () => ({ filter: null })).filter = "confirmed";
    ws.setMode("review");
    return;
  }
  commit(ws, "已从成片移除该片段");
}

async function deleteTrack(ws: Workspace, id: string): Promise<void> {
  const c = cutOf(ws);
  const track = c.tracks.find((t) => t.id === id);
  if (!track) return;
  if (track.kind === "video" && c.tracks.filter((t) => t.kind === "video").length <= 1) return void toast("至少保留一条视频轨");
  const held = c.opts.held;
  const n = trackContentCount(track, {
    clips: c.laid.length,
    coverEnabled: coverEnabled(held.coverTitle),
    watermarks: watermarkBlocks(held.watermarks, c.length).length,
    audios: c.audios,
    tracks: c.tracks,
  });
  if (n > 0 && !(await confirmAsync(`删除「${track.name}」会一并移除其上的 ${n} 项内容，且可撤销。确定删除？`))) return;
  if (track.kind === "audio") {
    const gone = new Set(audiosOn(track, c.tracks, c.audios).map((a) => a.id));
    setAudios(ws, c.audios.filter((a) => !gone.has(a.id)));
  } else if (track.kind === "text" && c.tracks.filter((t) => t.kind === "text").length <= 1) {
    const cover = held.coverTitle && typeof held.coverTitle === "object" && !Array.isArray(held.coverTitle) ? held.coverTitle : {};
    setHeld(ws, { coverTitle: { ...cover, enabled: false, elements: [] }, watermarks: [] });
  }
  setTracks(ws, c.tracks.filter((t) => t.id !== id));
  timelineSel(ws).sel = null;
  commit(ws, n > 0 ? `已删轨道及 ${n} 项内容` : "已删轨道");
}

function addTrack(ws: Workspace, kind: "audio" | "text"): void {
  const c = cutOf(ws);
  if (kind === "text" && !c.merge) return void toast("分开导出不支持文字轨；请改「合并成片」");
  const track = newTrack(kind);
  setTracks(ws, withTrackAdded(c.tracks, track));
  timelineSel(ws).sel = { kind: "track", id: track.id };
  commit(ws, kind === "text" ? "已加文字轨 · 拖动手柄调整层级" : "已加音频轨 · 拖动手柄调整层级");
}

async function addAudio(ws: Workspace): Promise<void> {
  let picked: Awaited<ReturnType<typeof api.pickAudio>>;
  try {
    picked = await api.pickAudio();
  } catch (err) {
    return void toast(errorText(err), { kind: "error" });
  }
  if (!picked || picked.length === 0) return;
  const c = cutOf(ws);
  const s = timelineSel(ws).sel;
  const audioTracks = c.tracks.filter((t) => t.kind === "audio");
  const target =
    (s?.kind === "track" && audioTracks.find((t) => t.id === s.id)) ||
    (s?.kind === "audio" && audioTracks.find((t) => t.id === c.audios.find((a) => a.id === s.id)?.trackId)) ||
    audioTracks[0];
  if (!target) return void toast("没有音频轨，请先 + 音频轨");
  const L = c.length || 30;
  const cover = coverBlock(c.opts.held.coverTitle, c.length);
  const audios = [...c.audios];
  let p = 0;
  let last = "";
  for (const f of picked) {
    const own = typeof f.duration === "number" && Number.isFinite(f.duration) && f.duration > 0 ? f.duration : null;
    const d = Math.max(0.5, own ?? Math.min(30, L));
    const name = f.name || f.path.split(/[/\\]/).pop() || "音频";
    const id = `aud_${Date.now()}_${Math.random().toString(36).slice(2, 7).padEnd(5, "0")}`;
    const clip: AudioClip = { id, path: f.path, name, start: p, duration: d, volume: 1, sourceDuration: Math.max(d, own ?? d), trimIn: 0, trackId: target.id, peaks: waveCache.get(f.path) ?? null };
    // a new clip is snapped but not squeezed into the cut: the user trims it after
    clip.start = snapTime(p, audioAnchors(c.laid, cover, audios, id)) ?? p;
    audios.push(clip);
    p = clip.start + d;
    last = id;
  }
  setAudios(ws, audios);
  timelineSel(ws).sel = { kind: "audio", id: last };
  commit(ws, `已加音频 ×${picked.length} · 拖边控时长 · 频谱加载中`);
  void loadWaveforms(ws, audios);
}

function fileAddress(path: string): string {
  const shell = window.__KV_SHELL__;
  return shell ? shell.convertFileSrc(path) : `file://${path}`;
}

/** Decodes each new path once; the lanes are drawn again when any waveform arrived. */
export async function loadWaveforms(ws: Workspace, audios: readonly AudioClip[]): Promise<void> {
  const Ctx = typeof AudioContext === "function" ? AudioContext : null;
  let arrived = false;
  for (const path of new Set(audios.map((a) => a.path))) {
    if (waveCache.has(path)) continue;
    if (!Ctx) {
      waveCache.set(path, null);
      continue;
    }
    try {
      const data = await (await fetch(fileAddress(path))).arrayBuffer();
      const ctx = new Ctx();
      try {
        const buffer = await ctx.decodeAudioData(data);
        waveCache.set(path, peaksOf(buffer.length ? buffer.getChannelData(0) : []));
        arrived = true;
      } finally {
        void ctx.close();
      }
    } catch {
      // an undecodable file keeps its placeholder; it is not tried again
      waveCache.set(path, null);
    }
  }
  if (arrived && !ws.scope.disposed && ws.state.mode === "export") ws.redraw();
}

/** Delete or Backspace on the timeline's selection. */
function deleteSelected(ws: Workspace): boolean {
  const s = timelineSel(ws).sel;
  if (!s) return false;
  const st = exportState(ws);
  const held = st.opts.held;
  switch (s.kind) {
    case "clip":
      removeClip(ws, s.id);
      return true;
    case "title": {
      const cover = held.coverTitle && typeof held.coverTitle === "object" && !Array.isArray(held.coverTitle) ? held.coverTitle : {};
      setHeld(ws, { coverTitle: { ...cover, enabled: false } });
      timelineSel(ws).sel = null;
      commit(ws, "已关闭封面标题");
      return true;
    }
    case "wm": {
      const list = Array.isArray(held.watermarks) ? held.watermarks : [];
      setHeld(ws, { watermarks: list.filter((w) => !(w && typeof w === "object" && !Array.isArray(w) && w.id === s.id)) });
      timelineSel(ws).sel = null;
      commit(ws, "已删除水印");
      return true;
    }
    case "audio":
      setAudios(
        ws,
        normalizeAudios(held.audios).filter((a) => a.id !== s.id),
      );
      timelineSel(ws).sel = null;
      commit(ws, "已删除音频");
      return true;
    case "tr":
      st.opts = withTransition(st.opts, "cut");
      timelineSel(ws).sel = null;
      commit(ws, "已改为硬切");
      return true;
    case "track":
      void deleteTrack(ws, s.id);
      return true;
  }
}

// --- binding ---

interface Drag {
  id: number;
  kind: "scrub" | "slider" | "clip-trim" | "clip-move" | "audio-move" | "audio-trim" | "track" | "audio-volume" | "video-volume";
  x0: number;
  y0: number;
  el: HTMLElement;
  key: string;
  edge: "in" | "out";
  moved: boolean;
  /** Values at the press. */
  w: { start: number; end: number; goalT: number };
  audio: AudioClip | null;
  target: string;
}

const editable = (t: EventTarget | null) => t instanceof HTMLElement && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName));

function bind(ws: Workspace, el: HTMLElement, scope: Scope): void {
  const c = cutOf(ws);
  settleHeld(ws, c);
  place(el, c);

  // the lanes are laid out in percent; what needs pixels is looked at again whenever they resize
  const tracks = el.querySelector<HTMLElement>('[data-testid="export-timeline-body"]');
  if (tracks && typeof ResizeObserver === "function") scope.observe(new ResizeObserver(() => markNarrow(el))).observe(tracks);
  markNarrow(el);

  const laneWidth = (kind: string) => el.querySelector<HTMLElement>(`[data-lane="${kind}"]`)?.getBoundingClientRect().width || 1;
  const secsOf = (dx: number, kind: string) => (dx / laneWidth(kind)) * (c.view.end - c.view.start);
  const timeAt = (clientX: number) => {
    const lane = el.querySelector<HTMLElement>('[data-lane="ruler"]');
    const r = lane?.getBoundingClientRect();
    return r ? timeAtFraction(c.view, c.total, fractionAcross(clientX, r.left, r.width)) : c.cursor;
  };
  const zoomAround = (next: number, focus: number) => {
    const z = timelineZoom(ws);
    Object.assign(z, zoomTo(z, c.total, next, focus));
    ws.redraw();
  };

  let drag: Drag | null = null;
  scope.onDispose(() => {
    drag = null;
  });

  const begin = (e: PointerEvent, kind: Drag["kind"], target: HTMLElement, extra: Partial<Drag> = {}) => {
    e.preventDefault();
    drag = { id: e.pointerId, kind, x0: e.clientX, y0: e.clientY, el: target, key: "", edge: "in", moved: false, w: { start: 0, end: 0, goalT: 0 }, audio: null, target: "", ...extra };
    try {
      el.setPointerCapture?.(e.pointerId);
    } catch {
      // a pointer already gone: nothing to hold
    }
  };

  scope.listen(el, "pointerdown", (e) => {
    if (e.button !== 0) return;
    const t = e.target instanceof HTMLElement ? e.target : null;
    if (!t) return;
    if (t.closest('[data-tl="slider"]')) {
      begin(e, "slider", t);
      const r = t.closest<HTMLElement>('[data-tl="slider"]')?.getBoundingClientRect();
      if (r) zoomAround(zoomAtFraction(fractionAcross(e.clientX, r.left, r.width)), c.cursor);
      return;
    }
    const edge = t.closest<HTMLElement>("[data-xt-edge]");
    const clip = t.closest<HTMLElement>("[data-xt-clip]");
    const audioEl = t.closest<HTMLElement>("[data-xt-audio]");
    if (clip) {
      const key = clip.dataset.xtClip ?? "";
      const laidClip = c.laid.find((l) => l.clip.key === key);
      if (!laidClip) return;
      if (edge) {
        const cand = clipCandidate(ws, key);
        if (!cand) return;
        const w = reviewOf(ws).windowOf(cand);
        timelineSel(ws).sel = { kind: "clip", id: key };
        el.querySelectorAll(".is-selected").forEach((n) => n.classList.remove("is-selected"));
        clip.classList.add("is-selected");
        begin(e, "clip-trim", clip, { key, edge: edge.dataset.xtEdge === "out" ? "out" : "in", w });
      } else begin(e, "clip-move", clip, { key });
      return;
    }
    if (audioEl) {
      const a = c.audios.find((x) => x.id === audioEl.dataset.xtAudio);
      if (!a) return;
      begin(e, edge ? "audio-trim" : "audio-move", audioEl, { key: a.id, audio: a, edge: edge?.dataset.xtEdge === "out" ? "out" : "in" });
      return;
    }
    if (t.closest("[data-xt-grip]")) {
      const row = t.closest<HTMLElement>("[data-track-id]");
      if (row) begin(e, "track", row, { key: row.dataset.trackId ?? "" });
      return;
    }
    if (t.closest("button, input, select, textarea, a, [data-xt-join], [data-xt-block], [data-xt-mark], [data-xt-head]")) return;
    if (!t.closest("[data-scrub]") || c.length <= 0.1) return;
    begin(e, "scrub", t);
    setHead(ws, el, timeAt(e.clientX));
  });

  scope.listen(el, "pointermove", (e) => {
    const d = drag;
    if (!d || d.id !== e.pointerId || (e.buttons & 1) === 0) return;
    const dx = e.clientX - d.x0;
    if (!d.moved && Math.hypot(dx, e.clientY - d.y0) < 4 && d.kind !== "scrub" && d.kind !== "slider") return;
    d.moved = true;
    switch (d.kind) {
      case "scrub":
        return setHead(ws, el, timeAt(e.clientX));
      case "slider": {
        const r = el.querySelector<HTMLElement>('[data-tl="slider"]')?.getBoundingClientRect();
        if (r) zoomAround(zoomAtFraction(fractionAcross(e.clientX, r.left, r.width)), c.cursor);
        return;
      }
      case "clip-trim": {
        const lock = lockOf((exportState(ws).opts.held.sourceLocks as JsonObject | undefined)?.[d.key]) ?? lockFromWindow(d.w);
        const w = trimmedWindow(d.w, lock, d.edge, secsOf(dx, "video"));
        const laidClip = c.laid.find((l) => l.clip.key === d.key);
        if (!laidClip) return;
        // in place: the block's width follows the new length, the rest waits for the release
        const from = laidClip.startMerged;
        d.el.dataset.to = String(from + (w.end - w.start));
        d.el.style.width = `${Math.max(1.5, positionPct(from + (w.end - w.start), c.view) - positionPct(from, c.view))}%`;
        d.target = JSON.stringify(w);
        return;
      }
      case "clip-move": {
        d.el.classList.add("is-dragging");
        const over = document.elementFromPoint(e.clientX, e.clientY)?.closest<HTMLElement>("[data-xt-clip]");
        el.querySelectorAll(".is-drop").forEach((n) => n.classList.remove("is-drop"));
        d.target = over && over !== d.el ? (over.dataset.xtClip ?? "") : "";
        if (d.target) over?.classList.add("is-drop");
        return;
      }
      case "audio-move": {
        const a = d.audio;
        if (!a) return;
        const r = movedAudio(a, a.start, secsOf(dx, "audio"), c.length, audioAnchors(c.laid, coverBlock(c.opts.held.coverTitle, c.length), c.audios, a.id));
        d.el.dataset.from = String(r.start);
        d.el.dataset.to = String(r.start + Math.max(0.2, a.duration));
        d.el.classList.toggle("is-snapped", r.snapped);
        place(el, c);
        d.target = String(r.start);
        return;
      }
      case "audio-trim": {
        const a = d.audio;
        if (!a) return;
        const next = trimmedAudio(a, d.edge, secsOf(dx, "audio"));
        d.el.dataset.from = String(next.start);
        d.el.dataset.to = String(next.start + Math.max(0.2, next.duration));
        place(el, c);
        d.target = JSON.stringify({ start: next.start, duration: next.duration, trimIn: next.trimIn });
        return;
      }
      case "track": {
        const rows = [...el.querySelectorAll<HTMLElement>("[data-track-id]")];
        let best: HTMLElement | null = null;
        let dist = Infinity;
        for (const r of rows) {
          const b = r.getBoundingClientRect();
          const m = Math.abs(b.top + b.height / 2 - e.clientY);
          if (m < dist) [best, dist] = [r, m];
        }
        rows.forEach((r) => r.classList.toggle("is-drop", r === best && r !== d.el));
        d.target = best && best !== d.el ? (best.dataset.trackId ?? "") : "";
        return;
      }
      default:
        return;
    }
  });

  const finish = (e: PointerEvent) => {
    const d = drag;
    if (!d || d.id !== e.pointerId) return;
    drag = null;
    if (el.hasPointerCapture?.(e.pointerId)) el.releasePointerCapture(e.pointerId);
    el.querySelectorAll(".is-drop, .is-dragging").forEach((n) => n.classList.remove("is-drop", "is-dragging"));
    const st = exportState(ws);
    switch (d.kind) {
      case "clip-trim": {
        if (!d.target) return select(ws, { kind: "clip", id: d.key });
        const cand = clipCandidate(ws, d.key);
        const w = JSON.parse(d.target) as { start: number; end: number };
        if (cand) reviewOf(ws).setClipWindow(cand, { start: w.start, end: w.end, goalT: d.w.goalT, trimmed: true });
        const length = cutLength(layoutCut(currentClips(ws), st.opts.transition, st.opts.transitionDur, st.opts.exportMode));
        st.mergedSec = Math.min(st.mergedSec, length);
        st.opts = { ...st.opts, coverSec: Math.min(st.opts.coverSec, length) };
        return commit(ws, `片段时长 ${formatDuration(w.end - w.start)}`);
      }
      case "clip-move":
        if (!d.moved) return select(ws, { kind: "clip", id: d.key });
        if (!d.target) return;
        st.opts = { ...st.opts, order: reorderedKeys(st.opts.order, d.key, d.target) };
        return commit(ws);
      case "audio-move":
      case "audio-trim": {
        if (!d.moved || !d.target) return select(ws, { kind: "audio", id: d.key });
        const patch = d.kind === "audio-move" ? { start: Number(d.target) } : (JSON.parse(d.target) as Partial<AudioClip>);
        setAudios(
          ws,
          c.audios.map((a) => (a.id === d.key ? { ...a, ...patch } : a)),
        );
        timelineSel(ws).sel = { kind: "audio", id: d.key };
        const now = normalizeAudios(exportState(ws).opts.held.audios).find((a) => a.id === d.key);
        return commit(ws, d.kind === "audio-trim" && now ? `音频时长 ${formatDuration(now.duration)}` : undefined);
      }
      case "track": {
        if (!d.target) return;
        const from = c.tracks.findIndex((t) => t.id === d.key);
        const to = c.tracks.findIndex((t) => t.id === d.target);
        setTracks(ws, moveTrack(c.tracks, from, to));
        return commit(ws, "已调整轨道层级");
      }
      default:
        return;
    }
  };
  scope.listen(el, "pointerup", finish);
  // a drag the system took away leaves nothing half moved: the lanes are drawn from state again
  scope.listen(el, "pointercancel", (e) => {
    if (!drag || drag.id !== e.pointerId) return;
    drag = null;
    ws.redraw();
  });

  scope.listen(el, "click", (e) => {
    const t = e.target instanceof HTMLElement ? e.target : null;
    if (!t) return;
    const st = exportState(ws);
    const o = st.opts;
    if (t.closest('[data-tl="reset"]')) return zoomAround(1, c.cursor);
    const join = t.closest<HTMLElement>("[data-xt-join]");
    if (join) {
      if (!c.merge) return;
      timelineSel(ws).sel = { kind: "tr", id: join.dataset.xtJoin ?? "" };
      st.opts = withTransition(o, nextTransition(o.transition));
      return commit(ws);
    }
    const dur = t.closest<HTMLElement>("[data-xt-dur]");
    if (dur) {
      const next = withDuration(o, Number(dur.dataset.xtDur));
      if (typeof next === "string") return void toast(next);
      st.opts = next;
      return commit(ws);
    }
    const block = t.closest<HTMLElement>("[data-xt-block]");
    if (block) return select(ws, { kind: block.dataset.xtBlock === "wm" ? "wm" : "title", id: block.dataset.id ?? "" });
    const del = t.closest("[data-xt-del]");
    const row = t.closest<HTMLElement>("[data-track-id]");
    if (del && row) return void deleteTrack(ws, row.dataset.trackId ?? "");
    switch (t.closest<HTMLElement>("[data-xt]")?.dataset.xt) {
      case "add-audio":
        return void addAudio(ws);
      case "add-audio-track":
        return addTrack(ws, "audio");
      case "add-text-track":
        return addTrack(ws, "text");
      case "mute": {
        st.opts = { ...o, videoMuted: !o.videoMuted };
        ws.preview.applyAudio(st.opts.videoMuted, st.opts.videoVolume);
        return commit(ws, st.opts.videoMuted ? "已关闭视频原声" : "已打开视频原声");
      }
    }
    if (row && t.closest("[data-xt-head]") && !t.closest("button, input, [data-xt-grip]")) select(ws, { kind: "track", id: row.dataset.trackId ?? "" });
  });

  scope.listen(el, "input", (e) => {
    const t = e.target instanceof HTMLInputElement ? e.target : null;
    if (!t) return;
    const st = exportState(ws);
    const v = Math.min(1, Math.max(0, Number(t.value) / 100 || 0));
    if (t.dataset.xt === "video-volume") {
      st.opts = { ...st.opts, videoVolume: v, videoMuted: v > 0.001 ? false : st.opts.videoMuted };
      ws.preview.applyAudio(st.opts.videoMuted, st.opts.videoVolume);
      t.title = `原声音量 ${Math.round(v * 100)}%`;
    } else if (t.dataset.xt === "audio-volume") {
      setAudios(
        ws,
        normalizeAudios(st.opts.held.audios).map((a) => (a.id === t.dataset.id ? { ...a, volume: v } : a)),
      );
      const label = t.parentElement?.querySelector(".xt-vol-text");
      if (label) label.textContent = `${Math.round(v * 100)}%`;
    }
  });
  scope.listen(el, "change", (e) => {
    const t = e.target instanceof HTMLElement ? e.target : null;
    if (!t) return;
    const st = exportState(ws);
    if (t instanceof HTMLSelectElement && t.dataset.xt === "transition") {
      st.opts = withTransition(st.opts, t.value);
      return commit(ws);
    }
    if (t instanceof HTMLInputElement && t.dataset.xt === "video-volume") return commit(ws, `原声音量 ${Math.round(st.opts.videoVolume * 100)}%`);
    if (t instanceof HTMLInputElement && t.dataset.xt === "audio-volume") return commit(ws, "已调音频音量");
  });

  bindZoomInput(el, scope, { zoom: () => timelineZoom(ws).zoom, cursor: () => c.cursor, timeAt, around: zoomAround });
  scope.listen(document, "keydown", (e) => {
    if ((e.key !== "Delete" && e.key !== "Backspace") || editable(e.target) || document.querySelector(".modal-backdrop")) return;
    if (deleteSelected(ws)) e.preventDefault();
  });

  void loadWaveforms(ws, c.audios);
}

registerPanel({ id: "export-timeline", place: "timeline", modes: ["export"], render, bind });

// entering the studio starts from the whole cut around its play head, nothing selected
onEnterMode("export", (ws) => {
  const z = timelineZoom(ws);
  z.zoom = 1;
  z.anchor = exportState(ws).mergedSec;
  timelineSel(ws).sel = null;
});
