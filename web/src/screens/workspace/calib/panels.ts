// Markup of the calibration panels: the right-hand panels of "roi" and "mask", the tool row
// under the player and the tool chip. Each click goes through one delegated `data-act` table.

import { errorText } from "../../../core/applog";
import { html, type SafeHtml } from "../../../core/html";
import type { Scope } from "../../../core/scope";
import type { Workspace } from "../context";
import { pointName, withoutPoint } from "./geometry";
import {
  commitPoints,
  cameraOf,
  redoPoints,
  regrabStill,
  reloadSavedRoi,
  roiState,
  saveRoi,
  undoPoints,
} from "./editor";
import { GOAL_COVER_WARN, clearCanvas, clearSavedMask, goalCoversOfPainting, maskState, redoMask, saveMask, undoMask } from "./mask";
import { BRUSH_MIN, BRUSH_SLIDER_MAX, brushRadius } from "./maskRaster";
import { goalAreasFor, savedNear } from "./rois";
import { toast } from "../../../ui/toast";
import { delegate } from "../../../core/delegate";

const isDeferred = (ws: Workspace) => ws.currentItem()?.videoDeferred === true;

// --- texts that follow Shift live ---

export function roiStrokeLabel(ws: Workspace): string {
  const st = roiState(ws);
  if (st.tool === "lasso" && st.erase) return "橡皮擦";
  return st.tool === "lasso" ? "套索" : "画框";
}

export function maskStrokeLabel(ws: Workspace): string {
  return maskState(ws).erase ? "橡皮擦" : "涂抹";
}

export function chipLabel(ws: Workspace): string {
  if (ws.state.mode === "mask") {
    const m = maskState(ws);
    if (m.erase) return "橡皮擦 · 松 Shift 回涂抹";
    return m.tool === "lasso" ? "磁性套索 · 拖回起点闭合" : "涂抹 · 按住 Shift 橡皮";
  }
  const st = roiState(ws);
  if (st.tool === "lasso") return st.erase ? "橡皮擦 · 松 Shift 回套索" : "磁性套索 · 拖回起点闭合";
  return "拖拽画框 · 拖角调整 · Ctrl+Z";
}

/** Puts the Shift-dependent labels in place without a redraw (a drag may be running). */
export function refreshLiveLabels(ws: Workspace): void {
  const set = (sel: string, text: string) => document.querySelectorAll<HTMLElement>(sel).forEach((el) => (el.textContent = text));
  set(".calib-chip", chipLabel(ws));
  set(".kv-roi-stroke", roiStrokeLabel(ws));
  set(".kv-mask-stroke", maskStrokeLabel(ws));
}

/** A label and its value; `cls` is the value's class where code sets it in place. */
const row = (label: string, value: SafeHtml | string, testid: string, cls = "") =>
  html`<div class="calib-row"><span class="muted">${label}</span><span${cls ? html` class="${cls}"` : ""} data-testid="${testid}">${value}</span></div>`;

function stillText(ws: Workspace): string {
  if (isDeferred(ws)) return "封面帧已就绪";
  return roiState(ws).still ? "已有" : "截取中…";
}

// --- the right-hand panel of "roi" ---

export function renderRoiPanel(ws: Workspace): SafeHtml {
  const st = roiState(ws);
  const camera = cameraOf(ws);
  const saved = savedNear(ws.state.rois, camera);
  const pts = st.points;
  const list = pts.length
    ? pts.map(
        (p, i) => html`<li class="calib-point${st.selected === i ? " on" : ""}" data-testid="roi-point" data-index="${i}" data-act="select-point">
          <span>${pointName(pts.length, i)} · ${Math.round(p[0])}, ${Math.round(p[1])}</span>
          <button type="button" class="btn btn-ghost btn-sm" data-act="delete-point" data-index="${i}" data-testid="btn-roi-point-delete"
            aria-label="${`删除角 ${pointName(pts.length, i)}`}">×</button>
        </li>`,
      )
    : html`<li class="muted" data-testid="roi-points-empty">${
        st.tool === "lasso" ? "磁性套索：拖出线条，拖回起点圆环闭合后才选中；Shift 擦除圈内点" : "拖拽画一个框，再拖四个角贴合门框"
      }</li>`;
  const hint = isDeferred(ws)
    ? "固定监控：封面帧即可画球门与蒙层；整片本机扫描时再下（服务器扫描可用云端片）。"
    : "画框或磁性套索圈近端门框。套索拖回起点圆环闭合才确认；Shift 橡皮擦。Ctrl+Z 撤销，Ctrl+Shift+Z 重做。";
  return html`<aside class="calib-panel" data-testid="roi-panel">
    <div class="calib-scroll" data-keep-scroll="calib-roi">
    <section class="calib-section">
      <h3>状态${st.dirty ? html` <span class="calib-dirty" data-testid="roi-dirty">未保存</span>` : ""}</h3>
      ${row("机位", camera, "roi-camera")}
      ${row("工具", st.tool === "lasso" ? "套索" : "画框", "roi-tool")}
      ${row("笔触", roiStrokeLabel(ws), "roi-stroke", "kv-roi-stroke")}
      ${row("点数", String(pts.length), "roi-count")}
      ${row("已保存", saved ? `近端 ${saved.points.length} 点` : "无", "roi-saved")}
      ${row("截图底", stillText(ws), "roi-still")}
    </section>
    <section class="calib-section">
      <h3>标记点</h3>
      <ul class="calib-points" data-testid="roi-points">${list}</ul>
    </section>
    <details class="calib-hint"><summary data-testid="roi-hint">怎么标</summary><p>${hint}</p></details>
    <section class="calib-section danger-zone">
      <h3>危险区</h3>
      <button type="button" class="btn btn-danger btn-sm" data-act="clear-points" data-testid="btn-roi-clear-all">清除全部点</button>
    </section>
    </div>
    <footer class="calib-foot">
      <button type="button" class="btn btn-sm" data-act="regrab" data-testid="btn-roi-regrab">重新截帧</button>
      <button type="button" class="btn btn-sm" data-act="reload" data-testid="btn-roi-reload" ${saved ? "" : html`disabled`}>重载</button>
      <button type="button" class="btn btn-primary btn-sm" data-act="save-roi" data-testid="btn-roi-save">保存 ROI</button>
    </footer>
  </aside>`;
}

// --- the right-hand panel of "mask" ---

/** Whole percent, at least 1 for a share above nothing. */
const percent = (share: number) => Math.max(1, Math.round(share * 100));

/** The one mask covers every video: what it is laid over, and every goal area it hides part of. */
function maskScope(ws: Workspace): SafeHtml {
  const camera = cameraOf(ws);
  const areas = goalAreasFor(ws.state.rois, camera);
  const count = ws.state.project.media?.length ?? 0;
  const covers = goalCoversOfPainting(ws).filter((c) => c.share >= GOAL_COVER_WARN);
  return html`<p class="calib-note" data-testid="mask-scope">蒙层对本项目的全部视频生效（共 ${count} 个），不只当前机位。</p>
    <p class="calib-note muted" data-testid="mask-goal-legend">${areas ? `绿框：机位 ${areas.camera} 的球门区` : `机位 ${camera} 还没有球门标定`}</p>
    ${covers.map(
      (c) => html`<p class="calib-warn" data-testid="mask-goal-warning" data-camera="${c.camera}">蒙层盖住了机位 ${c.camera} 球门区的 ${percent(c.share)}%，那里的进球可能扫不到。</p>`,
    )}`;
}

export function renderMaskPanel(ws: Workspace): SafeHtml {
  const m = maskState(ws);
  return html`<aside class="calib-panel" data-testid="mask-panel">
    <div class="calib-scroll" data-keep-scroll="calib-mask">
    <section class="calib-section">
      <h3>蒙层${m.dirty ? html` <span class="calib-dirty" data-testid="mask-dirty">未保存</span>` : ""}</h3>
      ${row("工具", m.tool === "lasso" ? "套索" : "画笔", "mask-tool")}
      ${row("笔触", maskStrokeLabel(ws), "mask-stroke", "kv-mask-stroke")}
      ${row("笔刷大小", String(m.radius), "mask-radius", "kv-mask-radius")}
      <input type="range" class="calib-slider kv-mask-brush" data-testid="mask-brush-size" aria-label="笔刷大小"
        min="${BRUSH_MIN}" max="${BRUSH_SLIDER_MAX}" step="1" value="${Math.min(BRUSH_SLIDER_MAX, m.radius)}" ${m.tool === "lasso" ? html`disabled` : ""}>
      ${maskScope(ws)}
    </section>
    <details class="calib-hint"><summary data-testid="mask-hint">说明</summary><p>红色半透明区检测时忽略。套索拖回起点闭合后填满；Shift 橡皮擦。</p></details>
    <section class="calib-section danger-zone">
      <h3>危险区</h3>
      <button type="button" class="btn btn-danger btn-sm" data-act="clear-canvas" data-testid="btn-mask-clear-canvas">清空画布</button>
      <button type="button" class="btn btn-danger btn-sm" data-act="clear-saved" data-testid="btn-mask-clear-saved">清空并删除已保存</button>
    </section>
    </div>
    <footer class="calib-foot">
      <button type="button" class="btn btn-sm" data-act="regrab" data-testid="btn-mask-regrab">重新截帧</button>
      <button type="button" class="btn btn-primary btn-sm" data-act="save-mask" data-testid="btn-mask-save">保存蒙层</button>
    </footer>
  </aside>`;
}

// --- the tool row under the player and the chip ---

export function renderTools(ws: Workspace): SafeHtml {
  const mask = ws.state.mode === "mask";
  const tool = mask ? maskState(ws).tool : roiState(ws).tool;
  const first = mask ? { act: "tool-brush", label: "画笔", on: tool === "brush" } : { act: "tool-box", label: "画框", on: tool === "box" };
  return html`<div class="calib-tools" data-testid="calib-tools" role="toolbar" aria-label="${mask ? "蒙层工具" : "球门工具"}">
    <button type="button" class="chip${first.on ? " on" : ""}" data-act="${first.act}" data-testid="${`btn-calib-${first.act}`}" aria-pressed="${String(first.on)}">${first.label}</button>
    <button type="button" class="chip${tool === "lasso" ? " on" : ""}" data-act="tool-lasso" data-testid="btn-calib-tool-lasso" aria-pressed="${String(tool === "lasso")}">套索</button>
    <button type="button" class="chip" data-act="undo" data-testid="btn-calib-undo" title="Ctrl+Z">撤销</button>
    <button type="button" class="chip" data-act="redo" data-testid="btn-calib-redo" title="Ctrl+Shift+Z">重做</button>
    <button type="button" class="chip" data-act="${mask ? "clear-canvas" : "clear-points"}" data-testid="btn-calib-clear">清空</button>
  </div>`;
}

export function renderChip(ws: Workspace): SafeHtml {
  return html`<span class="chip calib-chip" data-testid="calib-chip">${chipLabel(ws)}</span>`;
}

// --- clicks ---

type Act = (ws: Workspace, target: HTMLElement) => void | Promise<unknown>;

const indexOf = (el: HTMLElement) => Number(el.closest<HTMLElement>("[data-index]")?.dataset.index ?? -1);

const ACTS: Record<string, Act> = {
  "select-point": (ws, el) => {
    roiState(ws).selected = indexOf(el);
    ws.redraw();
  },
  "delete-point": (ws, el) => {
    const st = roiState(ws);
    commitPoints(ws, withoutPoint(st.points, indexOf(el)));
    ws.redraw();
  },
  "clear-points": (ws) => {
    if (roiState(ws).points.length === 0) return;
    commitPoints(ws, []);
    ws.redraw();
  },
  "tool-box": (ws) => {
    const st = roiState(ws);
    st.tool = "box";
    st.erase = false;
    ws.redraw();
  },
  "tool-brush": (ws) => {
    const m = maskState(ws);
    m.tool = "brush";
    m.erase = false;
    ws.redraw();
  },
  "tool-lasso": (ws) => {
    if (ws.state.mode === "mask") {
      maskState(ws).tool = "lasso";
      maskState(ws).erase = false;
    } else {
      roiState(ws).tool = "lasso";
      roiState(ws).erase = false;
    }
    ws.redraw();
  },
  undo: (ws) => {
    if (ws.state.mode === "mask" ? undoMask(ws) : undoPoints(ws)) ws.redraw();
  },
  redo: (ws) => {
    if (ws.state.mode === "mask" ? redoMask(ws) : redoPoints(ws)) ws.redraw();
  },
  regrab: (ws) => regrabStill(ws),
  reload: (ws) => {
    toast(reloadSavedRoi(ws) ? "已重载已保存坐标" : "当前机位还没有已保存的球门坐标");
    ws.redraw();
  },
  "save-roi": (ws) => saveRoi(ws),
  "clear-canvas": (ws) => {
    clearCanvas(ws);
    ws.redraw();
  },
  "clear-saved": (ws) => clearSavedMask(ws),
  "save-mask": (ws) => saveMask(ws),
};

/** The panel's buttons through the one delegate; a failure is told in a toast. */
export function bindActs(ws: Workspace, el: HTMLElement, scope: Scope): void {
  delegate(
    el,
    scope,
    Object.fromEntries(
      Object.entries(ACTS).map(([name, act]) => [name, (target: HTMLElement) => void Promise.resolve(act(ws, target)).catch((err: unknown) => toast(errorText(err), { kind: "error" }))]),
    ),
  );
}

export function bindMaskSlider(ws: Workspace, el: HTMLElement, scope: Scope): void {
  const slider = el.querySelector<HTMLInputElement>(".kv-mask-brush");
  if (!slider) return;
  const label = el.querySelector<HTMLElement>(".kv-mask-radius");
  scope.listen(slider, "input", () => {
    maskState(ws).radius = brushRadius(slider.value);
    if (label) label.textContent = String(maskState(ws).radius);
  });
}
