// Home's kits tab: this computer's kit library and the account's cloud kits on two rails;
// upload a local kit, keep a cloud kit on this computer, delete either.
import { api } from "../../backend/bridge";
import type { Kit } from "../../backend/records";
import { errorText } from "../../core/applog";
import { html, type SafeHtml } from "../../core/html";
import { mountParts, type Parts, type PartsFrame } from "../../core/parts";
import type { Scope } from "../../core/scope";
import type { Navigate } from "../../core/screen";
import { confirmAsync } from "../../ui/dialogs";
import { toast } from "../../ui/toast";
import { isLoggedIn } from "../../session";
import {
  LIBRARY_LIMIT,
  NOT_LOGGED_IN,
  deleteCloudKit,
  keepCloudKitLocally,
  loadCloudKits,
  mergeKitLists,
  renderKitCard,
  uploadKitToCloud,
  type KitRow,
} from "./kitStore";
import { chipsHtml, followResize, placeSliders, runChange } from "./tabParts";

type Rail = "local" | "cloud";

interface KitsState {
  rail: Rail;
  local: Kit[];
  cloud: Kit[];
  localLoading: boolean;
  cloudLoading: boolean;
  localError: string;
  cloudError: string;
  stills: Map<string, string>;
}

export function kitsHeaderText(s: Pick<KitsState, "rail" | "local" | "cloud" | "localLoading" | "cloudLoading" | "localError" | "cloudError">): string {
  if (s.rail === "cloud") {
    if (s.cloudLoading) return "云端加载中";
    if (s.cloudError && s.cloud.length === 0) return "云端加载失败";
    return `云端 ${s.cloud.length} 个`;
  }
  if (s.localLoading) return "本机加载中";
  if (s.localError) return "本机加载失败";
  return `本机 ${s.local.length} 个`;
}

const TWIN_NOTE: Record<Rail, string> = { local: "云端也有这一套件", cloud: "本机已有这一套件" };

function cardsHtml(rows: KitRow[], stills: Map<string, string>): SafeHtml {
  return html`<div class="kit-grid">${rows.map((r) =>
    renderKitCard(r.kit, { source: r.source, mode: "manage", still: stills.get(r.kit.id), note: r.twin ? TWIN_NOTE[r.source] : undefined }),
  )}</div>`;
}

function bodyHtml(s: KitsState): SafeHtml {
  const p = (text: string, testid = "kits-empty") => html`<p class="muted" data-testid="${testid}">${text}</p>`;
  const retry = (text: string) =>
    html`<div class="rail-error" data-testid="kits-error"><p>${text}</p><button type="button" class="btn btn-sm" data-act="retry" data-testid="btn-kits-retry">重试</button></div>`;
  const rows = mergeKitLists(s.local, s.cloud);
  if (s.rail === "local") {
    if (s.localLoading) return p("正在读取本机套件…", "kits-loading");
    if (s.localError) return retry(s.localError);
    if (s.local.length === 0) return p("暂无本机套件。在工作台标定后「保存为套件」，会同时写入本机库。");
    return cardsHtml(rows.local, s.stills);
  }
  if (!isLoggedIn()) return p("登录后可管理账号下的云端套件（球门 ROI + 蒙层配置）");
  if (s.cloud.length === 0) {
    if (s.cloudLoading) return p("正在拉云端套件… 可先看本机", "kits-loading");
    if (s.cloudError) return retry(s.cloudError);
    return p("暂无云端套件。在工作台另存后点「上传云端」，或从本机库上传。");
  }
  return cardsHtml(rows.cloud, s.stills);
}

function partsHtml(s: KitsState): Parts {
  const chips = [
    { id: "local", label: "本机", count: s.localLoading ? "…" : String(s.local.length) },
    { id: "cloud", label: "云端", count: s.cloudLoading ? "…" : String(s.cloud.length) },
  ];
  return {
    toolbar: html`<div class="tab-toolbar" data-part="toolbar">${chipsHtml("kits", chips, s.rail)}
    <button type="button" class="btn btn-ghost btn-sm" data-act="refresh" data-testid="btn-kits-refresh">刷新</button></div>`,
    header: html`<div class="rail-head" data-part="header"><span class="muted" data-testid="kits-header">${kitsHeaderText(s)}</span></div>`,
    list: html`<div data-testid="kits-list" data-part="list">${bodyHtml(s)}</div>`,
  };
}

function viewHtml(parts: Parts): SafeHtml {
  return html`<div class="tab-view" data-testid="kits-view">
  ${parts.toolbar}
  <p class="muted">账号级 · 跨项目可应用球门与蒙层</p>
  ${parts.header}
  ${parts.list}
</div>`;
}

/** Draws the kits tab into `container` and loads both lists. */
export function renderKitsView(container: HTMLElement, _navigate: Navigate, _params: Record<string, unknown>, scope: Scope): void {
  const s: KitsState = { rail: "local", local: [], cloud: [], localLoading: false, cloudLoading: false, localError: "", cloudError: "", stills: new Map() };
  // Only the parts that changed are set again: a list arriving for the other rail, or a count,
  // leaves the cards shown in place, and a press on one of them is not lost to a new card.
  const view: PartsFrame<KitsState> = mountParts<KitsState>(container, {
    parts: partsHtml,
    layout: viewHtml,
    bind(part, el) {
      if (part === "toolbar") placeSliders(el);
    },
    acts: {
      rail: (el) => pickRail(el.dataset.chip === "cloud" ? "cloud" : "local"),
      refresh: () => reload(),
      retry: () => reload(),
      upload: (el) => withKit(el, (kit) => upload(kit, el as HTMLButtonElement)),
      keep: (el) => withKit(el, (kit) => keep(kit)),
      delete: (el) => withKit(el, (kit, source) => remove(kit, source)),
    },
  }, scope);
  const paint = (): void => view.draw(s);

  // library pictures are read once per kit; a missing one leaves the film icon
  const fillStills = async (kits: Kit[]) => {
    const wanted = kits.filter((k) => k.id && k.stillPath && !s.stills.has(k.id));
    const got = await Promise.all(
      wanted.map((k) => api.globalKitAsset({ kitId: k.id, kind: "still" }).then((a) => [k.id, a?.dataUrl ?? ""] as const, () => [k.id, ""] as const)),
    );
    let changed = false;
    for (const [id, url] of got) {
      s.stills.set(id, url);
      changed ||= url !== "";
    }
    if (changed) paint();
  };

  const reload = async () => {
    s.localLoading = true;
    s.cloudLoading = isLoggedIn();
    paint();
    try {
      s.local = (await api.listGlobalKits()).items;
      s.localError = "";
    } catch (err) {
      s.local = [];
      s.localError = errorText(err);
    }
    s.localLoading = false;
    paint();
    void fillStills(s.local);
    if (!isLoggedIn()) {
      s.cloud = [];
      s.cloudError = "";
      s.cloudLoading = false;
      return paint();
    }
    try {
      s.cloud = await loadCloudKits({ timeoutMs: 12_000 });
      s.cloudError = "";
    } catch (err) {
      s.cloudError = errorText(err);
    }
    s.cloudLoading = false;
    paint();
  };

  // a card's buttons act on its kit, looked up in the list of the card's rail
  const withKit = (el: HTMLElement, run: (kit: Kit, source: Rail) => Promise<void>) => {
    const card = el.closest<HTMLElement>("[data-kit-id]");
    const source: Rail = card?.dataset.kitSource === "cloud" ? "cloud" : "local";
    const kit = (source === "cloud" ? s.cloud : s.local).find((k) => k.id === card?.dataset.kitId);
    if (kit) void run(kit, source);
  };

  const upload = async (kit: Kit, button: HTMLButtonElement) => {
    if (!isLoggedIn()) return void toast(NOT_LOGGED_IN);
    if (button.disabled) return;
    const label = button.textContent ?? "";
    button.disabled = true;
    button.textContent = "上传中…";
    toast("正在上传套件到云端…");
    try {
      await uploadKitToCloud(kit, { scope: "local", onProgress: (text) => (button.textContent = text) });
    } catch (err) {
      button.disabled = false;
      button.textContent = label;
      return void toast(errorText(err), { kind: "error" });
    }
    toast("已上传到云端套件库");
    s.rail = "cloud";
    await reload();
  };

  const keep = async (kit: Kit) => {
    try {
      const outcome = await keepCloudKitLocally(kit, s.local, (existing) =>
        confirmAsync(`本机库已有同一套件「${existing.name || existing.id}」。另存一份副本？本机那份保持不变。`, { scope, okText: "另存副本" }),
      );
      if ("keptLocal" in outcome) return void toast(`已保留本机套件「${outcome.keptLocal.name || outcome.keptLocal.id}」，未覆盖`);
      if ("full" in outcome) return void toast(`本机套件库已满 ${LIBRARY_LIMIT} 个，请先删除不用的套件`, { kind: "error" });
    } catch (err) {
      return void toast(errorText(err), { kind: "error" });
    }
    toast("已存到本机套件库");
    s.rail = "local";
    await reload();
  };

  const remove = async (kit: Kit, source: Rail) => {
    if (source === "local") {
      if (!(await confirmAsync("删除后进入本机回收站，30 天内可还原。确定？", { danger: true, scope }))) return;
      await runChange(() => api.deleteGlobalKit(kit.id), "已删除", reload);
    } else {
      if (!(await confirmAsync("删除云端套件？", { danger: true, scope }))) return;
      await runChange(() => deleteCloudKit(kit.id), "已从云端删除", reload);
    }
  };

  const pickRail = (rail: "cloud" | "local") => {
    s.rail = rail;
    paint();
  };
  followResize(container, scope);
  void reload();
}
