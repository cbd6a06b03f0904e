// The cover title and watermark sections of the studio's side column: the switch, the template
// chips, the inspector of the selected element and the watermark cards.
import { errorText } from "../../../core/applog";
import { html, type SafeHtml } from "../../../core/html";
import type { Parts, PartsView } from "../../../core/parts";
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
import { bindActs } from "./acts";
import { addWatermarks, clearOverlaySelection, coverSlice, removeSelected, tidySelection } from "./editing";
import { overlayPicture, paintElement, paintWatermark } from "./picture";
import { showOverlayEditing } from "./playback";
import { commit, docOf, exportStore, live } from "./store";
import { opacityOf, randomSecOf, removeWatermark, scaleOf, type Watermark } from "./watermark";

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
      ? html`<label class="kv-cov-row"><span class="muted">文案</span> <input type="text" class="kv-cov-text" data-act="cover-text" data-testid="export-cover-text" value="${at.text}" aria-label="文案"></label>`
      : html``
  }
  <div class="kv-cov-row"><span class="muted">艺术字</span><div class="kv-exp-chips">${FONTS.map((f) => chip(at?.fontId === f.id, html`data-act="cover-font" data-id="${f.id}" data-testid="export-cover-font-${f.id}"`, f.label, "", none || isBar))}</div></div>
  <div class="kv-cov-row"><span class="muted">填充</span><div class="kv-exp-chips">${FILL_MODES.map((f) => chip(at?.fillMode === f.id, html`data-act="cover-fill" data-id="${f.id}"`, f.label, "", none))}</div></div>
  <div class="kv-cov-row"><span class="muted">颜色</span><div class="kv-exp-chips">${COLORS.map((c) => swatch(at?.colorId === c.id && !at.color, html`data-act="cover-color" data-id="${c.id}"`, c.value, c.label, none))}</div></div>
  ${
    at && at.fillMode !== "solid"
      ? html`<div class="kv-cov-row"><span class="muted">渐变终点</span><div class="kv-exp-chips">${COLORS.map((c) => swatch(at.colorToId === c.id && !at.colorTo, html`data-act="cover-color-to" data-id="${c.id}"`, c.value, `渐变终点 ${c.label}`, none))}</div></div>`
      : html``
  }
  <div class="kv-cov-row"><span class="muted">排版</span><div class="kv-exp-chips">${WRITING_MODES.map((w) => chip(at?.writingMode === w.id, html`data-act="cover-writing" data-id="${w.id}"`, w.label, "", none || isBar))}</div></div>
  <div class="kv-cov-row"><span class="muted">对齐</span><div class="kv-exp-chips">${ALIGNS.map((a) => chip(at?.align === a.id, html`data-act="cover-align" data-id="${a.id}"`, a.label, "", none || isBar))}</div></div>
  <label class="kv-cov-row"><span class="muted">字号</span> <input type="range" min="0.028" max="0.22" step="0.004" value="${String(at?.size ?? 0.08)}" data-act="cover-size" data-testid="export-cover-size" aria-label="字号"${none || isBar ? html` disabled` : ""}></label>
  <label class="kv-cov-row"><span class="muted">透明度</span> <input type="range" min="0.05" max="1" step="0.05" value="${String(at?.opacity ?? 1)}" data-act="cover-opacity" data-testid="export-cover-opacity" aria-label="透明度"${none ? html` disabled` : ""}> <span data-cover-opacity-text>${pct(at?.opacity ?? 1)}</span></label>
  <p class="kv-cov-row"><button type="button" class="btn btn-sm" data-act="cover-remove" data-testid="btn-export-cover-remove"${none ? html` disabled` : ""}>移除元素</button> <span class="muted">画面上拖动定位；四角手柄缩放；Del 删除</span></p>
</div>`;
}

function coverParts(ws: Workspace): Parts {
  tidySelection(ws);
  const sl = coverSlice(ws);
  const st = exportStore(ws);
  const cover = st.doc.coverTitle;
  const selected = cover.enabled ? (cover.elements.find((e) => e.id === st.sel.elId) ?? null) : null;
  const wms = st.doc.watermarks;
  const active = wms.find((w) => w.id === st.sel.wmId) ?? null;
  const title = html`<section class="kv-exp-sec kv-cov" data-part="cover" data-testid="export-cover">
  <h3>封面标题</h3>
  <label class="kv-cov-row"><input type="checkbox" data-act="cover-enabled" data-testid="export-cover-enabled"${cover.enabled ? html` checked` : ""}> 启用封面标题</label>
  <div class="kv-cov-row"><span class="muted">模版</span><div class="kv-exp-chips" data-testid="export-cover-templates">${templatesOf(sl.cloud).map((t) =>
    chip(cover.templateId === t.id, html`data-act="cover-template" data-id="${t.id}" data-testid="export-cover-template-${t.id}"`, t.label, t.hint),
  )}</div></div>
  ${cover.enabled && selected ? inspector(selected) : html`<p class="muted" data-testid="export-cover-help">开启后点画面文字编辑；可拖动、缩放、设透明度</p>`}
</section>`;
  const marks = html`<section class="kv-exp-sec kv-cov" data-part="watermarks" data-testid="export-watermarks">
  <h3>水印</h3>
  <p><button type="button" class="btn btn-sm" data-act="wm-add" data-testid="btn-export-wm-add">上传水印</button></p>
  ${wms.length === 0 ? html`<p class="muted">上传后在画面上拖动</p>` : html``}
  ${wms.map(
    (w) => html`<div class="kv-cov-wm${w.id === st.sel.wmId ? " on" : ""}" data-testid="export-wm-card" data-wm-card="${w.id}">
  <p class="kv-cov-row"><button type="button" class="kv-exp-chip${w.id === st.sel.wmId ? " on" : ""}" data-act="wm-select" data-id="${w.id}" title="${w.path}">${w.name}</button>
  <button type="button" class="btn btn-sm" data-act="wm-delete" data-id="${w.id}">删除</button></p>
  ${
    w === active
      ? html`<label class="kv-cov-row"><span class="muted">透明度</span> <input type="range" min="0.05" max="1" step="0.05" value="${String(w.opacity)}" data-act="wm-opacity" data-testid="export-wm-opacity" aria-label="水印透明度"> <span data-wm-opacity-text>${pct(w.opacity)}</span></label>
  <label class="kv-cov-row"><span class="muted">大小</span> <input type="range" min="0.25" max="2.5" step="0.05" value="${String(w.scale)}" data-act="wm-scale" data-testid="export-wm-scale" aria-label="水印大小"> <span data-wm-scale-text>${pct(w.scale)}</span></label>
  <div class="kv-cov-row"><span class="muted">出现</span><div class="kv-exp-chips">${chip(w.mode === "full", html`data-act="wm-mode" data-id="full"`, "全时段")}${chip(w.mode === "random", html`data-act="wm-mode" data-id="random"`, "随机")}</div></div>
  ${w.mode === "random" ? html`<label class="kv-cov-row"><span class="muted">随机秒数</span> <input type="number" min="0.5" step="0.5" value="${String(w.randomSec)}" data-act="wm-random" aria-label="随机秒数"></label>` : html``}`
      : html``
  }
</div>`,
  )}
</section>`;
  return { cover: title, watermarks: marks };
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

/** The selected cover element changed: at once on the picture (`live`), or as one step. */
function patchSelected(ws: Workspace, changes: Partial<CoverElement>, how: "live" | "step", label = "封面元素"): void {
  const { sel } = exportStore(ws);
  const id = sel.elId;
  if (!id) return;
  live(ws, (d) => ({ ...d, coverTitle: patchCoverElement(d.coverTitle, id, changes) }));
  if (how === "step") return commit(ws, label);
  const node = nodeOf(id);
  const e = docOf(ws).coverTitle.elements.find((x) => x.id === id);
  if (node && e) paintElement(node, e, coverSlice(ws).frame);
}

/** The selected watermark changed in place; it enters the history with the next step. */
function patchWatermark(ws: Workspace, fn: (w: Watermark) => Watermark): Watermark | undefined {
  const id = exportStore(ws).sel.wmId;
  live(ws, (d) => ({ ...d, watermarks: d.watermarks.map((w) => (w.id === id ? fn(w) : w)) }));
  return docOf(ws).watermarks.find((w) => w.id === id);
}

/** The title part: its chips' faces and colours, and the press that lets go of the picture's selection. */
function bindTitle(ws: Workspace, el: HTMLElement, scope: Scope): void {
  askCloudTemplates(ws);
  for (const b of el.querySelectorAll<HTMLElement>('[data-act="cover-font"]')) b.style.fontFamily = fontOf(b.dataset.id ?? "").stack;
  for (const b of el.querySelectorAll<HTMLElement>("[data-swatch]")) b.style.background = b.dataset.swatch ?? "";
  const st = exportStore(ws);
  // a press elsewhere in the side column lets go of the picture's selection
  const panel = el.closest<HTMLElement>("[data-panel]") ?? el;
  const side = el.closest<HTMLElement>(".kv-exp-side");
  if (side) {
    scope.listen(side, "pointerdown", (e) => {
      const t = e.target as HTMLElement;
      if (panel.contains(t) || t.closest("button, input, select, textarea, label, a")) return;
      if (st.sel.elId || st.sel.wmId) clearOverlaySelection(ws);
    });
  }
}

function bindCoverActs(ws: Workspace, el: HTMLElement, scope: Scope): void {
  const st = exportStore(ws);
  const pct1 = (t: HTMLElement) => Math.min(1, Math.max(0.05, Number((t as HTMLInputElement).value) || 0));
  bindActs(ws, el, scope, {
    click: {
      "cover-template": (w, t) => {
        const next = applyCoverTemplate(docOf(w).coverTitle, t.dataset.id ?? "", coverSlice(w).cloud);
        st.sel.elId = leadElementId(next);
        st.sel.wmId = null;
        st.sel.tl = { kind: "title", id: "cover-title" };
        live(w, (d) => ({ ...d, coverTitle: next }));
        commit(w, "封面模版");
        showOverlayEditing(w);
      },
      "cover-font": (w, t) => patchSelected(w, { fontId: t.dataset.id ?? "" }, "step", "艺术字"),
      "cover-fill": (w, t) => patchSelected(w, { fillMode: t.dataset.id as CoverElement["fillMode"] }, "step", "填充"),
      "cover-color": (w, t) => patchSelected(w, { colorId: t.dataset.id ?? "", color: "" }, "step", "颜色"),
      "cover-color-to": (w, t) => patchSelected(w, { colorToId: t.dataset.id ?? "", colorTo: "" }, "step", "渐变终点"),
      "cover-writing": (w, t) => patchSelected(w, { writingMode: t.dataset.id as CoverElement["writingMode"] }, "step", "排版"),
      "cover-align": (w, t) => patchSelected(w, { align: t.dataset.id as CoverElement["align"] }, "step", "对齐"),
      "cover-remove": (w) => void removeSelected(w),
      "wm-add": (w) => addWatermarks(w),
      "wm-select": (w, t) => {
        st.sel.wmId = t.dataset.id ?? null;
        st.sel.elId = null;
        st.sel.tl = { kind: "wm", id: t.dataset.id ?? "" };
        w.redraw();
        showOverlayEditing(w);
      },
      "wm-delete": (w, t) => {
        const out = removeWatermark(docOf(w).watermarks, t.dataset.id ?? "");
        if (st.sel.wmId === t.dataset.id) st.sel.wmId = out.next;
        live(w, (d) => ({ ...d, watermarks: out.list }));
        commit(w, "删除水印");
      },
      "wm-mode": (w, t) => {
        // takes effect at once; the next step carries it into the history and the draft
        patchWatermark(w, (x) => ({ ...x, mode: t.dataset.id === "random" ? "random" : "full" }));
        w.redraw();
      },
    },
    change: {
      "cover-enabled": (w, t) => {
        const on = (t as HTMLInputElement).checked;
        const cover = normalizeCover({ ...docOf(w).coverTitle, enabled: on } as unknown as Record<string, never>, coverSlice(w).cloud);
        st.sel.wmId = null;
        if (cover.enabled) {
          st.sel.elId = st.sel.elId ?? cover.elements[0]?.id ?? null;
          st.sel.tl = { kind: "title", id: "cover-title" };
        } else {
          st.sel.elId = null;
          if (st.sel.tl?.kind === "title") st.sel.tl = null;
        }
        live(w, (d) => ({ ...d, coverTitle: cover }));
        commit(w, on ? "开启封面标题" : "关闭封面标题");
        if (on) showOverlayEditing(w);
      },
      // a released slider or a left text field ends the edit
      "cover-text": (w) => commit(w, "封面文案"),
      "cover-size": (w) => commit(w, "字号"),
      "cover-opacity": (w) => commit(w, "透明度"),
      "wm-random": (w, t) => {
        const x = patchWatermark(w, (m) => ({ ...m, randomSec: randomSecOf(Number((t as HTMLInputElement).value)) }));
        (t as HTMLInputElement).value = String(x?.randomSec ?? 3);
      },
    },
    input: {
      "cover-text": (w, t) => patchSelected(w, { text: (t as HTMLInputElement).value }, "live"),
      "cover-size": (w, t) => patchSelected(w, { size: Number((t as HTMLInputElement).value) || 0.08 }, "live"),
      "cover-opacity": (w, t) => {
        patchSelected(w, { opacity: Number((t as HTMLInputElement).value) }, "live");
        const label = el.querySelector("[data-cover-opacity-text]");
        if (label) label.textContent = pct(pct1(t));
      },
      "wm-opacity": (w, t) => wmSlider(w, el, t as HTMLInputElement, "opacity"),
      "wm-scale": (w, t) => wmSlider(w, el, t as HTMLInputElement, "scale"),
    },
  });
}

/** The cover title and the watermarks, a part each. */
export const coverView: PartsView<Workspace> = {
  parts: coverParts,
  mount: (root, scope, ws) => bindCoverActs(ws, root, scope),
  bind(part, el, scope, ws) {
    if (part === "cover") bindTitle(ws, el, scope);
  },
};

/** A watermark slider moving: the record and its picture at once, the label with them. */
function wmSlider(ws: Workspace, el: HTMLElement, t: HTMLInputElement, which: "opacity" | "scale"): void {
  const v = Number(t.value);
  const w = patchWatermark(ws, (x) => (which === "opacity" ? { ...x, opacity: opacityOf(v) } : { ...x, scale: scaleOf(v) }));
  const label = el.querySelector(which === "opacity" ? "[data-wm-opacity-text]" : "[data-wm-scale-text]");
  if (w && label) label.textContent = pct(which === "opacity" ? w.opacity : w.scale);
  const node = w ? wmNodeOf(w.id) : null;
  if (w && node) paintWatermark(node, w, overlayPicture(ws));
}
