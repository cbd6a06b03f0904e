// The job inspector: a movable, resizable dialog over the workspace showing one job in depth
// (progress and steps, context, raw data, log lines). It follows a running job with a quiet
// refresh; every timer and listener lives on its own scope, disposed when it closes.
import { parkNativePreview, unparkNativePreview } from "../../../backend/bridge";
import type { Json, JobHistoryEntry, JobLog } from "../../../backend/records";
import { errorText } from "../../../core/applog";
import { failureSentence } from "../../../core/failure";
import { html, setHtml, type SafeHtml } from "../../../core/html";
import type { Scope } from "../../../core/scope";
import { clampSize, makeDraggable, makeResizable } from "../../../ui/panel";
import {
  inspectModel,
  inspectStatusLabel,
  logLine,
  progressView,
  rawText,
  timeRange,
  type InspectModel,
  type ProgressView,
} from "./inspectModel";
import type { JobRecord } from "./model";
import { delegate } from "../../../core/delegate";

export const INSPECT_POS_KEY = "korvane.jobInspectPos.v1";
export const INSPECT_SIZE_KEY = "korvane.jobInspectSize.v1";
const GATE = "job-inspect";

export interface InspectorOptions {
  /** The inspector's life: it closes when this scope ends (leaving the workspace). */
  scope: Scope;
  projectId: string;
  jobId: string;
  tab: "detail" | "log";
  liveJob: JobRecord | null;
  historyEntry: JobHistoryEntry | null;
  getJobLog(input: { id: string; jobId: string; limit: number }): Promise<JobLog>;
  cloudFetchJob?: (key: string) => Promise<unknown>;
  isLoggedIn(): boolean;
  getLiveJob(): JobRecord | null;
  onClose?(): void;
}

export interface InspectorHandle {
  close(): void;
  root: HTMLElement;
  refresh(): Promise<void>;
}

let current: { jobId: string; handle: InspectorHandle } | null = null;

export function openInspector(): InspectorHandle | null {
  return current?.handle ?? null;
}

function withTimeout<T>(p: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(message)), ms);
    p.then(
      (v) => {
        clearTimeout(t);
        resolve(v);
      },
      (e) => {
        clearTimeout(t);
        reject(e);
      },
    );
  });
}

const dash = (v: unknown) => (v === null || v === undefined || v === "" ? "—" : String(v));

function progressMarkup(m: InspectModel, v: ProgressView): SafeHtml {
  return html`<section class="kv-insp-sec kv-insp-progress" data-testid="job-inspector-progress">
    <h3>进度</h3>
    <dl class="kv-insp-grid">
      <dt>状态</dt><dd data-testid="job-inspector-state">${m.statusLabel}</dd>
      <dt>当前</dt><dd data-testid="job-inspector-current">${v.headline || "—"}</dd>
      <dt>已用</dt><dd>${v.elapsed}</dd>
      <dt>进度</dt><dd data-testid="job-inspector-pct">${v.pctText}${v.steps.length ? ` · ${v.doneSteps}/${v.steps.length} ${v.unit}` : ""}</dd>
    </dl>
    <div class="kv-job-bar${v.indeterminate ? " is-indeterminate" : ""}" data-testid="job-inspector-bar" data-pct="${v.barWidth}"><span class="kv-job-bar-fill" data-style-width="${v.barWidth}%"></span></div>
    ${v.steps.length
      ? html`<div class="kv-job-strip">${v.steps.map((t) => html`<span class="kv-job-seg is-${t.status}" data-style-flex="${Math.max(1, t.spanSec ?? 1)} 1 0" title="${t.label} · ${inspectStatusLabel(t.status)}"></span>`)}</div>`
      : ""}
    ${v.candidates !== null ? html`<p>产出 · 候选 <strong data-testid="job-inspector-events">${v.candidates}</strong></p>` : ""}
    <p class="muted">${v.expect}</p>
    <h4>步骤明细</h4>
    ${v.steps.length
      ? html`<ol class="kv-insp-steps">${v.steps.map(
          (t) => html`<li data-testid="job-inspector-step" data-step-id="${t.id}" data-status="${t.status}">
            <strong>${t.label || t.id}</strong> <span class="muted">${inspectStatusLabel(t.status)}${t.status === "active" && typeof t.pct === "number" ? ` · ${t.pct}%` : ""}</span>
            ${t.detail ? html`<span class="kv-insp-step-detail">${t.detail}</span>` : ""}
          </li>`,
        )}</ol>`
      : html`<p class="muted">暂无分步进度（该任务未约定步骤明细）</p>`}
  </section>`;
}

function detailMarkup(m: InspectModel, v: ProgressView, loading: string, cloudError: string, hasCloud: boolean): SafeHtml {
  const ctx: [string, string][] = [
    ["追踪 ID", dash(m.traceId)],
    ["本机任务", dash(m.jobId)],
    ["云端 job_key", m.cloudKey || "（本机任务）"],
    ["云端工程", dash(m.cloudProject)],
    ["命令 / 服务", dash([m.command, m.serviceCode && m.serviceCode !== m.command ? m.serviceCode : "", m.cloudKind].filter(Boolean).join(" / "))],
    ["素材", dash(m.media)],
    ["时段", dash(timeRange(m.startSec, m.endSec, m.maxSec))],
    ["存档", m.archive],
  ];
  const raw = (title: string, value: unknown, id: string) =>
    html`<details class="kv-insp-raw"><summary>${title}</summary><pre data-testid="${id}">${rawText(value)}</pre></details>`;
  return html`${loading ? html`<p class="muted" data-testid="job-inspector-loading">${loading}</p>` : ""}
    ${progressMarkup(m, v)}
    ${m.error ? html`<section class="kv-insp-sec"><h3>错误</h3><p class="kv-job-error" data-testid="job-inspector-error">${failureSentence(m.error)}</p></section>` : ""}
    <section class="kv-insp-sec" data-testid="job-inspector-context"><h3>上下文</h3>
      <dl class="kv-insp-grid">${ctx.map(([k, val]) => html`<dt>${k}</dt><dd>${val}</dd>`)}</dl>
      <button type="button" data-act="copy-trace" data-testid="btn-job-inspector-copy">复制追踪 ID</button>
      ${cloudError
        ? html`<p class="kv-job-error" data-testid="job-inspector-cloud-error">云端详情拉取失败：${cloudError}</p>`
        : m.cloudKey && !hasCloud
          ? html`<p class="muted" data-testid="job-inspector-cloud-missing">有 job_key 但未拉到云端详情（可能未登录或任务已清理）</p>`
          : ""}
    </section>
    ${raw("原始进度数据", m.progress, "job-inspector-raw-progress")}
    ${raw("入参 payload", m.request, "job-inspector-raw-request")}
    ${raw("响应 result", m.result, "job-inspector-raw-result")}`;
}

function logLevel(l: Json): string {
  return l && typeof l === "object" && !Array.isArray(l) && typeof l.level === "string" ? l.level : "info";
}

const logRowClass = (l: Json, selected: boolean) => `kv-insp-log-row is-${logLevel(l)}${selected ? " is-selected" : ""}`;
const logDetailText = (sel: Json | undefined) => (sel !== undefined ? JSON.stringify(sel, null, 2) : "选中一条日志查看完整内容");

function logRowMarkup(l: Json, i: number, selected: number): SafeHtml {
  return html`<li><button type="button" class="${logRowClass(l, i === selected)}" data-act="log-row" data-index="${i}" data-testid="job-inspector-log-row">${logLine(l)}</button></li>`;
}

function logMarkup(path: string, lines: Json[], selected: number): SafeHtml {
  return html`<p class="muted" data-testid="job-inspector-log-path">${path}</p>
    ${lines.length
      ? html`<div class="kv-insp-log">
          <ol class="kv-insp-log-list" data-testid="job-log">${lines.map((l, i) => logRowMarkup(l, i, selected))}</ol>
          <pre class="kv-insp-log-detail" data-testid="job-inspector-log-detail">${logDetailText(lines[selected])}</pre>
        </div>`
      : html`<p class="muted" data-testid="job-inspector-log-empty">暂无日志行。引擎子任务日志在失败/进度时写入项目 logs/jobs/。</p>`}`;
}

// The log tab brought up to date in place: rows kept, changed or added, so that a row under
// the pointer stays and a long list keeps its scroll. False when its frame is not there yet
// (no lines before, or none now), which is drawn whole.
function patchLog(body: Element, path: string, lines: Json[], selected: number): boolean {
  const list = body.querySelector(".kv-insp-log-list");
  const detail = body.querySelector(".kv-insp-log-detail");
  const pathLine = body.querySelector('[data-testid="job-inspector-log-path"]');
  if (!list || !detail || !pathLine || lines.length === 0) return false;
  if (pathLine.textContent !== path) pathLine.textContent = path;
  const items = list.children;
  while (items.length > lines.length) items[items.length - 1].remove();
  lines.forEach((l, i) => {
    const button = items[i]?.firstElementChild;
    if (!button) return;
    const cls = logRowClass(l, i === selected);
    if (button.className !== cls) button.className = cls;
    const text = logLine(l);
    if (button.textContent !== text) button.textContent = text;
  });
  if (items.length < lines.length) {
    const fresh = document.createElement("ol");
    setHtml(fresh, html`${lines.slice(items.length).map((l, k) => logRowMarkup(l, items.length + k, selected))}`);
    list.append(...fresh.childNodes);
  }
  const text = logDetailText(lines[selected]);
  if (detail.textContent !== text) detail.textContent = text;
  return true;
}

function readStored(key: string): Record<string, unknown> | null {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(key) ?? "null");
    return v && typeof v === "object" ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The dialog's first place: the stored size and position, else a centred default, clamped to the window. */
export function inspectorPlacement(win: { width: number; height: number }, storedPos: Record<string, unknown> | null, storedSize: Record<string, unknown> | null) {
  const W = win.width || 1200;
  const H = win.height || 800;
  const num = (o: Record<string, unknown> | null, k: string) => (o && typeof o[k] === "number" && Number.isFinite(o[k]) ? (o[k] as number) : null);
  let width = num(storedSize, "width") ?? Math.min(960, Math.max(480, W - 48));
  let height = num(storedSize, "height") ?? Math.min(H - 64, Math.max(420, H - 72));
  width = Math.min(Math.max(360, width), Math.max(360, W - 24));
  height = Math.min(Math.max(280, height), Math.max(280, H - 24));
  let left = num(storedPos, "left") ?? Math.max(16, Math.round((W - width) / 2));
  let top = num(storedPos, "top") ?? Math.max(48, Math.round((H - height) / 2));
  left = Math.min(Math.max(8, left), Math.max(8, W - width - 8));
  top = Math.min(Math.max(8, top), Math.max(8, H - height - 8));
  return { width, height, left, top };
}

export function openJobInspector(opts: InspectorOptions): InspectorHandle {
  if (current && current.jobId === opts.jobId) {
    void current.handle.refresh();
    return current.handle;
  }
  current?.handle.close();
  const scope = opts.scope.child();
  let live = opts.liveJob;
  const history = opts.historyEntry;
  let cloud: unknown = null;
  let cloudError = "";
  let lines: Json[] = [];
  let logPath = `logs/jobs/${opts.jobId}`;
  let tab = opts.tab;
  let selected = -1;
  let loading = "";
  let busy: Promise<void> | null = null;
  let closed = false;

  const backdrop = document.createElement("div");
  backdrop.className = "kv-insp-backdrop";
  backdrop.dataset.testid = "job-inspector-backdrop";
  const root = document.createElement("section");
  root.className = "kv-insp";
  root.dataset.testid = "job-inspector";
  root.setAttribute("role", "dialog");
  root.setAttribute("aria-modal", "true");
  root.setAttribute("aria-label", "任务详情");
  (document.getElementById("app") ?? document.body).append(backdrop, root);
  document.documentElement.dataset.jobInspectorOpen = "1";
  parkNativePreview(GATE);

  const model = () => inspectModel({ jobId: opts.jobId, live, history, cloud, lines });
  const canFetchCloud = () => !!opts.cloudFetchJob && opts.isLoggedIn() && !!model().cloudKey;

  function headMarkup(m: InspectModel, v: ProgressView): SafeHtml {
    return html`<header class="kv-insp-head" data-testid="job-inspector-head">
        <div class="kv-insp-title"><strong class="kv-insp-name" data-testid="job-inspector-title">${m.title}</strong>
          <span class="kv-insp-badge is-${m.status.toLowerCase()}" data-testid="job-inspector-status">${m.statusLabel}</span></div>
        <p class="kv-insp-line" data-testid="job-inspector-line">${v.headline || m.detail || m.statusLabel}</p>
        <div class="kv-insp-tabs" role="tablist">
          <button type="button" role="tab" data-act="tab" data-tab="detail" data-testid="job-inspector-tab-detail" aria-selected="${tab === "detail" ? "true" : "false"}">详情</button>
          <button type="button" role="tab" class="kv-insp-log-tab" data-act="tab" data-tab="log" data-testid="job-inspector-tab-log" aria-selected="${tab === "log" ? "true" : "false"}">日志 ${lines.length}</button>
          <button type="button" data-act="refresh" data-testid="btn-job-inspector-refresh">刷新</button>
          <button type="button" data-act="close" data-testid="btn-job-inspector-close" aria-label="关闭">关闭</button>
        </div>
      </header>`;
  }

  // the head keeps its nodes, so that a button under the pointer is not replaced by a refresh
  function patchHead(head: Element, m: InspectModel, v: ProgressView): void {
    const set = (selector: string, value: string) => {
      const el = head.querySelector(selector);
      if (el && el.textContent !== value) el.textContent = value;
    };
    set(".kv-insp-name", m.title);
    set(".kv-insp-badge", m.statusLabel);
    set(".kv-insp-line", v.headline || m.detail || m.statusLabel);
    set(".kv-insp-log-tab", `日志 ${lines.length}`);
    head.querySelector(".kv-insp-badge")?.setAttribute("class", `kv-insp-badge is-${m.status.toLowerCase()}`);
  }

  function draw(part: "all" | "inPlace" = "all"): void {
    if (closed) return;
    const m = model();
    const v = progressView(m, cloud);
    const head = root.querySelector(".kv-insp-head");
    const body = root.querySelector<HTMLElement>(".kv-insp-body");
    if (part === "inPlace" && head && body) {
      patchHead(head, m, v);
      if (tab === "log" && patchLog(body, logPath, lines, selected)) return;
      const old = tab === "detail" ? body.querySelector(".kv-insp-progress") : null;
      if (old) {
        const fresh = document.createElement("div");
        setHtml(fresh, progressMarkup(m, v));
        old.replaceWith(...fresh.childNodes);
        return;
      }
    }
    const scroll = body?.scrollTop ?? 0;
    setHtml(
      root,
      html`${headMarkup(m, v)}<div class="kv-insp-body" data-testid="job-inspector-body">${tab === "detail" ? detailMarkup(m, v, loading, cloudError, !!cloud) : logMarkup(logPath, lines, selected)}</div>
        <span class="kv-insp-resize" data-testid="job-inspector-resize" title="拖动调整大小"></span>`,
    );
    const nextBody = root.querySelector<HTMLElement>(".kv-insp-body");
    if (nextBody) nextBody.scrollTop = scroll;
    bindFrame();
  }

  async function fetchCloud(): Promise<void> {
    if (!canFetchCloud() || !opts.cloudFetchJob) return;
    try {
      cloud = await withTimeout(opts.cloudFetchJob(model().cloudKey), 8000, "拉取云端任务超时（8s）");
      cloudError = "";
    } catch (err) {
      cloudError = errorText(err);
    }
  }

  async function fetchLog(): Promise<void> {
    try {
      const answer = await withTimeout(opts.getJobLog({ id: opts.projectId, jobId: opts.jobId, limit: 300 }), 6000, "读取任务日志超时（6s）");
      lines = Array.isArray(answer?.lines) ? answer.lines : lines;
      if (answer?.path) logPath = answer.path;
      if (lines.length && (selected < 0 || selected >= lines.length)) selected = lines.length - 1;
    } catch {
      // the lines held stay
    }
  }

  function full(initial = false): Promise<void> {
    if (busy) return busy;
    const run = (async () => {
      live = opts.getLiveJob() ?? live;
      await Promise.all([fetchCloud(), fetchLog()]);
      loading = "";
      draw(initial ? "all" : "inPlace");
    })();
    busy = run.finally(() => {
      busy = null;
      follow();
    });
    return busy;
  }

  function quiet(): void {
    if (busy || closed) return;
    busy = (async () => {
      live = opts.getLiveJob() ?? live;
      await fetchCloud();
      draw("inPlace");
    })().finally(() => {
      busy = null;
      follow();
    });
  }

  // the quiet refresh runs while the view shows a running job and stops as soon as it does not
  let ticker: (() => void) | null = null;
  function follow(): void {
    const running = progressView(model(), cloud).running;
    if (running && !ticker && !closed) ticker = scope.interval(quiet, 1500);
    else if (!running && ticker) {
      ticker();
      ticker = null;
    }
  }

  let frame: Scope | null = null;
  function bindFrame(): void {
    frame?.dispose();
    frame = scope.child();
    const head = root.querySelector<HTMLElement>(".kv-insp-head");
    const grip = root.querySelector<HTMLElement>(".kv-insp-resize");
    if (head) makeDraggable(root, { scope: frame, handle: head, storageKey: INSPECT_POS_KEY });
    if (grip) makeResizable(root, { scope: frame, handle: grip, min: { width: 360, height: 280 }, storageKey: INSPECT_SIZE_KEY });
  }

  function place(): void {
    const p = inspectorPlacement({ width: window.innerWidth, height: window.innerHeight }, readStored(INSPECT_POS_KEY), readStored(INSPECT_SIZE_KEY));
    const size = clampSize({ width: p.width, height: p.height }, { width: 360, height: 280 }, { width: Infinity, height: Infinity });
    root.style.position = "fixed";
    root.style.zIndex = "70";
    root.style.width = `${size.width}px`;
    root.style.height = `${size.height}px`;
    root.style.left = `${p.left}px`;
    root.style.top = `${p.top}px`;
  }

  delegate(root, scope, {
    close: () => handle.close(),
    refresh: () => void full(),
    tab: (btn) => {
      tab = btn.dataset.tab === "log" ? "log" : "detail";
      draw();
    },
    "log-row": (btn) => {
      selected = Number(btn.dataset.index);
      draw("inPlace");
    },
    "copy-trace": (btn) => {
      const m = model();
      void navigator.clipboard
        ?.writeText(m.traceId || m.jobId)
        .then(() => {
          btn.textContent = "已复制";
          scope.timeout(() => {
            if (btn.isConnected) btn.textContent = "复制追踪 ID";
          }, 1600);
        })
        .catch(() => undefined);
    },
  });
  scope.listen(backdrop, "click", () => handle.close());
  scope.listen(
    document,
    "keydown",
    (e) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      handle.close();
    },
    { capture: true },
  );
  scope.listen(window, "resize", () => place());

  const handle: InspectorHandle = {
    root,
    refresh: () => full(),
    close() {
      if (closed) return;
      closed = true;
      scope.dispose();
    },
  };
  scope.onDispose(() => {
    closed = true;
    frame = null;
    root.remove();
    backdrop.remove();
    delete document.documentElement.dataset.jobInspectorOpen;
    unparkNativePreview(GATE);
    if (current?.handle === handle) current = null;
    opts.onClose?.();
  });
  current = { jobId: opts.jobId, handle };
  loading = canFetchCloud() ? "正在拉取云端进度与本机日志…" : "正在读取本机日志…";
  draw();
  place();
  void full(true);
  return handle;
}
