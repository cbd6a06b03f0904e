// Home's library tab: the account's cloud videos with status chips and a search, rename and
// delete, and the import of one video into a local project.
import { api } from "../../backend/bridge";
import type { Project } from "../../backend/records";
import { errorText } from "../../core/applog";
import { html, setHtml, type SafeHtml } from "../../core/html";
import { delegate } from "../../core/delegate";
import type { Scope } from "../../core/scope";
import type { Navigate } from "../../core/screen";
import { cloudDeleteLibraryItem, cloudListLibrary, cloudListLibraryAccounts, cloudRenameLibraryItem, libraryCdnUrl, libraryCoverUrl } from "../../cloud/services";
import { confirmAsync, promptAsync } from "../../ui/dialogs";
import { EXPECT_PROFILES, runExpect } from "../../ui/expect";
import { openModal } from "../../ui/modal";
import { toast } from "../../ui/toast";
import { isLoggedIn } from "../../session";
import { openDriveBrowser } from "../drive/browser";
import { boundAccounts, DRIVE_PROVIDER } from "../drive/model";
import {
  filterRows,
  importLibraryItemsToProject,
  itemLine,
  libraryRows,
  statusClass,
  statusCounts,
  statusLabel,
  type ImportResult,
  type LibraryRow,
} from "./libraryImport";
import { chipsHtml, followResize, placeSliders, runChange } from "./tabParts";

const STATUS_CHIPS = [
  { id: "", label: "全部" },
  { id: "ready", label: "可用" },
  { id: "pending", label: "进行中" },
  { id: "failed", label: "失败" },
] as const;

interface LibraryState {
  items: unknown[];
  projects: Project[];
  status: string;
  search: string;
  loading: boolean;
  error: string;
}

export function libraryCountText(s: Pick<LibraryState, "loading" | "error">, shown: number, all: number): string {
  if (s.loading) return "加载中…";
  if (s.error) return "加载失败";
  return `${shown} / ${all} 条`;
}

// A damaged project cannot take an import.
const whole = (list: Project[]) => list.filter((p) => p.damaged === undefined);
const importable = (r: LibraryRow) => r.status === "ready" && !!(libraryCdnUrl(r.item) || libraryCoverUrl(r.item));

function cardHtml(r: LibraryRow): SafeHtml {
  const letter = (r.name.trim()[0] ?? "V").toUpperCase();
  return html`<div class="project-card library-card" data-testid="library-card" data-media-key="${r.key}">
  <div class="library-thumb" aria-hidden="true">${letter}</div>
  <div class="kit-head"><span class="kit-title" data-testid="library-name">${r.name}</span>${
    importable(r)
      ? html`<button type="button" class="btn btn-sm btn-primary" data-act="import" data-testid="btn-library-import">导入本机</button>`
      : html`<span class="status-badge ${statusClass(r.status)}">${statusLabel(r.status)}</span>`
  }</div>
  <div class="kit-meta">${itemLine(r.item)}</div>
  ${r.inProjects.length ? html`<div class="kit-meta" data-testid="library-in-projects">已在：${r.inProjects.join("、")}</div>` : ""}
  <div class="kit-ops">
    <button type="button" class="btn btn-sm" data-act="rename" data-testid="btn-library-rename">改名</button>
    <button type="button" class="btn btn-sm btn-danger" data-act="delete" data-testid="btn-library-delete">删除</button>
  </div>
</div>`;
}

function bodyHtml(s: LibraryState, rows: LibraryRow[], shown: LibraryRow[]): SafeHtml {
  const p = (text: string, testid = "library-empty") => html`<p class="muted" data-testid="${testid}">${text}</p>`;
  if (!isLoggedIn()) return p("登录后可浏览账号素材库，并导入到本机项目。也可绑定百度网盘作为视频来源。");
  if (s.loading) return p("正在拉取素材库…", "library-loading");
  if (s.error)
    return html`<div class="rail-error" data-testid="library-error"><p>${s.error}</p><button type="button" class="btn btn-sm" data-act="retry" data-testid="btn-library-retry">重试</button></div>`;
  if (rows.length === 0)
    return html`<div class="rail-empty" data-testid="library-empty"><p>暂无云端素材。可从百度网盘导入视频，或在网页端上传后再回来。</p>
  <button type="button" class="btn btn-sm" data-act="baidu" data-testid="btn-library-empty-baidu">从百度网盘导入</button>
  <p class="muted">绑定入口也在「设置 → 百度网盘」。</p></div>`;
  if (shown.length === 0) return p("没有符合条件的素材");
  return html`<div class="library-grid">${shown.map(cardHtml)}</div>`;
}

function toolbarHtml(s: LibraryState, rows: LibraryRow[]): SafeHtml {
  const counts = statusCounts(rows);
  const chips = STATUS_CHIPS.map((c) => ({ id: c.id || "all", label: c.label, count: String((c.id ? counts[c.id] : rows.length) || "") }));
  return html`<div class="tab-toolbar">${chipsHtml("library", chips, s.status || "all")}
  <input type="search" class="tab-search" placeholder="搜索文件名" aria-label="搜索文件名" data-act="search" data-testid="library-search" value="${s.search}">
  <button type="button" class="btn btn-sm" data-act="baidu" title="从百度网盘导入视频" data-testid="btn-library-baidu">百度网盘</button>
  <button type="button" class="btn btn-ghost btn-sm" data-act="refresh" data-testid="btn-library-refresh">刷新</button>
</div>`;
}

export interface LibraryViewParams {
  onImported?: (project: Project | null) => unknown;
}

function importToast(r: ImportResult): string {
  const parts = [r.imported.length > 0 ? (r.mode === "cover" ? "已导入封面帧，可打开项目画球门/蒙层" : "已导入本机项目") : "已跳过（可能已有）"];
  for (const { from, to } of r.renamed) parts.push(`「${from}」已有同名素材，改名为「${to}」`);
  for (const name of r.nameTaken) parts.push(`「${name}」已有同名素材，未导入`);
  parts.push(...r.refused);
  return parts.join(" · ");
}

/** Draws the library tab into `container` and loads it. */
export function renderLibraryView(container: HTMLElement, navigate: Navigate, params: LibraryViewParams, scope: Scope): void {
  const opts = params;
  const s: LibraryState = { items: [], projects: [], status: "", search: "", loading: false, error: "" };
  setHtml(container, html`<div class="tab-view" data-testid="library-view"><div class="kv-library-toolbar"></div>
  <div class="muted kv-library-count" data-testid="library-count"></div><div class="kv-library-list" data-testid="library-list"></div></div>`);
  const toolbar = container.querySelector<HTMLElement>(".kv-library-toolbar") as HTMLElement;
  const list = container.querySelector<HTMLElement>(".kv-library-list") as HTMLElement;
  const count = container.querySelector<HTMLElement>(".kv-library-count") as HTMLElement;
  let rows: LibraryRow[] = [];

  // the list alone, so that typing in the search keeps its field
  const paintList = () => {
    const shown = filterRows(rows, s.status, s.search);
    count.textContent = isLoggedIn() ? libraryCountText(s, shown.length, rows.length) : "";
    setHtml(list, bodyHtml(s, rows, shown));
  };
  const paint = () => {
    rows = libraryRows(s.items, s.projects);
    setHtml(toolbar, toolbarHtml(s, rows));
    placeSliders(container);
    paintList();
  };

  const reload = async () => {
    if (!isLoggedIn()) {
      s.items = [];
      return paint();
    }
    s.loading = true;
    paint();
    const [library, projects] = await Promise.all([
      cloudListLibrary(s.status).then(
        (items) => ({ items, error: "" }),
        (err: unknown) => ({ items: [] as unknown[], error: errorText(err) }),
      ),
      api.listProjects().then(whole, () => [] as Project[]),
    ]);
    s.items = library.items;
    s.error = library.error;
    s.projects = projects;
    s.loading = false;
    paint();
  };

  const rowOf = (el: Element) => rows.find((r) => r.key === el.closest<HTMLElement>("[data-media-key]")?.dataset.mediaKey);

  const rename = async (r: LibraryRow) => {
    const name = await promptAsync("素材名称", { value: r.name, scope });
    const next = name?.trim();
    if (!next) return;
    await runChange(() => cloudRenameLibraryItem(r.key, next), "已改名", reload);
  };

  const remove = async (r: LibraryRow) => {
    if (!(await confirmAsync("删除后进入云端回收站，30 天内可还原。确定？", { danger: true, scope }))) return;
    await runChange(() => cloudDeleteLibraryItem(r.key), "已移到云端回收站", reload);
  };

  const chooseProject = async (r: LibraryRow, projects: Project[]): Promise<Project | null> => {
    const body = html`<p>将「${r.name}」挂进所选项目。固定监控项目通常只截一张封面帧即可标定。</p>
<div class="tab-rows">${projects.map(
      (p, i) => html`<label class="tab-row"><input type="radio" name="library-import-project" value="${p.id}" data-testid="library-import-project"${i === 0 ? html` checked` : ""}> ${p.name || p.id}</label>`,
    )}</div>`;
    let chosen: Project | null = null;
    const ok = await openModal<boolean>({
      title: "导入到本机项目",
      body,
      actions: [
        { label: "取消", value: false, testid: "btn-library-import-cancel" },
        { label: "导入", value: true, testid: "btn-library-import-ok", kind: "primary" },
      ],
      dismiss: false,
      testid: "library-import-dialog",
      scope,
      accept: (value, dialog) => {
        if (!value) return true;
        const id = dialog.querySelector<HTMLInputElement>('input[name="library-import-project"]:checked')?.value;
        chosen = projects.find((p) => p.id === id) ?? null;
        if (!chosen) toast("请选择项目");
        return !!chosen;
      },
    }).result;
    return ok ? chosen : null;
  };

  const importOne = async (r: LibraryRow) => {
    if (r.status !== "ready") return void toast("素材尚未可用");
    if (!importable(r)) return void toast("没有 CDN / 封面地址，无法导入");
    let projects = s.projects;
    if (projects.length === 0) {
      try {
        projects = s.projects = whole(await api.listProjects());
      } catch (err) {
        return void toast(errorText(err), { kind: "error" });
      }
    }
    if (projects.length === 0) return void toast("还没有本机项目，请先新建");
    const project = await chooseProject(r, projects);
    if (!project) return;
    const root = document.getElementById("app") ?? document.body;
    const panel = runExpect(root, EXPECT_PROFILES.importLibrary, { mode: "modal" });
    panel.setStep("fetch", "准备导入…");
    let result: ImportResult;
    try {
      result = await importLibraryItemsToProject(project.id, [r.item], {
        onProgress: (p) => {
          if (p.phase === "cover") panel.setStep("cover", `截帧 · ${p.name ?? ""}`);
          else if (p.phase === "download") panel.setStep("download", `下载 · ${p.name ?? ""}`);
          else if (p.phase === "link") panel.setStep("link", "挂到项目…");
        },
      });
      panel.setStep("link", "完成");
    } catch (err) {
      panel.stop();
      return void toast(errorText(err), { kind: "error" });
    }
    panel.stop();
    toast(importToast(result));
    await opts.onImported?.(result.project);
    await reload();
    const id = result.project?.id ?? project.id;
    if (await confirmAsync("打开项目？", { scope })) void navigate("workspace", { projectId: id });
  };

  const baidu = async () => {
    if (!isLoggedIn()) {
      toast("请先登录云端账号");
      return void navigate("login");
    }
    try {
      const active = boundAccounts(await cloudListLibraryAccounts(DRIVE_PROVIDER));
      if (active.length === 0) {
        toast("请先到「设置 → 百度网盘」完成绑定");
        return void navigate("settings");
      }
      openDriveBrowser({ accounts: active, defaultAccountId: active[0].key, scope, onImported: () => void reload() });
    } catch (err) {
      toast(errorText(err) || "无法打开百度网盘", { kind: "error" });
    }
  };

  const withRow = (el: HTMLElement, run: (row: NonNullable<ReturnType<typeof rowOf>>) => Promise<void>) => {
    const row = rowOf(el);
    if (row) void run(row);
  };
  delegate(container, scope, {
    rail: (el) => {
      s.status = el.dataset.chip === "all" ? "" : (el.dataset.chip ?? "");
      return reload();
    },
    refresh: () => reload(),
    retry: () => reload(),
    baidu: () => baidu(),
    rename: (el) => withRow(el, rename),
    delete: (el) => withRow(el, remove),
    import: (el) => withRow(el, importOne),
  });
  delegate(
    container,
    scope,
    {
      search: (field) => {
        s.search = (field as HTMLInputElement).value;
        paintList();
      },
    },
    "input",
  );
  followResize(container, scope);
  void reload();
}
