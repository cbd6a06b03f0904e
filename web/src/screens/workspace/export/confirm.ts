// The question before an export starts: where it goes, under which names and, for a film, with
// which transition. The answer is built from the dialog's fields by `confirmAnswer` (no DOM),
// so the names reach the engine cleaned the same way the studio cleans them.
import { html, setHtml, type SafeHtml } from "../../../core/html";
import type { Scope } from "../../../core/scope";
import { openModal } from "../../../ui/modal";
import {
  BLURS,
  DURATIONS,
  TRANSITIONS,
  blurOf,
  cleanName,
  durationOf,
  mergedName,
  separateNames,
  withBlur,
  withDuration,
  withTransition,
  type Blur,
  type ExportMode,
  type PlanClip,
  type TransitionChoice,
} from "./plan";
import type { ExportDoc } from "./doc";

export interface ConfirmPlan {
  exportMode: ExportMode;
  clipCount: number;
  outDir: string;
  outLabel: string;
  /** The names the export would write now: the film's, or one per clip. */
  primaryNames: string[];
  transition: string;
  transitionDur: number;
  transitionBlur: Blur;
}

export interface ConfirmAnswer {
  ok: true;
  exportMode: ExportMode;
  outputNames: string[];
  mergedOutputName: string;
  transition: string;
  transitionDur: number;
  transitionBlur: Blur;
}

const pad3 = (i: number) => String(i).padStart(3, "0");

/** The dialog's answer from the typed names and the chosen transition; separate files always cut. */
export function confirmAnswer(plan: ConfirmPlan, typed: readonly string[], choice: { transition: string; transitionDur: number; transitionBlur: Blur }): ConfirmAnswer {
  const merge = plan.exportMode === "merge";
  const fancy = merge && choice.transition !== "cut";
  return {
    ok: true,
    exportMode: plan.exportMode,
    outputNames: merge ? [] : typed.map((n, i) => cleanName(n, `${pad3(i)}_studio`)),
    mergedOutputName: merge ? cleanName(typed[0] ?? "", "goals_merged") : "",
    transition: merge ? choice.transition || "cut" : "cut",
    transitionDur: fancy ? durationOf(choice.transitionDur) : 0,
    transitionBlur: fancy ? blurOf(choice.transitionBlur) : "off",
  };
}

/** What the dialog starts from: the names the export would write now and the transition held. */
export function confirmPlanOf(o: ExportDoc, clips: readonly PlanClip[], outDir: string, outLabel: string): ConfirmPlan {
  const merge = o.exportMode === "merge";
  return {
    exportMode: o.exportMode,
    clipCount: clips.length,
    outDir,
    outLabel,
    primaryNames: merge ? [mergedName(o.mergedName)] : separateNames(clips, o.fileNames),
    transition: merge ? o.transition || "cut" : "cut",
    transitionDur: merge ? durationOf(o.transitionDur) : 0,
    transitionBlur: merge ? blurOf(o.transitionBlur) : "off",
  };
}

/**
 * The studio's options after the dialog: a film takes the chosen transition; names the user
 * left at their defaults stay untyped, so they keep following the clips.
 */
export function withConfirmed(o: ExportDoc, clips: readonly PlanClip[], a: ConfirmAnswer): ExportDoc {
  if (a.exportMode === "merge") {
    const name = a.mergedOutputName === mergedName(o.mergedName) ? o.mergedName : a.mergedOutputName;
    return { ...o, transition: a.transition, transitionDur: a.transitionDur || durationOf(o.transitionDur), transitionBlur: a.transitionBlur, mergedName: name };
  }
  const defaults = separateNames(clips, {});
  const fileNames: Record<string, string> = {};
  clips.forEach((c, i) => {
    const n = a.outputNames[i];
    if (n && n !== defaults[i]) fileNames[c.key] = n;
  });
  return { ...o, fileNames };
}

export function confirmTexts(mode: ExportMode, n: number): { title: string; expect: string; fileHint: string } {
  const merge = mode === "merge";
  return {
    title: merge ? "导出成片" : "导出文件",
    expect: merge ? `合并 ${n} 段通常几十秒到几分钟；可在「任务」里看进度，不挡编辑` : `裁剪 ${n} 段通常更快；可在「任务」里看进度，不挡编辑`,
    fileHint: merge ? "成片可改名；中间片段仍写在同目录" : n <= 1 ? "1 个 MP4，可改文件名" : `${n} 个 MP4，可逐个改名`,
  };
}

function chips(choice: { transition: string; transitionDur: number; transitionBlur: Blur }): SafeHtml {
  const cut = choice.transition === "cut";
  const chip = (on: boolean, attrs: SafeHtml, label: string, title: string, off = false) =>
    html`<button type="button" class="kv-exp-chip${on ? " on" : ""}" aria-pressed="${String(on)}" title="${title}" ${attrs}${off ? html` disabled` : ""}>${label}</button>`;
  return html`<div class="kv-exp-chips">${TRANSITIONS.map((t) => chip(choice.transition === t.id, html`data-c-transition="${t.id}" data-testid="export-confirm-transition-${t.id}"`, t.label, t.hint))}</div>
<div class="kv-exp-chips">${DURATIONS.map((v) => chip(!cut && choice.transitionDur === v, html`data-c-dur="${String(v)}" data-testid="export-confirm-dur-${String(v)}"`, `${v}s`, `衔接重叠 ${v}s`, cut))}</div>
<div class="kv-exp-chips">${BLURS.map((b) => chip(!cut && choice.transitionBlur === b.id, html`data-c-blur="${b.id}" data-testid="export-confirm-blur-${b.id}"`, b.label, b.hint, cut))}</div>`;
}

function body(plan: ConfirmPlan, choice: { transition: string; transitionDur: number; transitionBlur: Blur }): SafeHtml {
  const merge = plan.exportMode === "merge";
  const t = confirmTexts(plan.exportMode, plan.clipCount);
  const names = merge
    ? html`<label class="kv-exp-confirm-name">成片文件名 <input type="text" class="kv-exp-name" data-c-name="0" value="${plan.primaryNames[0] || "goals_merged.mp4"}" data-testid="export-confirm-name"></label>`
    : html`<div class="kv-exp-confirm-names" data-keep-scroll="export-confirm-names">${plan.primaryNames.map((n, i) => html`<label class="kv-exp-confirm-name">文件 ${i + 1} <input type="text" class="kv-exp-name" data-c-name="${String(i)}" value="${n}" data-testid="export-confirm-name"></label>`)}</div>`;
  return html`<div class="kv-exp-confirm" data-testid="export-confirm">
  <p class="muted" data-testid="export-confirm-expect">${t.expect}</p>
  <p>导出到 <span data-testid="export-confirm-dir">${plan.outDir || plan.outLabel}</span></p>
  <p class="muted">目录在设置「视频另存为」改</p>
  ${names}
  <p class="muted" data-testid="export-confirm-hint">${t.fileHint}</p>
  ${
    merge
      ? html`<section class="kv-exp-sec" data-c-chips>${chips(choice)}</section><p><span>封面 / 水印</span> <span class="muted">左栏已配则写入成片</span></p>`
      : html`<p class="muted">分开导出：无转场、封面、水印；可改每个文件名。</p>`
  }
  <p class="muted">改完点开始 → 后台任务；右上角「任务」看进度，不挡继续编辑。</p>
</div>`;
}

/** Asks before an export; null when the user cancels. */
export function askExport(plan: ConfirmPlan, scope?: Scope): Promise<ConfirmAnswer | null> {
  // the chip rules of the studio, on a copy that only the dialog changes
  let choice: TransitionChoice = { transition: plan.transition, transitionDur: plan.transitionDur || 1, transitionBlur: plan.transitionBlur };
  const t = confirmTexts(plan.exportMode, plan.clipCount);
  let answer: ConfirmAnswer | null = null;
  const modal = openModal<"start" | "cancel">({
    title: t.title,
    body: body(plan, choice),
    testid: "export-confirm-dialog",
    dismiss: "cancel",
    scope,
    initialFocus: '[data-c-name="0"]',
    actions: [
      { label: "取消", value: "cancel", testid: "btn-export-confirm-cancel" },
      { label: "开始导出", value: "start", testid: "btn-export-confirm-start", kind: "primary" },
    ],
    accept: (value, dialog) => {
      if (value === "start") {
        const typed = [...dialog.querySelectorAll<HTMLInputElement>("[data-c-name]")].map((i) => i.value);
        answer = confirmAnswer(plan, typed, choice);
      }
      return true;
    },
    onMount: (dialog, _close, own) => {
      own.listen(dialog, "click", (e) => {
        const b = e.target instanceof Element ? e.target.closest<HTMLButtonElement>("[data-c-transition], [data-c-dur], [data-c-blur]") : null;
        const box = dialog.querySelector<HTMLElement>("[data-c-chips]");
        if (!b || !box || b.disabled) return;
        const d = b.dataset;
        const next = d.cTransition !== undefined ? withTransition(choice, d.cTransition) : d.cDur !== undefined ? withDuration(choice, Number(d.cDur)) : withBlur(choice, d.cBlur ?? "");
        if (typeof next === "string") return;
        choice = next;
        setHtml(box, chips(choice));
      });
    },
  });
  const first = modal.el.querySelector<HTMLInputElement>('[data-c-name="0"]');
  first?.select();
  return modal.result.then((v) => (v === "start" ? answer : null));
}
