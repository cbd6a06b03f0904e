// The scan panel, the right-hand panel of the "scan" mode: the route, the coverage, what the
// next scan will do, its settings and the start button; at its top the task-status card that
// follows the running scan.
import "./scan.css";
import { html, setDataStyle, setHtml, type SafeHtml } from "../../../core/html";
import type { Parts, PartsView } from "../../../core/parts";
import { delegate } from "../../../core/delegate";
import type { Scope } from "../../../core/scope";
import { clampScanTarget, saveSettings, type ScanTarget } from "../../../core/settingsStore";
import { formatTime } from "../../../ui/format";
import { getAction, registerPanel, type Workspace } from "../context";
import { sessionOf } from "../project/session";
import { doneCount, elapsedText, findRunningScan, isServerScan, jobPct, type JobRecord } from "../jobs/model";
import { openJobPanel } from "../jobs/panel";
import { coverageSummary, coveredFrontier, formatRange } from "./coverage";
import { mediaLength, previewPlan, resolveScanRoute, scanState, startScan, unknownLengthText } from "./entry";
import { routeBanner } from "./route";
import { damagedText } from "./runner";

export type CardContext = "scan" | "review";

interface CardView {
  state: "idle" | "running" | "paused";
  status: string;
  elapsed: string;
  pct: string;
  bar: { width: number; indeterminate: boolean };
  current: string;
  events: string;
  damaged: string;
  hint: string;
}

function cardView(job: JobRecord | null, context: CardContext, now = Date.now()): CardView | null {
  if (!job) return null;
  const server = isServerScan(job);
  const tasks = job.subtasks ?? [];
  const p = typeof job.progressPct === "number" && Number.isFinite(job.progressPct) ? jobPct(job) : null;
  const minutes = (job.elapsedMs ?? (job.startedAt ? now - job.startedAt : 0)) / 60000;
  const est = Math.min(92, 8 + 12 * minutes);
  const active = tasks.find((t) => t.status === "active");
  const unit = server ? "步" : "段";
  let current: string;
  if (active) current = `${active.label || (server ? "当前步骤" : "当前段")}${active.detail ? ` · ${active.detail}` : ""}`;
  else if (tasks.length) current = `${doneCount(job)}/${tasks.length} ${unit}已完成`;
  else current = job.detail || "后台扫描中";
  return {
    state: job.status === "paused" ? "paused" : "running",
    status: job.status === "paused" ? "已暂停" : job.status === "running" ? "进行中" : String(job.status ?? ""),
    elapsed: elapsedText(job.elapsedMs),
    pct: `${p === null ? "…" : Math.round(p)}${tasks.length ? ` · ${doneCount(job)}/${tasks.length} 段` : ""}`,
    bar: { width: Math.max(4, Math.min(100, p ?? est)), indeterminate: p === null },
    current,
    events: typeof job.eventCount === "number" && Number.isFinite(job.eventCount) ? String(job.eventCount) : "",
    damaged: job.damagedFrames ? `${damagedText(job.damagedFrames)}（文件可能已损坏）` : "",
    hint: server
      ? "服务器扫描：1 检测环境 → 2 自动建云端壳并上传素材 → 3 再扫描。可在「任务」看每步。"
      : context === "review"
        ? "扫描还在跑：候选会陆续出现，可边扫边确认；点「任务」可定位/跳过某段。"
        : "长片按段扫描，通常几分钟到十几分钟；可切到「复核」边扫边看。点「任务」看每段进度。",
  };
}

/** The task-status card of the running scan (null: the idle form). */
export function taskStatusCard(job: JobRecord | null, { context }: { context: CardContext }): SafeHtml {
  const v = cardView(job, context);
  if (!v) {
    return html`<section class="kv-task-card" data-testid="task-status-card" data-state="idle" data-context="${context}">
      <h3>当前扫描</h3>
      <p><span>状态</span> <strong data-card="status" data-testid="task-status">空闲</strong></p>
      <p class="muted">${context === "scan" ? "没有进行中的扫描。点下方开始后，进度会一直显示在这里。" : "没有进行中的扫描。可先扫再复核，或继续标已有候选。"}</p>
    </section>`;
  }
  const tasks = job?.subtasks ?? [];
  return html`<section class="kv-task-card" data-testid="task-status-card" data-state="${v.state}" data-context="${context}">
    <h3>当前扫描</h3>
    <p><span>状态</span> <strong data-card="status" data-testid="task-status">${v.status}</strong></p>
    <p><span>已用</span> <span data-card="elapsed" data-testid="task-elapsed">${v.elapsed}</span></p>
    <p><span>进度</span> <span data-card="pct" data-testid="task-pct">${v.pct}</span></p>
    <div class="kv-job-bar${v.bar.indeterminate ? " is-indeterminate" : ""}" data-testid="task-bar"><span class="kv-job-bar-fill" data-style-width="${v.bar.width}%"></span></div>
    ${tasks.length
      ? html`<div class="kv-job-strip">${tasks.map((t) => html`<span class="kv-job-seg is-${t.status}" data-style-flex="${Math.max(1, t.spanSec ?? 1)} 1 0" title="${t.label} · ${t.status}"></span>`)}</div>`
      : ""}
    <p><span>当前</span> <span data-card="current" data-testid="task-current">${v.current}</span></p>
    ${v.events ? html`<p><span>候选</span> <span data-card="events" data-testid="task-events">${v.events}</span></p>` : ""}
    ${v.damaged ? html`<p><span>损坏</span> <span data-card="damaged" data-testid="task-damaged">${v.damaged}</span></p>` : ""}
    <p class="muted">${v.hint}</p>
    <button type="button" data-act="open-jobs" data-testid="btn-task-open-jobs">打开任务详情</button>
  </section>`;
}

/** Updates a card in place while its idle/non-idle form still matches, else rebuilds it. */
function patchTaskStatusCard(el: HTMLElement, job: JobRecord | null, { context }: { context: CardContext }): void {
  const v = cardView(job, context);
  const wasIdle = el.dataset.state === "idle";
  const tasks = job?.subtasks ?? [];
  // a card of another form (idle or not, with or without the candidates line or the same
  // strip) is built anew; the same form is patched
  const sameForm =
    wasIdle === !v &&
    (!v ||
      (!!el.querySelector('[data-card="elapsed"]') &&
        !!v.events === !!el.querySelector('[data-card="events"]') &&
        !!v.damaged === !!el.querySelector('[data-card="damaged"]') &&
        el.querySelectorAll(".kv-job-seg").length === tasks.length));
  if (!sameForm) {
    const holder = document.createElement("div");
    setHtml(holder, taskStatusCard(job, { context }));
    const fresh = holder.firstElementChild;
    if (fresh) el.replaceWith(fresh);
    return;
  }
  if (!v) return;
  el.dataset.state = v.state;
  const set = (field: string, text: string) => {
    const n = el.querySelector(`[data-card="${field}"]`);
    if (n) n.textContent = text;
  };
  set("status", v.status);
  set("elapsed", v.elapsed);
  set("pct", v.pct);
  set("current", v.current);
  set("events", v.events);
  set("damaged", v.damaged);
  const fill = el.querySelector<HTMLElement>(".kv-job-bar-fill");
  if (fill) setDataStyle(fill, "width", `${v.bar.width}%`);
  el.querySelector(".kv-job-bar")?.classList.toggle("is-indeterminate", v.bar.indeterminate);
  const strip = el.querySelectorAll<HTMLElement>(".kv-job-seg");
  tasks.forEach((t, i) => {
    strip[i]!.className = `kv-job-seg is-${t.status}`;
    strip[i]!.title = `${t.label} · ${t.status}`;
  });
}

/**
 * Keeps the task-status card inside `el` with the job center: each change patches it in place;
 * `onFlip` hears when a scan begins or ends (`ended` true), where more than the card changes.
 */
export function followTaskCard(ws: Workspace, el: HTMLElement, scope: Scope, context: CardContext, onFlip: (ended: boolean) => void): void {
  const session = sessionOf(ws.state.projectId);
  const center = session.jobs;
  let wasBusy = !!findRunningScan(center.list());
  session.onJobs(scope, () => {
    const running = findRunningScan(center.list());
    const card = el.querySelector<HTMLElement>(".kv-task-card");
    if (card) patchTaskStatusCard(card, running, { context });
    if (wasBusy === !!running) return;
    wasBusy = !!running;
    onFlip(!running);
  });
}

function startLabel(ws: Workspace, running: JobRecord | null): string {
  if (running) return running.status === "paused" ? "扫描已暂停…" : "扫描进行中…";
  const st = scanState(ws);
  const pre = previewPlan(ws, st);
  const segment = st.mode === "segment";
  if (st.force) return segment ? "强制重扫本段" : "强制全片重扫";
  // nothing of the request seen yet, or a scan just ended: a plain start
  if (st.ended || (pre && !pre.plan.skipped.length && !pre.plan.fullyCovered)) return "开始扫描";
  if (!segment) {
    const first = pre?.plan.chunks[0]?.[0] ?? coveredFrontier(pre?.covered ?? []);
    return first > 1 ? `继续全片（从 ${formatTime(first)}）` : "继续全片（跳过已扫）";
  }
  return "继续试扫（跳过已扫）";
}

function planLine(ws: Workspace): string {
  const st = scanState(ws);
  const pre = previewPlan(ws, st);
  if (!pre) return "请先导入素材";
  const { plan, chunkSec } = pre;
  if (!pre.segment && !plan.openEnded && mediaLength(ws) <= 1) return unknownLengthText(ws);
  if (plan.fullyCovered) return "该时段已全部扫过，需勾选强制重扫";
  const first = plan.chunks[0]?.[0] ?? coveredFrontier(pre.covered);
  const gapStarts = plan.chunks.filter((c, i) => i === 0 || c[0] > plan.chunks[i - 1][0] + chunkSec + 0.000001).map((c) => formatTime(c[0]));
  return [
    plan.openEnded ? `片长未知，将每 ${chunkSec}s 一段扫到片尾` : `将扫 ${plan.chunks.length} 段`,
    pre.parallel > 1 ? `并行 ${pre.parallel}` : "",
    !st.force && first > 1 ? `从 ${formatTime(first)} 继续` : "",
    gapStarts.length > 1 ? `多缺口 ${gapStarts.join("、")}` : "",
    plan.skipped.length ? `跳过 ${plan.skipped.map(formatRange).join("、")}` : "",
  ]
    .filter(Boolean)
    .join(" · ");
}

const TARGETS: [ScanTarget, string][] = [
  ["auto", "自动（本机优先）"],
  ["local", "本机"],
  ["server", "服务器"],
];

/** The video's length each workspace's panel was last drawn with. */
const drawnLength = new WeakMap<Workspace, number>();

/** The panel's sections, each a part: a redraw sets again only those whose markup changed. */
function scanParts(ws: Workspace): Parts {
  const st = scanState(ws);
  const running = findRunningScan(sessionOf(ws.state.projectId).jobs.list());
  const pre = previewPlan(ws, st);
  const busy = !!running;
  // no share of a length not known
  const summary = coverageSummary(pre?.planCovered ?? [], mediaLength(ws));
  const banner = st.route ? routeBanner(st.route) : null;
  const startDisabled = busy || (!!pre && pre.plan.fullyCovered && !st.force);
  const radio = (name: string, value: string, label: string, checked: boolean, testid: string) =>
    html`<label class="kv-scan-choice"><input type="radio" name="${name}" value="${value}" data-act="${name}" data-testid="${testid}"${checked ? html` checked` : ""}${busy ? html` disabled` : ""}> ${label}</label>`;
  return {
    plan: html`<section class="kv-scan-sec" data-part="plan"><h3>计划</h3>
      ${banner && st.route
        ? html`<div class="kv-scan-route is-${banner.level}" data-testid="scan-route" data-route="${st.route.route}"><strong>${banner.title}</strong><span class="muted">${st.route.detail}</span></div>`
        : html`<div class="kv-scan-route" data-testid="scan-route" data-route=""><span class="muted">正在检查扫描环境…</span></div>`}
      ${taskStatusCard(running, { context: "scan" })}
      <p><span>覆盖</span> <span data-testid="scan-coverage">${summary.label}</span></p>
      <p><span>本次计划</span> <span data-testid="scan-plan-line">${planLine(ws)}</span></p>
    </section>`,
    target: html`<section class="kv-scan-sec" data-part="target"><h3>目标</h3>
      <div class="kv-scan-choices" role="radiogroup" aria-label="扫描目标"><span>扫描目标</span>${TARGETS.map(([v, label]) => radio("scan-target", v, label, st.target === v, `scan-target-${v}`))}</div>
      <div class="kv-scan-choices" role="radiogroup" aria-label="模式"><span>模式</span>${radio("scan-mode", "full", "全片扫描", st.mode === "full", "scan-mode-full")}${radio("scan-mode", "segment", "试试某段", st.mode === "segment", "scan-mode-segment")}</div>
    </section>`,
    // a full scan has no try window: its fields would only say something that is not used
    range: html`<section class="kv-scan-sec" data-part="range"><h3>范围</h3>
      ${st.mode === "segment"
        ? html`<label class="kv-scan-field">起点（秒） <input type="number" min="0" step="1" data-act="try-start" data-testid="scan-try-start" value="${Math.floor(st.tryStart)}"${busy ? html` disabled` : ""}></label>
      <label class="kv-scan-field">时长（秒） <input type="number" min="5" max="600" step="1" data-act="try-duration" data-testid="scan-try-duration" value="${st.tryDuration}"${busy ? html` disabled` : ""}></label>`
        : ""}
      <label class="kv-scan-switch"><input type="checkbox" role="switch" data-act="force" data-testid="scan-force"${st.force ? html` checked` : ""}${busy ? html` disabled` : ""}> 强制重新扫描</label>
    </section>`,
    help: html`<details class="kv-scan-help" data-part="help"><summary data-testid="scan-help" tabindex="0">说明</summary>已扫时段下次自动跳过；长片约 ${pre?.chunkSec ?? 300}s 一段。强制重扫才会再跑已覆盖区间。默认自动（本机优先）。</details>`,
    foot: html`<footer class="kv-scan-foot" data-part="foot">
      <button type="button" data-act="open-kits" data-testid="btn-scan-open-kits">打开套件</button>
      <button type="button" class="primary" data-act="start" data-testid="btn-scan-start"${startDisabled ? html` disabled` : ""}${busy ? html` title="已有扫描在跑，请打开任务详情查看进度或终止"` : ""}>${startLabel(ws, running)}</button>
    </footer>`,
  };
}

/**
 * The scan panel as the frame draws it. A redraw sets again only the sections whose markup
 * changed: the route's answer or a job's news redraws the workspace while the user may be
 * pressing the start button, and a button set anew between its press and its release loses the
 * click.
 */
export const scanView: PartsView<Workspace> = {
  parts: scanParts,
  // the sections scroll and the foot stays under them: an open 说明 never pushes the start away
  layout: (p) => html`<div class="kv-scan-panel" data-testid="scan-panel"><div class="kv-scan-scroll" data-keep-scroll="scan-panel">${p.plan}${p.target}${p.range}${p.help}</div>${p.foot}</div>`,
  drawn(_el, _scope, ws) {
    drawnLength.set(ws, mediaLength(ws));
    // a drawing without a route, and none being looked for, looks for one
    const st = scanState(ws);
    if (!st.route && !st.routeBusy) void resolveScanRoute(ws).then(() => ws.redraw());
  },
  acts: {
    "open-jobs": (_el, _e, ws) => openJobPanel(ws),
    "open-kits": (_el, _e, ws) => void getAction("openKits")?.(ws),
    start: (_el, _e, ws) => startScan(ws),
  },
  mount(el, scope, ws) {
    const st = scanState(ws);
    delegate(el, scope, {
      "scan-target": (t) => {
        st.ended = false;
        st.target = clampScanTarget((t as HTMLInputElement).value);
        saveSettings({ scanTarget: st.target });
        st.route = null;
        ws.redraw();
        void resolveScanRoute(ws, { force: true }).then(() => ws.redraw());
      },
      "scan-mode": (t) => {
        st.ended = false;
        st.mode = (t as HTMLInputElement).value === "segment" ? "segment" : "full";
        ws.redraw();
      },
      "try-start": (t) => {
        st.ended = false;
        const v = Number((t as HTMLInputElement).value);
        st.tryStart = Math.max(0, Number.isFinite(v) ? v : 0);
        ws.redraw();
      },
      "try-duration": (t) => {
        st.ended = false;
        const v = Number((t as HTMLInputElement).value);
        st.tryDuration = Math.max(5, Number.isFinite(v) && v !== 0 ? v : 60);
        ws.redraw();
      },
      force: (t) => {
        st.ended = false;
        st.force = (t as HTMLInputElement).checked;
        ws.redraw();
      },
    }, "change");
    followTaskCard(ws, el, scope, "scan", (ended) => {
      if (ended && ws.state.mode === "scan") st.ended = true;
      // the scan ended or began: the inputs and the plan change with it
      ws.redraw();
    });
    // The player reports the real length after the panel may have been drawn without it: the
    // plan is drawn again, once, when the length it was drawn with is no longer the one known.
    let queued = false;
    ws.onTime(() => {
      if (queued || mediaLength(ws) === drawnLength.get(ws)) return;
      queued = true;
      scope.timeout(() => {
        ws.redraw();
        // armed again once the drawing has the length: a later report of another length counts,
        // and a redraw that did not reach this panel cannot turn into one redraw per report
        queued = mediaLength(ws) !== drawnLength.get(ws);
      }, 0);
    }, scope);
  },
};

registerPanel({
  id: "scan",
  place: "right",
  modes: ["scan"],
  view: scanView,
});
