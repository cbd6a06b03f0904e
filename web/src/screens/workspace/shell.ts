// The workspace's shell: the tool bar, the tips bar, the body (the "left" panels, the preview
// area and the guide panel in "edit", the mode's "right" panels; a "body" panel in "review" and
// "export"), the splitter, the timeline and the drawer, drawn part by part (core/parts.ts): a
// redraw sets again only the parts whose markup changed, so the timeline stays in the page when
// a mode changes and the tool bar keeps its elements when only the tips changed.
import { api } from "../../backend/bridge";
import type { DetectEvent } from "../../backend/records";
import { errorText } from "../../core/applog";
import { toldFailure } from "../../core/failure";
import { html, type SafeHtml } from "../../core/html";
import type { PartsView } from "../../core/parts";
import type { Scope } from "../../core/scope";
import { clampTimelineHeight, saveSettings, timelineMaxAvailFromWs } from "../../core/settingsStore";
import { themeToggleHtml, toggleTheme } from "../../core/theme";
import { bindBugReportControl, bugReportShortcut } from "../../telemetry/bugreport/bugReport";
import { formatTime } from "../../ui/format";
import { keepClearOfToasts, toast } from "../../ui/toast";
import { panelsAt, runAction, type Mode, type Workspace } from "./context";
import { closedTips, goalCalibrated, runNextStep, summaryOf, tipsOf, type Tip } from "./guide";
import { historyOf } from "./history/state";
import { mediaCandidates } from "./review/keys";
import { scanEntry } from "./scan/entry";
import type { WorkspacePreviewControl } from "./preview";
import { panelBlock, previewStageHtml, runStageAction } from "./stage";

/** Modes whose body is one panel of their own; the others show the preview area. */
const BODY_MODES: ReadonlySet<Mode> = new Set<Mode>(["review", "export"]);
const WIDE_MODES: ReadonlySet<Mode> = new Set<Mode>(["roi", "mask", "audio", "scan", "history"]);

const MODE_BUTTONS: { mode: Mode; label: string }[] = [
  { mode: "roi", label: "球门" },
  { mode: "mask", label: "蒙层" },
  { mode: "audio", label: "音频字幕" },
  { mode: "scan", label: "扫描" },
  { mode: "review", label: "复核" },
  { mode: "export", label: "导出" },
];

/** The guide panel lists this many candidates. */
const CANDIDATES_SHOWN = 12;

/** What the frame hands the shell: the workspace and what its buttons do there. */
export interface ShellHost {
  readonly ws: Workspace;
  readonly preview: WorkspacePreviewControl;
  /** Leaves the workspace for another screen. */
  leaveTo(route: "home" | "settings"): void;
  togglePlay(): void | Promise<void>;
}

// --- markup ---

function eventTime(e: DetectEvent): number {
  const t = typeof e.t_sec === "number" ? e.t_sec : e.t;
  return typeof t === "number" && Number.isFinite(t) ? t : 0;
}

function toolbarHtml(ws: Workspace, ready: number): SafeHtml {
  const mode = ws.state.mode;
  const on = (m: Mode) => (mode === m ? " on" : "");
  const kitsOpen = panelsAt("drawer", ws).length > 0;
  return html`<header class="ws-toolbar" data-part="toolbar" data-testid="ws-toolbar">
  <button type="button" class="ws-brand" data-act="edit" title="回到素材与向导" aria-label="回到素材与向导" data-testid="btn-ws-brand">K</button>
  <button type="button" class="btn btn-sm btn-ghost" data-act="home" data-testid="btn-ws-home">项目库</button>
  <nav class="ws-modes">${MODE_BUTTONS.map(({ mode: m, label }) =>
    m === "export"
      ? html`<button type="button" class="btn btn-sm ws-mode${on(m)}" data-act="mode" data-mode="${m}" title="多选已标时段后进入导出工作室"${ready > 0 ? "" : html` disabled`} data-testid="btn-mode-${m}">${label}</button>`
      : html`<button type="button" class="btn btn-sm ws-mode${on(m)}" data-act="mode" data-mode="${m}" aria-pressed="${String(mode === m)}" data-testid="btn-mode-${m}">${label}</button>`,
  )}
    <button type="button" class="btn btn-sm ws-mode${on("history")}" data-act="history" aria-pressed="${String(mode === "history")}" data-testid="btn-mode-history">历史</button>
    <button type="button" class="btn btn-sm" data-act="save" data-testid="btn-ws-save">保存</button>
  </nav>
  <span class="ws-spacer"></span>
  <button type="button" class="btn btn-sm${kitsOpen ? " on" : ""}" data-act="kits" data-testid="btn-ws-kits">套件</button>
  <span class="ws-job-slot" data-testid="ws-job-slot">${panelBlock(ws, "toolbar")}</span>
  ${themeToggleHtml({ testid: "btn-ws-theme" })}
  <button type="button" class="btn btn-sm btn-ghost" data-bug-report title="上报问题 ${bugReportShortcut()}" data-testid="btn-ws-bug-report">上报</button>
  <button type="button" class="btn btn-sm btn-ghost" data-act="settings" data-testid="btn-ws-settings">设置</button>
  <button type="button" class="btn btn-sm btn-ghost" data-act="folder" data-testid="btn-ws-open-folder">打开目录</button>
  <button type="button" class="btn btn-sm btn-primary" data-act="export-cta" data-testid="btn-ws-export-cta">导出</button>
</header>`;
}

/** The tips bar; without tips an empty element that takes no room holds its place. */
function tipsHtml(tips: readonly Tip[]): SafeHtml {
  if (tips.length === 0) return html`<div data-part="tips" hidden></div>`;
  return html`<div class="ws-tips" data-part="tips" data-testid="ws-tips">${tips.map(
    (t) => html`<div class="ws-tip ws-tip-${t.level}" data-testid="ws-tip" data-tip-id="${t.id}" data-level="${t.level}">
  <div class="ws-tip-text"><strong class="ws-tip-title">${t.title}</strong><span class="ws-tip-detail muted">${t.detail}</span></div>
  <div class="ws-tip-actions">${t.actions.map(
    (a) => html`<button type="button" class="btn btn-sm${a.primary ? " btn-primary" : ""}" data-act="tip-${a.act}" data-testid="btn-tip-${a.act}">${a.label}</button>`,
  )}<button type="button" class="btn btn-sm btn-ghost ws-tip-close" data-act="tip-close" aria-label="关闭提示" title="关闭提示" data-testid="btn-tip-close">×</button></div>
</div>`,
  )}</div>`;
}

function transportHtml(ws: Workspace, preview: WorkspacePreviewControl): SafeHtml {
  const item = ws.currentItem();
  return html`<div class="ws-transport" data-testid="ws-transport">
    <span class="ws-time" data-time="current" data-testid="ws-time-current">${formatTime(ws.state.playhead)}</span>
    <button type="button" class="btn btn-sm ws-play" data-act="play" data-play-button aria-label="播放/暂停" title="空格"${item ? "" : html` disabled`} data-testid="btn-ws-play">${preview.playing ? "❚❚" : "▶"}</button>
    <span class="ws-time muted" data-time="duration" data-testid="ws-time-duration">${preview.durationKnown ? formatTime(preview.duration) : "00:00.0"}</span>
  </div>`;
}

function progressRow(label: string, value: string, tone: "ok" | "muted" | "accent"): SafeHtml {
  return html`<li class="ws-progress-row" data-testid="ws-progress-row"><span>${label}</span><span class="ws-progress-value ws-tone-${tone}">${value}</span></li>`;
}

function guidePanelHtml(ws: Workspace): SafeHtml {
  const st = ws.state.project.status;
  const calibrated = goalCalibrated(ws.state.project, ws.state.rois, ws.state.currentMedia);
  const summary = summaryOf(ws);
  const events = mediaCandidates(ws.state.events, ws.state.project.media).slice(0, CANDIDATES_SHOWN);
  return html`<aside class="ws-guide" data-testid="ws-guide-panel">
  <section><h3 class="ws-section-title">进度</h3><ul class="ws-progress">
    ${progressRow("标定球门", calibrated ? "完成" : "待做", calibrated ? "ok" : "muted")}
    ${progressRow("蒙层", st.mask ? "有" : "可选", "muted")}
    ${progressRow("1 分钟测试", st.tested ? "已测" : "建议先做", st.tested ? "ok" : "accent")}
    ${progressRow("音轨/字幕", st.audio || st.subtitles ? "有" : "未做", st.audio || st.subtitles ? "ok" : "muted")}
    ${progressRow("复核确认", summary.confirmed > 0 ? `${summary.confirmed} 条` : "未做", summary.confirmed > 0 ? "ok" : "muted")}
  </ul></section>
  <section><h3 class="ws-section-title">候选 · 点击跳转</h3>${
    events.length === 0
      ? html`<p class="muted" data-testid="ws-no-candidates">还没有检测结果</p>`
      : html`<div class="ws-candidates" data-keep-scroll="guide-candidates">${events.map((e) => {
          const t = eventTime(e);
          return html`<button type="button" class="ws-candidate" data-act="jump" data-t="${t}" title="跳到 ${formatTime(t)}" data-testid="ws-candidate">
  <span class="ws-badge">K</span><span class="ws-candidate-main">${formatTime(t)} · ${e.score ?? ""}</span><span class="ws-candidate-reason muted">${e.reason || "候选"}</span>
</button>`;
        })}</div>`
  }</section>
  ${st.roi ? "" : html`<footer class="ws-guide-foot"><button type="button" class="btn btn-sm" data-act="seed" data-testid="btn-ws-seed">导入样例标定</button></footer>`}
</aside>`;
}

function bodyHtml(ws: Workspace, preview: WorkspacePreviewControl): SafeHtml {
  const mode = ws.state.mode;
  const body = panelsAt("body", ws);
  if (BODY_MODES.has(mode) && body.length > 0) return html`<div class="ws-body ws-body-own" data-part="body" data-testid="ws-body">${panelBlock(ws, "body")}</div>`;
  const left = mode === "edit" ? panelsAt("left", ws) : [];
  const right = html`${mode === "edit" ? guidePanelHtml(ws) : ""}${panelBlock(ws, "right")}`;
  return html`<div class="ws-body${WIDE_MODES.has(mode) ? " ws-wide" : ""}${left.length ? " ws-has-left" : ""}" data-part="body" data-testid="ws-body">
  ${left.length ? html`<div class="ws-left" data-testid="ws-left">${panelBlock(ws, "left")}</div>` : ""}
  ${previewStageHtml(ws, transportHtml(ws, preview))}
  <div class="ws-right" data-testid="ws-right" data-keep-scroll="ws-right">${right}</div>
</div>`;
}

// --- the splitter and the timeline's height ---

/** The timeline's height after the splitter moved down by `movedDownPx` (`maxAvail`: the layout's room). */
export function splitterHeight(startPx: number, movedDownPx: number, maxAvail: number): number {
  return clampTimelineHeight(startPx - movedDownPx, { maxAvail });
}

function bindSplitter(host: ShellHost, bar: HTMLElement, scope: Scope): void {
  const { ws, preview } = host;
  const layout = bar.parentElement;
  if (!layout) return;
  scope.listen(bar, "pointerdown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    preview.updateVisibility(true);
    const startY = e.clientY;
    const startH = clampTimelineHeight(ws.state.settings.timelineHeightPx, { maxAvail: timelineMaxAvailFromWs(layout) });
    let h = startH;
    const drag = scope.child("splitter-drag");
    drag.listen(window, "pointermove", (m) => {
      h = splitterHeight(startH, m.clientY - startY, timelineMaxAvailFromWs(layout));
      layout.style.setProperty("--tl-h", `${h}px`);
      preview.placeSoon();
    });
    const end = () => {
      drag.dispose();
      h = clampTimelineHeight(h, { maxAvail: timelineMaxAvailFromWs(layout) });
      layout.style.setProperty("--tl-h", `${h}px`);
      ws.state.settings = saveSettings({ timelineHeightPx: h });
      preview.updateVisibility();
      preview.placeBurst();
    };
    drag.listen(window, "pointerup", end);
    drag.listen(window, "pointercancel", end);
  });
}

// a write, even of the same value, may have the style of the whole layout worked out again
function setTimelineHeight(layout: HTMLElement, px: number): void {
  if (layout.style.getPropertyValue("--tl-h") !== `${px}px`) layout.style.setProperty("--tl-h", `${px}px`);
}

/** The timeline's saved height after a drawing, cut to the room the layout has once it is laid out. */
export function applyTimelineHeight(host: ShellHost, root: HTMLElement, scope: Scope): void {
  const { state } = host.ws;
  const layout = root.querySelector<HTMLElement>(".ws-layout");
  if (!layout) return;
  setTimelineHeight(layout, clampTimelineHeight(state.settings.timelineHeightPx));
  scope.frame(() => {
    const saved = state.settings.timelineHeightPx;
    const h = clampTimelineHeight(saved, { maxAvail: timelineMaxAvailFromWs(layout) });
    setTimelineHeight(layout, h);
    if (h !== saved) state.settings = saveSettings({ timelineHeightPx: h });
    host.preview.placeSoon();
  });
}

/** The transport's times as the preview reports them; the paused preview's poll writes nothing. */
export function showTime(root: HTMLElement, position: number, duration: number, durationKnown: boolean): void {
  const cur = root.querySelector('[data-time="current"]');
  const now = formatTime(position);
  if (cur && cur.textContent !== now) cur.textContent = now;
  const dur = root.querySelector('[data-time="duration"]');
  const length = formatTime(duration);
  if (dur && durationKnown && dur.textContent !== length) dur.textContent = length;
}

// --- the buttons ---

function modeButton(host: ShellHost, mode: Mode): void {
  const { ws } = host;
  if (mode === "export") return void runAction(ws, "openExport");
  if (mode === "scan") {
    const s = ws.state.settings;
    Object.assign(scanEntry(ws), {
      mode: s.defaultScanMode,
      tryStartSec: s.tryStartSec,
      tryDurationSec: s.tryDurationSec,
    });
  }
  ws.setMode(mode);
}

async function loadHistory(ws: Workspace): Promise<void> {
  historyOf(ws).items = await api.listHistory(ws.state.projectId).catch(() => []);
}

async function openHistory(ws: Workspace): Promise<void> {
  await loadHistory(ws);
  ws.setMode("history");
}

/** 保存: a checkpoint of the project, then the history showing it. */
async function saveCheckpoint(ws: Workspace): Promise<void> {
  try {
    await api.saveCheckpoint({ id: ws.state.projectId, note: ws.currentItem()?.name ?? "无素材" });
  } catch (err) {
    toast(toldFailure(errorText(err), "保存项目失败"), { kind: "error" });
    return;
  }
  await loadHistory(ws);
  toast("项目已保存");
  ws.setMode("history");
}

/**
 * A closed tip leaves the bar at once, remembered for the screen; the bar left empty takes no
 * room until the next drawing sets its place again.
 */
function closeTip(host: ShellHost, el: HTMLElement): void {
  const closed = closedTips(host.ws);
  const tip = el.closest<HTMLElement>("[data-tip-id]");
  const id = tip?.getAttribute("data-tip-id") ?? "";
  if (id === "guide") closed.guide = true;
  else if (id) closed.issues.add(id);
  const bar = tip?.parentElement;
  tip?.remove();
  // an emptied bar becomes what an empty bar is drawn as: its part name and hidden
  if (bar && bar.children.length === 0) {
    for (const a of [...bar.attributes]) if (a.name !== "data-part") bar.removeAttribute(a.name);
    bar.hidden = true;
  }
  host.preview.placeSoon();
}

/** The shell as the frame mounts it in the screen's element. */
export function shellView(host: ShellHost): PartsView<Workspace> {
  const { ws, preview } = host;
  const { state } = ws;
  return {
    parts: () => ({
      toolbar: toolbarHtml(ws, summaryOf(ws).readyForExport),
      tips: tipsHtml(tipsOf(ws)),
      body: bodyHtml(ws, preview),
      splitter: html`<div class="ws-splitter" role="separator" aria-orientation="horizontal" aria-label="拖动调整时间轴高度" title="拖动调整时间轴高度" tabindex="-1" data-part="splitter" data-testid="ws-splitter"></div>`,
      timeline: html`<div class="ws-timeline" data-part="timeline" data-testid="ws-timeline">${panelBlock(ws, "timeline")}</div>`,
      drawer: html`<div class="ws-drawers" data-part="drawer">${panelBlock(ws, "drawer")}</div>`,
    }),
    layout: (p) => html`${p.toolbar}${p.tips}
<div class="ws-layout" data-testid="ws-layout">
  ${p.body}
  ${p.splitter}
  ${p.timeline}
</div>
${p.drawer}`,
    bind(part, el, scope) {
      if (part === "splitter") bindSplitter(host, el, scope);
      if (part !== "toolbar") return;
      const theme = el.querySelector<HTMLElement>("[data-theme-toggle]");
      if (theme)
        scope.listen(theme, "click", () => {
          const next = toggleTheme(theme);
          toast(next === "light" ? "已切换浅色" : "已切换深色");
        });
    },
    mount(root, scope) {
      scope.onDispose(bindBugReportControl(root));
      // the tool bar, the tips bar and the timeline are pressed in every mode, the native player
      // would hide a toast, and the kits drawer reaches the window's foot: older toasts stack
      // above the newest only clear of them
      keepClearOfToasts(
        () => [
          root.querySelector('[data-part="toolbar"]'),
          root.querySelector('[data-part="tips"]'),
          root.querySelector('[data-part="timeline"]'),
          ...root.querySelectorAll(".ws-player"),
          root.querySelector(".kits-drawer"),
        ],
        scope,
      );
    },
    acts: {
      home: () => host.leaveTo("home"),
      settings: () => host.leaveTo("settings"),
      mode: (el) => modeButton(host, (el.getAttribute("data-mode") ?? "edit") as Mode),
      history: () => openHistory(ws),
      // the mode buttons lead away from editing; the brand mark leads back
      edit: () => (state.mode === "edit" ? undefined : ws.setMode("edit")),
      save: () => saveCheckpoint(ws),
      kits: () => runAction(ws, "openKits"),
      folder: () => api.openProjectFolder(state.projectId).catch((err: unknown) => toast(errorText(err), { kind: "error" })),
      "export-cta": () => runAction(ws, state.mode === "export" ? "startExport" : "openExport"),
      play: () => host.togglePlay(),
      jump: (el) => preview.seek(Number(el.getAttribute("data-t")) || 0),
      seed: () => runAction(ws, "seedCalibration"),
      action: (el) => runStageAction(ws, el),
      "tip-next": () => runNextStep(ws),
      // from a health tip the import goes on to calibrating, to check the imported goals
      "tip-seed": () => runAction(ws, "seedCalibrationThenRoi"),
      "tip-calibrate": () => ws.setMode("roi"),
      // the media panel's import makes the first item current, checks the project again and
      // says what it left out
      "tip-add_media": () => runAction(ws, "addMedia"),
      "tip-relink": () => runAction(ws, "addMedia"),
      "tip-close": (el) => closeTip(host, el),
    },
  };
}
