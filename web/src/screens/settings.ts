// The editor settings screen: theme, scan defaults, annotation, detection defaults, the export
// folder, the cloud drive, support and bug report, and a reset. Every change is saved at once.
import { api } from "../backend/bridge";
import { storageFailedText } from "../ui/format";
import { toast } from "../ui/toast";
import { delegate } from "../core/delegate";
import { html, setHtml, type SafeHtml } from "../core/html";
import type { Navigate } from "../core/screen";
import {
  DEFAULT_SETTINGS,
  clampScanChunkSec,
  exportDirLabel,
  loadSettings,
  saveSettings,
  type EditorSettings,
} from "../core/settingsStore";
import { applyTheme, setSwitch, switchHtml } from "../core/theme";
import { createScope, type Scope } from "../core/scope";
import { isLoggedIn } from "../session";
import { bindBugReportControl, bugReportShortcut } from "../telemetry/bugreport/bugReport";
import { bindDrivePanel, renderDrivePanel, type DrivePanelHandle } from "./drive/panel";
import { openSupportChatWithToast } from "./support";

interface Chip {
  value: string | number;
  label: string;
  aria?: string;
}

function chipRow(key: string, slug: string, chips: Chip[], current: unknown, groupLabel: string): SafeHtml {
  return html`<div class="chip-row" role="group" aria-label="${groupLabel}" data-chip-group="${key}">${chips.map(
    (c) =>
      html`<button type="button" class="chip${String(c.value) === String(current) ? " on" : ""}" data-act="chip" data-value="${c.value}" aria-pressed="${String(c.value) === String(current)}"${c.aria ? html` aria-label="${c.aria}"` : ""} data-testid="set-${slug}-${c.value}">${c.label}</button>`,
  )}</div>`;
}

function row(label: string, control: SafeHtml | string, extra = ""): SafeHtml {
  return html`<div class="setting-row${extra}"><div class="setting-label">${label}</div><div class="setting-control">${control}</div></div>`;
}

function numberField(key: keyof EditorSettings, testid: string, value: unknown, limits: { min?: number; max?: number; step?: number }): SafeHtml {
  return html`<input type="number" class="input input-num" data-key="${key}" value="${value}"${limits.min !== undefined ? html` min="${limits.min}"` : ""}${limits.max !== undefined ? html` max="${limits.max}"` : ""}${limits.step !== undefined ? html` step="${limits.step}"` : ""} data-testid="${testid}">`;
}

const PARALLEL: Chip[] = [1, 2, 3, 4].map((n) => ({ value: n, label: String(n), aria: `并行 ${n}` }));
const PARTS: Chip[] = [1, 2, 3, 4].map((n) => ({ value: n, label: String(n) }));

function settingsMarkup(s: EditorSettings, downloadsPath: string | undefined, projectId: string | undefined): SafeHtml {
  const dir = String(s.exportDir ?? "");
  const light = s.uiTheme === "light";
  return html`<div class="settings-screen" data-testid="screen-settings">
  <header class="topbar">
    <button type="button" class="btn btn-ghost" data-act="back" data-testid="btn-settings-back">${projectId ? "← 工作台" : "← 项目库"}</button>
    <h1 class="topbar-title">编辑器设置</h1>
  </header>
  <main class="settings-body">
    <section class="settings-section">
      <h2>外观</h2>
      ${row("浅色模式", switchHtml({ on: light, testid: "set-theme-light", ariaLabel: "浅色模式", extra: { "data-act": "toggle", "data-toggle": "uiThemeLight" } }))}
      <p class="help">与深色同系冷灰绿；浅色用哑光绿，切换时从开关位置圆形扩散。</p>
    </section>
    <section class="settings-section">
      <h2>扫描</h2>
      ${row(
        "扫描目标",
        chipRow("scanTarget", "scan-target", [
          { value: "auto", label: "自动" },
          { value: "local", label: "本机" },
          { value: "server", label: "服务器" },
        ], s.scanTarget, "扫描目标"),
      )}
      ${row(
        "默认扫描模式",
        chipRow("defaultScanMode", "scan-mode", [
          { value: "full", label: "全片" },
          { value: "segment", label: "试试某段" },
        ], s.defaultScanMode === "segment" ? "segment" : "full", "默认扫描模式"),
      )}
      ${row("试扫起点（秒）", numberField("tryStartSec", "set-try-start", s.tryStartSec, { min: 0, step: 1 }))}
      ${row("试扫时长（秒）", numberField("tryDurationSec", "set-try-duration", s.tryDurationSec, { min: 5, max: 600, step: 1 }))}
      ${row("大型任务先确认", switchHtml({ on: !!s.confirmLargeTasks, testid: "set-confirm-large", ariaLabel: "大型任务先确认", extra: { "data-act": "toggle", "data-toggle": "confirmLargeTasks" } }))}
      ${row("分段时长（秒）", numberField("scanChunkSec", "set-chunk-sec", s.scanChunkSec, { min: 30, max: 1800, step: 30 }))}
      ${row("并行扫描", chipRow("scanParallel", "scan-parallel", PARALLEL, s.scanParallel, "并行扫描"))}
      ${row("上传并行分片", chipRow("uploadParallelParts", "upload-parallel", PARTS, s.uploadParallelParts, "OSS 上传并行分片数"))}
      <p class="help">扫描目标可选手动本机或服务器（默认自动：本机优先）。长片按分段时长切成子任务；可同时跑几段（默认 1，点选即存）。选服务器时编辑器自动建云端壳并 OSS 直传素材，再下发节点任务（需登录）。</p>
    </section>
    <section class="settings-section">
      <h2>标注</h2>
      ${row("进入球门/蒙层自动截帧", switchHtml({ on: !!s.autoGrabStill, testid: "set-auto-grab", ariaLabel: "自动截帧", extra: { "data-act": "toggle", "data-toggle": "autoGrabStill" } }))}
    </section>
    <section class="settings-section">
      <h2>检测默认</h2>
      ${row("识别步进", numberField("frameStep", "set-frame-step", s.frameStep, { min: 1, max: 8 }))}
      ${row(
        "足球颜色",
        chipRow("ballColor", "ball-color", [
          { value: "white", label: "白" },
          { value: "black", label: "黑" },
          { value: "mixed", label: "混合" },
          { value: "custom", label: "自定义" },
        ], s.ballColor, "足球颜色"),
      )}
    </section>
    <section class="settings-section">
      <h2>导出 / 另存为</h2>
      <p class="help">剪辑导出默认写入「我的下载」。可改成自定义文件夹。</p>
      ${row("导出目录", html`<span class="setting-value" title="${exportDirLabel(s, downloadsPath)}" data-testid="set-export-dir-value">${dir.trim() ? dir : "我的下载"}</span>`)}
      <div class="setting-row setting-row-wide">
        <input type="text" class="input" data-key="exportDir" value="${dir}" placeholder="自定义路径（留空=我的下载）" aria-label="自定义路径（留空=我的下载）" data-testid="set-export-dir">
        <button type="button" class="btn btn-ghost" data-act="use-downloads" data-testid="btn-export-dir-downloads">使用我的下载</button>
      </div>
      ${downloadsPath ? html`<p class="help mono" data-testid="set-downloads-path">${downloadsPath}</p>` : ""}
    </section>
    <section class="settings-section" data-testid="settings-drive">
      <h2>百度网盘</h2>
      <p class="help">把网盘当作<strong>视频文件来源</strong>：读取应用目录视频入库，导出成片可再同步一份到网盘。</p>
      ${renderDrivePanel()}
    </section>
    <section class="settings-section" data-testid="settings-feedback">
      <h2>反馈</h2>
      ${row("联系客服", html`<button type="button" class="btn btn-sm" data-act="support-chat" data-support-chat data-testid="btn-settings-support">打开客服</button>`)}
      <p class="help">需登录云端账号；在客户端内打开客服对话，可发卡：账号、作品、日志、模板、套件、成品。</p>
      ${row("上报问题", html`<button type="button" class="btn btn-sm" data-bug-report data-testid="btn-settings-bug-report">打开上报</button>`)}
      <p class="help">截图当前界面发给开发。快捷键 ${bugReportShortcut()}。打开时会先藏原生预览，关掉上报后回来。</p>
    </section>
    <section class="settings-section danger-zone">
      <h2>危险区</h2>
      <button type="button" class="btn btn-danger" data-act="reset" data-testid="btn-settings-reset">恢复默认设置</button>
    </section>
  </main>
</div>`;
}

export async function renderSettings(
  container: HTMLElement,
  navigate: Navigate,
  { projectId }: { projectId?: string } = {},
  screenScope?: Scope,
): Promise<void> {
  let settings = loadSettings();
  let downloadsPath: string | undefined;
  const scope = screenScope ?? createScope("settings");
  const root = document.createElement("div");
  root.className = "settings-root";
  container.appendChild(root);

  // what each drawing binds, undone before the next one and when the screen goes
  let drawn: Scope | null = null;
  let drive: DrivePanelHandle | null = null;
  scope.onDispose(() => {
    drive?.dispose();
    drawn?.dispose();
  });
  const render = () => {
    drive?.dispose();
    drawn?.dispose();
    setHtml(root, settingsMarkup(settings, downloadsPath, projectId));
    if (scope.disposed) return;
    drawn = scope.child("settings-drawing");
    drawn.onDispose(bindBugReportControl(root));
    const panel = root.querySelector<HTMLElement>('[data-panel="drive"]');
    if (panel)
      drive = bindDrivePanel(panel, {
        navigateLogin: () => void navigate("login"),
        onImported: () => {
          if (isLoggedIn()) toast("导入任务已提交，可到首页「素材库」查看");
        },
      });
  };

  // A failed write leaves the stored settings as they were: show them again.
  function save(patch: Partial<EditorSettings>): boolean {
    try {
      settings = saveSettings(patch);
      return true;
    } catch (err) {
      toast(storageFailedText(err));
      settings = loadSettings();
      render();
      return false;
    }
  }

  root.addEventListener("change", (e) => {
    const input = e.target as HTMLInputElement;
    const key = input.dataset.key;
    if (!key) return;
    let value: string | number;
    if (key === "scanChunkSec") {
      value = clampScanChunkSec(input.value);
      input.value = String(value);
    } else {
      value = input.type === "number" ? Number(input.value) : input.value;
    }
    if (!save({ [key]: value })) return;
    toast("已保存设置");
    if (key === "exportDir") render();
  });

  delegate(root, scope, {
    chip: (chip) => {
      const group = chip.closest<HTMLElement>("[data-chip-group]");
      if (group) chooseChip(group, chip);
    },
    toggle: (el) => flipSwitch(el),
    "support-chat": () => openSupportChatWithToast((m) => void toast(m), () => void navigate("login")),
    back: () => (projectId ? navigate("workspace", { projectId }) : navigate("home")),
    "use-downloads": () => {
      if (!save({ exportDir: "" })) return;
      render();
      toast("导出目录已设为我的下载");
    },
    reset: async () => {
      // Inside the desktop shell confirm is a native dialog that answers with a promise.
      if (!(await Promise.resolve(window.confirm("恢复全部编辑器设置为默认？")))) return;
      if (!save({ ...DEFAULT_SETTINGS })) return;
      applyTheme(DEFAULT_SETTINGS.uiTheme);
      render();
      toast("已恢复默认");
    },
  });

  function chooseChip(group: HTMLElement, chip: HTMLElement): void {
    const key = group.dataset.chipGroup as string;
    if (!save({ [key]: chip.dataset.value ?? "" })) return;
    group.querySelectorAll<HTMLElement>(".chip").forEach((c) => {
      const on = c === chip;
      c.classList.toggle("on", on);
      c.setAttribute("aria-pressed", String(on));
    });
    // saving clamps the value; the toast shows what was stored
    const value = settings[key];
    if (key === "scanParallel") toast(`并行扫描已设为 ${value}`);
    else if (key === "uploadParallelParts") toast(`上传并行分片已设为 ${value}`);
    else toast("已保存设置");
  }

  function flipSwitch(btn: HTMLElement): void {
    const key = btn.dataset.toggle as string;
    if (key === "uiThemeLight") {
      const theme = btn.classList.contains("on") ? "dark" : "light";
      if (!save({ uiTheme: theme })) return;
      setSwitch(btn, theme === "light");
      applyTheme(theme, { originEl: btn });
      toast(theme === "light" ? "已切换浅色" : "已切换深色");
      return;
    }
    const next = !settings[key];
    if (!save({ [key]: next })) return;
    setSwitch(btn, next);
    toast("已保存设置");
  }

  render();
  api
    .downloadsDir()
    .then((answer) => {
      if (answer && typeof answer.path === "string") {
        downloadsPath = answer.path;
        render();
      }
    })
    .catch(() => {
      // the folder stays "我的下载" without its path
    });
}
