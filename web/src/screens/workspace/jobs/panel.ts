// The job center in the tool bar: the "任务" button with its badge and the floating job panel.
// The live state is the project's page-level `JobCenter`; this module only draws it, so the
// panel survives every redraw of the workspace and comes back when the workspace is reopened.
import "./jobs.css";
import { api, parkNativePreview, unparkNativePreview } from "../../../backend/bridge";
import type { JobHistoryEntry } from "../../../backend/records";
import { errorText } from "../../../core/applog";
import { failureSentence } from "../../../core/failure";
import { applyDataStyles, html, setDataStyle, setHtml, type SafeHtml } from "../../../core/html";
import { createScope, type Scope } from "../../../core/scope";
import { clampJobPanelHeight, clampJobPanelWidth, clampScanParallel, loadSettings, saveSettings } from "../../../core/settingsStore";
import { confirmAsync } from "../../../ui/dialogs";
import { makeDraggable, type Point, type Size } from "../../../ui/panel";
import { formatDateTime, storageFailedText } from "../../../ui/format";
import { toast } from "../../../ui/toast";
import { MODES, onWorkspaceLoad, registerPanel, type Workspace } from "../context";
import type { JobAction, JobCenter } from "./center";
import { sessionOf } from "../project/session";
import { loadJobHistory } from "./history";
import { clampMoved, edgeDims, JOB_DRAG_START_PX, leftUnderButton, placeJobPanel, resizedTo, resizeLimits, type ResizeEdge } from "./placement";
import { openJobInspector } from "./inspector";
import { cloudFetchJob } from "../../../cloud/services";
import { isLoggedIn } from "../../../session";
import { delegate } from "../../../core/delegate";
import {
  barOf,
  doneCount,
  elapsedText,
  engineTitle,
  historyRows,
  isLive,
  isServerScan,
  pctText,
  runningCount,
  statusLabel,
  type JobRecord,
  type JobSubtaskRecord,
} from "./model";

export const JOB_PANEL_POS_KEY = "korvane.jobPanelPos.v1";

// --- markup ---

function buttonMarkup(c: JobCenter): SafeHtml {
  const n = runningCount(c.list());
  const cls = `kv-jobs-btn${n > 0 ? " has-running" : ""}${c.open ? " active" : ""}`;
  return html`<button type="button" class="${cls}" data-part="button" data-testid="btn-jobs" data-act="jobs-toggle" aria-label="后台任务" aria-expanded="${c.open ? "true" : "false"}">任务<span class="kv-jobs-badge" data-testid="jobs-badge"${n > 0 ? "" : html` hidden`}>${n}</span></button>`;
}

function strip(job: JobRecord): SafeHtml {
  const tasks = job.subtasks ?? [];
  if (!tasks.length) return html``;
  return html`<div class="kv-job-strip" data-testid="job-strip">${tasks.map(
    (t) => html`<span class="kv-job-seg is-${t.status}" data-style-flex="${Math.max(1, t.spanSec ?? 1)} 1 0" title="${t.label} · ${statusLabel(t.status)}"></span>`,
  )}</div>`;
}

function subtaskRow(job: JobRecord, t: JobSubtaskRecord, i: number): SafeHtml {
  const server = isServerScan(job);
  const canSkip = isLive(job.status) && (t.status === "todo" || t.status === "active") && !!job.onSkipSegment;
  return html`<li class="kv-job-sub is-${t.status}" data-testid="job-subtask" data-seg="${i}" data-status="${t.status}">
    <span class="kv-job-sub-label">${t.label || t.id}</span>
    <span class="kv-job-sub-status">${statusLabel(t.status)}</span>
    ${t.detail ? html`<span class="kv-job-sub-detail" title="${t.detail}">${t.detail}</span>` : ""}
    ${typeof t.events === "number" && t.detail !== `候选 ${t.events}` && !t.detail?.startsWith(`候选 ${t.events} · `) ? html`<span class="kv-job-sub-events">候选 ${t.events}</span>` : ""}
    ${!server && typeof t.startSec === "number" ? html`<button type="button" data-testid="btn-job-seek" data-act="seek" data-job-id="${job.id}" data-seg="${i}">定位</button>` : ""}
    ${!server && canSkip ? html`<button type="button" data-testid="btn-job-skip" data-act="skip" data-job-id="${job.id}" data-seg="${i}">跳过</button>` : ""}
  </li>`;
}

function jobRow(job: JobRecord, tip: string): SafeHtml {
  const tasks = job.subtasks ?? [];
  const unit = isServerScan(job) ? "步" : "段";
  const bar = barOf(job);
  const live = isLive(job.status);
  const final = job.status === "done" || job.status === "failed" || job.status === "cancelled";
  // a live entry with nothing to stop only waits for the user: it is continued or dismissed
  const waiting = live && !job.cancelable;
  const act = (name: string, testid: string, label: string) =>
    html`<button type="button" data-testid="${testid}" data-act="${name}" data-job-id="${job.id}">${label}</button>`;
  return html`<article class="kv-job-row is-${job.status ?? ""}" data-testid="job-row" data-job-id="${job.id}" data-status="${job.status ?? ""}">
    <button type="button" class="kv-job-main" data-testid="btn-job-open" data-act="detail" data-job-id="${job.id}">
      <strong>${job.title ?? "任务"}</strong><span class="kv-job-detail" data-testid="job-detail-line" title="${job.detail || statusLabel(job.status)}">${job.detail || statusLabel(job.status)}</span>
    </button>
    <div class="kv-job-stats">
      <span class="kv-job-elapsed" data-testid="job-elapsed">已用 ${elapsedText(job.elapsedMs)}</span>
      <span class="kv-job-pct" data-testid="job-pct">${pctText(job)}</span>
      ${tasks.length ? html`<span data-testid="job-segs">${doneCount(job)}/${tasks.length} ${unit}</span>` : ""}
      ${typeof job.eventCount === "number" ? html`<span data-testid="job-events">候选 ${job.eventCount}</span>` : ""}
    </div>
    <div class="kv-job-bar${bar.indeterminate ? " is-indeterminate" : ""}" data-testid="job-bar" data-pct="${bar.indeterminate ? "" : bar.width}"><span class="kv-job-bar-fill" data-style-width="${bar.width}%"></span></div>
    ${strip(job)}
    ${tasks.length ? html`<ul class="kv-job-subs">${tasks.map((t, i) => subtaskRow(job, t, i))}</ul>` : ""}
    ${job.status === "failed" ? html`<p class="kv-job-error" data-testid="job-error">${job.error ? failureSentence(job.error) : "任务异常，可继续扫剩余缺口或查看日志"}</p>` : ""}
    <div class="kv-job-actions">
      ${job.status === "running" && job.onPauseAfterCurrent ? act("pause", "btn-job-pause", "扫完本段暂停") : ""}
      ${job.status === "paused" && job.onResume ? act("resume", "btn-job-resume", "继续") : ""}
      ${(job.status === "failed" || job.status === "cancelled" || waiting) && job.onContinue ? act("continue", "btn-job-continue", "继续扫缺口") : ""}
      ${live && job.cancelable ? act("cancel", "btn-job-cancel", "终止") : ""}
      ${act("detail", "btn-job-detail", "详情")}
      ${job.onShowLog ? act("log", "btn-job-log", "日志") : ""}
      ${(final || waiting) && job.onDismiss ? act("dismiss", "btn-job-dismiss", "关闭") : ""}
    </div>
    ${tip ? html`<p class="kv-job-tip" data-testid="job-tip">${tip}</p>` : ""}
  </article>`;
}

function historyRow(h: JobHistoryEntry): SafeHtml {
  const title = engineTitle(h) || h.label || (typeof h.title === "string" ? h.title : "") || h.command || "任务";
  const err = typeof h.error === "string" && h.error ? ` · ${failureSentence(h.error).slice(0, 80)}` : "";
  const continuable = h.status === "failed" || h.status === "cancelled";
  const act = (name: string, testid: string, label: string) =>
    html`<button type="button" data-testid="${testid}" data-act="${name}" data-job-id="${h.jobId}">${label}</button>`;
  return html`<article class="kv-job-hist" data-testid="job-history-row" data-job-id="${h.jobId}" data-status="${h.status ?? ""}">
    <button type="button" class="kv-job-main" data-testid="btn-history-open" data-act="h-detail" data-job-id="${h.jobId}">
      <strong>${title}</strong><span class="kv-job-detail">${h.detail || statusLabel(h.status)}${err}</span>
    </button>
    <div class="kv-job-stats">
      <span>${formatDateTime(h.at, { seconds: true })}</span><span>${statusLabel(h.status)}</span>
      ${typeof h.elapsedMs === "number" ? html`<span>已用 ${elapsedText(h.elapsedMs)}</span>` : ""}
    </div>
    <div class="kv-job-actions">
      ${act("h-detail", "btn-history-detail", "详情")}
      ${continuable ? act("h-continue", "btn-history-continue", "继续扫缺口") : ""}
      ${act("h-log", "btn-history-log", "日志")}
    </div>
  </article>`;
}

export function jobPanelMarkup(c: JobCenter, parallel: number, tip: string): SafeHtml {
  const jobs = c.list();
  const serverRunning = jobs.some((j) => isLive(j.status) && isServerScan(j));
  const p = clampScanParallel(parallel);
  const history = historyRows(c.getHistory(), jobs);
  return html`<header class="kv-job-head" data-testid="job-panel-head" title="拖动挪位 · 双击恢复到任务按钮下方">
      <h2>后台任务</h2>
      <button type="button" data-testid="btn-job-panel-close" data-act="close">关闭</button>
    </header>
    <div class="kv-job-body">
      ${serverRunning
        ? html`<p class="kv-job-help">服务器扫描分三步：检测环境 → 上传素材到云端 → 节点扫描；第三步由已注册的节点完成。并行设置只对本机扫描有效。</p>`
        : html`<div class="kv-job-prefs"><span>并行扫描</span><div role="group" aria-label="并行扫描数量">${[1, 2, 3, 4].map(
            (n) =>
              html`<button type="button" class="kv-chip${n === p ? " on" : ""}" data-testid="job-parallel-${n}" data-act="parallel" data-n="${n}" aria-label="并行 ${n}" aria-pressed="${n === p ? "true" : "false"}">${n}</button>`,
          )}</div>
          <p class="kv-job-help">同时跑几段，默认 1；点选即存，对之后段生效。服务器扫描走环境→上云→扫描，不用并行段。</p></div>`}
      <section><h3>进行中 / 本轮</h3>
        ${jobs.length ? jobs.map((j, i) => jobRow(j, i === 0 ? tip : "")) : html`<p class="kv-job-help" data-testid="job-empty">暂无进行中的任务。扫描开始后会出现在这里。</p>`}
      </section>
      <section><h3>历史记录</h3>
        ${history.length ? history.map(historyRow) : html`<p class="kv-job-help" data-testid="job-history-empty">暂无任务历史。进行中的服务器任务也会落盘；热更新或重进工作台后可从这里恢复跟踪。</p>`}
      </section>
    </div>
    <div class="kv-job-resize kv-job-resize-bottom" data-resize="bottom" title="拖动调整高度 · 双击恢复自适应" data-testid="job-resize-bottom"></div>
    <div class="kv-job-resize kv-job-resize-right" data-resize="right" title="拖动调整宽度" data-testid="job-resize-right"></div>
    <div class="kv-job-resize kv-job-resize-corner" data-resize="corner" title="拖动调整宽高" data-testid="job-resize-corner"></div>`;
}

// --- the floating panel (one per page) ---

interface OpenPanel {
  el: HTMLElement;
  scope: Scope;
  center: JobCenter;
  ws: Workspace;
}

let openPanel: OpenPanel | null = null;
let tip = "";

function appRoot(): HTMLElement {
  return document.getElementById("app") ?? document.body;
}

function toolbarSlot(): HTMLElement | null {
  return document.querySelector<HTMLElement>('[data-panel="jobs"] [data-part="button"]');
}

function windowSize(): Size {
  return { width: window.innerWidth || 1200, height: window.innerHeight || 800 };
}

function buttonRight(): number | null {
  return toolbarSlot()?.getBoundingClientRect().right ?? null;
}

function storedPosition(): Point | null {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(JOB_PANEL_POS_KEY) ?? "null");
    if (!v || typeof v !== "object") return null;
    const { left, top } = v as { left?: unknown; top?: unknown };
    return typeof left === "number" && Number.isFinite(left) && typeof top === "number" && Number.isFinite(top) ? { left, top } : null;
  } catch {
    return null;
  }
}

/** What the panel is doing that placement must not cut into. */
const busy = { resizing: false };

/** Placement under the tool bar button (or where the user moved it), kept inside the window. */
function placePanel(el: HTMLElement): void {
  if (busy.resizing || el.classList.contains("is-dragging") || !el.isConnected || el.hidden) return;
  const settings = loadSettings();
  const bar = document.querySelector('.ws > [data-part="toolbar"]')?.getBoundingClientRect().bottom ?? toolbarSlot()?.getBoundingClientRect().bottom ?? 48;
  const p = placeJobPanel({
    window: windowSize(),
    buttonRight: buttonRight(),
    toolbarBottom: bar,
    savedWidth: settings.jobPanelWidthPx,
    savedHeight: settings.jobPanelHeightPx,
    stored: storedPosition(),
  });
  el.style.position = "fixed";
  el.style.zIndex = "60";
  el.style.width = `${p.width}px`;
  el.style.left = `${p.left}px`;
  el.style.top = `${p.top}px`;
  el.style.maxHeight = `${p.maxHeight}px`;
  el.style.height = p.height > 0 ? `${p.height}px` : "";
}

function saveLayout(patch: { jobPanelHeightPx?: number; jobPanelWidthPx?: number }): void {
  try {
    saveSettings(patch);
  } catch (err) {
    toast(storageFailedText(err), { kind: "error" });
  }
}

/** The three handles: a drag sizes the panel, a release keeps the size, a double click forgets it. */
function bindResize(el: HTMLElement, scope: Scope): void {
  scope.listen(el, "pointerdown", (e) => {
    const grip = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-resize]") : null;
    if (!grip || e.button !== 0) return;
    // the head's drag and the page's selection stay out of it
    e.preventDefault();
    e.stopPropagation();
    const edge = grip.dataset.resize as ResizeEdge;
    const dims = edgeDims(edge);
    const r = el.getBoundingClientRect();
    const start = { width: r.width, height: r.height };
    const limits = resizeLimits(windowSize(), r.top);
    const moved = storedPosition() !== null;
    let size = start;
    busy.resizing = true;
    const drag = scope.child("job-panel/resize");
    drag.listen(window, "pointermove", (m) => {
      size = resizedTo(edge, start, m.clientX - e.clientX, m.clientY - e.clientY, limits);
      if (dims.height) el.style.height = `${size.height}px`;
      if (dims.width) {
        el.style.width = `${size.width}px`;
        // a panel under its button keeps its right edge there
        if (!moved) el.style.left = `${leftUnderButton(buttonRight(), windowSize(), size.width)}px`;
      }
    });
    const end = () => {
      drag.dispose();
      busy.resizing = false;
      const now = el.getBoundingClientRect();
      saveLayout({
        jobPanelHeightPx: clampJobPanelHeight(Math.max(1, Math.round(now.height || size.height)), { maxAvail: limits.height }),
        jobPanelWidthPx: clampJobPanelWidth(Math.max(1, Math.round(now.width || size.width)), { maxAvail: limits.width }),
      });
      placePanel(el);
    };
    drag.listen(window, "pointerup", end);
    drag.listen(window, "pointercancel", end);
  });
}

/**
 * Tags, shape and actions of a tree in order: two trees with one skeleton differ only in
 * attributes and texts, which `copyInto` carries over.
 */
function skeleton(root: Element): string {
  const parts: string[] = [];
  for (const el of root.querySelectorAll("*")) parts.push(`${el.tagName}:${el.childElementCount}:${el.getAttribute("data-act") ?? ""}`);
  return parts.join("|");
}

/** Copies texts and attributes from a fresh tree of the same skeleton, node by node. */
function copyInto(into: Element, from: Element): void {
  const a = [into, ...into.querySelectorAll("*")];
  const b = [from, ...from.querySelectorAll("*")];
  for (let i = 1; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    for (const attr of [...y.attributes]) if (x.getAttribute(attr.name) !== attr.value) x.setAttribute(attr.name, attr.value);
    for (const attr of [...x.attributes]) if (attr.name !== "style" && !y.hasAttribute(attr.name)) x.removeAttribute(attr.name);
    if (!y.children.length && x.textContent !== y.textContent) x.textContent = y.textContent;
  }
}

/**
 * Draws the panel again. While its skeleton stays the same the rows are updated in place, so a
 * button under the pointer is never replaced between press and release by a progress update.
 */
function renderOpen(): void {
  if (!openPanel) return;
  const { el, center } = openPanel;
  const fresh = document.createElement("section");
  setHtml(fresh, jobPanelMarkup(center, loadSettings().scanParallel, tip));
  if (el.firstElementChild && skeleton(fresh) === skeleton(el)) {
    copyInto(el, fresh);
    // the data-style-* values copied reach the style
    applyDataStyles(el);
    return;
  }
  const body = el.querySelector(".kv-job-body");
  const scroll = body ? body.scrollTop : 0;
  el.replaceChildren(...fresh.childNodes);
  const nextBody = el.querySelector(".kv-job-body");
  if (nextBody) nextBody.scrollTop = scroll;
}

/** The ticker's in-place update: elapsed text, percentage and bar of every row. */
function patchOpen(): void {
  if (!openPanel) return;
  for (const job of openPanel.center.list()) {
    const row = openPanel.el.querySelector<HTMLElement>(`.kv-job-row[data-job-id="${CSS.escape(job.id)}"]`);
    if (!row) continue;
    const elapsed = row.querySelector(".kv-job-elapsed");
    if (elapsed) elapsed.textContent = `已用 ${elapsedText(job.elapsedMs)}`;
    const pct = row.querySelector(".kv-job-pct");
    if (pct) pct.textContent = pctText(job);
    const fill = row.querySelector<HTMLElement>(".kv-job-bar-fill");
    if (fill) setDataStyle(fill, "width", `${barOf(job).width}%`);
  }
}

export function closeJobPanel(): void {
  const p = openPanel;
  if (!p) return;
  openPanel = null;
  p.center.open = false;
  p.scope.dispose();
  p.el.remove();
  unparkNativePreview("job-panel");
  refreshButtons(p.center);
}

export function openJobPanel(ws: Workspace): void {
  const center = sessionOf(ws.state.projectId).jobs;
  if (openPanel) {
    if (openPanel.center === center) return;
    closeJobPanel();
  }
  center.open = true;
  const scope = createScope();
  const el = document.createElement("section");
  el.className = "kv-job-panel";
  el.dataset.testid = "job-panel";
  el.setAttribute("role", "dialog");
  el.setAttribute("aria-label", "后台任务");
  appRoot().appendChild(el);
  openPanel = { el, scope, center, ws };
  parkNativePreview("job-panel");
  renderOpen();
  // a stored position (the user moved the panel) wins over the place under the button
  placePanel(el);
  const head = el.querySelector<HTMLElement>(".kv-job-head");
  if (head) {
    makeDraggable(el, {
      scope,
      handle: head,
      storageKey: JOB_PANEL_POS_KEY,
      threshold: JOB_DRAG_START_PX,
      clamp: (pos, size) => clampMoved(pos, windowSize(), size.width),
      ignore: "button, a, input, select, textarea",
    });
  }
  bindResize(el, scope);
  scope.listen(el, "dblclick", (e) => {
    const t = e.target as HTMLElement;
    const grip = t.closest<HTMLElement>("[data-resize]");
    if (grip) {
      const dims = edgeDims(grip.dataset.resize as ResizeEdge);
      saveLayout({ ...(dims.height ? { jobPanelHeightPx: 0 } : {}), ...(dims.width ? { jobPanelWidthPx: 0 } : {}) });
      return placePanel(el);
    }
    if (!t.closest(".kv-job-head") || t.closest("button")) return;
    try {
      localStorage.removeItem(JOB_PANEL_POS_KEY);
    } catch {
      // a remembered place is a convenience
    }
    placePanel(el);
  });
  delegate(el, scope, Object.fromEntries(PANEL_ACTS.map((name) => [name, (btn: HTMLElement, e: MouseEvent) => void onPanelAct(btn, e)])));
  scope.listen(document, "pointerdown", (e) => {
    const t = e.target as Node | null;
    if (busy.resizing || !t || el.contains(t)) return;
    // the panel's own questions stand over it
    if (t instanceof Element && t.closest(".modal-backdrop")) return;
    const slot = toolbarSlot();
    if (slot && slot.contains(t)) return;
    closeJobPanel();
  });
  scope.listen(window, "resize", () => placePanel(el));
  // a scroll of any element may move the 任务 button
  scope.listen(document, "scroll", () => placePanel(el), { capture: true, passive: true });
  sessionOf(center.projectId).onJobs(scope, (tick) => (tick ? patchOpen() : renderOpen()));
  refreshButtons(center);
  void loadJobHistory(center.projectId).then(() => {
    // the scan entry re-attaches the server scans the history shows running
    if (openPanel?.ws === ws) sessionOf(ws.state.projectId).changes.emit({ kind: "historyRead" });
  });
}

function refreshButtons(center: JobCenter): void {
  for (const slot of document.querySelectorAll<HTMLElement>('[data-panel="jobs"]')) {
    setHtml(slot, buttonMarkup(center));
  }
}

/** The job panel's actions: its head, the parallel chips, a job row's and a history row's buttons. */
const PANEL_ACTS = ["close", "parallel", "h-detail", "h-log", "h-continue", "cancel", "pause", "resume", "skip", "seek", "continue", "dismiss", "log", "detail"] as const;

async function onPanelAct(btn: HTMLElement, e: MouseEvent): Promise<void> {
  const p = openPanel;
  if (!p) return;
  e.stopPropagation();
  const act = btn.dataset.act ?? "";
  const jobId = btn.dataset.jobId ?? "";
  const seg = btn.dataset.seg !== undefined ? Number(btn.dataset.seg) : undefined;
  const { center, ws } = p;
  if (act === "close") return closeJobPanel();
  if (act === "parallel") {
    const n = clampScanParallel(Number(btn.dataset.n));
    saveSettings({ scanParallel: n });
    tip = `并行扫描已设为 ${n}`;
    renderOpen();
    return;
  }
  if (act.startsWith("h-")) {
    const entry = center.historyEntry(jobId);
    const action = act === "h-detail" ? "show-detail" : act === "h-log" ? "show-log" : "continue-history";
    handleAction(ws, { action, jobId, job: null, history: entry });
    return;
  }
  const job = center.get(jobId);
  if (!job) return;
  const report = (action: string) => handleAction(ws, { action, jobId, job, history: center.historyEntry(jobId), seg });
  switch (act) {
    case "cancel": {
      // The page's own dialog, which goes by itself when the job ends before it is answered:
      // a question about a job that is over has no answer left.
      const ask = p.scope.child("job-panel/cancel");
      sessionOf(center.projectId).onJobs(ask, () => {
        if (!isLive(center.get(jobId)?.status)) ask.dispose();
      });
      const ok = await confirmAsync(`确定终止「${job.title || "该任务"}」？未完成的段不会继续。`, { inPage: true, scope: ask, danger: true });
      ask.dispose();
      const now = center.get(jobId);
      if (ok && isLive(now?.status)) now?.onCancel?.();
      report("cancel");
      return;
    }
    case "pause":
      job.onPauseAfterCurrent?.();
      tip = "将在当前段结束后暂停";
      renderOpen();
      return report("pause");
    case "resume":
      job.onResume?.();
      tip = "";
      return report("resume");
    case "skip":
      if (seg !== undefined) job.onSkipSegment?.(seg);
      return report("skip");
    case "seek":
      if (seg !== undefined) job.onSeekSegment?.(seg);
      return report("seek");
    case "continue":
      job.onContinue?.();
      return report("continue");
    case "dismiss":
      job.onDismiss?.();
      return report("dismiss");
    case "log":
      return report("show-log");
    case "detail":
      return report("show-detail");
  }
}

/** The workspace's answer to the panel's actions. */
function handleAction(ws: Workspace, a: JobAction): void {
  const center = sessionOf(ws.state.projectId).jobs;
  center.act(a);
  if (a.action === "continue-history") {
    closeJobPanel();
    const video = a.history?.videoName;
    sessionOf(ws.state.projectId).changes.emit({ kind: "continue", video: typeof video === "string" ? video : "" });
    return;
  }
  if (a.action === "show-detail" || a.action === "show-log") {
    void openJobDetail(ws, a.jobId, a.job ?? center.get(a.jobId), a.history ?? center.historyEntry(a.jobId), a.action === "show-log");
  }
}

/** Opens the job inspector for a live record and/or a history entry; the job panel closes. */
function openJobDetail(ws: Workspace, jobId: string, job: JobRecord | null, entry: JobHistoryEntry | null, logFirst: boolean): void {
  const center = sessionOf(ws.state.projectId).jobs;
  try {
    openJobInspector({
      scope: ws.scope,
      projectId: ws.state.projectId,
      jobId,
      tab: logFirst ? "log" : "detail",
      liveJob: job,
      historyEntry: entry,
      getJobLog: (input) => api.getJobLog(input),
      cloudFetchJob: (key) => cloudFetchJob(key),
      isLoggedIn,
      getLiveJob: () => center.get(jobId),
    });
  } catch (err) {
    toast(`无法打开任务面板：${errorText(err)}`, { kind: "error" });
    return;
  }
  closeJobPanel();
}

registerPanel({
  id: "jobs",
  place: "toolbar",
  modes: MODES,
  view: {
    parts: (ws) => ({ button: buttonMarkup(sessionOf(ws.state.projectId).jobs) }),
    acts: {
      "jobs-toggle": (_el, _e, ws) => {
        if (sessionOf(ws.state.projectId).jobs.open) closeJobPanel();
        else openJobPanel(ws);
      },
    },
    // the button keeps itself up to date between the workspace's redraws
    mount(root, scope, ws) {
      const session = sessionOf(ws.state.projectId);
      const center = session.jobs;
      session.onJobs(scope, () => {
        const btn = root.querySelector(".kv-jobs-btn");
        const n = runningCount(center.list());
        if (!btn) return;
        btn.classList.toggle("has-running", n > 0);
        btn.classList.toggle("active", center.open);
        const badge = btn.querySelector<HTMLElement>(".kv-jobs-badge");
        if (badge) {
          badge.textContent = String(n);
          badge.hidden = n === 0;
        }
      });
    },
  },
});

onWorkspaceLoad(async (ws) => {
  const center = sessionOf(ws.state.projectId).jobs;
  ws.scope.onDispose(() => {
    if (openPanel?.center === center) closeJobPanel();
  });
  await loadJobHistory(ws.state.projectId);
});
