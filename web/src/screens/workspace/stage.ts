// The preview stage the editor, the calibration modes and the review screen share: the
// heads-up chips, the host element the native player lies under (or the empty state without
// media), and the panels placed over and under it. Its import buttons run named actions
// (`data-act="action"`, `data-action`): whoever draws the stage answers them with `runStageAction`.
import { html, type SafeHtml } from "../../core/html";
import { cameraLabel, goalSidesLabel } from "../../ui/format";
import { panelHtml, panelsAt, runAction, type Panel, type Place, type Workspace, type WorkspacePreview } from "./context";

/** The stage's `data-act="action"` buttons: the named action in `data-action`. */
export function runStageAction(ws: Workspace, el: HTMLElement): Promise<boolean> {
  return runAction(ws, el.dataset.action ?? "");
}

/** Panels met by `panelBlock` while the frame draws: it fills their elements itself. */
let placing: Panel[] | null = null;

/**
 * Runs `draw` with `panelBlock` leaving each panel's element empty; answers the markup and the
 * panels placed in it, in order, for the frame to fill (or to keep what it drew before).
 */
export function placePanels(draw: () => SafeHtml): { markup: SafeHtml; panels: Panel[] } {
  const outer = placing;
  const panels: Panel[] = [];
  placing = panels;
  try {
    return { markup: draw(), panels };
  } finally {
    placing = outer;
  }
}

/** The panels of a place, each in its `data-panel` element. */
export function panelBlock(ws: Workspace, place: Place): SafeHtml {
  const shown = panelsAt(place, ws);
  const into = placing;
  if (into) into.push(...shown);
  return html`${shown.map((p) => html`<div class="ws-panel ws-panel-${place}" data-panel="${p.id}">${into ? "" : panelHtml(p, ws)}</div>`)}`;
}

/** The loading chip: "预览加载中…", with the share of a copy being made for the preview. */
export function loadingText(preview: WorkspacePreview): string {
  const copying: unknown = (preview as { copying?: unknown }).copying;
  if (!copying || typeof copying !== "object") return "预览加载中…";
  const { way, pct } = copying as { way?: unknown; pct?: unknown };
  const what = way === "transcode" ? "预览转码中" : "预览缓存中";
  return typeof pct === "number" && Number.isFinite(pct) ? `${what} ${Math.floor(pct)}%…` : `${what}…`;
}

function engineLabel(preview: WorkspacePreview): string {
  const label: unknown = (preview as { engineLabel?: unknown }).engineLabel;
  return typeof label === "string" ? label : "";
}

/** In place of a video that cannot be shown: the blank area and the one sentence. */
export function failureHtml(preview: WorkspacePreview): SafeHtml {
  const text = preview.failure ?? "";
  return html`<p class="ws-player-failed" data-testid="ws-preview-failed"${text ? "" : html` hidden`}>${text}</p>`;
}

/** The stage; `below` goes at its foot (the editor's transport row). */
export function previewStageHtml(ws: Workspace, below: SafeHtml = html``): SafeHtml {
  const s = ws.state;
  const item = ws.currentItem();
  const hasMedia = s.project.media.length > 0;
  const engine = engineLabel(ws.preview);
  const hud =
    hasMedia && item
      ? html`<div class="ws-hud chip-row" data-testid="ws-hud">
  <span class="chip" data-testid="ws-chip-media">${item.name}</span>
  <span class="chip" data-testid="ws-chip-camera">${cameraLabel(s.project.cameraType)} · ${goalSidesLabel(s.project.goalSides)}</span>
  ${ws.preview.ready ? "" : html`<span class="chip kv-chip-loading" data-testid="ws-chip-loading">${loadingText(ws.preview)}</span>`}
  <span class="chip kv-chip-engine" data-testid="ws-chip-engine"${engine ? "" : html` hidden`}>${engine}</span>
  ${panelBlock(ws, "hud")}
</div>`
      : "";
  const stage = hasMedia
    ? html`<div class="preview-wrap"><div id="player" class="ws-player" aria-label="原生预览" data-testid="ws-player">${failureHtml(ws.preview)}</div>${panelBlock(ws, "overlay")}</div>`
    : html`<div class="ws-empty-media" data-testid="ws-empty-media">
  <h3>还没有素材</h3>
  <p class="muted">请导入至少一段视频，或从云端素材库拉取。固定监控可先导入封面帧，再标定球门。</p>
  <div class="ws-empty-actions">
    <button type="button" class="btn btn-primary" data-act="action" data-action="addMedia" data-testid="btn-ws-import-local">导入本机</button>
    <button type="button" class="btn" data-act="action" data-action="openCloudLibrary" data-testid="btn-ws-cloud-library">云端素材库</button>
  </div>
</div>`;
  return html`<section class="ws-preview kv-preview-stage" data-testid="preview-stage">
  ${hud}
  ${stage}
  ${panelBlock(ws, "tools")}
  ${panelBlock(ws, "subtitle")}
  ${below}
</section>`;
}
