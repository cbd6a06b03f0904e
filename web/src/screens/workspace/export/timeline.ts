// The export studio's tracks under the body, in seconds of the film: the held cover intro and
// the cut's clips with the joins between them on the video track, the cover title, its frame
// mark and the watermarks on the text track, the added audio with its waveforms on the audio
// tracks. Selecting, reordering, trimming, transitions, audio and track edits happen here.
// Drags are one table of kinds, each with its press, moves and release: the moves change the
// page in place and the release records one step.
import "./timeline.css";
import { api } from "../../../backend/bridge";
import { errorText } from "../../../core/applog";
import { html, setHtml, type SafeHtml } from "../../../core/html";
import type { Scope } from "../../../core/scope";
import { confirmAsync } from "../../../ui/dialogs";
import { formatDuration, formatTime } from "../../../ui/format";
import { toast } from "../../../ui/toast";
import { icon } from "../../../ui/icons";
import { defineSlice, type Workspace } from "../context";
import { reviewEntry, reviewOf } from "../review/review";
import { placeZoomKnob, timelineZoom, zoomControlsHtml, bindZoomInput } from "../timeline/editorTimeline";
import {
  clampZoom,
  followAnchor,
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
import { bindActs } from "./acts";
import {
  audioAnchors,
  audiosOn,
  coverBlock,
  coverInFilm,
  cutLabel,
  joinSpan,
  joinTitle,
  lockFromWindow,
  movedAudio,
  moveTrack,
  newTrack,
  nextTransition,
  normalizeTracks,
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
  type Film,
  type Track,
} from "./cut";
import type { ExportDoc } from "./doc";
import { coverSlice, overlayEditing, removeSelectedElement } from "./editing";
import { pauseCut, seekCut, showOverlayEditing } from "./playback";
import { changeOption } from "./studio";
import { DURATIONS, TRANSITIONS, transitionLabel, withDuration, withTransition } from "./plan";
import { candidateOf, commit, docOf, edit, exportStore, live, setHead, studioFilm, type SelKind, type TimelineSel } from "./store";

/** The height of one row of a stacked text track. */
const ROW_PX = 17;

/** Blocks narrower than this many pixels drop their text. */
export const NARROW_PX = 44;

/** Waveforms by path, failures remembered as null, for the life of the page. */
const waveCache = new Map<string, number[] | null>();

// --- the tracks of the studio's state ---

interface Tracks {
  doc: ExportDoc;
  merge: boolean;
  film: Film;
  tracks: Track[];
  view: TimelineView;
  total: number;
  zoom: number;
  cursor: number;
}

function tracksOf(ws: Workspace): Tracks {
  const doc = docOf(ws);
  const merge = doc.exportMode === "merge";
  const film = studioFilm(ws);
  const total = Math.max(0.1, film.length);
  const z = timelineZoom(ws);
  return {
    doc,
    merge,
    film,
    tracks: normalizeTracks(doc.tracks, merge),
    view: viewOf(total, z.zoom, z.anchor),
    total,
    zoom: clampZoom(z.zoom),
    cursor: Math.min(Math.max(0, exportStore(ws).head), total),
  };
}

const selected = (ws: Workspace, kind: SelKind, id: string): boolean => {
  const s = exportStore(ws).sel.tl;
  return !!s && s.kind === kind && s.id === id;
};
const on = (yes: boolean) => (yes ? " is-selected" : "");

function inView(from: number, to: number, v: TimelineView): boolean {
  return to > v.start && from < v.end;
}

// --- markup ---

function videoLane(ws: Workspace, c: Tracks): SafeHtml {
  const { film } = c;
  if (film.laid.length === 0) return html`<span class="tl-empty" data-testid="export-track-empty">先多选已标时段</span>`;
  const at = film.intro;
  const intro =
    at > 0 && inView(0, at, c.view)
      ? html`<div class="xt-intro" data-from="0" data-to="${at}" data-min="1.5" data-testid="export-tl-intro" title="封面静帧 ${at}s · 成片开头停在封面帧"><span class="xt-text">封面</span></div>`
      : html``;
  const shown = film.laid.filter((l) => inView(at + l.startMerged, at + l.endMerged, c.view));
  if (shown.length === 0 && !intro.html) return html`<span class="tl-empty">视窗外</span>`;
  const label = transitionLabel(c.doc.transition);
  const clips = shown.map(
    (l) =>
      html`<div class="xt-clip${on(selected(ws, "clip", l.clip.key))}" data-xt-clip="${l.clip.key}" data-from="${at + l.startMerged}" data-to="${at + l.endMerged}" data-min="1.5" data-testid="export-tl-clip" title="${l.i + 1} · 进球 ${formatTime(l.clip.t_sec)} · ${formatDuration(l.length)} · 左右拖边改时长 · Del 移除"><span class="xt-edge xt-edge-in" data-xt-edge="in" data-testid="export-tl-edge-in"></span><span class="xt-text">${l.i + 1} · ${formatTime(l.clip.t_sec)}</span><span class="xt-edge xt-edge-out" data-xt-edge="out" data-testid="export-tl-edge-out"></span></div>`,
  );
  const joins =
    c.merge && film.laid.length >= 2
      ? film.laid.slice(0, -1).map((l) => {
          const span = joinSpan(l, c.doc.transition, c.doc.transitionDur);
          const cut = c.doc.transition === "cut";
          return html`<button type="button" class="xt-join${cut ? "" : " has-overlap"}${on(selected(ws, "tr", String(l.i)))}" data-act="join" data-xt-join="${l.i}" data-from="${at + span.from}" data-to="${at + span.to}" data-min="${l.overlapAfter > 0 ? "1.2" : "0.9"}" data-transition="${c.doc.transition}" data-overlap="${l.overlapAfter.toFixed(3)}" data-testid="export-tl-join" title="${joinTitle(c.doc.transition, label, l.overlapAfter)}"><span class="xt-text">${cut ? "◇" : label}</span></button>`;
        })
      : [];
  return html`${intro}${clips}${joins}`;
}

/** The text lane's rows: the cover block and its frame mark on the first, a watermark on each after. */
function textLane(ws: Workspace, c: Tracks): SafeHtml {
  const d = c.doc;
  const cover = coverBlock(d.coverTitle, c.film.intro);
  const marks = watermarkBlocks(d.watermarks, c.film.length);
  const parts: SafeHtml[] = [];
  if (cover && inView(cover.start, cover.end, c.view))
    parts.push(
      html`<div class="xt-block xt-cover${on(selected(ws, "title", "cover-title"))}" data-act="select" data-kind="title" data-id="cover-title" data-row="0" data-from="${cover.start}" data-to="${cover.end}" data-min="2.5" data-testid="export-tl-cover" title="片头文字 · ${cover.label} · Del 关闭"><span class="xt-text">${cover.label}</span></div>`,
    );
  const at = coverInFilm(c.film, d.coverSec);
  if (c.merge && c.film.laid.length && at >= c.view.start && at <= c.view.end)
    parts.push(html`<span class="xt-cover-mark" data-xt-mark data-from="${at}" data-testid="export-tl-cover-mark" title="取帧点 ${formatTime(at)}"><span class="xt-mark-text">封面取帧点</span></span>`);
  marks.forEach((m, k) => {
    if (inView(0, m.end, c.view))
      parts.push(
        html`<div class="xt-block xt-wm${on(selected(ws, "wm", m.id))}" data-act="select" data-kind="wm" data-id="${m.id}" data-row="${k + 1}" data-from="0" data-to="${m.end}" data-min="2" data-testid="export-tl-watermark" title="${m.name} · Del 删除"><span class="xt-text">${m.name}</span></div>`,
      );
  });
  if (!cover && marks.length === 0) parts.push(html`<span class="tl-empty xt-empty-mid">开启封面标题或上传水印后显示在此</span>`);
  return html`${parts}`;
}

function wave(a: AudioClip): SafeHtml {
  const peaks = a.peaks ?? waveCache.get(a.path) ?? null;
  if (!peaks) return html`<span class="xt-wave-none" data-testid="export-tl-wave-none"></span>`;
  return html`<svg class="xt-wave" viewBox="0 0 100 28" preserveAspectRatio="none" aria-hidden="true" data-testid="export-tl-wave"><polygon points="${waveformPoints(peaks)}"/></svg>`;
}

function audioLane(ws: Workspace, c: Tracks, track: Track): SafeHtml {
  const list = audiosOn(track, c.tracks, c.doc.audios);
  if (list.length === 0) return html`<span class="tl-empty">上传音频后显示 · 拖边控时长 · 频谱起伏</span>`;
  const at = c.film.intro;
  const shown = list.filter((a) => inView(at + a.start, at + a.start + Math.max(0.2, a.duration), c.view));
  if (shown.length === 0) return html`<span class="tl-empty">视窗外</span>`;
  return html`${shown.map(
    (a) =>
      html`<div class="xt-audio${on(selected(ws, "audio", a.id))}" data-xt-audio="${a.id}" data-from="${at + a.start}" data-to="${at + a.start + Math.max(0.2, a.duration)}" data-min="2" data-testid="export-tl-audio" title="${a.name} · ${formatDuration(a.duration)} · 音量 ${Math.round(a.volume * 100)}% · 左右拖边"><span class="xt-edge xt-edge-in" data-xt-edge="in"></span>${wave(a)}<span class="xt-text">${a.name}</span><span class="xt-edge xt-edge-out" data-xt-edge="out"></span></div>`,
  )}`;
}

function trackHead(ws: Workspace, c: Tracks, track: Track): SafeHtml {
  const d = c.doc;
  const videos = c.tracks.filter((t) => t.kind === "video").length;
  const deletable = track.kind === "audio" || (track.kind === "text" && c.merge) || (track.kind === "video" && videos > 1);
  let controls: SafeHtml = html``;
  if (track.kind === "video") {
    const v = Math.round(d.videoVolume * 100);
    controls = html`<button type="button" class="xt-mute${d.videoMuted ? " is-muted" : ""}" data-act="mute" aria-label="${d.videoMuted ? "打开视频原声" : "关闭视频原声"}" title="${d.videoMuted ? "原声已关 · 点击打开" : "原声开 · 点击关闭"}" data-testid="export-tl-mute">${d.videoMuted ? "静音" : "原声"}</button><input type="range" class="xt-vol" min="0" max="100" step="1" value="${String(v)}" data-act="video-volume" aria-label="原声音量" title="原声音量 ${v}%" data-testid="export-tl-video-volume"${d.videoMuted ? html` disabled` : ""}>`;
  } else if (track.kind === "audio") {
    const list = audiosOn(track, c.tracks, d.audios);
    const s = exportStore(ws).sel.tl;
    const target = list.find((a) => s?.kind === "audio" && s.id === a.id) ?? list[0];
    if (target) {
      const v = Math.round(target.volume * 100);
      controls = html`<input type="range" class="xt-vol" min="0" max="100" step="1" value="${String(v)}" data-act="audio-volume" data-id="${target.id}" aria-label="音频音量" title="音量 ${v}%" data-testid="export-tl-audio-volume"><span class="xt-vol-text">${v}%</span>`;
    }
  }
  return html`<div class="xt-head${on(selected(ws, "track", track.id))}" data-act="select" data-kind="track" data-id="${track.id}">
  <span class="xt-grip" data-xt-grip title="拖动调整层级（上=上层）">⋮⋮</span>
  <span class="xt-name">${track.name}</span>${controls}
  ${deletable ? html`<button type="button" class="xt-del" data-act="delete-track" data-id="${track.id}" aria-label="删除轨道" title="删除轨道" data-testid="btn-export-track-delete">×</button>` : ""}
</div>`;
}

function lane(ws: Workspace, c: Tracks, track: Track): SafeHtml {
  if (track.kind === "video") return videoLane(ws, c);
  if (track.kind === "text") return textLane(ws, c);
  return audioLane(ws, c, track);
}

function barMarkup(c: Tracks): SafeHtml {
  const d = c.doc;
  const label = cutLabel(d.exportMode, c.film.laid, d.transition, d.transitionDur, formatDuration(c.film.length));
  const zoomed = c.zoom > WHOLE_ZOOM && c.film.laid.length ? ` · ${formatTime(c.view.start)}–${formatTime(c.view.end)}` : "";
  const cut = d.transition === "cut";
  const merge = c.merge
    ? html`<select class="xt-transition" data-act="transition" aria-label="转场" title="转场" data-testid="export-tl-transition">${TRANSITIONS.map(
        (t) => html`<option value="${t.id}" title="${t.hint}"${t.id === d.transition ? html` selected` : ""}>${t.label}</option>`,
      )}</select>
  <span class="xt-durs" title="转场占用衔接时长">${DURATIONS.map(
    (v) => html`<button type="button" class="kv-exp-chip${!cut && d.transitionDur === v ? " on" : ""}" data-act="duration" data-value="${String(v)}" title="衔接重叠 ${v}s" data-testid="export-tl-dur-${String(v)}">${v}s</button>`,
  )}</span>`
    : html``;
  return html`<div class="tl-bar xt-bar">
  <span class="tl-zoom-label" data-testid="export-timeline-label">${label}${zoomed}</span>
  <span class="xt-time" data-xt="time" data-testid="export-timeline-time">${formatTime(c.cursor)} / ${formatTime(c.film.length)}</span>
  ${merge}
  <button type="button" class="btn btn-sm" data-act="add-audio" data-testid="btn-export-add-audio">上传音频</button>
  <button type="button" class="btn btn-sm" data-act="add-audio-track" data-testid="btn-export-add-audio-track">${icon("plus")}音频轨</button>
  ${c.merge ? html`<button type="button" class="btn btn-sm" data-act="add-text-track" data-testid="btn-export-add-text-track">${icon("plus")}文字轨</button>` : html`<span class="muted">分开文件 · 无转场/文字</span>`}
  <span class="tl-spacer"></span>
  ${zoomControlsHtml(c.zoom)}
</div>`;
}

function markup(ws: Workspace): SafeHtml {
  const c = tracksOf(ws);
  const { step, ticks } = rulerTicks(c.view);
  const scrub = c.film.laid.length ? html` data-scrub` : "";
  const rows = Math.max(1, c.doc.exportMode === "merge" ? 1 + c.doc.watermarks.length : 1);
  return html`<section class="tl xt" data-testid="export-timeline" data-export-mode="${c.doc.exportMode}" data-length="${c.film.length.toFixed(3)}" data-intro="${c.film.intro}">
  ${barMarkup(c)}
  <div class="tl-body" data-tl="body" data-testid="export-timeline-body">
    <div class="tl-row tl-ruler-row"${scrub}><span class="tl-name"></span><div class="tl-lane tl-ruler" data-lane="ruler" data-testid="export-timeline-ruler">${ticks.map((t) => html`<span class="tl-tick" data-from="${t}">${tickLabel(t, step)}</span>`)}</div></div>
    <div class="xt-tracks"${scrub} data-testid="export-tracks">${c.tracks.map(
      (t) =>
        html`<div class="tl-row xt-row${t.kind === "text" && rows > 1 ? " xt-stacked" : ""}"${t.kind === "text" ? html` data-rows="${rows}"` : ""} data-track-id="${t.id}" data-kind="${t.kind}" data-testid="export-track">${trackHead(ws, c, t)}<div class="tl-lane xt-lane" data-lane="${t.kind}" data-testid="export-lane-${t.kind}">${lane(ws, c, t)}</div></div>`,
    )}</div>
    <div class="tl-cursor-layer"><span class="tl-playhead" data-xt="head" data-testid="export-timeline-head"></span></div>
  </div>
</section>`;
}

// --- placing ---

/** Lays every timed element along its lane; markup carries no styles. */
function place(el: HTMLElement, c: Tracks): void {
  for (const tick of el.querySelectorAll<HTMLElement>(".tl-tick")) tick.style.left = `${positionPct(Number(tick.dataset.from), c.view)}%`;
  for (const b of el.querySelectorAll<HTMLElement>("[data-to]")) {
    const from = Math.max(0, positionPct(Number(b.dataset.from), c.view));
    const to = Math.min(100, positionPct(Number(b.dataset.to), c.view));
    const min = Number(b.dataset.min) || 1;
    b.style.left = `${Math.min(98, from)}%`;
    b.style.width = `${Math.max(min, to - from)}%`;
  }
  for (const m of el.querySelectorAll<HTMLElement>("[data-xt-mark]")) m.style.left = `${Math.min(98, positionPct(Number(m.dataset.from), c.view))}%`;
  // a stacked text track: one row for the cover, one for each watermark below it
  for (const row of el.querySelectorAll<HTMLElement>(".xt-stacked")) {
    row.style.minHeight = `${6 + (Number(row.dataset.rows) || 1) * ROW_PX}px`;
    for (const b of row.querySelectorAll<HTMLElement>("[data-row]")) b.style.top = `${3 + (Number(b.dataset.row) || 0) * ROW_PX}px`;
  }
  placeZoomKnob(el, c.zoom);
  placeHead(el, c);
}

function placeHead(el: HTMLElement, c: Pick<Tracks, "cursor" | "view" | "film">): void {
  const head = el.querySelector<HTMLElement>('[data-xt="head"]');
  if (head) head.style.left = `${playheadPct(c.cursor, c.view)}%`;
  const time = el.querySelector<HTMLElement>('[data-xt="time"]');
  const text = `${formatTime(c.cursor)} / ${formatTime(c.film.length)}`;
  if (time && time.textContent !== text) time.textContent = text;
}

/**
 * Labels that would run into a block beside them give way: a block too narrow for its text
 * shows none, and the cover frame mark's label starts past the cover block it would cover.
 * Runs whenever the tracks are laid out or change width.
 */
export function markNarrow(el: HTMLElement): void {
  for (const b of el.querySelectorAll<HTMLElement>("[data-to]")) b.classList.toggle("is-narrow", b.getBoundingClientRect().width < NARROW_PX);
  const mark = el.querySelector<HTMLElement>("[data-xt-mark]");
  const cover = el.querySelector<HTMLElement>(".xt-cover");
  const text = mark?.querySelector<HTMLElement>(".xt-mark-text");
  if (!mark || !text) return;
  const past = cover ? cover.getBoundingClientRect().right - mark.getBoundingClientRect().left : 0;
  text.style.marginLeft = past > 0 ? `${Math.ceil(past)}px` : "";
}

/** What the panel in `el` was last drawn from: a redraw with the same markup only moves the head. */
const drawn = new WeakMap<HTMLElement, string>();

/** Draws the tracks in `el` anew when their markup changed, else moves the play head only. */
export function refreshTracks(ws: Workspace, el: HTMLElement): boolean {
  const m = markup(ws);
  const c = tracksOf(ws);
  if (drawn.get(el) !== m.html) {
    setHtml(el, m);
    drawn.set(el, m.html);
    place(el, c);
    markNarrow(el);
    void loadWaveforms(ws, c.doc.audios);
  } else placeHead(el, c);
  return true;
}

/** The play head moved: its mark and time, and the view follows it when zoomed in. */
export function followHead(ws: Workspace, el: HTMLElement): void {
  const c = tracksOf(ws);
  const anchor = followAnchor(c.zoom, c.view, c.cursor);
  if (anchor !== null) {
    timelineZoom(ws).anchor = anchor;
    refreshTracks(ws, el);
  } else placeHead(el, c);
}

// --- edits ---

function select(ws: Workspace, s: TimelineSel | null): void {
  const st = exportStore(ws);
  st.sel.tl = s;
  if (s?.kind === "wm") {
    st.sel.wmId = s.id;
    st.sel.elId = null;
  } else if (s?.kind === "title") {
    st.sel.wmId = null;
    st.sel.elId = st.sel.elId ?? st.doc.coverTitle.elements[0]?.id ?? null;
  }
  ws.redraw();
  // a cover element or watermark is edited on the picture
  if (s && (s.kind === "title" || s.kind === "wm")) showOverlayEditing(ws);
}

function clipsAfterRemoval(ws: Workspace, key: string): void {
  const st = exportStore(ws);
  st.sel.tl = null;
  live(ws, (d) => ({ ...d, order: d.order.filter((k) => k !== key), selected: d.selected.filter((k) => k !== key) }));
  if (st.doc.order.length === 0) {
    commit(ws, "移除片段");
    toast("已移除全部片段 · 请重新勾选");
    reviewEntry(ws).filter = "confirmed";
    ws.setMode("review");
    return;
  }
  setHead(ws, st.head);
  commit(ws, "移除片段");
  toast("已从成片移除该片段");
}

async function deleteTrack(ws: Workspace, id: string): Promise<void> {
  const c = tracksOf(ws);
  const track = c.tracks.find((t) => t.id === id);
  if (!track) return;
  if (track.kind === "video" && c.tracks.filter((t) => t.kind === "video").length <= 1) return void toast("至少保留一条视频轨");
  const d = c.doc;
  const n = trackContentCount(track, { clips: c.film.laid.length, coverEnabled: d.coverTitle.enabled, watermarks: d.watermarks.length, audios: d.audios, tracks: c.tracks });
  if (n > 0 && !(await confirmAsync(`删除「${track.name}」会一并移除其上的 ${n} 项内容，且可撤销。确定删除？`))) return;
  const st = exportStore(ws);
  live(ws, (x) => {
    let next = x;
    if (track.kind === "audio") {
      const gone = new Set(audiosOn(track, c.tracks, x.audios).map((a) => a.id));
      next = { ...next, audios: x.audios.filter((a) => !gone.has(a.id)) };
    } else if (track.kind === "text" && c.tracks.filter((t) => t.kind === "text").length <= 1) {
      next = { ...next, coverTitle: { ...x.coverTitle, enabled: false, elements: [] }, watermarks: [] };
      st.sel.elId = null;
      st.sel.wmId = null;
      coverSlice(ws).overlayOn = false;
    }
    return { ...next, tracks: normalizeTracks(c.tracks.filter((t) => t.id !== id), x.exportMode === "merge") };
  });
  st.sel.tl = null;
  commit(ws, "删除轨道");
  toast(n > 0 ? `已删轨道及 ${n} 项内容` : "已删轨道");
}

function addTrack(ws: Workspace, kind: "audio" | "text"): void {
  const c = tracksOf(ws);
  if (kind === "text" && !c.merge) return void toast("分开导出不支持文字轨；请改「合并成片」");
  const track = newTrack(kind);
  exportStore(ws).sel.tl = { kind: "track", id: track.id };
  edit(ws, (d) => ({ ...d, tracks: normalizeTracks(withTrackAdded(c.tracks, track), c.merge) }), kind === "text" ? "加文字轨" : "加音频轨");
  toast(kind === "text" ? "已加文字轨 · 拖动手柄调整层级" : "已加音频轨 · 拖动手柄调整层级");
}

async function addAudio(ws: Workspace): Promise<void> {
  let picked: Awaited<ReturnType<typeof api.pickAudio>>;
  try {
    picked = await api.pickAudio();
  } catch (err) {
    return void toast(errorText(err), { kind: "error" });
  }
  if (!picked || picked.length === 0) return;
  const c = tracksOf(ws);
  const s = exportStore(ws).sel.tl;
  const audioTracks = c.tracks.filter((t) => t.kind === "audio");
  const target =
    (s?.kind === "track" && audioTracks.find((t) => t.id === s.id)) ||
    (s?.kind === "audio" && audioTracks.find((t) => t.id === c.doc.audios.find((a) => a.id === s.id)?.trackId)) ||
    audioTracks[0];
  if (!target) return void toast("没有音频轨，请先 + 音频轨");
  const L = c.film.cut || 30;
  const audios = [...c.doc.audios];
  let p = 0;
  let last = "";
  for (const f of picked) {
    const own = typeof f.duration === "number" && Number.isFinite(f.duration) && f.duration > 0 ? f.duration : null;
    const dur = Math.max(0.5, own ?? Math.min(30, L));
    const name = f.name || f.path.split(/[/\\]/).pop() || "音频";
    const id = `aud_${Date.now()}_${Math.random().toString(36).slice(2, 7).padEnd(5, "0")}`;
    const clip: AudioClip = { id, path: f.path, name, start: p, duration: dur, volume: 1, sourceDuration: Math.max(dur, own ?? dur), trimIn: 0, trackId: target.id, peaks: waveCache.get(f.path) ?? null };
    // a new clip is snapped but not squeezed into the cut: the user trims it after
    clip.start = snapTime(p, audioAnchors(c.film.laid, audios, id)) ?? p;
    audios.push(clip);
    p = clip.start + dur;
    last = id;
  }
  exportStore(ws).sel.tl = { kind: "audio", id: last };
  edit(ws, (d) => ({ ...d, audios }), "上传音频");
  toast(`已加音频 ×${picked.length} · 拖边控时长 · 频谱加载中`);
}

function fileAddress(path: string): string {
  const shell = window.__KV_SHELL__;
  return shell ? shell.convertFileSrc(path) : `file://${path}`;
}

/** Decodes each new path once; the tracks are drawn again when any waveform arrived. */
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

/** Delete or Backspace on the tracks' selection; false when nothing there is selected. */
export function deleteOnTimeline(ws: Workspace): boolean {
  const st = exportStore(ws);
  const s = st.sel.tl;
  if (!s) return false;
  switch (s.kind) {
    case "clip":
      clipsAfterRemoval(ws, s.id);
      return true;
    case "title":
      // the title block with one of its elements selected: that element goes, as on the picture
      if (removeSelectedElement(ws)) return true;
      st.sel.tl = null;
      st.sel.elId = null;
      edit(ws, (d) => ({ ...d, coverTitle: { ...d.coverTitle, enabled: false } }), "关闭封面标题");
      toast("已关闭封面标题");
      return true;
    case "wm":
      st.sel.tl = null;
      if (st.sel.wmId === s.id) st.sel.wmId = null;
      edit(ws, (d) => ({ ...d, watermarks: d.watermarks.filter((w) => w.id !== s.id) }), "删除水印");
      toast("已删除水印");
      return true;
    case "audio":
      st.sel.tl = null;
      edit(ws, (d) => ({ ...d, audios: d.audios.filter((a) => a.id !== s.id) }), "删除音频");
      toast("已删除音频");
      return true;
    case "tr":
      st.sel.tl = null;
      changeOption(ws, withTransition(docOf(ws), "cut"), "改为硬切");
      toast("已改为硬切");
      return true;
    case "track":
      void deleteTrack(ws, s.id);
      return true;
  }
}

// --- drags ---

/** A drag in progress: where it began, on what, and what it has made so far. */
interface Drag {
  pointer: number;
  x0: number;
  y0: number;
  el: HTMLElement;
  key: string;
  edge: "in" | "out";
  moved: boolean;
  /** The clip's window and the audio clip at the press. */
  w: { start: number; end: number; goalT: number };
  audio: AudioClip | null;
  /** The drop target, or what the release records. */
  target: string;
}

interface Ctx {
  ws: Workspace;
  el: HTMLElement;
  /** Seconds for `dx` pixels along a lane. */
  secs(dx: number, lane: string): number;
  timeAt(clientX: number): number;
}

interface DragKind {
  /** Moves before this many pixels are not a drag yet (a click). */
  slop: number;
  move(d: Drag, e: PointerEvent, c: Ctx): void;
  end(d: Drag, c: Ctx): void;
}

/** The time a scrub asked for since the last frame; its seek waits for that frame. */
const scrubOf = defineSlice<{ pending: number | null }>("exportScrub", () => ({ pending: null }));

/** The play head under the pointer at once, the preview there once a frame, at the latest point. */
function scrubTo(ws: Workspace, t: number): void {
  const sc = scrubOf(ws);
  const first = sc.pending === null;
  sc.pending = t;
  setHead(ws, t);
  if (!first) return;
  ws.scope.frame(() => {
    const at = sc.pending;
    sc.pending = null;
    if (at !== null) void seekCut(ws, at);
  });
}

const DRAGS: Record<string, DragKind> = {
  scrub: {
    slop: 0,
    move: (_d, e, c) => scrubTo(c.ws, c.timeAt(e.clientX)),
    end: () => undefined,
  },
  slider: {
    slop: 0,
    move: (_d, e, c) => {
      const r = c.el.querySelector<HTMLElement>('[data-tl="slider"]')?.getBoundingClientRect();
      if (r) zoomAround(c.ws, c.el, zoomAtFraction(fractionAcross(e.clientX, r.left, r.width)), exportStore(c.ws).head);
    },
    end: () => undefined,
  },
  "clip-trim": {
    slop: 4,
    move: (d, e, c) => {
      const lock = docOf(c.ws).sourceLocks[d.key] ?? lockFromWindow(d.w);
      const w = trimmedWindow(d.w, lock, d.edge, c.secs(e.clientX - d.x0, "video"));
      const t = tracksOf(c.ws);
      const laid = t.film.laid.find((l) => l.clip.key === d.key);
      if (!laid) return;
      // in place: the block's width follows the new length, the rest waits for the release
      const from = t.film.intro + laid.startMerged;
      d.el.dataset.to = String(from + (w.end - w.start));
      d.el.style.width = `${Math.max(1.5, positionPct(from + (w.end - w.start), t.view) - positionPct(from, t.view))}%`;
      d.target = JSON.stringify(w);
    },
    end: (d, c) => {
      if (!d.target) return select(c.ws, { kind: "clip", id: d.key });
      const cand = candidateOf(c.ws, d.key);
      const w = JSON.parse(d.target) as { start: number; end: number };
      if (cand) reviewOf(c.ws).setClipWindow(cand, { start: w.start, end: w.end, goalT: d.w.goalT, trimmed: true });
      const film = studioFilm(c.ws);
      live(c.ws, (x) => ({ ...x, coverSec: Math.min(x.coverSec, film.cut) }));
      setHead(c.ws, exportStore(c.ws).head);
      commit(c.ws, "片段时长");
      toast(`片段时长 ${formatDuration(w.end - w.start)}`);
    },
  },
  "clip-move": {
    slop: 4,
    move: (d, e, c) => {
      d.el.classList.add("is-dragging");
      const over = document.elementFromPoint(e.clientX, e.clientY)?.closest<HTMLElement>("[data-xt-clip]");
      c.el.querySelectorAll(".is-drop").forEach((n) => n.classList.remove("is-drop"));
      d.target = over && over !== d.el ? (over.dataset.xtClip ?? "") : "";
      if (d.target) over?.classList.add("is-drop");
    },
    end: (d, c) => {
      if (!d.moved) return select(c.ws, { kind: "clip", id: d.key });
      if (d.target) edit(c.ws, (x) => ({ ...x, order: reorderedKeys(x.order, d.key, d.target) }), "调整片段顺序");
    },
  },
  "audio-move": {
    slop: 4,
    move: (d, e, c) => {
      const a = d.audio;
      if (!a) return;
      const t = tracksOf(c.ws);
      const r = movedAudio(a, a.start, c.secs(e.clientX - d.x0, "audio"), t.film.cut, audioAnchors(t.film.laid, t.doc.audios, a.id));
      d.el.dataset.from = String(t.film.intro + r.start);
      d.el.dataset.to = String(t.film.intro + r.start + Math.max(0.2, a.duration));
      d.el.classList.toggle("is-snapped", r.snapped);
      place(c.el, t);
      d.target = String(r.start);
    },
    end: (d, c) => {
      if (!d.moved || !d.target) return select(c.ws, { kind: "audio", id: d.key });
      exportStore(c.ws).sel.tl = { kind: "audio", id: d.key };
      edit(c.ws, (x) => ({ ...x, audios: x.audios.map((a) => (a.id === d.key ? { ...a, start: Number(d.target) } : a)) }), "移动音频");
    },
  },
  "audio-trim": {
    slop: 4,
    move: (d, e, c) => {
      const a = d.audio;
      if (!a) return;
      const t = tracksOf(c.ws);
      const next = trimmedAudio(a, d.edge, c.secs(e.clientX - d.x0, "audio"));
      d.el.dataset.from = String(t.film.intro + next.start);
      d.el.dataset.to = String(t.film.intro + next.start + Math.max(0.2, next.duration));
      place(c.el, t);
      d.target = JSON.stringify({ start: next.start, duration: next.duration, trimIn: next.trimIn });
    },
    end: (d, c) => {
      if (!d.moved || !d.target) return select(c.ws, { kind: "audio", id: d.key });
      const patch = JSON.parse(d.target) as Partial<AudioClip>;
      exportStore(c.ws).sel.tl = { kind: "audio", id: d.key };
      edit(c.ws, (x) => ({ ...x, audios: x.audios.map((a) => (a.id === d.key ? { ...a, ...patch } : a)) }), "音频时长");
      const now = docOf(c.ws).audios.find((a) => a.id === d.key);
      if (now) toast(`音频时长 ${formatDuration(now.duration)}`);
    },
  },
  track: {
    slop: 4,
    move: (d, e, c) => {
      const rows = [...c.el.querySelectorAll<HTMLElement>("[data-track-id]")];
      let best: HTMLElement | null = null;
      let dist = Infinity;
      for (const r of rows) {
        const b = r.getBoundingClientRect();
        const m = Math.abs(b.top + b.height / 2 - e.clientY);
        if (m < dist) [best, dist] = [r, m];
      }
      rows.forEach((r) => r.classList.toggle("is-drop", r === best && r !== d.el));
      d.target = best && best !== d.el ? (best.dataset.trackId ?? "") : "";
    },
    end: (d, c) => {
      if (!d.target) return;
      const t = tracksOf(c.ws);
      const tracks = moveTrack(t.tracks, t.tracks.findIndex((x) => x.id === d.key), t.tracks.findIndex((x) => x.id === d.target));
      edit(c.ws, (x) => ({ ...x, tracks }), "调整轨道层级");
      toast("已调整轨道层级");
    },
  },
};

function zoomAround(ws: Workspace, el: HTMLElement, next: number, focus: number): void {
  const z = timelineZoom(ws);
  Object.assign(z, zoomTo(z, tracksOf(ws).total, next, focus));
  // the tracks only: nothing else of the studio changes with the zoom
  refreshTracks(ws, el);
}

/** What a press on the panel starts: a drag kind and its fields, or null. */
function pressOf(ws: Workspace, t: HTMLElement, e: PointerEvent): { kind: string; el: HTMLElement; extra: Partial<Drag> } | null {
  if (t.closest('[data-tl="slider"]')) return { kind: "slider", el: t, extra: {} };
  const edge = t.closest<HTMLElement>("[data-xt-edge]");
  const clip = t.closest<HTMLElement>("[data-xt-clip]");
  if (clip) {
    const key = clip.dataset.xtClip ?? "";
    const cand = candidateOf(ws, key);
    if (!cand) return null;
    if (!edge) return { kind: "clip-move", el: clip, extra: { key } };
    exportStore(ws).sel.tl = { kind: "clip", id: key };
    clip.closest(".xt")?.querySelectorAll(".is-selected").forEach((n) => n.classList.remove("is-selected"));
    clip.classList.add("is-selected");
    return { kind: "clip-trim", el: clip, extra: { key, edge: edge.dataset.xtEdge === "out" ? "out" : "in", w: reviewOf(ws).windowOf(cand) } };
  }
  const audioEl = t.closest<HTMLElement>("[data-xt-audio]");
  if (audioEl) {
    const a = docOf(ws).audios.find((x) => x.id === audioEl.dataset.xtAudio);
    if (!a) return null;
    return { kind: edge ? "audio-trim" : "audio-move", el: audioEl, extra: { key: a.id, audio: a, edge: edge?.dataset.xtEdge === "out" ? "out" : "in" } };
  }
  if (t.closest("[data-xt-grip]")) {
    const row = t.closest<HTMLElement>("[data-track-id]");
    return row ? { kind: "track", el: row, extra: { key: row.dataset.trackId ?? "" } } : null;
  }
  if (t.closest("button, input, select, textarea, a, [data-act], [data-xt-mark], .xt-intro")) return null;
  if (!t.closest("[data-scrub]") || tracksOf(ws).film.length <= 0.1 || e.button !== 0) return null;
  return { kind: "scrub", el: t, extra: {} };
}

export function bindTracks(ws: Workspace, el: HTMLElement, scope: Scope): void {
  drawn.set(el, markup(ws).html);
  place(el, tracksOf(ws));
  // the lanes are laid out in percent; what needs pixels is looked at again whenever they resize
  if (typeof ResizeObserver === "function") scope.observe(new ResizeObserver(() => markNarrow(el))).observe(el);
  markNarrow(el);
  void loadWaveforms(ws, docOf(ws).audios);

  const laneWidth = (kind: string) => el.querySelector<HTMLElement>(`[data-lane="${kind}"]`)?.getBoundingClientRect().width || 1;
  const ctx: Ctx = {
    ws,
    el,
    secs: (dx, kind) => {
      const v = tracksOf(ws).view;
      return (dx / laneWidth(kind)) * (v.end - v.start);
    },
    timeAt: (clientX) => {
      const c = tracksOf(ws);
      const r = el.querySelector<HTMLElement>('[data-lane="ruler"]')?.getBoundingClientRect();
      return r ? timeAtFraction(c.view, c.total, fractionAcross(clientX, r.left, r.width)) : c.cursor;
    },
  };

  let drag: (Drag & { kind: DragKind }) | null = null;
  scope.onDispose(() => {
    drag = null;
  });
  // two pointers on the body pinch the zoom: the drag the first one began is dropped, and what it
  // moved in place is drawn from the state again
  const gestures = bindZoomInput(el, scope, {
    zoom: () => timelineZoom(ws).zoom,
    cursor: () => exportStore(ws).head,
    timeAt: ctx.timeAt,
    around: (next, focus) => zoomAround(ws, el, next, focus),
    pinchStarts: () => {
      const d = drag;
      drag = null;
      if (!d) return;
      if (el.hasPointerCapture?.(d.pointer)) el.releasePointerCapture(d.pointer);
      if (d.moved) {
        drawn.delete(el);
        refreshTracks(ws, el);
      }
    },
  });

  scope.listen(el, "pointerdown", (e) => {
    if (e.button !== 0 || gestures.pinching()) return;
    const t = e.target instanceof HTMLElement ? e.target : null;
    const press = t ? pressOf(ws, t, e) : null;
    if (!press) return;
    const kind = DRAGS[press.kind]!;
    e.preventDefault();
    // a scrub shows the cut itself: it pauses without going back to the still under the overlays
    if (press.kind !== "slider") void pauseCut(ws, { stayOnPlayer: press.kind === "scrub" });
    drag = { pointer: e.pointerId, x0: e.clientX, y0: e.clientY, el: press.el, key: "", edge: "in", moved: false, w: { start: 0, end: 0, goalT: 0 }, audio: null, target: "", ...press.extra, kind };
    try {
      el.setPointerCapture?.(e.pointerId);
    } catch {
      // a pointer already gone: nothing to hold
    }
    if (press.kind === "scrub") {
      if (overlayEditing(ws)) {
        coverSlice(ws).overlayOn = false;
        ws.redraw();
      }
      scrubTo(ws, ctx.timeAt(e.clientX));
    } else if (press.kind === "slider") kind.move(drag, e, ctx);
  });

  scope.listen(el, "pointermove", (e) => {
    const d = drag;
    if (!d || d.pointer !== e.pointerId || (e.buttons & 1) === 0) return;
    if (!d.moved && Math.hypot(e.clientX - d.x0, e.clientY - d.y0) < d.kind.slop) return;
    d.moved = true;
    d.kind.move(d, e, ctx);
  });

  scope.listen(el, "pointerup", (e) => {
    const d = drag;
    if (!d || d.pointer !== e.pointerId) return;
    drag = null;
    if (el.hasPointerCapture?.(e.pointerId)) el.releasePointerCapture(e.pointerId);
    el.querySelectorAll(".is-drop, .is-dragging").forEach((n) => n.classList.remove("is-drop", "is-dragging"));
    d.kind.end(d, ctx);
  });
  // a drag the system took away leaves nothing half moved: the tracks are drawn from state again
  scope.listen(el, "pointercancel", (e) => {
    if (!drag || drag.pointer !== e.pointerId) return;
    drag = null;
    drawn.delete(el);
    refreshTracks(ws, el);
  });

  bindActs(ws, el, scope, {
    click: {
      join: (w, t) => {
        if (docOf(w).exportMode !== "merge") return;
        exportStore(w).sel.tl = { kind: "tr", id: t.dataset.xtJoin ?? "" };
        changeOption(w, withTransition(docOf(w), nextTransition(docOf(w).transition)), "转场");
      },
      duration: (w, t) => changeOption(w, withDuration(docOf(w), Number(t.dataset.value)), "转场时长"),
      select: (w, t) => select(w, { kind: (t.dataset.kind as SelKind) || "title", id: t.dataset.id ?? "" }),
      "delete-track": (w, t) => deleteTrack(w, t.dataset.id ?? ""),
      "add-audio": (w) => addAudio(w),
      "add-audio-track": (w) => addTrack(w, "audio"),
      "add-text-track": (w) => addTrack(w, "text"),
      mute: (w) => {
        live(w, (d) => ({ ...d, videoMuted: !d.videoMuted }));
        const d = docOf(w);
        w.preview.applyAudio(d.videoMuted, d.videoVolume);
        commit(w, "原声");
        toast(d.videoMuted ? "已关闭视频原声" : "已打开视频原声");
      },
    },
    input: {
      "video-volume": (w, t) => {
        const v = Math.min(1, Math.max(0, Number((t as HTMLInputElement).value) / 100 || 0));
        live(w, (d) => ({ ...d, videoVolume: v, videoMuted: v > 0.001 ? false : d.videoMuted }));
        w.preview.applyAudio(docOf(w).videoMuted, docOf(w).videoVolume);
        t.title = `原声音量 ${Math.round(v * 100)}%`;
      },
      "audio-volume": (w, t) => {
        const v = Math.min(1, Math.max(0, Number((t as HTMLInputElement).value) / 100 || 0));
        live(w, (d) => ({ ...d, audios: d.audios.map((a) => (a.id === t.dataset.id ? { ...a, volume: v } : a)) }));
        const label = t.parentElement?.querySelector(".xt-vol-text");
        if (label) label.textContent = `${Math.round(v * 100)}%`;
      },
    },
    change: {
      transition: (w, t) => changeOption(w, withTransition(docOf(w), (t as HTMLSelectElement).value), "转场"),
      "video-volume": (w) => {
        commit(w, "原声音量");
        toast(`原声音量 ${Math.round(docOf(w).videoVolume * 100)}%`);
      },
      "audio-volume": (w) => {
        commit(w, "音频音量");
        toast("已调音频音量");
      },
    },
  });
  scope.listen(el, "click", (e) => {
    if ((e.target as HTMLElement | null)?.closest('[data-tl="reset"]')) zoomAround(ws, el, 1, exportStore(ws).head);
  });
}

export const renderTracks = markup;
