// The studio's picture: the native player's place, where the cut plays, and in a merged film
// with a cover or watermarks the still of the cut with them laid over it, rulers to pull guides
// from, and the pointer and keys that move and size what is laid over; then the transport.
// Drags move the nodes in place; the step is committed once, on release.
import { elementOf, html, type SafeHtml } from "../../../core/html";
import type { PartsView } from "../../../core/parts";
import type { Scope } from "../../../core/scope";
import { toast } from "../../../ui/toast";
import type { Workspace } from "../context";
import { bindActs } from "./acts";
import { coverAtHead, coverInFilm } from "./cut";
import { colorValue, fontOf, isCoverImageSource, patchCoverElement, textPx, type CoverElement } from "./cover";
import { clearOverlaySelection, coverSlice, hasOverlay, loadWatermarkPictures, overlayEditing, removeSelected, showStill, tidySelection } from "./editing";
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
  type Axis,
  type Guide,
  type Handle,
  type OverlayFrame,
} from "./overlay";
import { askFilmPicture, filmPicture, headTexts, pauseCut, refreshStill, seekCut, spotAtHead, toggleCut } from "./playback";
import { transitionLabel } from "./plan";
import { commit, docOf, edit, exportStore, live, studioFilm } from "./store";
import { formatTime } from "../../../ui/format";
import { boxCentre, STILL_WIDTH, watermarkBox, type PictureSize, type Watermark } from "./watermark";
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
  const st = exportStore(ws);
  const d = st.doc;
  const sl = coverSlice(ws);
  const merge = d.exportMode === "merge";
  const on = overlayEditing(ws);
  const overlay = hasOverlay(ws);
  const guides = d.guides;
  const shown = d.guidesVisible;
  const texts = headTexts(ws);
  const clips = studioFilm(ws).laid.length;
  const layers = on
    ? html`<img class="kv-ov-still" alt="" draggable="false" data-testid="export-overlay-still" hidden>
    <p class="kv-ov-wait muted" data-still-wait>截取清晰帧…</p>
    <div class="kv-ov-guides${shown ? "" : " hidden"}" data-testid="export-overlay-guides">${[...CENTER_GUIDES, ...guides].map((g) =>
        guideHtml(g, sl.active.includes(g.id), g.id.startsWith("center-")),
      )}</div>
    <div class="kv-ov-layer" data-testid="export-overlay">${d.coverTitle.enabled ? d.coverTitle.elements.map((e) => elementHtml(e, e.id === st.sel.elId)) : ""}${d.watermarks.map((w) =>
      wmHtml(w, sl.wmSrc.get(w.path) ?? "", w.id === st.sel.wmId),
    )}</div>`
    : html``;
  const rulers = on
    ? html`<button type="button" class="kv-ov-corner" data-act="guides-toggle" title="${shown ? "隐藏参考线" : "显示参考线"}" data-testid="btn-overlay-corner">${shown ? "丨" : "＋"}</button>
    <div class="kv-ov-ruler kv-ov-ruler-h" data-ruler="h" title="从标尺向下拖出水平参考线" data-testid="export-ruler-h"></div>
    <div class="kv-ov-ruler kv-ov-ruler-v" data-ruler="v" title="从标尺向右拖出垂直参考线" data-testid="export-ruler-v"></div>`
    : html``;
  const help = !merge ? "分开导出：预览片段顺序；撤销/重做仍可用" : on ? "方向键微调 · 拖移吸附中线/参考线 · 从标尺拖出参考线" : "纯画面（无叠层）；点「文字在上」把海报叠到视频上方编辑";
  return html`<section class="kv-ov${on ? " editing" : ""}" data-part="picture" data-testid="export-picture" data-overlay="${on ? "on" : "off"}">
  <div class="chip-row kv-ov-hud" data-testid="export-hud">
    <span class="chip">导出</span>
    <span class="chip" data-live="seg" data-testid="export-chip-seg">${texts.seg}</span>
    ${merge ? html`<span class="chip" data-live="cover" title="成片开头停在这一帧" data-testid="export-chip-cover">${texts.cover}</span><span class="chip" title="转场" data-testid="export-chip-transition">${transitionLabel(d.transition)}</span>` : ""}
  </div>
  <div class="kv-ov-box kv-preview-stage" data-testid="preview-stage">${rulers}<div class="kv-ov-area" data-testid="export-overlay-area"><div id="player" class="ws-player kv-ov-player" aria-label="原生预览" data-testid="ws-player"></div>${layers}</div></div>
  <div class="kv-ov-transport">
    <button type="button" class="btn btn-sm kv-ov-play" data-act="cut-play" aria-label="播放/暂停" aria-pressed="${String(st.playing)}" title="空格" data-testid="btn-export-play"${clips ? "" : html` disabled`}>${st.playing ? "❚❚" : "▶"}</button>
    <span class="kv-ov-time" data-live="time" data-testid="export-time">${texts.time}</span>
    ${merge ? html`<button type="button" class="btn btn-sm" data-act="set-cover" title="把播放头这一帧设为成片封面" data-testid="btn-export-set-cover"${clips ? "" : html` disabled`}>设为封面</button>` : ""}
    <button type="button" class="btn btn-sm" data-act="overlay-toggle" data-testid="btn-overlay-toggle"${overlay || !merge ? "" : html` disabled`}>${on ? "纯画面" : "文字在上"}</button>
    ${
      merge
        ? html`<button type="button" class="btn btn-sm" data-act="guides-toggle" title="显示/隐藏参考线" data-testid="btn-overlay-guides"${on ? "" : html` disabled`}>参考线</button>
    <button type="button" class="btn btn-sm" data-act="guides-clear" title="清除全部参考线" data-testid="btn-overlay-guides-clear"${on && guides.length ? "" : html` disabled`}>清参考线</button>`
        : ""
    }
    <span class="muted kv-ov-help" data-testid="export-overlay-help">${help}</span>
  </div>
</section>`;
}

/** The play head's texts on the picture, in place. */
export function placePictureHead(ws: Workspace): void {
  const t = headTexts(ws);
  const set = (live: string, text: string) => {
    for (const n of document.querySelectorAll(`.kv-ov [data-live="${live}"]`)) if (n.textContent !== text) n.textContent = text;
  };
  set("time", t.time);
  set("seg", t.seg);
  set("cover", t.cover);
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

/** The watermark's picture's height over its width once it has loaded, else 0. */
function imageAspect(node: HTMLElement): number {
  const img = node.querySelector("img");
  return img && img.naturalWidth > 0 ? img.naturalHeight / img.naturalWidth : 0;
}

/**
 * The picture the overlays lie on: the film's, which is its first clip's; until that is known the
 * still's, and 1920 × 1080 until a still reports one.
 */
export function overlayPicture(ws: Workspace): PictureSize {
  const still = coverSlice(ws).still;
  return filmPicture(ws) ?? { width: still?.width || STILL_WIDTH, height: still?.height || 1080 };
}

/** Lays a watermark's node out in the frame with the box the engine draws on the film. */
export function paintWatermark(node: HTMLElement, w: Watermark, picture: PictureSize): void {
  const box = watermarkBox(w, imageAspect(node), picture);
  node.style.left = `${box.left * 100}%`;
  node.style.top = `${box.top * 100}%`;
  node.style.width = `${box.width * 100}%`;
  node.style.opacity = String(w.opacity);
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
  // the frame takes the film's shape; a still of another shape lies in it as the film fits it
  const picture = overlayPicture(ws);
  const f = fitOverlayFrame(r.width, r.height, picture.width, picture.height);
  sl.frame = f;
  for (const layer of box.querySelectorAll<HTMLElement>(".kv-ov-layer, .kv-ov-guides, .kv-ov-still")) {
    layer.style.left = `${f.left}px`;
    layer.style.top = `${f.top}px`;
    layer.style.width = `${f.width}px`;
    layer.style.height = `${f.height}px`;
    layer.style.setProperty("--ov-frame-w", `${f.width}px`);
    layer.style.setProperty("--ov-frame-h", `${f.height}px`);
  }
  const d = docOf(ws);
  for (const node of box.querySelectorAll<HTMLElement>(".kv-ov-el")) {
    const e = d.coverTitle.elements.find((x) => x.id === node.dataset.elId);
    if (e) paintElement(node, e, f);
  }
  for (const node of box.querySelectorAll<HTMLElement>(".kv-ov-wm")) {
    const w = d.watermarks.find((x) => x.id === node.dataset.wmId);
    if (w) paintWatermark(node, w, picture);
  }
  for (const node of box.querySelectorAll<HTMLElement>(".kv-ov-guide")) {
    const g = [...CENTER_GUIDES, ...d.guides].find((x) => x.id === node.dataset.guideId);
    if (g) placeGuide(node, g);
  }
}

/**
 * A drag that follows the pointer until it is let go; its listeners live on a scope of their own
 * under the picture's panel, so that the picture drawn anew meanwhile (a still or a picture
 * arriving) does not cut it off: each move finds the nodes it moves again.
 */
function follow(ws: Workspace, scope: Scope, e: PointerEvent, move: (ev: PointerEvent) => void, done: () => void): void {
  const drag = scope.child("overlay-drag");
  void pauseCut(ws);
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

/**
 * The picture's own pointer work while editing: the overlays and guides, bound once on the
 * panel's element. A drag moves its nodes in place (the document changed without a step) and
 * commits once, on release; nothing is drawn again before.
 */
function bindOverlay(ws: Workspace, root: HTMLElement, scope: Scope): void {
  const sl = coverSlice(ws);
  const st = exportStore(ws);
  const area = () => root.querySelector<HTMLElement>(".kv-ov-area");
  const local = (ev: PointerEvent) => {
    const r = area()?.getBoundingClientRect();
    return r ? { x: ev.clientX - r.left, y: ev.clientY - r.top } : { x: 0, y: 0 };
  };
  const frac = (ev: PointerEvent) => {
    const p = local(ev);
    const f = sl.frame;
    return { x: (p.x - f.left) / f.width, y: (p.y - f.top) / f.height };
  };
  const snap = (x: number, y: number) => {
    const d = docOf(ws);
    const s = snapPoint(clamp01(x), clamp01(y), d.guides, d.guidesVisible, sl.frame);
    sl.active = s.activeIds;
    paintGuides(root, sl.active);
    return { x: clamp01(s.x), y: clamp01(s.y) };
  };
  const release = (label: string) => {
    sl.active = [];
    commit(ws, label);
  };

  const elementNode = (id: string) => root.querySelector<HTMLElement>(`.kv-ov-el[data-el-id="${CSS.escape(id)}"]`);
  const watermarkNode = (id: string) => root.querySelector<HTMLElement>(`.kv-ov-wm[data-wm-id="${CSS.escape(id)}"]`);
  const guideNode = (id: string) => root.querySelector<HTMLElement>(`.kv-ov-guide[data-guide-id="${CSS.escape(id)}"]`);
  const picture = () => root.querySelector<HTMLElement>(".kv-ov");
  /** Changes a cover element in memory and on the page, without a step. */
  const moveElement = (id: string, changes: Partial<CoverElement>) => {
    live(ws, (d) => ({ ...d, coverTitle: patchCoverElement(d.coverTitle, id, changes) }));
    const e = docOf(ws).coverTitle.elements.find((x) => x.id === id);
    const node = elementNode(id);
    if (e && node) paintElement(node, e, sl.frame);
  };
  const moveWatermark = (id: string, changes: Partial<Watermark>) => {
    live(ws, (d) => ({ ...d, watermarks: d.watermarks.map((w) => (w.id === id ? { ...w, ...changes } : w)) }));
    const w = docOf(ws).watermarks.find((x) => x.id === id);
    const node = watermarkNode(id);
    if (w && node) paintWatermark(node, w, overlayPicture(ws));
  };
  /** A new centre for a watermark, moved in as far as its box must to stay inside the picture. */
  const inside = (id: string, at: { x: number; y: number }) => {
    const w = docOf(ws).watermarks.find((x) => x.id === id);
    const node = watermarkNode(id);
    return w && node ? boxCentre(watermarkBox({ ...w, ...at }, imageAspect(node), overlayPicture(ws))) : at;
  };
  /** Follows the pointer from the press: `fn` gets the travel and the position, as frame fractions. */
  const followFrom = (ev: PointerEvent, label: string, fn: (dx: number, dy: number, p: { x: number; y: number }) => void) => {
    const p0 = frac(ev);
    follow(
      ws,
      scope,
      ev,
      (mv) => {
        const p = frac(mv);
        fn(p.x - p0.x, p.y - p0.y, p);
      },
      () => release(label),
    );
  };

  const pressElement = (ev: PointerEvent, node: HTMLElement, handle: Handle | null) => {
    const id = node.dataset.elId ?? "";
    const start = docOf(ws).coverTitle.elements.find((x) => x.id === id);
    if (!start) return;
    st.sel.elId = id;
    st.sel.wmId = null;
    node.classList.add("on");
    followFrom(ev, handle ? "缩放封面元素" : "移动封面元素", (dx, dy) => {
      if (!handle) moveElement(id, snap(start.x + dx, start.y + dy));
      else if (start.role === "bar") moveElement(id, resizeBar(handle, dx, dy, start.w, start.h));
      else moveElement(id, { size: resizeText(handle, dx, dy, start.size) });
    });
  };

  const pressWatermark = (ev: PointerEvent, node: HTMLElement, handle: Handle | null) => {
    const id = node.dataset.wmId ?? "";
    const start = docOf(ws).watermarks.find((w) => w.id === id);
    if (!start) return;
    st.sel.wmId = id;
    st.sel.elId = null;
    node.classList.add("on");
    // the centre follows the pointer itself; a handle scales by the travel
    followFrom(ev, handle ? "缩放水印" : "移动水印", (dx, dy, p) => moveWatermark(id, handle ? { scale: resizeWatermark(handle, dx, dy, start.scale) } : inside(id, snap(p.x, p.y))));
  };

  const setGuides = (guides: readonly Guide[], visible = docOf(ws).guidesVisible) => live(ws, (d) => ({ ...d, guides: guides.map((g) => ({ ...g })), guidesVisible: visible }));

  const pressGuide = (ev: PointerEvent, axis: Axis, existing: Guide | null) => {
    if (!docOf(ws).guidesVisible) {
      setGuides(docOf(ws).guides, true);
      root.querySelector(".kv-ov-guides")?.classList.remove("hidden");
    }
    let guide = existing;
    let discard = false;
    picture()?.classList.add("dragging");
    follow(
      ws,
      scope,
      ev,
      (mv) => {
        const p = local(mv);
        const others = docOf(ws).guides.filter((g) => g.id !== guide?.id);
        const at = guideDragAt(axis, p.x, p.y, sl.frame, others);
        discard = at.discard;
        if (!guide) {
          if (discard) return;
          guide = newGuide(axis, at.pos);
          const made = elementOf(guideHtml(guide, false, false));
          if (made) root.querySelector(".kv-ov-guides")?.appendChild(made);
        }
        guide = { ...guide, pos: discard ? guide.pos : at.pos };
        setGuides([...docOf(ws).guides.filter((g) => g.id !== guide!.id), guide]);
        const node = guideNode(guide.id);
        if (node) {
          placeGuide(node, guide);
          node.classList.toggle("discard", discard);
        }
        sl.active = discard ? [] : [guide.id, ...(at.snappedTo ? [at.snappedTo] : [])];
        paintGuides(root, sl.active);
      },
      () => {
        picture()?.classList.remove("dragging");
        if (guide && discard) {
          setGuides(docOf(ws).guides.filter((g) => g.id !== guide!.id));
          toast("已删除参考线");
        }
        release(discard ? "删除参考线" : "参考线");
      },
    );
  };

  scope.listen(root, "pointerdown", (raw) => {
    const ev = raw as PointerEvent;
    if (ev.button !== 0 || !overlayEditing(ws)) return;
    const t = ev.target as HTMLElement;
    const handle = (t.closest<HTMLElement>("[data-handle]")?.dataset.handle ?? null) as Handle | null;
    const elNode = t.closest<HTMLElement>(".kv-ov-el");
    const wmNode = t.closest<HTMLElement>(".kv-ov-wm");
    const ruler = t.closest<HTMLElement>("[data-ruler]");
    const guideAt = t.closest<HTMLElement>(".kv-ov-guide:not(.fixed)");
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
    if (guideAt) {
      const g = docOf(ws).guides.find((x) => x.id === guideAt.dataset.guideId);
      if (g) {
        ev.preventDefault();
        return pressGuide(ev, g.axis, g);
      }
    }
    if (t.closest("button")) return;
    if (area()?.contains(t) && (st.sel.elId || st.sel.wmId)) clearOverlaySelection(ws);
  });

  let nudgeStop: (() => void) | null = null;
  sl.nudge = (ev: KeyboardEvent): boolean => {
    const step = nudgeStep(ev.key, ev.shiftKey);
    if (!step) return false;
    const d = docOf(ws);
    const wm = d.watermarks.find((w) => w.id === st.sel.wmId);
    const elem = d.coverTitle.enabled ? d.coverTitle.elements.find((x) => x.id === st.sel.elId) : undefined;
    if (!wm && !elem) return false;
    const from = wm ?? elem!;
    const to = snap(from.x + step.dx, from.y + step.dy);
    if (wm) moveWatermark(wm.id, inside(wm.id, to));
    else if (elem) moveElement(elem.id, to);
    nudgeStop?.();
    nudgeStop = scope.timeout(() => {
      nudgeStop = null;
      release("微调位置");
    }, NUDGE_COMMIT_MS);
    return true;
  };
  scope.onDispose(() => {
    sl.nudge = null;
  });
}

/** The arrow keys move the selected overlay while the picture edits; false when not used. */
export function nudgeSelected(ws: Workspace, ev: KeyboardEvent): boolean {
  const nudge = coverSlice(ws).nudge;
  return overlayEditing(ws) && !!nudge && nudge(ev);
}

/** "设为封面": the frame under the play head becomes the film's cover frame. */
function setCoverFrame(ws: Workspace): void {
  const film = studioFilm(ws);
  const at = coverAtHead(film, exportStore(ws).head, docOf(ws).coverSec);
  edit(ws, (d) => ({ ...d, coverSec: at }), "设为封面");
  refreshStill(ws);
  toast(`已设封面帧 ${formatTime(coverInFilm(film, at))}`);
}

function bindPicture(ws: Workspace, el: HTMLElement, scope: Scope): void {
  const sl = coverSlice(ws);
  loadWatermarkPictures(ws);
  const box = el.querySelector<HTMLElement>(".kv-ov-area");
  if (!box) return;
  if (sl.still) showStill(ws, sl.still);
  fit(ws, box);
  const still = box.querySelector<HTMLImageElement>(".kv-ov-still");
  if (still) {
    scope.listen(still, "load", () => {
      if (sl.still && still.naturalWidth > 0 && (still.naturalWidth !== sl.still.width || still.naturalHeight !== sl.still.height)) {
        sl.still = { ...sl.still, width: still.naturalWidth, height: still.naturalHeight };
      }
      fit(ws, box);
    });
  }
  // a watermark's picture that arrives gives its box the picture's shape (load does not bubble)
  scope.listen(
    box,
    "load",
    (e) => {
      const node = e.target instanceof HTMLImageElement ? e.target.closest<HTMLElement>(".kv-ov-wm") : null;
      const w = node && docOf(ws).watermarks.find((x) => x.id === node.dataset.wmId);
      if (node && w) paintWatermark(node, w, overlayPicture(ws));
    },
    true,
  );
  if (typeof ResizeObserver !== "undefined") {
    const ro = new ResizeObserver(() => {
      fit(ws, box);
      ws.preview.placeSoon();
    });
    ro.observe(box);
    scope.observe(ro);
  }
  if (overlayEditing(ws)) {
    // the still under the play head, unless it shows already
    const spot = spotAtHead(ws);
    if (spot && !sl.still?.key.endsWith(`@${spot.mediaSec.toFixed(2)}`)) refreshStill(ws);
    // the film's shape, when the still under the head cannot tell it
    void askFilmPicture(ws)?.then((picture) => {
      if (picture && !scope.disposed) fit(ws, box);
    });
  }

  bindActs(ws, el, scope, {
    click: {
      "cut-play": (w) => toggleCut(w),
      "set-cover": (w) => setCoverFrame(w),
      "overlay-toggle": async (w) => {
        if (docOf(w).exportMode !== "merge") return void toast("分开导出不支持叠层编辑；请改「合并成片」");
        const on = !overlayEditing(w);
        await pauseCut(w);
        coverSlice(w).overlayOn = on;
        w.redraw();
        if (on) refreshStill(w);
        else await seekCut(w, exportStore(w).head);
      },
      "guides-toggle": (w) => edit(w, (d) => ({ ...d, guidesVisible: !d.guidesVisible }), "参考线显示"),
      "guides-clear": (w) => {
        if (docOf(w).guides.length === 0) return;
        edit(w, (d) => ({ ...d, guides: [] }), "清参考线");
        toast("已清除参考线");
      },
    },
  });
}

/** The picture: one part, bound as a whole; its pointer work and keys, once for the panel. */
export const pictureView: PartsView<Workspace> = {
  parts: (ws) => ({ picture: renderPicture(ws) }),
  mount: (root, scope, ws) => bindOverlay(ws, root, scope),
  bind: (_part, el, scope, ws) => bindPicture(ws, el, scope),
};

/** Delete or Backspace on the picture's selection; false when nothing there is selected. */
export function deleteOnPicture(ws: Workspace): boolean {
  return overlayEditing(ws) && removeSelected(ws);
}
