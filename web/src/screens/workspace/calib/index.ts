// The calibration tools' registration with the workspace frame: panels, mode hooks and the
// named actions the frame's tips and guide run.

import { onEnterMode, onWorkspaceLoad, registerAction, registerPanel, type Workspace } from "../context";
import { autoStill, ensureStill, enterRoiMode, reloadSavedRoi, roiState, seedCalibration, stillAfterEntry, syncStillOwner } from "./editor";
import { loadMask, maskState } from "./mask";
import { bindOverlay, renderOverlay } from "./overlay";
import { bindActs, bindMaskSlider, renderChip, renderMaskPanel, renderRoiPanel, renderTools } from "./panels";
import "./calib.css";

const CALIBRATION = ["roi", "mask"] as const;

registerPanel({ id: "calib-roi", place: "right", modes: ["roi"], render: renderRoiPanel, bind: bindActs });
registerPanel({
  id: "calib-mask",
  place: "right",
  modes: ["mask"],
  render: renderMaskPanel,
  bind: (ws, el, scope) => {
    bindActs(ws, el, scope);
    bindMaskSlider(ws, el, scope);
  },
});
registerPanel({
  id: "calib-overlay",
  place: "overlay",
  modes: CALIBRATION,
  render: renderOverlay,
  bind: (ws, el, scope) => {
    followMedia(ws);
    bindOverlay(ws, el, scope);
  },
});
registerPanel({ id: "calib-tools", place: "tools", modes: CALIBRATION, render: renderTools, bind: bindActs });
registerPanel({ id: "calib-chip", place: "hud", modes: CALIBRATION, render: renderChip });

/** Another video chosen while calibrating: its own still, and in "roi" its own saved points. */
function followMedia(ws: Workspace): void {
  const st = roiState(ws);
  if (st.stillFor === null) st.stillFor = ws.state.currentMedia;
  if (st.stillFor === ws.state.currentMedia) return;
  syncStillOwner(ws);
  if (ws.state.mode === "roi") reloadSavedRoi(ws);
  void stillAfterEntry(ws);
}

onEnterMode("roi", (ws, from) => {
  // pressing "球门" again keeps the unsaved points; coming from elsewhere discards them
  if (from !== "roi") reloadSavedRoi(ws);
  void stillAfterEntry(ws);
});

// the frame waits for a hook's promise before it redraws, so the still and the saved mask
// are fetched after the mode is shown, not before
onEnterMode("mask", (ws, from) => {
  maskState(ws);
  void (async () => {
    await stillAfterEntry(ws);
    if (ws.state.mode !== "mask") return;
    // as with the goal: coming from elsewhere shows the saved file as it is now, pressing
    // "蒙层" again keeps the unsaved strokes
    await loadMask(ws, from !== "mask" || !maskState(ws).dirty);
    if (ws.state.mode === "mask") ws.redraw();
  })();
});

onWorkspaceLoad((ws) => {
  void autoStill(ws);
});

// a cover-only video: the frame goes to calibration when this answers without throwing
registerAction("grabStill", async (ws) => {
  if (!(await ensureStill(ws))) throw new Error("没有截图底");
});
registerAction("enterRoi", (ws) => enterRoiMode(ws, true));
registerAction("seedCalibration", (ws) => seedCalibration(ws, false));
registerAction("seedCalibrationThenRoi", (ws) => seedCalibration(ws, true));
