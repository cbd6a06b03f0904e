// The overlay over the player host in "roi" and "mask": the still, the canvas laid exactly
// over it, pointer editing of the goal polygon and mask painting, and the keys of both modes.

import { html, type SafeHtml } from "../../../core/html";
import type { Scope } from "../../../core/scope";
import { toast } from "../../../ui/toast";
import type { Workspace } from "../context";
import {
  LASSO_OPEN_TEXT,
  LASSO_SMALL_TEXT,
  boxFromDrag,
  containPlacement,
  cornerHitRadius,
  extendLasso,
  finishLasso,
  handleHalfSize,
  hitPoint,
  insideOrOnPolygon,
  normaliseBox,
  normalisePolygon,
  outlineWidth,
  scalePoints,
  startLasso,
  toFramePoint,
  clamp,
  type Lasso,
  type Point,
} from "./geometry";
import { cameraOf, commitPoints, redoPoints, roiState, setFrame, undoPoints } from "./editor";
import { goalAreasFor } from "./rois";
import { commitMask, currentMask, maskState, redoMask, undoMask } from "./mask";
import { fillRing, paintDisc, tintPixels } from "./maskRaster";
import { refreshLiveLabels } from "./panels";

/** Only data URLs of images reach the still's `src`. */
const stillSrc = (url: string) => (/^data:image\/(png|jpeg|webp|gif);base64,/.test(url) ? url : "");

export function renderOverlay(ws: Workspace): SafeHtml {
  const st = roiState(ws);
  const src = stillSrc(st.still);
  return html`<div class="calib-stage" data-testid="calib-stage">
    ${src ? html`<img class="calib-still" data-testid="calib-still" alt="" src="${src}">` : ""}
    ${ws.state.mode === "mask" ? html`<canvas class="calib-goals" data-testid="calib-goals" width="${st.frame.w}" height="${st.frame.h}"></canvas>` : ""}
    <canvas class="calib-canvas" data-testid="calib-canvas" width="${st.frame.w}" height="${st.frame.h}"
      data-frame-w="${st.frame.w}" data-frame-h="${st.frame.h}"></canvas>
  </div>`;
}

type RoiDrag =
  | { kind: "box"; start: Point }
  | { kind: "corner"; index: number; before: Point[] }
  | { kind: "lasso"; lasso: Lasso; erase: boolean };

type MaskDrag = { kind: "brush" } | { kind: "lasso"; lasso: Lasso; erase: boolean; before: ImageData | null };

const LIME = "#b6f24a";

const NOT_TEXT = new Set(["range", "checkbox", "radio", "button", "submit", "reset", "color", "file"]);

function isTyping(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  // the brush slider is an input too, but Ctrl+Z there still means the mask's undo
  if (el.tagName === "INPUT") return !NOT_TEXT.has((el as HTMLInputElement).type);
  return el.tagName === "TEXTAREA" || el.isContentEditable;
}

function drawPolygon(ctx: CanvasRenderingContext2D, ws: Workspace, points: readonly Point[]): void {
  const st = roiState(ws);
  ctx.clearRect(0, 0, st.frame.w, st.frame.h);
  if (points.length === 0) return;
  ctx.beginPath();
  points.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
  ctx.closePath();
  ctx.fillStyle = "rgba(182,242,74,0.15)";
  ctx.fill();
  ctx.strokeStyle = LIME;
  ctx.lineWidth = outlineWidth(st.frame);
  ctx.stroke();
  const half = handleHalfSize(st.frame);
  points.forEach(([x, y], i) => {
    const selected = st.selected === i;
    const s = selected ? half * 1.35 : half;
    ctx.fillStyle = selected ? "#fff4a3" : LIME;
    ctx.strokeStyle = selected ? "#fff" : "#0e100f";
    ctx.lineWidth = selected ? 2 : 1;
    ctx.fillRect(x - s, y - s, 2 * s, 2 * s);
    ctx.strokeRect(x - s, y - s, 2 * s, 2 * s);
  });
}

interface LassoLook {
  ring: string;
  ringFill: string;
  path: string;
  fill: string;
}

function drawLasso(ctx: CanvasRenderingContext2D, l: Lasso, look: LassoLook): void {
  const [fx, fy] = l.points[0];
  ctx.save();
  ctx.beginPath();
  ctx.arc(fx, fy, l.closeRadius, 0, Math.PI * 2);
  if (l.closed) {
    ctx.lineWidth = 2.5;
    ctx.strokeStyle = look.ring;
    ctx.fillStyle = look.ringFill;
    ctx.fill();
  } else {
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = "rgba(232,232,232,0.55)";
  }
  ctx.stroke();
  ctx.beginPath();
  l.points.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
  ctx.lineWidth = 2;
  ctx.strokeStyle = look.path;
  if (l.closed) ctx.setLineDash([8, 6]);
  ctx.stroke();
  if (l.closed) {
    ctx.fillStyle = look.fill;
    ctx.fill();
  }
  ctx.restore();
}

const ROI_LASSO: LassoLook = { ring: LIME, ringFill: "rgba(182,242,74,0.25)", path: LIME, fill: "rgba(182,242,74,0.18)" };
const ROI_LASSO_ERASE: LassoLook = { ring: "rgba(255,255,255,0.95)", ringFill: "rgba(255,255,255,0.2)", path: "rgba(255,255,255,0.9)", fill: "rgba(255,255,255,0.14)" };
const MASK_LASSO: LassoLook = { ring: LIME, ringFill: "rgba(182,242,74,0.25)", path: "#ff6b6b", fill: "rgba(255,107,107,0.18)" };
const MASK_LASSO_ERASE: LassoLook = { ring: "rgba(255,255,255,0.95)", ringFill: "rgba(255,255,255,0.2)", path: "rgba(255,255,255,0.85)", fill: "rgba(255,255,255,0.12)" };

/** The goal areas of the video's camera, as saved, under the mask being painted. */
function drawGoals(ctx: CanvasRenderingContext2D, ws: Workspace): void {
  const { frame } = roiState(ws);
  ctx.clearRect(0, 0, frame.w, frame.h);
  const areas = goalAreasFor(ws.state.rois, cameraOf(ws));
  if (!areas) return;
  ctx.save();
  ctx.lineWidth = outlineWidth(frame);
  ctx.setLineDash([10, 6]);
  ctx.strokeStyle = LIME;
  ctx.fillStyle = "rgba(182,242,74,0.12)";
  for (const ring of areas.rings) {
    ctx.beginPath();
    scalePoints(ring, areas.resolution ?? frame, frame).forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
    ctx.closePath();
    ctx.fill();
    ctx.stroke();
  }
  ctx.restore();
}

function drawMask(ctx: CanvasRenderingContext2D, ws: Workspace): void {
  const m = currentMask(ws);
  if (m.w === 0 || m.h === 0) return;
  ctx.putImageData(new ImageData(tintPixels(m), m.w, m.h), 0, 0);
}

/** Sizes and centres the still and the canvas inside the area (contain rule). */
function place(area: HTMLElement, stage: HTMLElement, ws: Workspace): void {
  const { frame } = roiState(ws);
  const box = area.getBoundingClientRect();
  const p = containPlacement({ w: box.width, h: box.height }, frame);
  if (!p) return;
  stage.style.setProperty("--ov-frame-w", `${p.width}px`);
  stage.style.setProperty("--ov-frame-h", `${p.height}px`);
  for (const el of stage.querySelectorAll<HTMLElement>(".calib-still, .calib-goals, .calib-canvas")) {
    el.style.left = `${p.left}px`;
    el.style.top = `${p.top}px`;
    el.style.width = `${p.width}px`;
    el.style.height = `${p.height}px`;
  }
}

export function bindOverlay(ws: Workspace, el: HTMLElement, scope: Scope): void {
  const stage = el.querySelector<HTMLElement>(".calib-stage");
  const canvas = el.querySelector<HTMLCanvasElement>(".calib-canvas");
  if (!stage || !canvas) return;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const mode = ws.state.mode;
  const st = roiState(ws);
  const ms = maskState(ws);
  // the area is the slot the frame gives the overlay; without a size of its own, its parent
  const area = el.getBoundingClientRect().height >= 2 ? el : (el.parentElement ?? el);
  place(area, stage, ws);
  if (typeof ResizeObserver !== "undefined") {
    scope.observe(new ResizeObserver(() => place(area, stage, ws))).observe(area);
  }
  const still = stage.querySelector<HTMLImageElement>(".calib-still");
  if (still && !st.stillSize) {
    // a cover still read from a file does not tell its size; its pixels do
    scope.listen(still, "load", () => {
      if (still.naturalWidth > 0 && still.naturalHeight > 0 && !st.stillSize) {
        st.stillSize = { w: still.naturalWidth, h: still.naturalHeight };
        if (st.frame.w !== st.stillSize.w || st.frame.h !== st.stillSize.h) {
          setFrame(ws, still.naturalWidth, still.naturalHeight);
          ws.redraw();
        }
      }
    });
  }

  const cursor = () => {
    const erasing = mode === "mask" ? ms.erase : st.tool === "lasso" && st.erase;
    canvas.style.cursor = erasing ? "cell" : "crosshair";
  };
  const repaint = () => {
    if (!ctx) return;
    if (mode === "roi") drawPolygon(ctx, ws, st.points);
    else drawMask(ctx, ws);
  };
  repaint();
  cursor();
  const goals = stage.querySelector<HTMLCanvasElement>(".calib-goals")?.getContext("2d");
  if (goals) drawGoals(goals, ws);

  const framePoint = (e: PointerEvent): Point => toFramePoint(e.clientX, e.clientY, canvas.getBoundingClientRect(), st.frame);

  let roiDrag: RoiDrag | null = null;
  let maskDrag: MaskDrag | null = null;

  const setErase = (on: boolean) => {
    if (mode === "mask") {
      if (ms.erase === on) return;
      ms.erase = on;
    } else {
      if (st.erase === on) return;
      st.erase = on;
    }
    refreshLiveLabels(ws);
    cursor();
    if (roiDrag?.kind === "lasso") roiDrag.erase = on;
    if (maskDrag?.kind === "lasso") maskDrag.erase = on;
    livePaint();
  };

  const livePaint = () => {
    if (!ctx) return;
    if (roiDrag?.kind === "lasso") {
      drawPolygon(ctx, ws, st.points);
      drawLasso(ctx, roiDrag.lasso, roiDrag.erase ? ROI_LASSO_ERASE : ROI_LASSO);
    } else if (maskDrag?.kind === "lasso") {
      if (maskDrag.before) ctx.putImageData(maskDrag.before, 0, 0);
      drawLasso(ctx, maskDrag.lasso, maskDrag.erase ? MASK_LASSO_ERASE : MASK_LASSO);
    }
  };

  const brushAt = (p: Point) => {
    const m = currentMask(ws);
    const rect = paintDisc(m, p[0], p[1], ms.radius, !ms.erase);
    if (rect && ctx) ctx.putImageData(new ImageData(tintPixels(m, rect), rect.w, rect.h), rect.x, rect.y);
  };

  scope.listen(canvas, "pointerdown", (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const p = framePoint(e);
    setErase(e.shiftKey);
    canvas.setPointerCapture?.(e.pointerId);
    if (mode === "mask") {
      if (ms.tool === "lasso") {
        const before = ctx ? ctx.getImageData(0, 0, canvas.width, canvas.height) : null;
        maskDrag = { kind: "lasso", lasso: startLasso(p, st.frame), erase: e.shiftKey, before };
        livePaint();
      } else {
        maskDrag = { kind: "brush" };
        brushAt(p);
      }
      return;
    }
    const erasing = st.tool === "lasso" && e.shiftKey;
    const hit = erasing ? -1 : hitPoint(st.points, p, cornerHitRadius(st.frame));
    if (hit >= 0) {
      st.selected = hit;
      roiDrag = { kind: "corner", index: hit, before: st.points.map(([x, y]) => [x, y]) };
      repaint();
      return;
    }
    st.selected = null;
    if (st.tool === "lasso") {
      roiDrag = { kind: "lasso", lasso: startLasso(p, st.frame), erase: e.shiftKey };
      livePaint();
    } else {
      roiDrag = { kind: "box", start: p };
    }
  });

  scope.listen(canvas, "pointermove", (e: PointerEvent) => {
    const p = framePoint(e);
    if (mode === "mask") {
      if (maskDrag) setErase(e.shiftKey);
      if (maskDrag?.kind === "brush") brushAt(p);
      else if (maskDrag?.kind === "lasso") {
        extendLasso(maskDrag.lasso, p);
        livePaint();
      }
      return;
    }
    if (!roiDrag) {
      const erasing = st.tool === "lasso" && st.erase;
      canvas.style.cursor = erasing ? "cell" : hitPoint(st.points, p, cornerHitRadius(st.frame)) >= 0 ? "grab" : "crosshair";
      return;
    }
    if (roiDrag.kind === "box") {
      st.points = boxFromDrag(roiDrag.start, p);
      repaint();
    } else if (roiDrag.kind === "corner") {
      st.points[roiDrag.index] = [clamp(p[0], 0, st.frame.w), clamp(p[1], 0, st.frame.h)];
      repaint();
    } else {
      setErase(e.shiftKey);
      extendLasso(roiDrag.lasso, p);
      livePaint();
    }
  });

  const finishRoi = (e: PointerEvent) => {
    const drag = roiDrag;
    roiDrag = null;
    if (!drag) return;
    const p = framePoint(e);
    if (drag.kind === "box") {
      commitPoints(ws, normaliseBox(boxFromDrag(drag.start, p)));
    } else if (drag.kind === "corner") {
      commitPoints(ws, normalisePolygon(st.points));
    } else {
      const erase = e.shiftKey || drag.erase;
      const end = finishLasso(drag.lasso, p);
      if (!end.ok) {
        toast(end.reason === "open" ? LASSO_OPEN_TEXT : LASSO_SMALL_TEXT);
        repaint();
        return;
      }
      if (erase) {
        const rest = st.points.filter((q) => !insideOrOnPolygon(q, end.ring));
        const kept = rest.length >= 3 ? rest : [];
        commitPoints(ws, kept);
        toast(kept.length ? "已擦除圈内顶点" : "已清空球门选区");
      } else {
        commitPoints(ws, normalisePolygon(end.ring));
      }
    }
    ws.redraw();
  };

  const finishMask = (e: PointerEvent) => {
    const drag = maskDrag;
    maskDrag = null;
    if (!drag) return;
    if (drag.kind === "brush") {
      commitMask(ws);
      ws.redraw();
      return;
    }
    if (ctx && drag.before) ctx.putImageData(drag.before, 0, 0);
    const erase = e.shiftKey || drag.erase;
    const end = finishLasso(drag.lasso, framePoint(e));
    if (!end.ok) {
      toast(end.reason === "open" ? LASSO_OPEN_TEXT : LASSO_SMALL_TEXT);
      return;
    }
    fillRing(currentMask(ws), end.ring, !erase);
    commitMask(ws);
    ws.redraw();
  };

  const release = (e: PointerEvent) => {
    canvas.releasePointerCapture?.(e.pointerId);
    if (mode === "mask") finishMask(e);
    else finishRoi(e);
  };
  scope.listen(canvas, "pointerup", release);
  scope.listen(canvas, "pointercancel", release);

  scope.listen(window, "keydown", (e: KeyboardEvent) => {
    if (e.key === "Shift") {
      setErase(true);
      return;
    }
    if (isTyping(e.target) || !(e.ctrlKey || e.metaKey)) return;
    const key = e.key.toLowerCase();
    const redo = (key === "z" && e.shiftKey) || (key === "y" && !e.shiftKey);
    const undo = key === "z" && !e.shiftKey;
    if (!undo && !redo) return;
    e.preventDefault();
    if (roiDrag || maskDrag) return;
    const done = mode === "mask" ? (undo ? undoMask(ws) : redoMask(ws)) : undo ? undoPoints(ws) : redoPoints(ws);
    if (done) ws.redraw();
  });
  scope.listen(window, "keyup", (e: KeyboardEvent) => {
    if (e.key === "Shift") setErase(false);
  });
  // a Shift released while the window was elsewhere must not leave the eraser on
  scope.listen(window, "blur", () => setErase(false));
}
