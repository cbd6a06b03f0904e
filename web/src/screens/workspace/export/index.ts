// The export studio's registration with the workspace frame: its panels, the named actions the
// tool bar and the guide run, the play toggle of its mode, the preview it covers with its own
// picture, and its keys (undo and redo, Delete, the arrows on the picture).
import { html, setHtml } from "../../../core/html";
import type { Scope } from "../../../core/scope";
import { isTextEntry } from "../../../ui/keys";
import { registerAction, registerPanel, registerPlayToggle, registerPreviewCover, type Workspace } from "../context";
import { reviewKey } from "../review/screen";
import { coverView } from "./coverEditor";
import { overlayEditing } from "./editing";
import { deleteOnPicture, nudgeSelected, pictureView, placePictureHead } from "./picture";
import { followCut, pauseCut, refreshStill, toggleCut } from "./playback";
import { startExport } from "./start";
import { docOf, exportStore, flushExportDraft, onHeadMoved, onRestored, redoExportEdit, setHead, undoExportEdit } from "./store";
import { clipsView, headView, openExport, optionsView, renderStudio } from "./studio";
import { bindTracks, deleteOnTimeline, followHead, refreshTracks, renderTracks } from "./timeline";

const STUDIO = ["export"] as const;

/** The studio's own keys, while it is shown and no text field has the focus. */
function bindStudio(ws: Workspace, scope: Scope): void {
  scope.listen(window, "keydown", (e) => {
    if (ws.state.mode !== "export" || isTextEntry(e.target) || document.querySelector(".modal-backdrop")) return;
    const key = reviewKey(e);
    if (key) {
      e.preventDefault();
      if (key === "undo") undoExportEdit(ws);
      else redoExportEdit(ws);
      return;
    }
    // a focused slider, box or list keeps its own arrows and keys
    if (e.target instanceof Element && e.target.closest("input, select, textarea")) return;
    if (e.key === "Delete" || e.key === "Backspace") {
      // one press removes one thing: what is selected on the picture, else on the tracks
      if (deleteOnPicture(ws) || deleteOnTimeline(ws)) e.preventDefault();
      return;
    }
    if (!e.ctrlKey && !e.metaKey && !e.altKey && nudgeSelected(ws, e)) e.preventDefault();
  });
  ws.onTime((t) => followCut(ws, t), scope);
  // leaving the studio stops its playback; the picture is chosen again on entering
  scope.onDispose(() => {
    if (exportStore(ws).playing) void pauseCut(ws, { stayOnPlayer: true });
  });
}

// each panel is drawn part by part: a part whose markup is unchanged keeps its elements and binding
registerPanel({ id: "export-studio", place: "body", modes: STUDIO, view: { parts: (ws) => ({ studio: renderStudio(ws) }), bind: (_part, _el, scope, ws) => bindStudio(ws, scope) } });
registerPanel({ id: "export-head", place: "studio-head", modes: STUDIO, view: headView });
registerPanel({ id: "export-picture", place: "studio-main", modes: STUDIO, view: pictureView });
registerPanel({ id: "export-clips", place: "studio-main", modes: STUDIO, view: clipsView });
registerPanel({ id: "export-options", place: "studio-side", modes: STUDIO, view: optionsView });
registerPanel({ id: "export-cover", place: "studio-side", modes: STUDIO, shown: (ws) => docOf(ws).exportMode === "merge", view: coverView });
// the tracks draw themselves: anew when their markup changed, else only the play head moves
registerPanel({
  id: "export-timeline",
  place: "timeline",
  modes: STUDIO,
  view: {
    parts: () => ({}),
    layout: () => html``,
    mount(root, scope, ws) {
      setHtml(root, renderTracks(ws));
      bindTracks(ws, root, scope);
    },
    drawn: (root, _scope, ws) => void refreshTracks(ws, root),
  },
});

registerAction("openExport", (ws) => openExport(ws));
registerAction("startExport", startExport);
// before a video is renamed: the draft is stored now, and this workspace writes it no more (the
// rename carries its keys over to the new name, and the workspace reads it again after)
registerAction("settleExportDraft", async (ws) => {
  if (!(await flushExportDraft(ws))) throw new Error("导出草稿未能保存，素材未改名；请稍后再试");
  exportStore(ws).opened = false;
});
registerPlayToggle("export", toggleCut);
registerPreviewCover((ws) => ws.state.mode === "export" && overlayEditing(ws));

onHeadMoved((ws) => {
  placePictureHead(ws);
  const tracks = document.querySelector<HTMLElement>('[data-panel="export-timeline"]');
  if (tracks) followHead(ws, tracks);
});

// an undone or redone step: the head inside the film, the sound and the still as it says
onRestored((ws) => {
  setHead(ws, exportStore(ws).head);
  const d = docOf(ws);
  ws.preview.applyAudio(d.videoMuted, d.videoVolume);
  if (overlayEditing(ws)) refreshStill(ws);
});
