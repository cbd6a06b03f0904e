// Overlay editing of a merged film: the cover elements and watermarks drawn over a still of the
// cut where the player lies, the still under them, the pictures of the watermark files and the
// guides a drag snaps to. The document holds what is edited; this slice only what is shown.
import { api } from "../../../backend/bridge";
import { errorText, logBiz } from "../../../core/applog";
import { toast } from "../../../ui/toast";
import { defineSlice, type Workspace } from "../context";
import { removeCoverElement, type CoverTemplate } from "./cover";
import { INITIAL_FRAME, type OverlayFrame } from "./overlay";
import { docOf, edit, exportStore } from "./store";
import { newWatermark, removeWatermark, STILL_WIDTH, type PictureSize } from "./watermark";

export interface Still {
  /** The video and second it shows. */
  key: string;
  url: string;
  width: number;
  height: number;
}

export interface CoverSlice {
  /** The user's choice between the still with the overlays and the playing video. */
  overlayOn: boolean;
  still: Still | null;
  /** Grabs asked; only the answer of the latest one is shown. */
  stillSeq: number;
  /** The frame whose grab failed last: told once, not asked again. */
  failedKey: string;
  /** Each video's picture size, by path, as its grabbed frames showed it. */
  sizes: Map<string, PictureSize>;
  /** The asks for a video's size, by path: each video is asked once. */
  sizing: Map<string, Promise<PictureSize | null>>;
  cloud: CoverTemplate[];
  cloudAsked: boolean;
  /** Page pictures of the watermark files, by path ("" while failed). */
  wmSrc: Map<string, string>;
  /** Guides the current drag snaps to. */
  active: string[];
  frame: OverlayFrame;
  /** The arrow keys' nudge of the bound picture; null while none is bound. */
  nudge: ((ev: KeyboardEvent) => boolean) | null;
}

export const coverSlice = defineSlice<CoverSlice>("exportCover", () => ({
  overlayOn: true,
  still: null,
  stillSeq: 0,
  failedKey: "",
  sizes: new Map(),
  sizing: new Map(),
  cloud: [],
  cloudAsked: false,
  wmSrc: new Map(),
  active: [],
  frame: { ...INITIAL_FRAME },
  nudge: null,
}));

/** Whether the film has something to lay over the picture. */
export function hasOverlay(ws: Workspace): boolean {
  const d = docOf(ws);
  return d.exportMode === "merge" && (d.coverTitle.enabled || d.watermarks.length > 0);
}

export const overlayEditing = (ws: Workspace): boolean => hasOverlay(ws) && coverSlice(ws).overlayOn;

/** Drops a selection that no longer exists. */
export function tidySelection(ws: Workspace): void {
  const { sel } = exportStore(ws);
  const d = docOf(ws);
  if (sel.elId && (!d.coverTitle.enabled || !d.coverTitle.elements.some((e) => e.id === sel.elId))) sel.elId = null;
  if (sel.wmId && !d.watermarks.some((w) => w.id === sel.wmId)) sel.wmId = null;
}

/**
 * Lets go of the cover element and the watermark (and a selection of either on the tracks),
 * takes the focus off their controls and, when asked, draws the studio again.
 */
export function clearOverlaySelection(ws: Workspace, repaint = true): void {
  const st = exportStore(ws);
  st.sel.elId = null;
  st.sel.wmId = null;
  if (st.sel.tl && (st.sel.tl.kind === "title" || st.sel.tl.kind === "wm")) st.sel.tl = null;
  coverSlice(ws).active = [];
  if (document.activeElement instanceof HTMLElement && document.activeElement.closest(".kv-cov, .kv-ov")) document.activeElement.blur();
  if (repaint) ws.redraw();
}

/** Removes the selected watermark, else the selected cover element; false when nothing is selected. */
export function removeSelected(ws: Workspace): boolean {
  const st = exportStore(ws);
  const d = docOf(ws);
  if (st.sel.wmId) {
    const out = removeWatermark(d.watermarks, st.sel.wmId);
    st.sel.wmId = out.next;
    edit(ws, (x) => ({ ...x, watermarks: out.list }), "移除水印");
    toast("已移除水印");
    return true;
  }
  return removeSelectedElement(ws);
}

/** Removes the selected cover element, the next one selected; false when none is selected. */
export function removeSelectedElement(ws: Workspace): boolean {
  const st = exportStore(ws);
  const d = docOf(ws);
  if (!d.coverTitle.enabled || !st.sel.elId) return false;
  const out = removeCoverElement(d.coverTitle, st.sel.elId);
  if (!out) return false;
  st.sel.elId = out.next;
  edit(ws, (x) => ({ ...x, coverTitle: out.cover }), "移除封面元素");
  toast(out.message);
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
  const st = exportStore(ws);
  const added = paths.map((p) => newWatermark(p, ""));
  st.sel.wmId = added[added.length - 1]!.id;
  st.sel.elId = null;
  coverSlice(ws).overlayOn = true;
  edit(ws, (d) => ({ ...d, watermarks: [...d.watermarks, ...added] }), "上传水印");
  toast(`已加水印 ×${added.length} · 叠在画面上方可拖动`);
}

/** Loads the page pictures of watermark files not yet seen; draws again when any arrived. */
export function loadWatermarkPictures(ws: Workspace): void {
  const sl = coverSlice(ws);
  for (const w of docOf(ws).watermarks.filter((x) => !sl.wmSrc.has(x.path))) {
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

/** A still grabbed for the studio: its picture replaces the one shown, in place. */
export function showStill(ws: Workspace, still: Still): void {
  const sl = coverSlice(ws);
  sl.still = still;
  for (const img of document.querySelectorAll<HTMLImageElement>("img.kv-ov-still")) {
    if (img.getAttribute("src") !== still.url) img.src = still.url;
    img.hidden = !still.url;
  }
  for (const wait of document.querySelectorAll<HTMLElement>("[data-still-wait]")) wait.hidden = !!still.url;
}

/**
 * Grabs the frame of `videoPath` at `t` for the picture. Only the latest grab's answer is shown;
 * a failed grab keeps the last picture, is told once and is not asked again for that frame.
 */
export async function grabStill(ws: Workspace, videoPath: string, t: number): Promise<boolean> {
  const sl = coverSlice(ws);
  const key = `${videoPath}@${t.toFixed(2)}`;
  if (sl.still?.key === key && sl.still.url) return true;
  if (sl.failedKey === key) return false;
  const seq = ++sl.stillSeq;
  try {
    const a = await api.grabFrame({ id: ws.state.projectId, videoPath, t });
    if (seq !== sl.stillSeq || ws.scope.disposed) return false;
    if (a && typeof a.dataUrl === "string" && a.dataUrl.startsWith("data:image/")) {
      if (a.width && a.height) sl.sizes.set(videoPath, { width: a.width, height: a.height });
      showStill(ws, { key, url: a.dataUrl, width: a.width || STILL_WIDTH, height: a.height || 1080 });
      return true;
    }
    throw new Error("没有画面");
  } catch (err) {
    if (seq !== sl.stillSeq) return false;
    sl.failedKey = key;
    toast(`截取画面失败：${errorText(err)}`, { kind: "error" });
  }
  return false;
}

/**
 * The picture size of the video at `videoPath`, from a frame at `t` when no grab has told it yet;
 * null when it cannot be told (asked once). Nothing is shown.
 */
export function pictureSizeOf(ws: Workspace, videoPath: string, t: number): Promise<PictureSize | null> {
  const sl = coverSlice(ws);
  const known = sl.sizes.get(videoPath);
  if (known) return Promise.resolve(known);
  let asked = sl.sizing.get(videoPath);
  if (!asked) {
    asked = api.grabFrame({ id: ws.state.projectId, videoPath, t }).then(
      (a) => {
        if (a && a.width && a.height && !sl.sizes.has(videoPath)) sl.sizes.set(videoPath, { width: a.width, height: a.height });
        return sl.sizes.get(videoPath) ?? null;
      },
      (err: unknown) => {
        // the studio then frames the still in its own shape; the export reads the video itself
        logBiz("export", "pictureSize", `读不到 ${videoPath} 的画面大小：${errorText(err)}`);
        return sl.sizes.get(videoPath) ?? null;
      },
    );
    sl.sizing.set(videoPath, asked);
  }
  return asked;
}
