// The calibration editor's state and operations: the still both modes draw on, the goal
// polygon with its history, saving and reloading it, the sample calibration. The panels
// (panels.ts) draw this state; the overlay (overlay.ts) edits it with the pointer.

import { api } from "../../../backend/bridge";
import type { JsonObject, MediaItem } from "../../../backend/records";
import { errorText } from "../../../core/applog";
import { toast } from "../../../ui/toast";
import { defineSlice, type Workspace } from "../context";
import { DEFAULT_FRAME, cameraIdOf, normalisePolygon, positiveSize, scalePoints, type Point, type Size } from "./geometry";
import { History } from "./history";
import { ROI_HISTORY_LIMIT } from "./maskRaster";
import { savedNear, seedToast, withCameraEntry } from "./rois";

export type RoiTool = "box" | "lasso";

export interface RoiState {
  frame: Size;
  /** Data URL of the still, or "". */
  still: string;
  /** The media item the still belongs to. */
  stillFor: string | null;
  /** The still's own pixel size, when its source told it. */
  stillSize: Size | null;
  points: Point[];
  selected: number | null;
  history: History<Point[]>;
  tool: RoiTool;
  erase: boolean;
  /** Points changed since the last save or reload. */
  dirty: boolean;
  /** The grab in flight and the video it is for; a second caller for that video waits for the same answer. */
  grabbing: Promise<boolean> | null;
  grabbingFor: string | null;
  /** Called when the frame size changes, so the mask can follow. */
  onFrameChange: ((from: Size, to: Size) => void) | null;
}

export const roiState = defineSlice<RoiState>("roi", () => ({
  frame: { ...DEFAULT_FRAME },
  still: "",
  stillFor: null,
  stillSize: null,
  points: [],
  selected: null,
  history: new History<Point[]>([], { limit: ROI_HISTORY_LIMIT }),
  tool: "box",
  erase: false,
  dirty: false,
  grabbing: null,
  grabbingFor: null,
  onFrameChange: null,
}));

const copy = (pts: readonly Point[]): Point[] => pts.map(([x, y]) => [x, y]);

export function cameraOf(ws: Workspace): string {
  const item = ws.currentItem();
  return item ? cameraIdOf(item.name) : "CAM";
}

/** Adopts a new frame size when it is positive; the points (and their history) follow it. */
export function setFrame(ws: Workspace, w: unknown, h: unknown): void {
  const st = roiState(ws);
  const size = positiveSize(w, h);
  if (!size || (size.w === st.frame.w && size.h === st.frame.h)) return;
  const from = st.frame;
  st.history.map((pts) => scalePoints(pts, from, size));
  st.points = scalePoints(st.points, from, size);
  st.frame = size;
  st.onFrameChange?.(from, size);
}

function adoptStillSize(ws: Workspace, w: unknown, h: unknown): void {
  const size = positiveSize(w, h);
  if (!size) return;
  roiState(ws).stillSize = size;
  setFrame(ws, size.w, size.h);
}

/** The still belongs to one media item; choosing another forgets it. */
export function syncStillOwner(ws: Workspace): void {
  const st = roiState(ws);
  const name = ws.state.currentMedia;
  if (st.stillFor !== name) {
    st.still = "";
    st.stillSize = null;
    st.stillFor = name;
  }
}

// --- the polygon ---

export function commitPoints(ws: Workspace, points: readonly Point[]): void {
  const st = roiState(ws);
  st.points = copy(points);
  st.history.commit(copy(points));
  st.selected = null;
  st.dirty = true;
}

function stepPoints(ws: Workspace, back: boolean): boolean {
  const st = roiState(ws);
  const state = back ? st.history.undo() : st.history.redo();
  if (!state) {
    toast(back ? "没有可撤销的操作" : "没有可重做的操作");
    return false;
  }
  st.points = copy(state);
  st.selected = null;
  st.dirty = true;
  return true;
}

export const undoPoints = (ws: Workspace) => stepPoints(ws, true);
export const redoPoints = (ws: Workspace) => stepPoints(ws, false);

/** The project read again after a save (the back end changed its flags); a failure is only told. */
export async function rereadProject(ws: Workspace): Promise<void> {
  try {
    const project = await api.getProject(ws.state.projectId);
    if (project) ws.state.project = project;
  } catch (err) {
    toast(errorText(err), { kind: "error" });
  }
}

/** Points of the saved near goal (resolution first); answers whether there is one. */
export function reloadSavedRoi(ws: Workspace): boolean {
  const st = roiState(ws);
  const near = savedNear(ws.state.rois, cameraOf(ws));
  const drawnOn = near?.resolution ?? st.frame;
  const target = st.stillSize ?? drawnOn;
  st.points = near ? scalePoints(near.points, drawnOn, target) : [];
  st.history.reset(copy(st.points));
  if (target.w !== st.frame.w || target.h !== st.frame.h) {
    const from = st.frame;
    st.frame = { ...target };
    st.onFrameChange?.(from, target);
  }
  st.selected = null;
  st.dirty = false;
  return near !== null;
}

export async function saveRoi(ws: Workspace): Promise<boolean> {
  const st = roiState(ws);
  const pts = normalisePolygon(st.points);
  if (pts.length < 3) {
    toast("至少 3 个点");
    return false;
  }
  const rois = withCameraEntry(ws.state.rois, cameraOf(ws), pts, st.frame, ws.state.project.goalSides);
  try {
    const stored = await api.saveRois({ id: ws.state.projectId, rois });
    ws.state.rois = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as JsonObject) : rois;
  } catch (err) {
    toast(`保存 ROI 失败：${errorText(err)}`, { kind: "error" });
    ws.redraw();
    return false;
  }
  st.dirty = false;
  await rereadProject(ws);
  toast("球门 ROI 已保存");
  ws.redraw();
  return true;
}

// --- the still ---

function videoPathOf(item: MediaItem): string {
  return item.source || item.path || "";
}

const FALLBACK_TIMES = [0, 30, 60, 90, 120, 180];

// A grab whose video is no longer the current one changes nothing and tells nothing.
async function grabStill(ws: Workspace, item: MediaItem, owner: string | null): Promise<boolean> {
  const st = roiState(ws);
  const current = () => ws.state.currentMedia === owner;
  const loose = item as MediaItem & { cover_still_path?: string };
  const candidates = [item.coverStillPath || loose.cover_still_path || ""];
  if (item.videoDeferred) candidates.push(videoPathOf(item));
  for (const path of candidates.filter(Boolean)) {
    try {
      const a = await api.readImageDataUrl(path);
      if (!current()) return false;
      if (a?.ok && a.dataUrl) {
        adoptStillSize(ws, a.width, a.height);
        st.still = a.dataUrl;
        return true;
      }
    } catch {
      // the next candidate, then the engine
    }
  }
  const videoPath = videoPathOf(item);
  if (!videoPath || item.videoDeferred) {
    toast("还没有封面帧。请从云端素材库重新导入（固定机位只需截一帧）。");
    return false;
  }
  const head = Number.isFinite(ws.state.playhead) ? ws.state.playhead : 0;
  try {
    let answer = await api.grabFrame({ id: ws.state.projectId, videoPath, t: head });
    let at = head;
    if (!answer?.ok || !answer.dataUrl) {
      for (const t of FALLBACK_TIMES.filter((t) => t !== 0 || head > 0.5)) {
        if (!current()) return false;
        try {
          const next = await api.grabFrame({ id: ws.state.projectId, videoPath, t });
          if (next?.ok && next.dataUrl) {
            answer = next;
            at = t;
            break;
          }
        } catch {
          // the next time
        }
      }
    }
    if (!current()) return false;
    if (answer?.ok && answer.dataUrl) {
      if (at !== head) ws.state.playhead = at;
      adoptStillSize(ws, answer.width, answer.height);
      st.still = answer.dataUrl;
      return true;
    }
    const error = (answer as { error?: unknown } | null)?.error;
    toast(typeof error === "string" && error ? error : "截帧失败（需本机 Python + OpenCV）", { kind: "error" });
    return false;
  } catch (err) {
    if (current()) toast(`截帧失败：${errorText(err)}`, { kind: "error" });
    return false;
  }
}

// Whether the still held is the current video's: the one of the video shown before does not
// count, or the still that replaces it would arrive without a redraw to show it.
function hasOwnStill(ws: Workspace): boolean {
  syncStillOwner(ws);
  return !!roiState(ws).still;
}

/** Gets the still of the current media (once; a second call waits for the same grab). */
export function ensureStill(ws: Workspace, force = false): Promise<boolean> {
  syncStillOwner(ws);
  const st = roiState(ws);
  const item = ws.currentItem();
  if (!item) return Promise.resolve(false);
  if (st.still && !force) return Promise.resolve(true);
  const owner = ws.state.currentMedia;
  // a grab still running for the video shown before is not waited for: this video gets its own
  if (st.grabbing && st.grabbingFor === owner) return st.grabbing;
  const run: Promise<boolean> = grabStill(ws, item, owner)
    .then((ok) => {
      // a still that arrives after the user chose another video is not this video's
      if (ws.state.currentMedia !== owner) return false;
      st.stillFor = owner;
      return ok;
    })
    .finally(() => {
      if (st.grabbing !== run) return;
      st.grabbing = null;
      st.grabbingFor = null;
    });
  st.grabbing = run;
  st.grabbingFor = owner;
  return run;
}

const inCalibration = (ws: Workspace) => ws.state.mode === "roi" || ws.state.mode === "mask";

/** The still behind the modal card ("重新截帧"). */
export async function regrabStill(ws: Workspace): Promise<void> {
  await ws.runModalTask("grab", async (card) => {
    card.setStep("grab", "正在抓取当前帧…");
    const ok = await ensureStill(ws, true);
    if (ok) return { ok: true, toast: "已截帧，可在画布上标注" };
    return { ok: false };
  });
  if (inCalibration(ws)) ws.redraw();
}

/** Fetches the still without the card, redrawing when it arrives in a calibration mode. */
export async function autoStill(ws: Workspace): Promise<boolean> {
  if (ws.state.settings.autoGrabStill === false) return false;
  const had = hasOwnStill(ws);
  const ok = await ensureStill(ws);
  if (ok && !had && inCalibration(ws)) ws.redraw();
  return ok;
}

/** After entering a calibration mode: the still, or a hint how to get one. */
export async function stillAfterEntry(ws: Workspace): Promise<void> {
  if (ws.state.settings.autoGrabStill === false) return;
  const had = hasOwnStill(ws);
  const ok = await ensureStill(ws);
  if (ok) {
    if (!had && inCalibration(ws)) ws.redraw();
  } else if (!roiState(ws).still) toast("没有截图底，可先拖时间轴再点「重新截帧」");
}

/** Enters "roi" with the saved points reloaded (unless asked not to); the mode hook gets the still. */
export function enterRoiMode(ws: Workspace, reloadPoints = true): void {
  if (reloadPoints) reloadSavedRoi(ws);
  if (ws.state.mode === "roi") {
    ws.redraw();
    void stillAfterEntry(ws);
  } else ws.setMode("roi");
}

/** Imports the sample calibration and reads the health again; `thenCalibrate` always enters "roi" afterwards. */
export async function seedCalibration(ws: Workspace, thenCalibrate: boolean): Promise<void> {
  let project;
  try {
    project = await api.seedSampleCalibration(ws.state.projectId);
  } catch (err) {
    toast(errorText(err), { kind: "error" });
    return;
  }
  if (project) ws.state.project = project;
  try {
    const rois = await api.getRois(ws.state.projectId);
    ws.state.rois = rois && typeof rois === "object" && !Array.isArray(rois) ? rois : {};
  } catch (err) {
    toast(errorText(err), { kind: "error" });
  }
  toast(seedToast(project));
  try {
    const health = await api.checkProject(ws.state.projectId);
    if (health) ws.state.health = health;
  } catch {
    // the old health stays
  }
  if (thenCalibrate || ws.state.mode === "roi") enterRoiMode(ws, true);
  else ws.redraw();
}
