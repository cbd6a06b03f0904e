// The export studio's store: the one document of the workspace's export, the selection on the
// picture and the tracks, the export play head, the 40-step undo history and the draft save.
// Every edit goes through `edit` (or, for a drag, `live` moves and one `commit` on release):
// it records the step, schedules the draft and redraws; panels whose markup stays are kept.
import { api } from "../../../backend/bridge";
import { errorText, logBiz } from "../../../core/applog";
import { toast } from "../../../ui/toast";
import { defineSlice, type Workspace } from "../context";
import { eventKeyOf, type Candidate } from "../review/keys";
import { reviewOf } from "../review/review";
import { readWindow, type ClipWindow } from "../review/state";
import { filmOf, type Film } from "./cut";
import { cloneDoc, defaultDoc, draftRecord, type ExportDoc } from "./doc";
import { planClips, type PlanClip } from "./plan";

export const DRAFT_SAVE_DELAY_MS = 450;
export const EXPORT_UNDO_DEPTH = 40;

export type SelKind = "clip" | "tr" | "title" | "wm" | "audio" | "track";

export interface TimelineSel {
  kind: SelKind;
  id: string;
}

/** What is selected: a cover element or a watermark on the picture, an item on the tracks. */
export interface StudioSel {
  elId: string | null;
  wmId: string | null;
  tl: TimelineSel | null;
}

export const noSelection = (): StudioSel => ({ elId: null, wmId: null, tl: null });

/** One step of the history: the document, the windows of its clips, the selection. */
export interface Step {
  doc: ExportDoc;
  windows: Record<string, ClipWindow>;
  sel: StudioSel;
  label: string;
}

export interface History {
  current: Step;
  undo: Step[];
  redo: Step[];
}

export const historyOf = (current: Step): History => ({ current, undo: [], redo: [] });

/** The current step goes on the undo list (the oldest beyond 40 dropped); redo empties. */
export function committed(h: History, next: Step): History {
  const undo = [...h.undo, h.current];
  while (undo.length > EXPORT_UNDO_DEPTH) undo.shift();
  return { current: next, undo, redo: [] };
}

/** The step before the current one, or null; the current one goes to the front of redo. */
export function undone(h: History): History | null {
  const back = h.undo[h.undo.length - 1];
  if (!back) return null;
  return { current: back, undo: h.undo.slice(0, -1), redo: [h.current, ...h.redo] };
}

export function redone(h: History): History | null {
  const next = h.redo[0];
  if (!next) return null;
  return { current: next, undo: [...h.undo, h.current], redo: h.redo.slice(1) };
}

export interface ExportStore {
  doc: ExportDoc;
  sel: StudioSel;
  /** The export play head, seconds of the film. */
  head: number;
  /** The cut plays in the preview. */
  playing: boolean;
  /** The studio has been opened in this workspace (its draft read once). */
  opened: boolean;
  history: History;
  draftSaved: boolean;
  saveTimer: (() => void) | null;
  /** The review's windows changed in the studio since the review state was last saved. */
  windowsDirty: boolean;
  /** An export is being prepared or runs: the run button waits. */
  running: boolean;
}

export const exportStore = defineSlice<ExportStore>("export", () => {
  const doc = defaultDoc();
  return {
    doc,
    sel: noSelection(),
    head: 0,
    playing: false,
    opened: false,
    history: historyOf({ doc: cloneDoc(doc), windows: {}, sel: noSelection(), label: "" }),
    draftSaved: false,
    saveTimer: null,
    windowsDirty: false,
    running: false,
  };
});

export const docOf = (ws: Workspace): ExportDoc => exportStore(ws).doc;

/** The clips of the order whose candidate exists and has a window, with the review's windows. */
export function studioClips(ws: Workspace): PlanClip[] {
  const review = reviewOf(ws);
  return planClips(docOf(ws).order, review.candidates(), review.data.clips);
}

/** The film as the engine writes it: the held cover intro (merged films), then the cut. */
export function studioFilm(ws: Workspace): Film {
  const d = docOf(ws);
  return filmOf(studioClips(ws), d.exportMode, d.transition, d.transitionDur);
}

export function candidateOf(ws: Workspace, key: string): Candidate | undefined {
  return reviewOf(ws)
    .candidates()
    .find((c) => eventKeyOf(c) === key);
}

function windowsOf(ws: Workspace, d: ExportDoc): Record<string, ClipWindow> {
  const clips = reviewOf(ws).data.clips;
  const out: Record<string, ClipWindow> = {};
  for (const key of new Set([...d.order, ...d.selected])) {
    const w = readWindow(clips.get(key));
    if (w) out[key] = w;
  }
  return out;
}

function stepOf(ws: Workspace, label: string): Step {
  const st = exportStore(ws);
  return { doc: cloneDoc(st.doc), windows: windowsOf(ws, st.doc), sel: structuredClone(st.sel), label };
}

// --- the export play head ---

/** Listeners that move what shows the play head (labels, marks, the still) in place. */
const headHooks: ((ws: Workspace) => void)[] = [];

export function onHeadMoved(hook: (ws: Workspace) => void): void {
  headHooks.push(hook);
}

/** The export play head, cut to the film's length; what shows it follows in place. */
export function setHead(ws: Workspace, t: number): number {
  const st = exportStore(ws);
  const length = studioFilm(ws).length;
  st.head = Math.min(Math.max(0, Number.isFinite(t) ? t : 0), length);
  for (const hook of headHooks) hook(ws);
  return st.head;
}

// --- changing the document ---

/** Changes the document without a step of its own (a drag's moves, a slider while it moves). */
export function live(ws: Workspace, fn: (d: ExportDoc) => ExportDoc): void {
  const st = exportStore(ws);
  st.doc = fn(st.doc);
}

/** Records the state as one undo step, schedules the draft and redraws. */
export function commit(ws: Workspace, label: string): void {
  const st = exportStore(ws);
  const next = stepOf(ws, label);
  if (JSON.stringify(next.windows) !== JSON.stringify(st.history.current.windows)) st.windowsDirty = true;
  st.history = committed(st.history, next);
  logBiz("export", "edit", label || "导出编辑", { undo: st.history.undo.length });
  scheduleDraftSave(ws);
  ws.redraw();
}

/** One edit: the document changed by `fn`, recorded as one step. */
export function edit(ws: Workspace, fn: (d: ExportDoc) => ExportDoc, label: string): void {
  live(ws, fn);
  commit(ws, label);
}

/** The history starts again from the state as it is (entering the studio). */
export function resetHistory(ws: Workspace): void {
  const st = exportStore(ws);
  st.history = historyOf(stepOf(ws, ""));
}

/** Listeners that bring the rest of the studio in line after a step is restored. */
const restoredHooks: ((ws: Workspace) => void)[] = [];

export function onRestored(hook: (ws: Workspace) => void): void {
  restoredHooks.push(hook);
}

function restore(ws: Workspace, step: Step): void {
  const st = exportStore(ws);
  st.doc = cloneDoc(step.doc);
  st.sel = structuredClone(step.sel);
  const review = reviewOf(ws);
  for (const [key, w] of Object.entries(step.windows)) {
    const c = candidateOf(ws, key);
    const now = readWindow(review.data.clips.get(key));
    if (c && JSON.stringify(now) !== JSON.stringify(w)) {
      review.setClipWindow(c, { ...w });
      st.windowsDirty = true;
    }
  }
  for (const hook of restoredHooks) hook(ws);
}

export const canUndo = (ws: Workspace): boolean => exportStore(ws).history.undo.length > 0;
export const canRedo = (ws: Workspace): boolean => exportStore(ws).history.redo.length > 0;

function travel(ws: Workspace, way: "undo" | "redo"): boolean {
  const st = exportStore(ws);
  const h = way === "undo" ? undone(st.history) : redone(st.history);
  if (!h) {
    toast(way === "undo" ? "没有可撤销的步骤" : "没有可重做的步骤");
    return false;
  }
  st.history = h;
  restore(ws, h.current);
  ws.redraw();
  scheduleDraftSave(ws);
  toast(way === "undo" ? "已撤销" : "已重做");
  return true;
}

export const undoExportEdit = (ws: Workspace): boolean => travel(ws, "undo");
export const redoExportEdit = (ws: Workspace): boolean => travel(ws, "redo");

// --- the export selection (the review's ticks are the studio's clips) ---

export const exportSelection = (ws: Workspace): readonly string[] => docOf(ws).selected;

/**
 * The clips chosen for the export, from the review: the order follows (kept keys in their order,
 * new ones after them). Not a step of the studio's history; the draft follows once the studio
 * has been opened.
 */
export function setExportSelection(ws: Workspace, keys: readonly string[]): void {
  const selected = [...new Set(keys)];
  const chosen = new Set(selected);
  live(ws, (d) => {
    const order = d.order.filter((k) => chosen.has(k));
    for (const k of selected) if (!order.includes(k)) order.push(k);
    return { ...d, selected, order };
  });
  if (exportStore(ws).opened) scheduleDraftSave(ws);
}

// --- the draft ---

export function scheduleDraftSave(ws: Workspace): void {
  const st = exportStore(ws);
  st.saveTimer?.();
  st.saveTimer = ws.scope.timeout(() => {
    st.saveTimer = null;
    void persistDraft(ws);
  }, DRAFT_SAVE_DELAY_MS);
}

/** Sends the draft now (and the review state when the studio changed its windows). */
export async function persistDraft(ws: Workspace): Promise<boolean> {
  const st = exportStore(ws);
  const review = reviewOf(ws);
  const draft = draftRecord(st.doc, review.data.clips, st.head);
  if (st.windowsDirty) {
    st.windowsDirty = false;
    if (!(await review.persistReviewState())) st.windowsDirty = true;
  }
  try {
    const saved = await api.saveExportDraft({ id: ws.state.projectId, draft });
    // a damaged draft on disk was kept aside before this one replaced it: the store says where
    if (typeof saved?.setAside === "string") toast(saved.setAside, { kind: "error" });
  } catch (err) {
    toast(`导出草稿未能保存：${errorText(err)}`, { kind: "error" });
    return false;
  }
  st.draftSaved = true;
  // a workspace left while its save was out has no chip of its own on the page any more
  if (ws.scope.disposed) return true;
  for (const chip of document.querySelectorAll<HTMLElement>(".kv-exp-draft")) chip.textContent = "草稿已存";
  return true;
}

/** Saves at once once the studio has been opened here, whether or not a save was scheduled. */
export async function flushExportDraft(ws: Workspace): Promise<boolean> {
  const st = exportStore(ws);
  st.saveTimer?.();
  st.saveTimer = null;
  if (!st.opened) return true;
  return persistDraft(ws);
}
