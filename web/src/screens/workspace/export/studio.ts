// The export studio, the workspace mode "export": entering it with the confirmed clips, the
// packing mode and the options, the head row (undo, redo, back, run) and the panels that list
// the clips and set packing, transition, the cover frame, names and sound.
import "./export.css";
import { api } from "../../../backend/bridge";
import { errorText } from "../../../core/applog";
import { html, type SafeHtml } from "../../../core/html";
import type { Parts, PartsView } from "../../../core/parts";
import { formatDuration, formatTime } from "../../../ui/format";
import { toast } from "../../../ui/toast";
import { panelBlock } from "../stage";
import type { Workspace } from "../context";
import { eventKeyOf } from "../review/keys";
import { reviewEntry, reviewOf } from "../review/review";
import { bindActs } from "./acts";
import { coverInFilm, lockFromWindow, normalizeTracks } from "./cut";
import { readDraft, windowsToAdd, type ExportDoc } from "./doc";
import { coverSlice, hasOverlay, overlayEditing } from "./editing";
import { locateHead, pauseCut, refreshStill, seekCut } from "./playback";
import {
  BLURS,
  DURATIONS,
  TRANSITIONS,
  blurLabel,
  chooseClips,
  mergedName,
  modeOf,
  modeText,
  outputSummary,
  runLabel,
  separateNames,
  transitionLabel,
  withBlur,
  withDuration,
  withTransition,
  type ExportMode,
  type PlanClip,
} from "./plan";
import {
  canRedo,
  canUndo,
  commit,
  docOf,
  exportStore,
  flushExportDraft,
  live,
  noSelection,
  redoExportEdit,
  resetHistory,
  setHead,
  studioClips,
  studioFilm,
  undoExportEdit,
} from "./store";
import { timelineZoom } from "../timeline/editorTimeline";
import { startExport } from "./start";

export function exportableKeys(ws: Workspace): string[] {
  return reviewOf(ws).exportableCandidates().map(eventKeyOf);
}

/**
 * The document made to fit the clips as they are now: keys no longer exportable leave the
 * selection and the order, the tracks are the mode's, every clip has its source lock, and the
 * cover frame and the play head lie inside the film. Not a step of its own.
 */
export function settleDoc(ws: Workspace): void {
  const can = new Set(exportableKeys(ws));
  live(ws, (d) => ({
    ...d,
    selected: d.selected.filter((k) => can.has(k)),
    order: d.order.filter((k) => can.has(k) && d.selected.includes(k)),
    tracks: normalizeTracks(d.tracks, d.exportMode === "merge"),
  }));
  const clips = studioClips(ws);
  live(ws, (d) => {
    const missing = clips.filter((c) => !d.sourceLocks[c.key]);
    const sourceLocks = missing.length ? { ...d.sourceLocks, ...Object.fromEntries(missing.map((c) => [c.key, lockFromWindow(c)])) } : d.sourceLocks;
    return { ...d, sourceLocks };
  });
  const film = studioFilm(ws);
  live(ws, (d) => ({ ...d, coverSec: Math.min(Math.max(0, d.coverSec), film.cut) }));
  setHead(ws, exportStore(ws).head);
}

/** Enters the studio with the preferred keys (else the draft's, else every exportable clip). */
export async function openExport(ws: Workspace, preferred: readonly string[] = docOf(ws).selected): Promise<void> {
  if (exportableKeys(ws).length === 0) {
    toast("请先至少确认一段进球的导出时段");
    reviewEntry(ws).filter = "confirmed";
    ws.setMode("review");
    return;
  }
  const st = exportStore(ws);
  const want = [...preferred];
  let told = false;
  let prior: { order: string[]; selected: string[] } | null = st.opened || st.doc.order.length ? { order: st.doc.order, selected: st.doc.selected } : null;
  if (!st.opened) {
    let stored = null;
    try {
      stored = readDraft(await api.getExportDraft(ws.state.projectId));
    } catch (err) {
      // an unreadable draft is no draft: the studio starts from the review, and says why
      toast(errorText(err), { kind: "error" });
    }
    if (stored) {
      const review = reviewOf(ws);
      const add = windowsToAdd(review.data.clips, stored.windows);
      for (const c of review.candidates()) {
        const w = add.get(eventKeyOf(c));
        if (w) review.setClipWindow(c, w);
      }
      st.doc = stored.doc;
      st.head = stored.playhead;
      prior = stored.stored;
      told = stored.worthTelling;
    }
    st.opened = true;
    // a change made in the last moments before the user leaves the workspace still lands
    ws.scope.onDispose(() => void flushExportDraft(ws));
  }
  const pick = chooseClips(exportableKeys(ws), want, prior, st.doc.order);
  live(ws, (d) => ({ ...d, ...pick }));
  await pauseCut(ws);
  st.sel = noSelection();
  settleDoc(ws);
  const z = timelineZoom(ws);
  z.zoom = 1;
  z.anchor = st.head;
  locateHead(ws);
  if (hasOverlay(ws)) coverSlice(ws).overlayOn = true;
  resetHistory(ws);
  const d = docOf(ws);
  ws.preview.applyAudio(d.videoMuted, d.videoVolume);
  ws.setMode("export");
  if (told) toast("已恢复上次导出编辑草稿");
  if (overlayEditing(ws)) refreshStill(ws);
}

/** "分开文件" / "合并成片": the step is recorded and the picture shows the still or the cut. */
export async function setExportMode(ws: Workspace, mode: ExportMode): Promise<void> {
  const next = modeOf(mode);
  if (next === docOf(ws).exportMode) return;
  await pauseCut(ws, { stayOnPlayer: next === "separate" });
  live(ws, (d) => ({ ...d, exportMode: next }));
  if (next === "merge" && hasOverlay(ws)) coverSlice(ws).overlayOn = true;
  settleDoc(ws);
  locateHead(ws);
  commit(ws, next === "merge" ? "合并成片" : "分开文件");
  if (overlayEditing(ws)) refreshStill(ws);
  else await seekCut(ws, exportStore(ws).head);
}

/**
 * An option change that may be refused (a text says why): one step, with the film settled, so
 * that the play head and the cover frame stay inside a film a transition made shorter. The tracks'
 * joins, selector and chips change the options through here too.
 */
export function changeOption(ws: Workspace, next: ExportDoc | string, label: string): void {
  if (typeof next === "string") return void toast(next);
  live(ws, () => next);
  settleDoc(ws);
  commit(ws, label);
}

export async function backToReview(ws: Workspace): Promise<void> {
  await pauseCut(ws);
  await flushExportDraft(ws);
  await reviewOf(ws).persistReviewState();
  reviewEntry(ws).filter = "confirmed";
  ws.setMode("review");
  toast("导出草稿已保存 · 下次可继续");
}

// --- markup ---

function chip(on: boolean, attrs: SafeHtml, label: string, title: string): SafeHtml {
  return html`<button type="button" class="kv-exp-chip${on ? " on" : ""}" aria-pressed="${String(on)}" title="${title}" ${attrs}>${label}</button>`;
}

/** The studio's frame in the body: its head row and its two columns, each holding its panels. */
export function renderStudio(ws: Workspace): SafeHtml {
  return html`<div class="kv-exp" data-part="studio" data-testid="export-plan" data-export-mode="${docOf(ws).exportMode}">
  ${panelBlock(ws, "studio-head")}
  <div class="kv-exp-cols">
    <div class="kv-exp-main" data-keep-scroll="export-main">${panelBlock(ws, "studio-main")}</div>
    <div class="kv-exp-side" data-keep-scroll="export-side">${panelBlock(ws, "studio-side")}</div>
  </div>
</div>`;
}

function renderHead(ws: Workspace): SafeHtml {
  const st = exportStore(ws);
  const d = st.doc;
  const n = studioClips(ws).length;
  return html`<header class="kv-exp-head" data-part="head">
  <h2>导出 · <span data-testid="export-mode-text">${modeText(d.exportMode, n)}</span></h2>
  <span class="muted" data-testid="export-summary">${outputSummary(d.exportMode, n)}</span>
  <span class="kv-exp-draft" title="编辑自动存草稿，下次进来继续" data-testid="export-draft-chip">${st.draftSaved ? "草稿已存" : "草稿自动保存"}</span>
  <span class="kv-exp-spacer"></span>
  <button type="button" class="btn btn-sm" data-act="undo" title="撤销 Ctrl+Z" data-testid="btn-export-undo"${canUndo(ws) ? "" : html` disabled`}>撤销</button>
  <button type="button" class="btn btn-sm" data-act="redo" title="重做 Ctrl+Shift+Z" data-testid="btn-export-redo"${canRedo(ws) ? "" : html` disabled`}>重做</button>
  <button type="button" class="btn btn-sm" data-act="back" data-testid="btn-export-back">回复核</button>
  <button type="button" class="btn btn-sm btn-primary" data-act="run" data-testid="btn-export-run"${st.running || n === 0 ? html` disabled` : ""}>${st.running ? "已开始…" : runLabel(d.exportMode, n)}</button>
</header>`;
}

function clipRow(ws: Workspace, c: PlanClip, i: number, names: readonly string[]): SafeHtml {
  const d = docOf(ws);
  return html`<li class="kv-exp-clip" data-testid="export-clip" data-key="${c.key}">
  <label class="kv-exp-pick"><input type="checkbox" data-act="pick" data-key="${c.key}" checked data-testid="export-clip-pick"> ${i + 1} · ${c.video}</label>
  <span class="kv-exp-window" data-testid="export-clip-window">${formatTime(c.start)} – ${formatTime(c.end)}</span>
  <span class="muted">${formatDuration(c.end - c.start)} · 进球 ${formatTime(c.t_sec)}</span>
  ${
    d.exportMode === "separate"
      ? html`<input type="text" class="kv-exp-name" data-act="file-name" data-key="${c.key}" value="${d.fileNames[c.key] ?? ""}" placeholder="${names[i] ?? ""}" aria-label="第 ${i + 1} 段文件名" data-testid="export-name-clip"><span class="muted kv-exp-out" data-testid="export-name-out">${names[i] ?? ""}</span>`
      : html``
  }
</li>`;
}

function renderClips(ws: Workspace): SafeHtml {
  const d = docOf(ws);
  const clips = studioClips(ws);
  const names = d.exportMode === "separate" ? separateNames(clips, d.fileNames) : [];
  const review = reviewOf(ws);
  const chosen = new Set(d.order);
  const left = review.exportableCandidates().filter((c) => !chosen.has(eventKeyOf(c)));
  const rest = left.map((c) => {
    const w = review.windowOf(c);
    return html`<li class="kv-exp-clip is-off" data-testid="export-clip-off" data-key="${eventKeyOf(c)}">
  <label class="kv-exp-pick"><input type="checkbox" data-act="pick" data-key="${eventKeyOf(c)}" data-testid="export-clip-pick"> ${typeof c.video === "string" ? c.video : ""}</label>
  <span class="muted">${formatTime(w.start)} – ${formatTime(w.end)}</span>
</li>`;
  });
  return html`<section class="kv-exp-sec" data-part="clips" data-testid="export-clips-section"><h3>片段 · ${clips.length}</h3>
  <ol class="kv-exp-clips" data-testid="export-clips">${clips.map((c, i) => clipRow(ws, c, i, names))}${rest}</ol>
  ${clips.length === 0 ? html`<p class="muted" data-testid="export-empty">先多选已标时段</p>` : html``}
</section>`;
}

function transitionControls(d: ExportDoc): SafeHtml {
  return html`<section class="kv-exp-sec" data-part="transition" data-testid="export-transition">
  <h3>转场 · ${transitionLabel(d.transition)}</h3>
  <div class="kv-exp-chips">${TRANSITIONS.map((t) => chip(d.transition === t.id, html`data-act="transition" data-id="${t.id}" data-testid="export-transition-${t.id}"`, t.label, t.hint))}</div>
  <div class="kv-exp-chips">${DURATIONS.map((v) => chip(d.transition !== "cut" && d.transitionDur === v, html`data-act="duration" data-value="${String(v)}" data-testid="export-dur-${String(v)}"`, `${v}s`, `衔接重叠 ${v}s`))}</div>
  <div class="kv-exp-chips">${BLURS.map((b) => chip(d.transition !== "cut" && d.transitionBlur === b.id, html`data-act="blur" data-id="${b.id}" data-testid="export-blur-${b.id}"`, b.label, b.hint))}
    <span class="muted">模糊 ${d.transition === "cut" ? "关" : blurLabel(d.transitionBlur)}</span></div>
  <p class="muted kv-exp-help">与常见剪辑软件一样，转场重叠处会把前一段的尾巴和后一段的开头顺着运动方向先模糊，再叠化、擦除或滑推；硬切不加模糊。</p>
</section>`;
}

/** The options column's sections, top to bottom; a merged film's three only when merging. */
function optionParts(ws: Workspace): Parts {
  const d = docOf(ws);
  const n = studioClips(ws).length;
  const merge = d.exportMode === "merge";
  const modes = html`<section class="kv-exp-sec" data-part="modes" data-testid="export-modes"><h3>打包</h3>
  <div class="kv-exp-chips">
    ${chip(!merge, html`data-act="mode" data-id="separate" data-testid="export-mode-separate"`, n <= 1 ? "单个文件" : `多个文件 · ${n}`, "每段各导出一个 MP4；无转场、封面字、水印")}
    ${chip(merge, html`data-act="mode" data-id="merge" data-testid="export-mode-merge"`, "合并成片", "合成一个 MP4；可转场、封面标题与水印")}
  </div>
</section>`;
  const audio = html`<section class="kv-exp-sec" data-part="audio" data-testid="export-audio"><h3>原声</h3>
  <label><input type="checkbox" data-act="muted" data-testid="export-video-muted"${d.videoMuted ? html` checked` : ""}> 静音原声</label>
  <label>音量 <input type="range" min="0" max="100" step="1" data-act="volume" data-testid="export-video-volume" value="${String(Math.round(d.videoVolume * 100))}"${d.videoMuted ? html` disabled` : ""}> <span class="kv-exp-volume-text" data-testid="export-video-volume-text">${Math.round(d.videoVolume * 100)}%</span></label>
</section>`;
  if (!merge) return { modes, audio };
  const film = studioFilm(ws);
  return {
    modes,
    transition: transitionControls(d),
    coverFrame: html`<section class="kv-exp-sec" data-part="coverFrame" data-testid="export-cover-frame"><h3>封面静帧</h3>
  <p class="kv-exp-row"><strong data-testid="export-cover-frame-row">${film.intro}s@${formatTime(coverInFilm(film, d.coverSec))}</strong> <span class="muted">成片开头停在这一帧，标题压在上面</span></p>
</section>`,
    name: html`<section class="kv-exp-sec" data-part="name"><h3>文件名</h3>
  <input type="text" class="kv-exp-name" data-act="merged-name" data-testid="export-name-merged" value="${d.mergedName}" placeholder="goals_merged.mp4" aria-label="成片文件名">
  <span class="muted" data-testid="export-name-out">${mergedName(d.mergedName)}</span></section>`,
    audio,
  };
}

// --- binding ---

/** Ticks and unticks of a clip: the selection changes, the order follows it. */
export function withPick(d: ExportDoc, key: string, on: boolean): ExportDoc {
  const selected = on ? [...new Set([...d.selected, key])] : d.selected.filter((k) => k !== key);
  const order = on ? [...d.order.filter((k) => k !== key), key] : d.order.filter((k) => k !== key);
  return { ...d, selected, order };
}

/** The head row: undo, redo, back to the review, run. */
export const headView: PartsView<Workspace> = {
  parts: (ws) => ({ head: renderHead(ws) }),
  mount: (root, scope, ws) =>
    bindActs(ws, root, scope, {
      click: {
        undo: (w) => void undoExportEdit(w),
        redo: (w) => void redoExportEdit(w),
        back: (w) => backToReview(w),
        run: (w) => startExport(w),
      },
    }),
};

function setVolume(ws: Workspace, input: HTMLInputElement): ExportDoc {
  const v = Math.min(1, Math.max(0, Number(input.value) / 100 || 0));
  live(ws, (d) => ({ ...d, videoVolume: v, videoMuted: v > 0.001 ? false : d.videoMuted }));
  const d = docOf(ws);
  ws.preview.applyAudio(d.videoMuted, d.videoVolume);
  return d;
}

/** The clip list: ticks and file names. */
export const clipsView: PartsView<Workspace> = {
  parts: (ws) => ({ clips: renderClips(ws) }),
  mount: (root, scope, ws) =>
    bindActs(ws, root, scope, {
      change: {
        pick: (w, t) => changeOption(w, withPick(docOf(w), t.dataset.key ?? "", (t as HTMLInputElement).checked), "选择片段"),
        "file-name": (w, t) => changeOption(w, { ...docOf(w), fileNames: { ...docOf(w).fileNames, [t.dataset.key ?? ""]: (t as HTMLInputElement).value } }, "文件名"),
      },
    }),
};

/** Packing, transition, the cover frame, the merged name and the sound, each section a part. */
export const optionsView: PartsView<Workspace> = {
  parts: optionParts,
  mount: (root, scope, ws) =>
    bindActs(ws, root, scope, {
      click: {
        mode: (w, t) => setExportMode(w, modeOf(t.dataset.id)),
        transition: (w, t) => changeOption(w, withTransition(docOf(w), t.dataset.id ?? ""), "转场"),
        duration: (w, t) => changeOption(w, withDuration(docOf(w), Number(t.dataset.value)), "转场时长"),
        blur: (w, t) => changeOption(w, withBlur(docOf(w), t.dataset.id ?? ""), "转场模糊"),
      },
      change: {
        "merged-name": (w, t) => changeOption(w, { ...docOf(w), mergedName: (t as HTMLInputElement).value }, "成片文件名"),
        muted: (w, t) => {
          live(w, (d) => ({ ...d, videoMuted: (t as HTMLInputElement).checked }));
          w.preview.applyAudio(docOf(w).videoMuted, docOf(w).videoVolume);
          commit(w, "原声");
        },
        volume: (w, t) => {
          setVolume(w, t as HTMLInputElement);
          commit(w, "原声音量");
        },
      },
      input: {
        volume: (w, t) => {
          const d = setVolume(w, t as HTMLInputElement);
          const label = root.querySelector(".kv-exp-volume-text");
          if (label) label.textContent = `${Math.round(d.videoVolume * 100)}%`;
        },
      },
    }),
};
