// The home screen's frame: top bar, environment banner, tabs, and the local and cloud
// project rails painted from the home store; the library, kits and trash tabs hold their
// own views (tabViews.ts).
import { storageFailedText } from "../../ui/format";
import { toast } from "../../ui/toast";
import { confirmAsync, promptAsync } from "../../ui/dialogs";
import { errorText, logBiz } from "../../core/applog";
import { delegate } from "../../core/delegate";
import { html, setHtml } from "../../core/html";
import { api } from "../../backend/bridge";
import type { Project } from "../../backend/records";
import {
  bootstrap,
  ensureLocal,
  homeSnapshot,
  invalidateCloud,
  invalidateLocal,
  isHomeMounted,
  pauseHomeSync,
  setHomeMounted,
  softSync,
  subscribe,
  syncCloud,
  type HomeFields,
} from "./homeStore";
import { cloudRailBodyHtml, mountedProjects } from "./cloudRail";
import { cloudSyncTimer } from "./cloudTimer";
import { renderInlineTrash } from "./trash";
import { mountCloudProject } from "./mount";
import { readHomeTab, rememberHomeTab } from "./tabMemory";
import { cloudDeleteProject, cloudProjectKey } from "../../cloud/services";
import { cloudCounterText, envBannerHtml, localCounterText, localRailBodyHtml } from "./rails";
import { fillThumbnails } from "./thumbnails";
import { showTabView } from "./tabViews";
import type { Scope } from "../../core/scope";
import type { Navigate } from "../../core/screen";
import { getUser, isLoggedIn, ownerChanged, sessionChanges, sessionOwner } from "../../session";
import { themeToggleHtml, toggleTheme } from "../../core/theme";
import { bindAccountMenu, renderAccountMenu } from "../account";

export { envBannerHtml } from "./rails";
export type HomeEntry = "cold" | "home" | "return";

const TABS = [
  { id: "projects", label: "项目" },
  { id: "library", label: "素材库" },
  { id: "kits", label: "套件" },
  { id: "trash", label: "回收站" },
] as const;

function noteFor(entry: HomeEntry): string {
  return entry === "return" ? "项目库" : "本机 + 云端 · 进球发现与剪辑";
}

function set(container: HTMLElement, selector: string, text: string): void {
  const el = container.querySelector(selector);
  if (el) el.textContent = text;
}

// The repaint of one frame; the rails' bodies are redrawn only for the reasons that concern them.
function painter(container: HTMLElement, frame: Scope) {
  let thumbs: Scope | null = null;
  let cloudThumbs: Scope | null = null;
  let cloudKeys = "";
  const timer = cloudSyncTimer(container, frame);
  return (f: HomeFields, reason: string) => {
    const all = reason === "all";
    const local = reason.startsWith("local:");
    const banner = container.querySelector<HTMLElement>(".kv-home-env");
    if (banner && (all || local || reason.startsWith("env:"))) setHtml(banner, envBannerHtml(f.env));
    if (all || local) {
      set(container, ".kv-home-local-count", localCounterText(f));
      const body = container.querySelector<HTMLElement>(".kv-home-local");
      if (body) {
        thumbs?.dispose();
        setHtml(body, localRailBodyHtml(f));
        thumbs = frame.child("home/thumbs");
        fillThumbnails(body, f.localProjects ?? [], thumbs);
      }
    }
    if (all || local || reason.startsWith("cloud:")) {
      set(container, ".kv-home-cloud-count", cloudCounterText(f, isLoggedIn()));
      timer(f);
      const body = container.querySelector<HTMLElement>(".kv-home-cloud");
      if (body) {
        cloudThumbs?.dispose();
        setHtml(body, cloudRailBodyHtml(f, isLoggedIn()));
        const keys = (f.cloudProjects ?? []).map(cloudProjectKey).join("\n");
        if (f.cloudProjects && keys !== cloudKeys) body.querySelector(".project-grid")?.classList.add("grid-enter");
        if (f.cloudProjects) cloudKeys = keys;
        cloudThumbs = frame.child("home/cloud-thumbs");
        fillThumbnails(body, mountedProjects(f), cloudThumbs);
      }
    }
  };
}

function projectOf(el: Element): Project | undefined {
  const id = el.closest("[data-project-id]")?.getAttribute("data-project-id");
  return (homeSnapshot().localProjects ?? []).find((p) => p.id === id);
}

async function reloadLocal(): Promise<void> {
  invalidateLocal();
  await ensureLocal({ force: true });
}

function bindLocalRail(container: HTMLElement, navigate: Navigate, frame: Scope): void {
  const rail = container.querySelector<HTMLElement>(".kv-home-local-rail");
  if (!rail) return;
  // a damaged project can only be deleted or its folder opened
  const onProject = (run: (project: Project) => unknown, damagedToo = false) => (el: HTMLElement) => {
    const project = projectOf(el);
    if (project && (damagedToo || project.damaged === undefined)) void run(project);
  };
  delegate(rail, frame, {
    retry: () => reloadLocal(),
    new: () => {
      pauseHomeSync("new-project");
      return navigate("wizard");
    },
    open: onProject((project) => {
      pauseHomeSync("open-local");
      return navigate("workspace", { projectId: project.id });
    }),
    delete: onProject((project) => deleteProject(project, frame), true),
    rename: onProject((project) => renameProject(project, frame)),
    folder: onProject((project) => api.openProjectFolder(project.id).catch((err: unknown) => toast(errorText(err), { kind: "error" })), true),
  });
}

// A change the user asked for: a failure is shown and leaves the list as it was; success
// says so and reloads the list.
async function change(run: () => Promise<unknown>, done: string, reload: () => Promise<unknown>): Promise<void> {
  try {
    await run();
  } catch (err) {
    toast(errorText(err), { kind: "error" });
    return;
  }
  toast(done);
  await reload();
}

async function deleteProject(project: Project, scope: Scope): Promise<void> {
  if (!(await confirmAsync("删除后进入本机回收站，30 天内可还原。确定？", { danger: true, scope }))) return;
  await change(() => api.deleteProject(project.id), "已移到本机回收站", reloadLocal);
}

async function renameProject(project: Project, scope: Scope): Promise<void> {
  const name = await promptAsync("项目名称", {
    title: "重命名项目",
    value: project.name,
    validate: (v) => (v ? null : "名称不能为空"),
    scope,
  });
  if (name === null || name === project.name) return;
  await change(() => api.renameProject({ id: project.id, name }), "已重命名", reloadLocal);
}

function reloadCloud(): Promise<unknown> {
  invalidateCloud();
  return syncCloud({ force: true });
}

async function deleteCloudProject(key: string, scope: Scope, trash: CloudTrashToggle): Promise<void> {
  if (!(await confirmAsync("删除后进入云端回收站，30 天内可还原。确定？", { danger: true, scope }))) return;
  await change(() => cloudDeleteProject(key), "已移到云端回收站", () => Promise.all([reloadCloud(), trash.reloadIfOpen()]));
}

interface CloudTrashToggle {
  toggle(): void;
  reloadIfOpen(): Promise<void>;
}

// The inline cloud trash takes the cards' place while open; it is drawn on first use.
function cloudTrashToggle(rail: HTMLElement, frame: Scope): CloudTrashToggle {
  let reload: (() => Promise<void>) | null = null;
  const box = rail.querySelector<HTMLElement>(".kv-home-cloud-trash");
  const cards = rail.querySelector<HTMLElement>(".kv-home-cloud");
  const button = rail.querySelector<HTMLElement>(".kv-cloud-trash-toggle");
  const open = () => !!box && !box.hidden;
  return {
    toggle() {
      if (!box || !cards || !button) return;
      const show = !open();
      box.hidden = !show;
      cards.hidden = show;
      button.textContent = show ? "返回工程" : "云端回收站";
      if (!show) return;
      if (reload) void reload();
      else reload = renderInlineTrash(box, { scope: frame.child("home/cloud-trash"), rail: "cloud", compact: true, onCloudChanged: () => void reloadCloud() });
    },
    reloadIfOpen: () => (open() && reload ? reload() : Promise.resolve()),
  };
}

function bindCloudRail(container: HTMLElement, navigate: Navigate, frame: Scope): void {
  const rail = container.querySelector<HTMLElement>(".kv-home-cloud-rail");
  if (!rail) return;
  const trash = cloudTrashToggle(rail, frame);
  const onCard = (run: (key: string) => unknown) => (el: HTMLElement) => {
    const key = el.closest("[data-cloud-key]")?.getAttribute("data-cloud-key");
    if (key) void run(key);
  };
  delegate(rail, frame, {
    login: () => navigate("login"),
    "cloud-trash": () => trash.toggle(),
    "cloud-open": onCard((key) => mountCloudProject(container, navigate, key, frame)),
    "cloud-delete": onCard((key) => deleteCloudProject(key, frame, trash)),
    "cloud-retry": () => reloadCloud(),
  });
}

// The tab chosen is remembered for the session, and chosen again through the tab's own
// button when the frame is drawn, so its view is made the same way.
function bindTabs(container: HTMLElement, navigate: Navigate, frame: Scope): void {
  const bar = container.querySelector<HTMLElement>(".home-tabs");
  if (!bar) return;
  delegate(bar, frame, {
    tab: (button) => {
      const tab = button.dataset.tab ?? "";
      for (const b of container.querySelectorAll<HTMLElement>("[data-tab]")) b.setAttribute("aria-selected", String(b.dataset.tab === tab));
      for (const pane of container.querySelectorAll<HTMLElement>("[data-pane]")) pane.hidden = pane.dataset.pane !== tab;
      showTabView(tab, container, navigate, frame);
      rememberHomeTab(tab);
    },
  });
}

function restoreTab(container: HTMLElement): void {
  const tab = readHomeTab(TABS.map((t) => t.id));
  if (tab !== TABS[0].id) container.querySelector<HTMLElement>(`.home-tabs [data-tab="${tab}"]`)?.click();
}

const START_STEPS = [
  ["frame", "主框架"],
  ["local", "本机项目"],
  ["cloud", "云端接口"],
] as const;

function startCardHtml() {
  return html`<div class="start-card" data-testid="home-start-card">
  <strong>打开项目库</strong> <span class="muted kv-start-elapsed" data-testid="home-start-elapsed">已用 0.0 秒</span>
  <ol class="start-steps">${START_STEPS.map(([id, label]) => html`<li data-step="${id}" data-state="${id === "frame" ? "done" : id === "local" ? "active" : "wait"}">${label}</li>`)}</ol>
  <p class="muted kv-start-detail" data-testid="home-start-detail">框架已就绪 · 正在读本机…</p>
</div>`;
}

const CLOUD_DETAIL: Record<string, string> = { ok: "云端已同步", error: "云端暂不可用 · 不影响本机使用", skipped: "未登录 · 跳过云端" };

// The start-up card follows the local and cloud notices and leaves once the local list is in.
function bindStartCard(container: HTMLElement, frame: Scope): void {
  const card = container.querySelector<HTMLElement>(".start-card");
  if (!card) return;
  const scope = frame.child("home/start");
  const t0 = Date.now();
  const elapsed = card.querySelector(".kv-start-elapsed");
  const detail = card.querySelector(".kv-start-detail");
  const step = (id: string, state: string) => card.querySelector(`[data-step="${id}"]`)?.setAttribute("data-state", state);
  scope.interval(() => {
    if (elapsed) elapsed.textContent = `已用 ${((Date.now() - t0) / 1000).toFixed(1)} 秒`;
  }, 200);
  const cloudStep = (f: HomeFields) => {
    step("cloud", f.cloudStatus === "ok" || f.cloudStatus === "skipped" ? "done" : "active");
    if (detail && CLOUD_DETAIL[f.cloudStatus]) detail.textContent = CLOUD_DETAIL[f.cloudStatus];
  };
  let leaving = false;
  scope.onDispose(
    subscribe((f, reason) => {
      if (container.hidden || leaving) return;
      if (reason.startsWith("local:")) {
        const ok = f.localStatus === "ok";
        step("local", ok ? "done" : "active");
        if (detail) detail.textContent = ok ? "本机已就绪 · 云端后台同步（不挡首屏）" : "正在读本机项目…";
      } else if (reason.startsWith("cloud:")) cloudStep(f);
      if (f.localStatus === "ok") {
        leaving = true;
        cloudStep(f);
        // Out of the flow at once: the cards it would push up are in place before anyone aims at them.
        card.classList.add("leaving");
        scope.timeout(() => {
          card.remove();
          scope.dispose();
        }, 320);
      }
    }),
  );
}

function frameHtml(entry: HomeEntry) {
  const loggedIn = isLoggedIn();
  return html`<div class="home-screen" data-testid="screen-home">
  <header class="topbar">
    <div class="brand"><span class="brand-mark">K</span><span class="brand-name">Korvane</span></div>
    <span class="home-note muted">${noteFor(entry)}</span>
    <div class="topbar-spacer"></div>
    ${themeToggleHtml()}
    ${renderAccountMenu(loggedIn, getUser())}
  </header>
  <main class="home-body">
    ${entry === "cold" && !homeSnapshot().localReady ? startCardHtml() : ""}
    <div class="home-status kv-home-env"></div>
    <div class="home-toolbar">
      <div class="home-tabs" role="tablist">${TABS.map(
        (t, i) => html`<button type="button" role="tab" class="home-tab" data-act="tab" data-tab="${t.id}" data-testid="home-tab-${t.id}" aria-selected="${i === 0 ? "true" : "false"}">${t.label}</button>`,
      )}</div>
      <div class="topbar-spacer"></div>
      <button type="button" class="btn btn-primary kv-home-new" data-act="new-project" data-testid="btn-home-new">新建</button>
    </div>
    <section data-pane="projects" data-testid="home-pane-projects" class="home-pane">
      <div class="home-rail kv-home-local-rail" data-testid="home-local-rail">
        <div class="rail-head"><h2>本机项目</h2><span class="muted kv-home-local-count" data-testid="home-local-count">加载中…</span></div>
        <div class="rail-body kv-home-local"></div>
      </div>
      <div class="home-rail kv-home-cloud-rail" data-testid="home-cloud-rail">
        <div class="rail-head"><h2>云端工程</h2><button type="button" class="btn btn-ghost btn-sm kv-cloud-trash-toggle" data-act="cloud-trash" data-testid="btn-home-cloud-trash">云端回收站</button><span class="muted kv-home-cloud-count" data-testid="home-cloud-count">${loggedIn ? "等待同步" : "未登录"}</span></div>
        <div class="rail-body kv-home-cloud"></div>
        <div class="rail-body kv-home-cloud-trash" data-testid="home-cloud-trash" hidden></div>
      </div>
    </section>
    <section data-pane="library" data-testid="home-pane-library" class="home-pane" hidden>
      <div class="rail-head"><h2>云端素材库</h2><span class="muted">导入后落本机缓存</span></div><div class="kv-home-tab-library"></div>
    </section>
    <section data-pane="kits" data-testid="home-pane-kits" class="home-pane" hidden>
      <div class="rail-head"><h2>动作套件</h2><span class="muted">本机库 + 账号云端</span></div><div class="kv-home-tab-kits"></div>
    </section>
    <section data-pane="trash" data-testid="home-pane-trash" class="home-pane" hidden>
      <div class="rail-head"><h2>回收站</h2><span class="muted">本机 / 云端 · 30 天</span></div><div class="kv-home-tab-trash"></div>
    </section>
  </main>
</div>`;
}

/** How home is entered: `reuse` shows the kept frame again when it is still there. */
export interface HomeParams {
  entry?: HomeEntry;
  reuse?: boolean;
}

/**
 * Renders the home frame. `scope` lives as long as the router keeps this frame (the route is
 * kept alive); a frame drawn anew here gets a child of it.
 */
export function renderHome(container: HTMLElement, navigate: Navigate, { entry = "cold", reuse = false }: HomeParams, scope: Scope): void {
  const note = container.querySelector(".home-note");
  const repaint = repaints.get(container);
  if (reuse && isHomeMounted(container) && note && repaint) {
    note.textContent = noteFor(entry);
    repaint(homeSnapshot(), "all");
    softSync();
    logBiz("home", "reuse", "回到项目库（未整页重建）");
    return;
  }
  setHtml(container, frameHtml(entry));
  const frame = scope.child("home/frame");
  const toggle = container.querySelector<HTMLElement>("[data-theme-toggle]");
  if (toggle) frame.listen(toggle, "click", (e) => {
    try {
      const theme = toggleTheme(e.currentTarget as Element);
      toast(theme === "light" ? "已切换浅色" : "已切换深色");
    } catch (err) {
      toast(storageFailedText(err));
    }
  });
  bindAccountMenu(container, navigate, frame);
  // The frame shows one account's things (cloud rail, library, kits, trash): when the session
  // passes to someone else (sign-out included) it is drawn anew, at once or on the way back.
  let drawnFor = sessionOwner();
  frame.subscribe(sessionChanges, () => {
    const now = sessionOwner();
    const changed = ownerChanged(drawnFor, now);
    drawnFor = now;
    if (!changed) return;
    container.removeAttribute("data-home-alive");
    setHomeMounted(false);
    if (container.hidden || !container.isConnected) return;
    frame.dispose();
    renderHome(container, navigate, { entry: "home", reuse: false }, scope);
  });
  const newButton = container.querySelector<HTMLElement>(".kv-home-new");
  if (newButton) frame.listen(newButton, "click", () => {
    pauseHomeSync("new-project");
    void navigate("wizard");
  });
  bindStartCard(container, frame);
  bindTabs(container, navigate, frame);
  bindLocalRail(container, navigate, frame);
  bindCloudRail(container, navigate, frame);
  const paint = painter(container, frame);
  repaints.set(container, paint);
  frame.onDispose(() => repaints.delete(container));
  restoreTab(container);
  frame.onDispose(
    subscribe((f, reason) => {
      if (!container.hidden) paint(f, reason);
    }),
  );
  container.setAttribute("data-home-alive", "1");
  setHomeMounted(true);
  paint(homeSnapshot(), "all");
  bootstrap();
}

const repaints = new WeakMap<HTMLElement, (f: HomeFields, reason: string) => void>();
