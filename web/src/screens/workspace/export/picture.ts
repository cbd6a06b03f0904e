// The studio's picture in "merge": a still of the cut with the cover elements and watermarks
// laid over it, rulers to pull guides from, and the pointer and key handling that moves and
// sizes what is laid over. Drags move the nodes in place; the step is committed on release.
import { html, type SafeHtml } from "../../../core/html";
import type { Scope } from "../../../core/scope";
import { toast } from "../../../ui/toast";
import type { Workspace } from "../context";
import { colorValue, fontOf, isCoverImageSource, patchCoverElement, type CoverElement } from "./cover";
import {
  commit,
  coverOf,
  coverSlice,
  ensureStill,
  guidesOf,
  guidesShown,
  hasOverlay,
  loadWatermarkPictures,
  overlayEditing,
  removeSelected,
  setCover,
  setGuides,
  setWatermarks,
  tidySelection,
  watermarksOf,
  clearOverlaySelection,
  type CoverSlice,
} from "./editing";
import {
  CENTER_GUIDES,
  NUDGE_COMMIT_MS,
  clamp01,
  fitOverlayFrame,
  guideDragAt,
  newGuide,
  nudgeStep,
  resizeBar,
  resizeText,
  resizeWatermark,
  snapPoint,
  textPx,
  type Axis,
  type Guide,
  type Handle,
  type OverlayFrame,
} from "./overlay";
import { registerStudioPart } from "./studio";
import { watermarkWidthPx, type Watermark } from "./watermark";
import "./cover.css";

const HANDLES: readonly Handle[] = ["nw", "ne", "sw", "se"];

const handles = () => html`${HANDLES.map((h) => html`<span class="kv-ov-handle kv-ov-${h}" data-handle="${h}" data-testid="overlay-handle-${h}"></span>`)}`;

function elementHtml(e: CoverElement, selected: boolean): SafeHtml {
  const inner =
    e.role === "image"
      ? isCoverImageSource(e.imageUrl)
        ? html`<img src="${e.imageUrl}" alt="" draggable="false">`
        : html``
      : e.role === "bar"
        ? html``
        : html`<span class="kv-ov-txt">${e.text || "文字"}</span>`;
  return html`<div class="kv-ov-el kv-ov-${e.role === "bar" || e.role === "image" ? e.role : "text"}${selected ? " on" : ""}" data-el-id="${e.id}" data-role="${e.role}" data-testid="overlay-el">${inner}${selected ? handles() : ""}</div>`;
}

function wmHtml(w: Watermark, src: string, selected: boolean): SafeHtml {
  return html`<div class="kv-ov-wm${selected ? " on" : ""}" data-wm-id="${w.id}" data-testid="overlay-wm" title="${w.name}">${
    src ? html`<img src="${src}" alt="" draggable="false">` : html`<span class="kv-ov-wm-name">${w.name}</span>`
  }${selected ? handles() : ""}</div>`;
}

function guideHtml(g: Guide, active: boolean, fixed: boolean): SafeHtml {
  return html`<div class="kv-ov-guide kv-ov-guide-${g.axis}${active ? " on" : ""}${fixed ? " fixed" : ""}" data-guide-id="${g.id}" data-axis="${g.axis}" data-testid="overlay-guide"${fixed ? "" : html` title="拖到标尺删除"`}></div>`;
}

function renderPicture(ws: Workspace): SafeHtml {
  tidySelection(ws);
  const sl = coverSlice(ws);
  const on = overlayEditing(ws);
  const overlay = hasOverlay(ws);
  const shown = guidesShown(ws);
  const guides = guidesOf(ws);
  const cover = coverOf(ws);
  const still = sl.still?.url
    ? html`<img class="kv-ov-still" src="${sl.still.url}" alt="" draggable="false" data-testid="export-overlay-still">`
    : html`<p class="kv-ov-wait muted">截取清晰帧…</p>`;
  const layers = on
    ? html`<div class="kv-ov-guides${shown ? "" : " hidden"}" data-testid="export-overlay-guides">${[...CENTER_GUIDES, ...guides].map((g) =>
        guideHtml(g, sl.active.includes(g.id), g.id.startsWith("center-")),
      )}</div>
    <div class="kv-ov-layer" data-testid="export-overlay">${cover.enabled ? cover.elements.map((e) => elementHtml(e, e.id === sl.elId)) : ""}${watermarksOf(ws).map((w) =>
      wmHtml(w, sl.wmSrc.get(w.path) ?? "", w.id === sl.wmId),
    )}</div>`
    : html``;
  const rulers = on
    ? html`<button type="button" class="kv-ov-corner" data-guides-toggle title="${shown ? "隐藏参考线" : "显示参考线"}" data-testid="btn-overlay-corner">${shown ? "丨" : "＋"}</button>
    <div class="kv-ov-ruler kv-ov-ruler-h" data-ruler="h" title="从标尺向下拖出水平参考线" data-testid="export-ruler-h"></div>
    <div class="kv-ov-ruler kv-ov-ruler-v" data-ruler="v" title="从标尺向右拖出垂直参考线" data-testid="export-ruler-v"></div>`
    : html``;
  return html`<section class="kv-ov${on ? " editing" : ""}" data-testid="export-picture" data-overlay="${on ? "on" : "off"}">
  <div class="kv-ov-box">${rulers}<div class="kv-ov-area" data-testid="export-overlay-area">${still}${layers}</div></div>
  <div class="kv-ov-transport">
    <button type="button" class="btn btn-sm" data-overlay-toggle data-testid="btn-overlay-toggle"${overlay ? "" : html` disabled`}>${on ? "纯画面" : "文字在上"}</button>
    <button type="button" class="btn btn-sm" data-guides-toggle title="显示/隐藏参考线" data-testid="btn-overlay-guides"${on ? "" : html` disabled`}>参考线</button>
    <button type="button" class="btn btn-sm" data-guides-clear title="清除全部参考线" data-testid="btn-overlay-guides-clear"${on && guides.length ? "" : html` disabled`}>清参考线</button>
    <span class="muted" data-testid="export-overlay-help">${on ? "方向键微调 · 拖移吸附中线/参考线 · 从标尺拖出参考线" : "纯画面（无叠层）；点「文字在上」把海报叠到视频上方编辑"}</span>
  </div>
</section>`;
}

// --- painting the nodes from the model ---

/** Lays a cover element's node out in the frame, as the PNG will draw it. */
export function paintElement(node: HTMLElement, e: CoverElement, frame: OverlayFrame): void {
  const s = node.style;
  s.left = `${e.x * 100}%`;
  s.top = `${e.y * 100}%`;
  s.opacity = String(e.opacity);
  const fill = e.color || colorValue(e.colorId);
  const to = e.colorTo || colorValue(e.colorToId);
  const gradient = e.fillMode === "solid" ? "" : `linear-gradient(${e.fillMode === "grad-h" ? "to right" : "to bottom"}, ${fill}, ${to})`;
  if (e.role === "bar" || e.role === "image") {
    s.width = `${e.w * 100}%`;
    s.height = `${e.h * 100}%`;
    s.transform = "translate(-50%, -50%)";
    if (e.role === "bar") s.background = gradient || fill;
    return;
  }
  const font = fontOf(e.fontId);
  const vertical = e.writingMode === "vertical";
  s.fontFamily = font.stack;
  s.fontWeight = String(font.weight);
  s.letterSpacing = `${font.spacing}em`;
  s.fontSize = `${textPx(e.size, frame.height)}px`;
  s.textAlign = e.align;
  s.writingMode = vertical ? "vertical-rl" : "horizontal-tb";
  // the anchor is the text's start for "left" and its end for "right", as on the canvas
  const shift = e.align === "left" ? "0" : e.align === "right" ? "-100%" : "-50%";
  s.transform = vertical ? `translate(-50%, ${shift})` : `translate(${shift}, -50%)`;
  const txt = node.querySelector<HTMLElement>(".kv-ov-txt");
  if (!txt) return;
  txt.textContent = e.text || "文字";
  if (gradient) {
    txt.style.backgroundImage = gradient;
    txt.style.color = "transparent";
    txt.style.setProperty("-webkit-background-clip", "text");
    txt.style.backgroundClip = "text";
  } else {
    txt.style.backgroundImage = "";
    txt.style.color = fill;
  }
  if (e.role === "badge" && !vertical) txt.style.background = e.colorId === "paper" || e.colorId === "mute" ? colorValue("crimson") : colorValue("accent");
}

export function paintWatermark(node: HTMLElement, w: Watermark, sl: Pick<CoverSlice, "still" | "frame">): void {
  node.style.left = `${w.x * 100}%`;
  node.style.top = `${w.y * 100}%`;
  node.style.opacity = String(w.opacity);
  node.style.width = `${watermarkWidthPx(w.scale, sl.still?.width ?? 1920, sl.frame.width)}px`;
}

function paintGuides(root: HTMLElement, active: readonly string[]): void {
  for (const g of root.querySelectorAll<HTMLElement>(".kv-ov-guide")) {
    const on = active.includes(g.dataset.guideId ?? "");
    if (on && !g.classList.contains("on")) {
      g.classList.add("flash");
      setTimeout(() => g.classList.remove("flash"), 240);
    }
    g.classList.toggle("on", on);
  }
}

function placeGuide(node: HTMLElement, g: Guide): void {
  if (g.axis === "v") node.style.left = `${g.pos * 100}%`;
  else node.style.top = `${g.pos * 100}%`;
}

// --- binding ---

function fit(ws: Workspace, box: HTMLElement): void {
  const sl = coverSlice(ws);
  const r = box.getBoundingClientRect();
  if (r.width < 2 || r.height < 2) return;
  const f = fitOverlayFrame(r.width, r.height, sl.still?.width ?? 1920, sl.still?.height ?? 1080);
  sl.frame = f;
  for (const layer of box.querySelectorAll<HTMLElement>(".kv-ov-layer, .kv-ov-guides, .kv-ov-still")) {
    layer.style.left = `${f.left}px`;
    layer.style.top = `${f.top}px`;
    layer.style.width = `${f.width}px`;
    layer.style.height = `${f.height}px`;
    layer.style.setProperty("--ov-frame-w", `${f.width}px`);
    layer.style.setProperty("--ov-frame-h", `${f.height}px`);
  }
  const cover = coverOf(ws);
  for (const node of box.querySelectorAll<HTMLElement>(".kv-ov-el")) {
    const e = cover.elements.find((x) => x.id === node.dataset.elId);
    if (e) paintElement(node, e, f);
  }
  const wms = watermarksOf(ws);
  for (const node of box.querySelectorAll<HTMLElement>(".kv-ov-wm")) {
    const w = wms.find((x) => x.id === node.dataset.wmId);
    if (w) paintWatermark(node, w, sl);
  }
  for (const node of box.querySelectorAll<HTMLElement>(".kv-ov-guide")) {
    const g = [...CENTER_GUIDES, ...guidesOf(ws)].find((x) => x.id === node.dataset.guideId);
    if (g) placeGuide(node, g);
  }
}

/** A drag that follows the pointer until it is let go; its listeners live on a scope of their own. */
function follow(ws: Workspace, scope: Scope, e: PointerEvent, move: (ev: PointerEvent) => void, done: () => void): void {
  const drag = scope.child("overlay-drag");
  // a still or a picture arriving mid-drag is drawn once the drag is over
  const release = ws.holdRedraws?.();
  if (release) drag.onDispose(release);
  const target = e.target as HTMLElement;
  try {
    target.setPointerCapture(e.pointerId);
  } catch {
    // capture is a nicety: the window listeners follow the pointer anyway
  }
  let last = { x: e.clientX, y: e.clientY };
  const moveTo = (ev: PointerEvent) => {
    last = { x: ev.clientX, y: ev.clientY };
    move(ev);
  };
  drag.listen(window, "pointermove", (ev) => moveTo(ev as PointerEvent));
  const end = () => {
    // done first: its redraw joins the held one
    try {
      done();
    } finally {
      drag.dispose();
    }
  };
  // the release point counts when the page merged the last moves into it; a click moves nothing
  drag.listen(window, "pointerup", (raw) => {
    const ev = raw as PointerEvent;
    if (ev.clientX !== last.x || ev.clientY !== last.y) moveTo(ev);
    end();
  });
  drag.listen(window, "pointercancel", end);
}

function bindPicture(ws: Workspace, el: HTMLElement, scope: Scope): void {
  const sl = coverSlice(ws);
  if (ws.state.mode === "export") ensureStill(ws);
  loadWatermarkPictures(ws);
  const box = el.querySelector<HTMLElement>(".kv-ov-area");
  if (!box) return;
  fit(ws, box);
  const still = box.querySelector<HTMLImageElement>(".kv-ov-still");
  if (still && sl.still) {
    scope.listen(still, "load", () => {
      if (sl.still && still.naturalWidth > 0 && (still.naturalWidth !== sl.still.width || still.naturalHeight !== sl.still.height)) {
        sl.still = { ...sl.still, width: still.naturalWidth, height: still.naturalHeight };
        fit(ws, box);
      }
    });
  }
  if (typeof ResizeObserver !== "undefined") {
    const ro = new ResizeObserver(() => fit(ws, box));
    ro.observe(box);
    scope.observe(ro);
  }

  const local = (ev: PointerEvent) => {
    const r = box.getBoundingClientRect();
    return { x: ev.clientX - r.left, y: ev.clientY - r.top };
  };
  const frac = (ev: PointerEvent) => {
    const p = local(ev);
    const f = sl.frame;
    return { x: (p.x - f.left) / f.width, y: (p.y - f.top) / f.height };
  };
  const snap = (x: number, y: number) => {
    const s = snapPoint(clamp01(x), clamp01(y), guidesOf(ws), guidesShown(ws), sl.frame);
    sl.active = s.activeIds;
    paintGuides(box, sl.active);
    return { x: clamp01(s.x), y: clamp01(s.y) };
  };
  const release = () => {
    sl.active = [];
    commit(ws);
  };

  const elementNode = (id: string) => box.querySelector<HTMLElement>(`.kv-ov-el[data-el-id="${CSS.escape(id)}"]`);
  const watermarkNode = (id: string) => box.querySelector<HTMLElement>(`.kv-ov-wm[data-wm-id="${CSS.escape(id)}"]`);
  /** Changes a cover element in memory and on the page, without a commit. */
  const moveElement = (id: string, changes: Partial<CoverElement>) => {
    setCover(ws, patchCoverElement(coverOf(ws), id, changes));
    const e = coverOf(ws).elements.find((x) => x.id === id);
    const node = elementNode(id);
    if (e && node) paintElement(node, e, sl.frame);
  };
  const moveWatermark = (id: string, changes: Partial<Watermark>) => {
    setWatermarks(ws, watermarksOf(ws).map((w) => (w.id === id ? { ...w, ...changes } : w)));
    const w = watermarksOf(ws).find((x) => x.id === id);
    const node = watermarkNode(id);
    if (w && node) paintWatermark(node, w, sl);
  };
  /** Follows the pointer from the press: `fn` gets the travel and the position, as frame fractions. */
  const followFrom = (ev: PointerEvent, fn: (dx: number, dy: number, p: { x: number; y: number }) => void) => {
    const p0 = frac(ev);
    follow(
      ws,
      scope,
      ev,
      (mv) => {
        const p = frac(mv);
        fn(p.x - p0.x, p.y - p0.y, p);
      },
      release,
    );
  };

  const pressElement = (ev: PointerEvent, node: HTMLElement, handle: Handle | null) => {
    const id = node.dataset.elId ?? "";
    const start = coverOf(ws).elements.find((x) => x.id === id);
    if (!start) return;
    sl.elId = id;
    sl.wmId = null;
    node.classList.add("on");
    followFrom(ev, (dx, dy) => {
      if (!handle) moveElement(id, snap(start.x + dx, start.y + dy));
      else if (start.role === "bar") moveElement(id, resizeBar(handle, dx, dy, start.w, start.h));
      else moveElement(id, { size: resizeText(handle, dx, dy, start.size) });
    });
  };

  const pressWatermark = (ev: PointerEvent, node: HTMLElement, handle: Handle | null) => {
    const id = node.dataset.wmId ?? "";
    const start = watermarksOf(ws).find((w) => w.id === id);
    if (!start) return;
    sl.wmId = id;
    sl.elId = null;
    node.classList.add("on");
    // the centre follows the pointer itself; a handle scales by the travel
    followFrom(ev, (dx, dy, p) => moveWatermark(id, handle ? { scale: resizeWatermark(handle, dx, dy, start.scale) } : snap(p.x, p.y)));
  };

  const pressGuide = (ev: PointerEvent, axis: Axis, existing: Guide | null) => {
    if (!guidesShown(ws)) {
      setGuides(ws, guidesOf(ws), true);
      box.querySelector(".kv-ov-guides")?.classList.remove("hidden");
    }
    let guide = existing;
    let node = existing ? box.querySelector<HTMLElement>(`.kv-ov-guide[data-guide-id="${CSS.escape(existing.id)}"]`) : null;
    let discard = false;
    el.classList.add("dragging");
    follow(
      ws,
      scope,
      ev,
      (mv) => {
        const p = local(mv);
        const others = guidesOf(ws).filter((g) => g.id !== guide?.id);
        const at = guideDragAt(axis, p.x, p.y, sl.frame, others);
        discard = at.discard;
        if (!guide) {
          if (discard) return;
          guide = newGuide(axis, at.pos);
          node = document.createElement("div");
          node.className = `kv-ov-guide kv-ov-guide-${axis}`;
          node.dataset.guideId = guide.id;
          node.dataset.axis = axis;
          node.dataset.testid = "overlay-guide";
          box.querySelector(".kv-ov-guides")?.appendChild(node);
        }
        guide = { ...guide, pos: discard ? guide.pos : at.pos };
        const list = guidesOf(ws).filter((g) => g.id !== guide!.id);
        setGuides(ws, [...list, guide]);
        if (node) {
          placeGuide(node, guide);
          node.classList.toggle("discard", discard);
        }
        sl.active = discard ? [] : [guide.id, ...(at.snappedTo ? [at.snappedTo] : [])];
        paintGuides(box, sl.active);
      },
      () => {
        el.classList.remove("dragging");
        if (guide && discard) {
          setGuides(ws, guidesOf(ws).filter((g) => g.id !== guide!.id));
          toast("已删除参考线");
        }
        release();
      },
    );
  };

  scope.listen(el, "pointerdown", (raw) => {
    const ev = raw as PointerEvent;
    if (ev.button !== 0) return;
    const t = ev.target as HTMLElement;
    const handle = (t.closest<HTMLElement>("[data-handle]")?.dataset.handle ?? null) as Handle | null;
    const elNode = t.closest<HTMLElement>(".kv-ov-el");
    const wmNode = t.closest<HTMLElement>(".kv-ov-wm");
    const ruler = t.closest<HTMLElement>("[data-ruler]");
    const guideNode = t.closest<HTMLElement>(".kv-ov-guide:not(.fixed)");
    if (wmNode) {
      ev.preventDefault();
      return pressWatermark(ev, wmNode, handle);
    }
    if (elNode) {
      ev.preventDefault();
      return pressElement(ev, elNode, handle);
    }
    if (ruler) {
      ev.preventDefault();
      return pressGuide(ev, ruler.dataset.ruler === "h" ? "h" : "v", null);
    }
    if (guideNode) {
      const g = guidesOf(ws).find((x) => x.id === guideNode.dataset.guideId);
      if (g) {
        ev.preventDefault();
        return pressGuide(ev, g.axis, g);
      }
    }
    if (t.closest("button")) return;
    if (box.contains(t) && (sl.elId || sl.wmId)) clearOverlaySelection(ws);
  });

  scope.listen(el, "click", (e) => {
    const b = (e.target as HTMLElement).closest<HTMLElement>("button");
    if (!b || b.hasAttribute("disabled")) return;
    if (b.dataset.overlayToggle !== undefined) {
      sl.overlayOn = !overlayEditing(ws);
      return ws.redraw();
    }
    if (b.dataset.guidesToggle !== undefined) {
      setGuides(ws, guidesOf(ws), !guidesShown(ws));
      return commit(ws);
    }
    if (b.dataset.guidesClear !== undefined) {
      if (guidesOf(ws).length === 0) return;
      setGuides(ws, []);
      toast("已清除参考线");
      return commit(ws);
    }
  });

  let nudgeStop: (() => void) | null = null;
  scope.listen(document, "keydown", (raw) => {
    const ev = raw as KeyboardEvent;
    if (ws.state.mode !== "export" || !overlayEditing(ws)) return;
    const t = ev.target as HTMLElement | null;
    if (t && (t.closest("input, textarea, select, [contenteditable]") || t.isContentEditable)) return;
    if (ev.key === "Delete" || ev.key === "Backspace") {
      if (removeSelected(ws)) ev.preventDefault();
      return;
    }
    const step = nudgeStep(ev.key, ev.shiftKey);
    if (!step) return;
    const wm = watermarksOf(ws).find((w) => w.id === sl.wmId);
    const cover = coverOf(ws);
    const elem = cover.enabled ? cover.elements.find((x) => x.id === sl.elId) : undefined;
    if (!wm && !elem) return;
    ev.preventDefault();
    const from = wm ?? elem!;
    const to = snap(from.x + step.dx, from.y + step.dy);
    if (wm) moveWatermark(wm.id, to);
    else if (elem) moveElement(elem.id, to);
    nudgeStop?.();
    nudgeStop = scope.timeout(() => {
      nudgeStop = null;
      release();
    }, NUDGE_COMMIT_MS);
  });
}

registerStudioPart({ slot: "picture", render: renderPicture, bind: bindPicture });
