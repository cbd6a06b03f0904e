// The cover and watermark state of the studio: read from and written into the plan's held
// entries (so the draft and the export carry them), the selection on the picture, the still
// under it and the pictures of the watermark files. Shared by the inspector and the picture.
import { api } from "../../../backend/bridge";
import type { Json, JsonObject } from "../../../backend/records";
import { errorText } from "../../../core/applog";
import { toast } from "../../../ui/toast";
import type { Workspace } from "../context";
import { normalizeCover, removeCoverElement, type CoverTemplate, type CoverTitle } from "./cover";
import { INITIAL_FRAME, normalizeGuides, type Guide, type OverlayFrame } from "./overlay";
import { commitExportEdit, currentClips, exportState } from "./studio";
import { STILL_WIDTH, newWatermark, normalizeWatermarks, removeWatermark, watermarkRecord, type Watermark } from "./watermark";

export interface Still {
  key: string;
  url: string;
  width: number;
  height: number;
}

export interface CoverSlice {
  elId: string | null;
  wmId: string | null;
  /** The user's choice between the still with the overlays and the bare still. */
  overlayOn: boolean;
  still: Still | null;
  /** The still being grabbed (its key), so one grab runs at a time. */
  grabbing: string | null;
  cloud: CoverTemplate[];
  cloudAsked: boolean;
  /** Page pictures of the watermark files, by path ("" while failed). */
  wmSrc: Map<string, string>;
  /** Guides the current drag snaps to. */
  active: string[];
  frame: OverlayFrame;
}

export function coverSlice(ws: Workspace): CoverSlice {
  return ws.slice<CoverSlice>("exportCover", () => ({
    elId: null,
    wmId: null,
    overlayOn: true,
    still: null,
    grabbing: null,
    cloud: [],
    cloudAsked: false,
    wmSrc: new Map(),
    active: [],
    frame: { ...INITIAL_FRAME },
  }));
}

const held = (ws: Workspace): JsonObject => exportState(ws).opts.held;

function setHeld(ws: Workspace, changes: JsonObject): void {
  const st = exportState(ws);
  st.opts = { ...st.opts, held: { ...st.opts.held, ...changes } };
}

export const coverOf = (ws: Workspace): CoverTitle => normalizeCover(held(ws).coverTitle, coverSlice(ws).cloud);
export const watermarksOf = (ws: Workspace): Watermark[] => normalizeWatermarks(held(ws).watermarks);
export const guidesOf = (ws: Workspace): Guide[] => normalizeGuides(held(ws).overlayGuides);
export const guidesShown = (ws: Workspace): boolean => held(ws).overlayGuidesVisible !== false;

export function setCover(ws: Workspace, cover: CoverTitle): void {
  setHeld(ws, { coverTitle: cover as unknown as JsonObject });
}

export function setWatermarks(ws: Workspace, list: readonly Watermark[]): void {
  setHeld(ws, { watermarks: list.map(watermarkRecord) });
}

export function setGuides(ws: Workspace, guides: readonly Guide[], visible = guidesShown(ws)): void {
  setHeld(ws, { overlayGuides: guides.map((g) => ({ ...g })) as unknown as Json, overlayGuidesVisible: visible });
}

/** Records the step (the draft follows) and draws the studio again. */
export function commit(ws: Workspace): void {
  commitExportEdit(ws);
  ws.redraw();
}

/** Whether the film has something to lay over the picture. */
export function hasOverlay(ws: Workspace): boolean {
  return exportState(ws).opts.exportMode === "merge" && (coverOf(ws).enabled || watermarksOf(ws).length > 0);
}

export const overlayEditing = (ws: Workspace): boolean => hasOverlay(ws) && coverSlice(ws).overlayOn;

/** Drops a selection that no longer exists. */
export function tidySelection(ws: Workspace): void {
  const sl = coverSlice(ws);
  const cover = coverOf(ws);
  if (sl.elId && (!cover.enabled || !cover.elements.some((e) => e.id === sl.elId))) sl.elId = null;
  if (sl.wmId && !watermarksOf(ws).some((w) => w.id === sl.wmId)) sl.wmId = null;
}

export function clearOverlaySelection(ws: Workspace, repaint = true): void {
  const sl = coverSlice(ws);
  sl.elId = null;
  sl.wmId = null;
  sl.active = [];
  if (document.activeElement instanceof HTMLElement && document.activeElement.closest(".kv-cov, .kv-ov")) document.activeElement.blur();
  if (repaint) ws.redraw();
}

/** Removes the selected watermark, else the selected cover element; false when nothing is selected. */
export function removeSelected(ws: Workspace): boolean {
  const sl = coverSlice(ws);
  if (sl.wmId) {
    const out = removeWatermark(watermarksOf(ws), sl.wmId);
    setWatermarks(ws, out.list);
    sl.wmId = out.next;
    toast("已移除水印");
    commit(ws);
    return true;
  }
  const cover = coverOf(ws);
  if (!cover.enabled || !sl.elId) return false;
  const out = removeCoverElement(cover, sl.elId);
  if (!out) return false;
  setCover(ws, out.cover);
  sl.elId = out.next;
  toast(out.message);
  commit(ws);
  return true;
}

/** `cmd_pick_images`: one watermark per chosen file, the last selected. */
export async function addWatermarks(ws: Workspace): Promise<void> {
  let paths: string[];
  try {
    paths = (await api.pickImages()).filter((p) => typeof p === "string" && p !== "");
  } catch (err) {
    toast(errorText(err), { kind: "error" });
    return;
  }
  if (paths.length === 0) return;
  const sl = coverSlice(ws);
  const added = paths.map((p) => newWatermark(p, ""));
  setWatermarks(ws, [...watermarksOf(ws), ...added]);
  sl.wmId = added[added.length - 1]!.id;
  sl.elId = null;
  sl.overlayOn = true;
  toast(`已加水印 ×${added.length} · 叠在画面上方可拖动`);
  commit(ws);
}

/** Loads the page pictures of watermark files not yet seen; draws again when any arrived. */
export function loadWatermarkPictures(ws: Workspace): void {
  const sl = coverSlice(ws);
  const missing = watermarksOf(ws).filter((w) => !sl.wmSrc.has(w.path));
  for (const w of missing) {
    sl.wmSrc.set(w.path, "");
    api
      .readImageDataUrl(w.path)
      .then((a) => {
        if (a && typeof a.dataUrl === "string" && a.dataUrl.startsWith("data:image/")) {
          sl.wmSrc.set(w.path, a.dataUrl);
          ws.redraw();
        }
      })
      .catch((err: unknown) => toast(`水印图片读取失败：${errorText(err)}`, { kind: "error" }));
  }
}

/** The clip and second of its video under the export play head. */
export function frameUnderHead(ws: Workspace): { videoPath: string; t: number } | null {
  const clips = currentClips(ws);
  if (clips.length === 0) return null;
  let rest = Math.max(0, exportState(ws).mergedSec);
  let clip = clips[0]!;
  let t = clip.start;
  for (const [i, c] of clips.entries()) {
    const len = c.end - c.start;
    if (rest < len || i === clips.length - 1) {
      clip = c;
      t = c.start + Math.min(rest, len);
      break;
    }
    rest -= len;
  }
  const media = ws.state.project.media.find((m) => m.name === clip.video || m.path.endsWith(`/${clip.video}`) || (m.source ?? "").endsWith(`/${clip.video}`));
  const videoPath = media ? media.source || media.path : clip.video;
  return videoPath ? { videoPath, t } : null;
}

/** Grabs the still under the export play head unless it is already there. */
export function ensureStill(ws: Workspace): void {
  const sl = coverSlice(ws);
  const at = frameUnderHead(ws);
  if (!at) return;
  const key = `${at.videoPath}@${at.t.toFixed(2)}`;
  if (sl.still?.key === key || sl.grabbing === key) return;
  sl.grabbing = key;
  api
    .grabFrame({ id: ws.state.projectId, videoPath: at.videoPath, t: at.t })
    .then((a) => {
      if (a && typeof a.dataUrl === "string" && a.dataUrl.startsWith("data:image/")) {
        sl.still = { key, url: a.dataUrl, width: a.width || STILL_WIDTH, height: a.height || 1080 };
      }
    })
    .catch((err: unknown) => {
      // kept as tried, so a failing grab is not asked again at every draw
      sl.still = { key, url: "", width: STILL_WIDTH, height: 1080 };
      toast(`截取画面失败：${errorText(err)}`, { kind: "error" });
    })
    .finally(() => {
      if (sl.grabbing === key) sl.grabbing = null;
      ws.redraw();
    });
}
