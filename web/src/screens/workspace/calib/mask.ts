// The ignore mask painter's state and operations: the bit mask at the frame size, its undo
// history of run-length snapshots, loading, saving and clearing the project's mask file.

import { api } from "../../../backend/bridge";
import { errorText } from "../../../core/applog";
import { confirmAsync } from "../../../ui/dialogs";
import { toast } from "../../../ui/toast";
import { defineSlice, type Workspace } from "../context";
import { cameraIdOf, scalePoints, type Size } from "./geometry";
import { rereadProject, roiState } from "./editor";
import { goalAreasFor, type GoalAreas } from "./rois";
import { History } from "./history";
import {
  BRUSH_DEFAULT,
  coveredShare,
  MASK_HISTORY_BYTES,
  MASK_HISTORY_LIMIT,
  emptyMask,
  maskFilePixels,
  maskFromFilePixels,
  maskOf,
  resampleMask,
  snapshotBytes,
  snapshotOf,
  type MaskBits,
  type MaskSnapshot,
} from "./maskRaster";

export type MaskTool = "brush" | "lasso";

export interface MaskState {
  tool: MaskTool;
  radius: number;
  erase: boolean;
  /** The mask being painted, at the frame size; null until the mode is first drawn. */
  mask: MaskBits | null;
  history: History<MaskSnapshot> | null;
  /** Painted since the last save or load. */
  dirty: boolean;
  /** The saved mask must be read again before painting goes on. */
  needLoad: boolean;
  loading: Promise<boolean> | null;
}

function newHistory(m: MaskBits): History<MaskSnapshot> {
  return new History<MaskSnapshot>(snapshotOf(m), { limit: MASK_HISTORY_LIMIT, sizeOf: snapshotBytes, maxBytes: MASK_HISTORY_BYTES });
}

export const maskState = defineSlice<MaskState>("mask", (ws) => {
  const state: MaskState = { tool: "brush", radius: BRUSH_DEFAULT, erase: false, mask: null, history: null, dirty: false, needLoad: true, loading: null };
  // unsaved strokes follow a new still rather than vanish
  roiState(ws).onFrameChange = (_from: Size, to: Size) => {
    if (!state.mask) return;
    state.mask = resampleMask(state.mask, to.w, to.h);
    state.history = newHistory(state.mask);
  };
  return state;
});

/** The mask at the frame size: the current one, or an empty one to paint on. */
export function currentMask(ws: Workspace): MaskBits {
  const st = maskState(ws);
  const { frame } = roiState(ws);
  if (!st.mask || st.mask.w !== frame.w || st.mask.h !== frame.h) {
    st.mask = st.mask ? resampleMask(st.mask, frame.w, frame.h) : emptyMask(frame.w, frame.h);
    st.history = newHistory(st.mask);
  }
  if (!st.history) st.history = newHistory(st.mask);
  return st.mask;
}

export function commitMask(ws: Workspace): void {
  const st = maskState(ws);
  const m = currentMask(ws);
  st.history?.commit(snapshotOf(m));
  st.dirty = true;
}

function restore(ws: Workspace, snap: MaskSnapshot | null): boolean {
  const st = maskState(ws);
  if (!snap) return false;
  const { frame } = roiState(ws);
  st.mask = snap.w === frame.w && snap.h === frame.h ? maskOf(snap) : emptyMask(frame.w, frame.h);
  st.dirty = true;
  return true;
}

export function undoMask(ws: Workspace): boolean {
  currentMask(ws);
  const ok = restore(ws, maskState(ws).history?.undo() ?? null);
  if (!ok) toast("没有可撤销的操作");
  return ok;
}

export function redoMask(ws: Workspace): boolean {
  currentMask(ws);
  const ok = restore(ws, maskState(ws).history?.redo() ?? null);
  if (!ok) toast("没有可重做的操作");
  return ok;
}

export function clearCanvas(ws: Workspace): void {
  currentMask(ws).bits.fill(0);
  commitMask(ws);
  toast("画布已清空（可撤销）");
}

// --- the file ---

function canvasOf(w: number, h: number): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  return c;
}

/** The mask as a PNG data URL: white to ignore, black to scan, every pixel opaque. */
export function maskPngDataUrl(m: MaskBits): string {
  const c = canvasOf(m.w, m.h);
  const ctx = c.getContext("2d");
  if (!ctx) throw new Error("无法创建画布");
  ctx.putImageData(new ImageData(maskFilePixels(m), m.w, m.h), 0, 0);
  return c.toDataURL("image/png");
}

function decode(dataUrl: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("蒙层图片无法解码"));
    img.src = dataUrl;
  });
}

async function maskFromPng(dataUrl: string, frame: Size): Promise<MaskBits> {
  return maskFromImage(await decode(dataUrl), frame);
}

function maskFromImage(img: HTMLImageElement, frame: Size): MaskBits {
  const c = canvasOf(frame.w, frame.h);
  const ctx = c.getContext("2d", { willReadFrequently: true });
  if (!ctx) throw new Error("蒙层图片无法解码");
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(img, 0, 0, frame.w, frame.h);
  return maskFromFilePixels(ctx.getImageData(0, 0, frame.w, frame.h).data, frame.w, frame.h);
}

/** Reads the saved mask (with `force`, even over the current strokes); answers whether one was drawn. */
export function loadMask(ws: Workspace, force: boolean): Promise<boolean> {
  const st = maskState(ws);
  if (st.loading) return st.loading;
  const { frame } = roiState(ws);
  if (!force && st.mask && st.mask.w === frame.w && st.mask.h === frame.h) return Promise.resolve(true);
  st.loading = (async () => {
    try {
      const answer = await api.getIgnoreMask(ws.state.projectId);
      if (!answer?.exists || !answer.dataUrl) {
        currentMask(ws);
        return false;
      }
      const size = roiState(ws).frame;
      st.mask = await maskFromPng(answer.dataUrl, size);
      st.history = newHistory(st.mask);
      st.dirty = false;
      if (!ws.state.project.status.mask) await rereadProject(ws);
      return true;
    } catch (err) {
      toast(`无法加载已保存蒙层：${errorText(err)}`, { kind: "error" });
      return false;
    } finally {
      st.needLoad = false;
      st.loading = null;
    }
  })();
  return st.loading;
}

export async function saveMask(ws: Workspace): Promise<boolean> {
  const st = maskState(ws);
  const m = currentMask(ws);
  let pngBase64: string;
  try {
    pngBase64 = maskPngDataUrl(m);
    await api.saveIgnoreMask({ id: ws.state.projectId, pngBase64 });
  } catch (err) {
    // the strokes and their undo steps stay: nothing was saved
    toast(`保存蒙层失败：${errorText(err)}`, { kind: "error" });
    ws.redraw();
    return false;
  }
  st.history?.reset(snapshotOf(m));
  st.dirty = false;
  await rereadProject(ws);
  toast("蒙层已保存");
  ws.redraw();
  return true;
}

export async function clearSavedMask(ws: Workspace): Promise<void> {
  if (!(await confirmAsync("清空蒙层并删除已保存文件？"))) return;
  const st = maskState(ws);
  try {
    await api.clearIgnoreMask(ws.state.projectId);
  } catch (err) {
    toast(`删除已保存蒙层失败：${errorText(err)}`, { kind: "error" });
    return;
  }
  await rereadProject(ws);
  const { frame } = roiState(ws);
  st.mask = emptyMask(frame.w, frame.h);
  st.history = newHistory(st.mask);
  st.dirty = false;
  toast("蒙层已清空");
  ws.redraw();
}

// --- the goal areas under the mask ---

/** A mask over this share of a goal area or more is worth a word: a goal there may go unseen. */
export const GOAL_COVER_WARN = 0.01;

export interface GoalCover {
  camera: string;
  /** 0..1 of the goal area's pixels. */
  share: number;
}

/** The share of the goal areas the mask covers, the polygons scaled from their picture to the mask's. */
export function goalCover(m: MaskBits, areas: GoalAreas): number {
  const to = { w: m.w, h: m.h };
  const from = areas.resolution ?? to;
  return coveredShare(m, areas.rings.map((r) => scalePoints(r, from, to)));
}

/**
 * How much of each calibrated camera's goal area of the project the mask being painted covers,
 * cameras in the order of their first video; the one mask applies to every video.
 */
export function goalCoversOfPainting(ws: Workspace): GoalCover[] {
  const m = maskState(ws).mask;
  if (!m || m.w === 0 || m.h === 0) return [];
  const seen = new Set<string>();
  const out: GoalCover[] = [];
  for (const item of ws.state.project.media ?? []) {
    const areas = goalAreasFor(ws.state.rois, cameraIdOf(item.name));
    if (!areas || seen.has(areas.camera)) continue;
    seen.add(areas.camera);
    out.push({ camera: areas.camera, share: goalCover(m, areas) });
  }
  return out;
}

/** How much of the goal area a scan of this video looks at the saved mask covers; null without a mask or a goal. */
export async function savedMaskCover(ws: Workspace, videoName: string): Promise<GoalCover | null> {
  const areas = goalAreasFor(ws.state.rois, cameraIdOf(videoName));
  if (!areas) return null;
  const answer = await api.getIgnoreMask(ws.state.projectId);
  if (!answer?.exists || !answer.dataUrl) return null;
  const img = await decode(answer.dataUrl);
  const m = maskFromImage(img, areas.resolution ?? { w: img.naturalWidth, h: img.naturalHeight });
  return { camera: areas.camera, share: goalCover(m, areas) };
}
