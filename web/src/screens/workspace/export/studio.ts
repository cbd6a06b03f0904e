// The export studio's plan and options: entering the "export" mode with the confirmed clips,
// the body panel that lists the plan's clips with their windows and sets packing, transition,
// names and sound, and the draft that keeps those options for the next visit.
import "./export.css";
import { api } from "../../../backend/bridge";
import type { JsonObject } from "../../../backend/records";
import { errorText } from "../../../core/applog";
import { html, type SafeHtml } from "../../../core/html";
import type { Scope } from "../../../core/scope";
import { formatDuration, formatTime, toast } from "../../../ui/format";
import { registerAction, registerPanel, type Workspace } from "../context";
import { eventKeyOf } from "../review/keys";
import { reviewOf } from "../review/review";
import { readWindow } from "../review/state";
import type { ReviewEntry } from "../workspace";
import {
  BLURS,
  DURATIONS,
  TRANSITIONS,
  blurLabel,
  buildDraft,
  chooseClips,
  defaultOptions,
  draftIsWorthTelling,
  draftOf,
  draftWindowsToAdd,
  mergedName,
  modeOf,
  modeText,
  optionsFromDraft,
  outputSummary,
  planClips,
  separateNames,
  transitionLabel,
  withBlur,
  withDuration,
  withTransition,
  type ExportOptions,
  type PlanClip,
} from "./plan";

export const DRAFT_SAVE_DELAY_MS = 450;

export interface ExportSlice {
  opts: ExportOptions;
  /** The studio has been opened in this workspace (its draft read once). */
  opened: boolean;
  /** Seconds of the cut. */
  mergedSec: number;
  draftSaved: boolean;
  pending: (() => void) | null;
}

export function exportState(ws: Workspace): ExportSlice {
  return ws.slice<ExportSlice>("export", () => ({ opts: defaultOptions(), opened: false, mergedSec: 0, draftSaved: false, pending: null }));
}

/** The plan's clips: the order, each with its candidate and the review's window. */
export function currentClips(ws: Workspace): PlanClip[] {
  const review = reviewOf(ws);
  return planClips(exportState(ws).opts.order, review.candidates(), review.data.clips);
}

function exportableKeys(ws: Workspace): string[] {
  return reviewOf(ws).exportableCandidates().map(eventKeyOf);
}

async function readDraft(ws: Workspace): Promise<JsonObject | null> {
  try {
    return draftOf(await api.getExportDraft(ws.state.projectId));
  } catch (err) {
    // an unreadable draft is no draft: the studio starts from the review, and says why
    toast(errorText(err), { kind: "error" });
    return null;
  }
}

/** Enters the studio with the preferred keys, else the draft's or the last choice, else every exportable clip. */
export async function openExport(ws: Workspace, preferred: readonly string[] = []): Promise<void> {
  if (exportableKeys(ws).length === 0) {
    toast("请先至少确认一段进球的导出时段");
    ws.slice<ReviewEntry>("reviewEntry", () => ({ filter: null })).filter = "confirmed";
    ws.setMode("review");
    return;
  }
  const st = exportState(ws);
  let draft: JsonObject | null = null;
  if (!st.opened) {
    draft = await readDraft(ws);
    if (draft) {
      const review = reviewOf(ws);
      const add = draftWindowsToAdd(review.data.clips, draft);
      for (const c of review.candidates()) {
        const w = readWindow(add.get(eventKeyOf(c)));
        if (w) review.setClipWindow(c, w);
      }
      st.opts = optionsFromDraft(draft);
      const sec = typeof draft.mergedSec === "number" ? draft.mergedSec : st.opts.coverSec;
      st.mergedSec = Number.isFinite(sec) ? Math.max(0, sec) : 0;
    }
    st.opened = true;
    // a change made in the last moments before the user leaves the workspace still lands
    ws.scope.onDispose(() => void flushExportDraft(ws));
  }
  // a draft's own order wins over its selection; later visits start from the last choice
  const raw = (d: JsonObject, k: string) => (Array.isArray(d[k]) ? (d[k] as unknown[]).map(String) : []);
  const prior = draft ? { order: raw(draft, "order"), selected: raw(draft, "selected") } : st.opts.order.length || st.opts.selected.length ? st.opts : null;
  const pick = chooseClips(exportableKeys(ws), preferred, prior, st.opts.order);
  st.opts = { ...st.opts, ...pick };
  ws.preview.applyAudio(st.opts.videoMuted, st.opts.videoVolume);
  ws.setMode("export");
  if (draft && draftIsWorthTelling(draft)) toast("已恢复上次导出编辑草稿");
}

// --- the draft ---

async function persistExportDraft(ws: Workspace): Promise<void> {
  const st = exportState(ws);
  const draft = buildDraft(st.opts, reviewOf(ws).data.clips, st.mergedSec);
  try {
    const saved = await api.saveExportDraft({ id: ws.state.projectId, draft });
    if (typeof saved?.setAside === "string") toast(saved.setAside, { kind: "error" });
  } catch (err) {
    toast(`导出草稿未能保存：${errorText(err)}`, { kind: "error" });
    return;
  }
  st.draftSaved = true;
  for (const chip of document.querySelectorAll<HTMLElement>('[data-testid="export-draft-chip"]')) chip.textContent = "草稿已存";
}

/** Saves a scheduled draft at once. */
export async function flushExportDraft(ws: Workspace): Promise<void> {
  const st = exportState(ws);
  if (!st.pending) return;
  st.pending();
  st.pending = null;
  await persistExportDraft(ws);
}

/** An option changed: the draft is saved shortly after the last change. */
export function commitExportEdit(ws: Workspace): void {
  const st = exportState(ws);
  st.pending?.();
  const stop = ws.scope.timeout(() => {
    st.pending = null;
    void persistExportDraft(ws);
  }, DRAFT_SAVE_DELAY_MS);
  st.pending = stop;
}

function change(ws: Workspace, next: ExportOptions | string): void {
  if (typeof next === "string") return void toast(next);
  exportState(ws).opts = next;
  commitExportEdit(ws);
  ws.redraw();
}

async function backToReview(ws: Workspace): Promise<void> {
  await flushExportDraft(ws);
  await reviewOf(ws).persistReviewState();
  ws.slice<ReviewEntry>("reviewEntry", () => ({ filter: null })).filter = "confirmed";
  ws.setMode("review");
  toast("导出草稿已保存 · 下次可继续");
}

// --- parts other editors add to the studio ---

/** A part of the studio drawn in "merge": the picture above the clip list, or a section of the side column. */
export interface StudioPart {
  slot: "picture" | "side";
  render(ws: Workspace): SafeHtml;
  bind?(ws: Workspace, el: HTMLElement, scope: Scope): void;
}

const studioParts: StudioPart[] = [];

export function registerStudioPart(part: StudioPart): void {
  studioParts.push(part);
}

function partsHtml(ws: Workspace, slot: StudioPart["slot"]): SafeHtml {
  return html`${studioParts.map((p, i) => (p.slot === slot ? html`<div class="kv-exp-part" data-studio-part="${String(i)}">${p.render(ws)}</div>` : html``))}`;
}

// --- markup ---

function chip(on: boolean, attrs: SafeHtml, label: string, title: string): SafeHtml {
  return html`<button type="button" class="kv-exp-chip${on ? " on" : ""}" aria-pressed="${String(on)}" title="${title}" ${attrs}>${label}</button>`;
}

function clipRows(ws: Workspace, clips: readonly PlanClip[]): SafeHtml {
  const o = exportState(ws).opts;
  const names = o.exportMode === "separate" ? separateNames(clips, o.fileNames) : [];
  const review = reviewOf(ws);
  const chosen = new Set(o.order);
  const left = review.exportableCandidates().filter((c) => !chosen.has(eventKeyOf(c)));
  const rows = clips.map(
    (c, i) => html`<li class="kv-exp-clip" data-testid="export-clip" data-key="${c.key}">
  <label class="kv-exp-pick"><input type="checkbox" data-pick="${c.key}" checked data-testid="export-clip-pick"> ${i + 1} · ${c.video}</label>
  <span class="kv-exp-window" data-testid="export-clip-window">${formatTime(c.start)} – ${formatTime(c.end)}</span>
  <span class="muted">${formatDuration(c.end - c.start)} · 进球 ${formatTime(c.t_sec)}</span>
  ${
    o.exportMode === "separate"
      ? html`<input type="text" class="kv-exp-name" data-name-key="${c.key}" value="${o.fileNames[c.key] ?? ""}" placeholder="${names[i] ?? ""}" aria-label="第 ${i + 1} 段文件名" data-testid="export-name-clip"><span class="muted kv-exp-out" data-testid="export-name-out">${names[i] ?? ""}</span>`
      : html``
  }
</li>`,
  );
  const rest = left.map(
    (c) => html`<li class="kv-exp-clip is-off" data-testid="export-clip-off" data-key="${eventKeyOf(c)}">
  <label class="kv-exp-pick"><input type="checkbox" data-pick="${eventKeyOf(c)}" data-testid="export-clip-pick"> ${typeof c.video === "string" ? c.video : ""}</label>
  <span class="muted">${formatTime(review.windowOf(c).start)} – ${formatTime(review.windowOf(c).end)}</span>
</li>`,
  );
  return html`<ol class="kv-exp-clips" data-testid="export-clips">${rows}${rest}</ol>${clips.length === 0 ? html`<p class="muted" data-testid="export-empty">先多选已标时段</p>` : html``}`;
}

function transitionControls(o: ExportOptions): SafeHtml {
  return html`<section class="kv-exp-sec" data-testid="export-transition">
  <h3>转场 · ${transitionLabel(o.transition)}</h3>
  <div class="kv-exp-chips">${TRANSITIONS.map((t) => chip(o.transition === t.id, html`data-transition="${t.id}" data-testid="export-transition-${t.id}"`, t.label, t.hint))}</div>
  <div class="kv-exp-chips">${DURATIONS.map((v) => chip(o.transition !== "cut" && o.transitionDur === v, html`data-dur="${String(v)}" data-testid="export-dur-${String(v)}"`, `${v}s`, `衔接重叠 ${v}s`))}</div>
  <div class="kv-exp-chips">${BLURS.map((b) => chip(o.transition !== "cut" && o.transitionBlur === b.id, html`data-blur="${b.id}" data-testid="export-blur-${b.id}"`, b.label, b.hint))}
    <span class="muted">模糊 ${o.transition === "cut" ? "关" : blurLabel(o.transitionBlur)}</span></div>
  <p class="muted kv-exp-help">与常见剪辑软件一样，转场重叠处会把前一段的尾巴和后一段的开头顺着运动方向先模糊，再叠化、擦除或滑推；硬切不加模糊。</p>
</section>`;
}

function renderStudio(ws: Workspace): SafeHtml {
  const st = exportState(ws);
  const o = st.opts;
  const clips = currentClips(ws);
  const n = clips.length;
  const merge = o.exportMode === "merge";
  return html`<div class="kv-exp" data-testid="export-plan" data-export-mode="${o.exportMode}">
  <header class="kv-exp-head">
    <h2>导出 · <span data-testid="export-mode-text">${modeText(o.exportMode, n)}</span></h2>
    <span class="muted" data-testid="export-summary">${outputSummary(o.exportMode, n)}</span>
    <span class="kv-exp-draft" title="编辑自动存草稿，下次进来继续" data-testid="export-draft-chip">${st.draftSaved ? "草稿已存" : "草稿自动保存"}</span>
    <button type="button" class="btn btn-sm" data-exp-act="back" data-testid="btn-export-back">回复核</button>
  </header>
  <div class="kv-exp-cols">
    <div class="kv-exp-main">
      ${merge ? partsHtml(ws, "picture") : html``}
      <section class="kv-exp-sec"><h3>片段 · ${n}</h3>${clipRows(ws, clips)}</section>
    </div>
    <div class="kv-exp-side">
      <section class="kv-exp-sec" data-testid="export-modes"><h3>打包</h3>
        <div class="kv-exp-chips">
          ${chip(!merge, html`data-export-mode="separate" data-testid="export-mode-separate"`, n <= 1 ? "单个文件" : `多个文件 · ${n}`, "每段各导出一个 MP4；无转场、封面字、水印")}
          ${chip(merge, html`data-export-mode="merge" data-testid="export-mode-merge"`, "合并成片", "合成一个 MP4；可转场、封面标题与水印")}
        </div>
      </section>
      ${merge ? transitionControls(o) : html``}
      ${merge ? partsHtml(ws, "side") : html``}
      ${
        merge
          ? html`<section class="kv-exp-sec"><h3>文件名</h3>
        <input type="text" class="kv-exp-name" data-testid="export-name-merged" value="${o.mergedName}" placeholder="goals_merged.mp4" aria-label="成片文件名">
        <span class="muted" data-testid="export-name-out">${mergedName(o.mergedName)}</span></section>`
          : html``
      }
      <section class="kv-exp-sec" data-testid="export-audio"><h3>原声</h3>
        <label><input type="checkbox" data-testid="export-video-muted"${o.videoMuted ? html` checked` : ""}> 静音原声</label>
        <label>音量 <input type="range" min="0" max="100" step="1" data-testid="export-video-volume" value="${String(Math.round(o.videoVolume * 100))}"${o.videoMuted ? html` disabled` : ""}> <span data-testid="export-video-volume-text">${Math.round(o.videoVolume * 100)}%</span></label>
      </section>
    </div>
  </div>
</div>`;
}

// --- binding ---

function togglePick(ws: Workspace, key: string, on: boolean): void {
  const o = exportState(ws).opts;
  const selected = on ? [...new Set([...o.selected, key])] : o.selected.filter((k) => k !== key);
  const order = on ? [...o.order.filter((k) => k !== key), key] : o.order.filter((k) => k !== key);
  change(ws, { ...o, selected, order });
}

function bindStudio(ws: Workspace, el: HTMLElement, scope: Scope): void {
  for (const box of el.querySelectorAll<HTMLElement>("[data-studio-part]")) studioParts[Number(box.dataset.studioPart)]?.bind?.(ws, box, scope);
  scope.listen(el, "click", (e) => {
    const t = (e.target as HTMLElement).closest<HTMLElement>("button");
    if (!t || !el.contains(t)) return;
    const o = exportState(ws).opts;
    const d = t.dataset;
    if (d.expAct === "back") return void backToReview(ws);
    if (d.exportMode !== undefined) {
      const mode = modeOf(d.exportMode);
      if (mode !== o.exportMode) change(ws, { ...o, exportMode: mode });
    } else if (d.transition !== undefined) change(ws, withTransition(o, d.transition));
    else if (d.dur !== undefined) change(ws, withDuration(o, Number(d.dur)));
    else if (d.blur !== undefined) change(ws, withBlur(o, d.blur));
  });
  scope.listen(el, "change", (e) => {
    const t = e.target as HTMLInputElement;
    const o = exportState(ws).opts;
    const id = t.dataset.testid ?? "";
    if (t.dataset.pick !== undefined) return togglePick(ws, t.dataset.pick, t.checked);
    if (t.dataset.nameKey !== undefined) return change(ws, { ...o, fileNames: { ...o.fileNames, [t.dataset.nameKey]: t.value } });
    if (id === "export-name-merged") return change(ws, { ...o, mergedName: t.value });
    if (id === "export-video-muted" || id === "export-video-volume") {
      const next = id === "export-video-muted" ? { ...o, videoMuted: t.checked } : { ...o, videoVolume: Math.min(1, Math.max(0, Number(t.value) / 100 || 0)) };
      ws.preview.applyAudio(next.videoMuted, next.videoVolume);
      change(ws, next);
    }
  });
}

registerPanel({ id: "export-plan", place: "body", modes: ["export"], render: renderStudio, bind: bindStudio });

registerAction("openExport", (ws) => openExport(ws));
