// The cover title and watermark sections of the studio's side column: the switch, the template
// chips, the inspector of the selected element and the watermark cards.
import { errorText } from "../../../core/applog";
import { html, type SafeHtml } from "../../../core/html";
import type { Scope } from "../../../core/scope";
import { cloudListCoverTemplates } from "../../../cloud/services";
import { isLoggedIn } from "../../../session";
import { toast } from "../../../ui/toast";
import type { Workspace } from "../context";
import {
  ALIGNS,
  COLORS,
  FILL_MODES,
  FONTS,
  ROLE_LABELS,
  WRITING_MODES,
  applyCoverTemplate,
  fontOf,
  leadElementId,
  normalizeCover,
  parseCloudTemplates,
  patchCoverElement,
  templatesOf,
  type CoverElement,
} from "./cover";
import { addWatermarks, clearOverlaySelection, commit, coverOf, coverSlice, removeSelected, setCover, setWatermarks, tidySelection, watermarksOf } from "./editing";
import { registerStudioPart } from "./studio";
import { opacityOf, randomSecOf, removeWatermark, scaleOf } from "./watermark";
import { paintElement, paintWatermark } from "./picture";

const pct = (v: number) => `${Math.round(v * 100)}%`;

function chip(on: boolean, attrs: SafeHtml, label: string, title = "", disabled = false): SafeHtml {
  return html`<button type="button" class="kv-exp-chip${on ? " on" : ""}" aria-pressed="${String(on)}"${title ? html` title="${title}"` : ""}${disabled ? html` disabled` : ""} ${attrs}>${label}</button>`;
}

function swatch(on: boolean, attrs: SafeHtml, color: string, title: string, disabled: boolean): SafeHtml {
  return html`<button type="button" class="kv-cov-swatch${on ? " on" : ""}" aria-pressed="${String(on)}" title="${title}" aria-label="${title}" data-swatch="${color}"${disabled ? html` disabled` : ""} ${attrs}></button>`;
}

function inspector(e: CoverElement | null): SafeHtml {
  const none = !e;
  const isBar = e?.role === "bar";
  const at = (e ?? null) as CoverElement | null;
  return html`<div class="kv-cov-inspect" data-testid="export-cover-inspector">
  <p class="kv-cov-row"><span class="muted">元素</span> <b data-testid="export-cover-role">${at ? ROLE_LABELS[at.role] : ""}</b></p>
  ${
    at && !isBar
      ? html`<label class="kv-cov-row"><span class="muted">文案</span> <input type="text" class="kv-cov-text" data-cover-text data-testid="export-cover-text" value="${at.text}" aria-label="文案"></label>`
      : html``
  }
  <div class="kv-cov-row"><span class="muted">艺术字</span><div class="kv-exp-chips">${FONTS.map((f) => chip(at?.fontId === f.id, html`data-cover-font="${f.id}" data-testid="export-cover-font-${f.id}"`, f.label, "", none || isBar))}</div></div>
  <div class="kv-cov-row"><span class="muted">填充</span><div class="kv-exp-chips">${FILL_MODES.map((f) => chip(at?.fillMode === f.id, html`data-cover-fill="${f.id}"`, f.label, "", none))}</div></div>
  <div class="kv-cov-row"><span class="muted">颜色</span><div class="kv-exp-chips">${COLORS.map((c) => swatch(at?.colorId === c.id && !at.color, html`data-cover-color="${c.id}"`, c.value, c.label, none))}</div></div>
  ${
    at && at.fillMode !== "solid"
      ? html`<div class="kv-cov-row"><span class="muted">渐变终点</span><div class="kv-exp-chips">${COLORS.map((c) => swatch(at.colorToId === c.id && !at.colorTo, html`data-cover-color-to="${c.id}"`, c.value, `渐变终点 ${c.label}`, none))}</div></div>`
      : html``
  }
  <div class="kv-cov-row"><span class="muted">排版</span><div class="kv-exp-chips">${WRITING_MODES.map((w) => chip(at?.writingMode === w.id, html`data-cover-writing="${w.id}"`, w.label, "", none || isBar))}</div></div>
  <div class="kv-cov-row"><span class="muted">对齐</span><div class="kv-exp-chips">${ALIGNS.map((a) => chip(at?.align === a.id, html`data-cover-align="${a.id}"`, a.label, "", none || isBar))}</div></div>
  <label class="kv-cov-row"><span class="muted">字号</span> <input type="range" min="0.028" max="0.22" step="0.004" value="${String(at?.size ?? 0.08)}" data-cover-size data-testid="export-cover-size" aria-label="字号"${none || isBar ? html` disabled` : ""}></label>
  <label class="kv-cov-row"><span class="muted">透明度</span> <input type="range" min="0.05" max="1" step="0.05" value="${String(at?.opacity ?? 1)}" data-cover-opacity data-testid="export-cover-opacity" aria-label="透明度"${none ? html` disabled` : ""}> <span data-cover-opacity-text>${pct(at?.opacity ?? 1)}</span></label>
  <p class="kv-cov-row"><button type="button" class="btn btn-sm" data-cover-remove data-testid="btn-export-cover-remove"${none ? html` disabled` : ""}>移除元素</button> <span class="muted">画面上拖动定位；四角手柄缩放；Del 删除</span></p>
</div>`;
}

function renderCover(ws: Workspace): SafeHtml {
  tidySelection(ws);
  const sl = coverSlice(ws);
  const cover = coverOf(ws);
  const selected = cover.enabled ? (cover.elements.find((e) => e.id === sl.elId) ?? null) : null;
  const wms = watermarksOf(ws);
  const active = wms.find((w) => w.id === sl.wmId) ?? null;
  return html`<section class="kv-exp-sec kv-cov" data-testid="export-cover">
  <h3>封面标题</h3>
  <label class="kv-cov-row"><input type="checkbox" data-cover-enabled data-testid="export-cover-enabled"${cover.enabled ? html` checked` : ""}> 启用封面标题</label>
  <div class="kv-cov-row"><span class="muted">模版</span><div class="kv-exp-chips" data-testid="export-cover-templates">${templatesOf(sl.cloud).map((t) =>
    chip(cover.templateId === t.id, html`data-cover-template="${t.id}" data-testid="export-cover-template-${t.id}"`, t.label, t.hint),
  )}</div></div>
  ${cover.enabled && selected ? inspector(selected) : html`<p class="muted" data-testid="export-cover-help">开启后点画面文字编辑；可拖动、缩放、设透明度</p>`}
</section>
<section class="kv-exp-sec kv-cov" data-testid="export-watermarks">
  <h3>水印</h3>
  <p><button type="button" class="btn btn-sm" data-wm-add data-testid="btn-export-wm-add">上传水印</button></p>
  ${wms.length === 0 ? html`<p class="muted">上传后在画面上拖动</p>` : html``}
  ${wms.map(
    (w) => html`<div class="kv-cov-wm${w.id === sl.wmId ? " on" : ""}" data-testid="export-wm-card" data-wm-card="${w.id}">
  <p class="kv-cov-row"><button type="button" class="kv-exp-chip${w.id === sl.wmId ? " on" : ""}" data-wm-select="${w.id}" title="${w.path}">${w.name}</button>
  <button type="button" class="btn btn-sm" data-wm-delete="${w.id}">删除</button></p>
  ${
    w === active
      ? html`<label class="kv-cov-row"><span class="muted">透明度</span> <input type="range" min="0.05" max="1" step="0.05" value="${String(w.opacity)}" data-wm-opacity data-testid="export-wm-opacity" aria-label="水印透明度"> <span data-wm-opacity-text>${pct(w.opacity)}</span></label>
  <label class="kv-cov-row"><span class="muted">大小</span> <input type="range" min="0.25" max="2.5" step="0.05" value="${String(w.scale)}" data-wm-scale data-testid="export-wm-scale" aria-label="水印大小"> <span data-wm-scale-text>${pct(w.scale)}</span></label>
  <div class="kv-cov-row"><span class="muted">出现</span><div class="kv-exp-chips">${chip(w.mode === "full", html`data-wm-mode="full"`, "全时段")}${chip(w.mode === "random", html`data-wm-mode="random"`, "随机")}</div></div>
  ${w.mode === "random" ? html`<label class="kv-cov-row"><span class="muted">随机秒数</span> <input type="number" min="0.5" step="0.5" value="${String(w.randomSec)}" data-wm-random aria-label="随机秒数"></label>` : html``}`
      : html``
  }
</div>`,
  )}
</section>`;
}

function askCloudTemplates(ws: Workspace): void {
  const sl = coverSlice(ws);
  if (sl.cloudAsked || !isLoggedIn()) return;
  sl.cloudAsked = true;
  cloudListCoverTemplates()
    .then((items) => {
      const list = parseCloudTemplates(items);
      if (list.length === 0) return;
      sl.cloud = list;
      ws.redraw();
    })
    .catch((err: unknown) => toast(`云端封面模版未能读取，先用内置模版：${errorText(err)}`, { kind: "error" }));
}

/** The selected element's node on the picture, to follow a field at once. */
const nodeOf = (id: string) => document.querySelector<HTMLElement>(`.kv-ov-el[data-el-id="${CSS.escape(id)}"]`);
const wmNodeOf = (id: string) => document.querySelector<HTMLElement>(`.kv-ov-wm[data-wm-id="${CSS.escape(id)}"]`);

function bindCover(ws: Workspace, el: HTMLElement, scope: Scope): void {
  askCloudTemplates(ws);
  const sl = coverSlice(ws);
  for (const b of el.querySelectorAll<HTMLElement>("[data-cover-font]")) b.style.fontFamily = fontOf(b.dataset.coverFont ?? "").stack;
  for (const b of el.querySelectorAll<HTMLElement>("[data-swatch]")) b.style.background = b.dataset.swatch ?? "";

  const patch = (changes: Partial<CoverElement>, live = false) => {
    const cover = coverOf(ws);
    if (!sl.elId) return;
    setCover(ws, patchCoverElement(cover, sl.elId, changes));
    if (live) {
      const node = nodeOf(sl.elId);
      const e = coverOf(ws).elements.find((x) => x.id === sl.elId);
      if (node && e) paintElement(node, e, sl.frame);
    } else commit(ws);
  };

  // a press elsewhere in the side column lets go of the picture's selection
  const side = el.closest<HTMLElement>(".kv-exp-side");
  if (side) {
    scope.listen(side, "pointerdown", (e) => {
      const t = e.target as HTMLElement;
      if (el.contains(t) || t.closest("button, input, select, textarea, label, a")) return;
      if (sl.elId || sl.wmId) clearOverlaySelection(ws);
    });
  }

  scope.listen(el, "click", (e) => {
    const b = (e.target as HTMLElement).closest<HTMLElement>("button");
    if (!b || !el.contains(b) || b.hasAttribute("disabled")) return;
    const d = b.dataset;
    const cover = coverOf(ws);
    if (d.coverTemplate !== undefined) {
      const next = applyCoverTemplate(cover, d.coverTemplate, sl.cloud);
      setCover(ws, next);
      sl.elId = leadElementId(next);
      sl.wmId = null;
      sl.overlayOn = true;
      return commit(ws);
    }
    if (d.coverFont !== undefined) return patch({ fontId: d.coverFont });
    if (d.coverFill !== undefined) return patch({ fillMode: d.coverFill as CoverElement["fillMode"] });
    if (d.coverColor !== undefined) return patch({ colorId: d.coverColor, color: "" });
    if (d.coverColorTo !== undefined) return patch({ colorToId: d.coverColorTo, colorTo: "" });
    if (d.coverWriting !== undefined) return patch({ writingMode: d.coverWriting as CoverElement["writingMode"] });
    if (d.coverAlign !== undefined) return patch({ align: d.coverAlign as CoverElement["align"] });
    if (d.coverRemove !== undefined) return void removeSelected(ws);
    if (d.wmAdd !== undefined) return void addWatermarks(ws);
    if (d.wmSelect !== undefined) {
      sl.wmId = d.wmSelect;
      sl.elId = null;
      sl.overlayOn = true;
      return ws.redraw();
    }
    if (d.wmDelete !== undefined) {
      const out = removeWatermark(watermarksOf(ws), d.wmDelete);
      setWatermarks(ws, out.list);
      if (sl.wmId === d.wmDelete) sl.wmId = out.next;
      return commit(ws);
    }
    if (d.wmMode !== undefined) {
      // takes effect at once; the next commit carries it into the draft
      setWatermarks(ws, watermarksOf(ws).map((w) => (w.id === sl.wmId ? { ...w, mode: d.wmMode === "random" ? "random" : "full" } : w)));
      return ws.redraw();
    }
  });

  scope.listen(el, "change", (e) => {
    const t = e.target as HTMLInputElement;
    if (t.dataset.coverEnabled !== undefined) {
      const cover = normalizeCover({ ...coverOf(ws), enabled: t.checked } as unknown as Record<string, never>, sl.cloud);
      setCover(ws, cover);
      sl.wmId = null;
      if (cover.enabled) {
        sl.elId = sl.elId ?? cover.elements[0]?.id ?? null;
        sl.overlayOn = true;
      } else sl.elId = null;
      return commit(ws);
    }
    // a released slider or a left text field ends the edit
    if (t.dataset.coverText !== undefined || t.dataset.coverSize !== undefined || t.dataset.coverOpacity !== undefined) return commit(ws);
    if (t.dataset.wmRandom !== undefined) {
      setWatermarks(ws, watermarksOf(ws).map((w) => (w.id === sl.wmId ? { ...w, randomSec: randomSecOf(Number(t.value)) } : w)));
      t.value = String(watermarksOf(ws).find((w) => w.id === sl.wmId)?.randomSec ?? 3);
    }
  });

  scope.listen(el, "input", (e) => {
    const t = e.target as HTMLInputElement;
    if (t.dataset.coverText !== undefined) return patch({ text: t.value }, true);
    if (t.dataset.coverSize !== undefined) return patch({ size: Number(t.value) || 0.08 }, true);
    if (t.dataset.coverOpacity !== undefined) {
      patch({ opacity: Number(t.value) }, true);
      const label = el.querySelector("[data-cover-opacity-text]");
      if (label) label.textContent = pct(Math.min(1, Math.max(0.05, Number(t.value) || 0)));
      return;
    }
    if (t.dataset.wmOpacity !== undefined || t.dataset.wmScale !== undefined) {
      const opacity = t.dataset.wmOpacity !== undefined;
      setWatermarks(
        ws,
        watermarksOf(ws).map((w) => (w.id !== sl.wmId ? w : opacity ? { ...w, opacity: opacityOf(Number(t.value)) } : { ...w, scale: scaleOf(Number(t.value)) })),
      );
      const w = watermarksOf(ws).find((x) => x.id === sl.wmId);
      const label = el.querySelector(opacity ? "[data-wm-opacity-text]" : "[data-wm-scale-text]");
      if (w && label) label.textContent = pct(opacity ? w.opacity : w.scale);
      const node = w ? wmNodeOf(w.id) : null;
      if (w && node) paintWatermark(node, w, sl);
    }
  });
}

registerStudioPart({ slot: "side", render: renderCover, bind: bindCover });
