// Home's trash views: the trash tab (the local trash of the back end and the account's cloud
// trash side by side, grouped by kind with the days each entry has left; restore, delete for
// good, empty) and the inline trash, a list of some kinds of one rail (the projects tab's cloud
// trash). Both read the one list of trashList.ts.
import { api } from "../../backend/bridge";
import { errorText } from "../../core/applog";
import { html, setHtml, type SafeHtml } from "../../core/html";
import { delegate } from "../../core/delegate";
import type { Scope } from "../../core/scope";
import type { Navigate } from "../../core/screen";
import { cloudTrashEmpty, cloudTrashPurge, cloudTrashRestore } from "../../cloud/services";
import { confirmAsync } from "../../ui/dialogs";
import { toast } from "../../ui/toast";
import { isLoggedIn } from "../../session";
import { chipsHtml, followResize, placeSliders, runChange } from "./tabParts";
import { reloadTrash, trashChanges, trashList } from "./trashList";
import { countdownText, groupRows, kindLabel, type TrashRail, type TrashRow } from "./trashRows";

export * from "./trashRows";

export interface TrashViewParams {
  onLocalChanged?: () => unknown;
  onCloudChanged?: () => unknown;
}

const rowKey = (r: Pick<TrashRow, "rail" | "id">) => `${r.rail}:${r.id}`;

function rowHtml(r: TrashRow, failed: string | undefined): SafeHtml {
  return html`<div class="tab-row" data-testid="trash-row" data-trash-id="${r.id}" data-trash-rail="${r.rail}" data-trash-kind="${r.kind}">
  <span class="tab-row-name" data-testid="trash-row-name">${r.name}</span>
  <span class="muted" data-testid="trash-row-days">${countdownText(r.daysLeft)}</span>
  <span class="kit-tag">${kindLabel(r.kind)}</span>
  <button type="button" class="btn btn-sm" data-act="restore" data-testid="btn-trash-restore">还原</button>
  <button type="button" class="btn btn-sm btn-danger" data-act="purge" data-testid="btn-trash-purge">彻底删除</button>
  ${failed ? html`<span class="tab-row-error" data-testid="trash-row-error">还原失败：${failed}</span>` : ""}
</div>`;
}

function listHtml(rail: TrashRail, failed: ReadonlyMap<string, string>): SafeHtml {
  const list = trashList(rail);
  let text = "";
  if (rail === "cloud" && !isLoggedIn()) text = "登录后可看云端回收站（素材库与工程）";
  else if (list.loading) text = "正在读取回收站…";
  else if (list.error) return html`<div class="rail-error" data-testid="trash-error"><p>${list.error}</p></div>`;
  else if (list.rows.length === 0) text = rail === "cloud" ? "云端回收站是空的" : "本机回收站是空的";
  if (text) return html`<p class="muted" data-testid="trash-empty">${text}</p>`;
  return html`${groupRows(list.rows).map(
    (g) => html`<div class="tab-group" data-testid="trash-group" data-kind="${g.kind}"><h3>${g.label}</h3><div class="tab-rows">${g.rows.map((r) => rowHtml(r, failed.get(rowKey(r))))}</div></div>`,
  )}`;
}

function viewHtml(rail: TrashRail, failed: ReadonlyMap<string, string>): SafeHtml {
  const chips = [
    { id: "local", label: "本机", count: String(trashList("local").rows.length) },
    { id: "cloud", label: "云端", count: String(trashList("cloud").rows.length) },
  ];
  return html`<div class="tab-view" data-testid="trash-view">
  <div class="tab-toolbar">${chipsHtml("trash", chips, rail)}
    <button type="button" class="btn btn-ghost btn-sm" data-act="refresh" data-testid="btn-trash-refresh">刷新</button></div>
  <p class="muted">删除后在此保留 30 天，到期自动彻底抹除。</p>
  <div data-testid="trash-list">${listHtml(rail, failed)}</div>
  <div class="danger-zone"><strong>危险区</strong>
    <button type="button" class="btn btn-danger btn-sm" data-act="empty" data-testid="btn-trash-empty">清空回收站</button></div>
</div>`;
}

/** The entry a row's control belongs to, from the list it was drawn from. */
function rowOf(el: Element): TrashRow | undefined {
  const host = el.closest<HTMLElement>("[data-trash-id]");
  if (!host) return undefined;
  const rail: TrashRail = host.dataset.trashRail === "cloud" ? "cloud" : "local";
  return trashList(rail).rows.find((r) => r.id === host.dataset.trashId && r.kind === host.dataset.trashKind);
}

const changedRail = (opts: TrashViewParams, rail: TrashRail) => (rail === "cloud" ? opts.onCloudChanged?.() : opts.onLocalChanged?.());
const restoreRow = (row: TrashRow) => (row.rail === "cloud" ? cloudTrashRestore(row.kind, row.id) : api.restoreTrash(row.id));
const purgeRow = (row: TrashRow) => (row.rail === "cloud" ? cloudTrashPurge(row.kind, row.id) : api.purgeTrash(row.id));
const askPurge = (scope: Scope) => confirmAsync("彻底删除后无法恢复，确定？", { danger: true, scope });

/** Drops the failure notes of entries no longer listed. */
function keepNotes(failed: Map<string, string>): void {
  if (trashList("local").loading || trashList("cloud").loading) return;
  const present = new Set([...trashList("local").rows, ...trashList("cloud").rows].map(rowKey));
  for (const key of [...failed.keys()]) if (!present.has(key)) failed.delete(key);
}

/** Draws the trash tab into `container` and loads it. */
export function renderTrashView(container: HTMLElement, _navigate: Navigate, params: TrashViewParams, scope: Scope): void {
  const opts = { ...params, scope };
  let rail: TrashRail = "local";
  // why the last restore of an entry failed, by rail and id; shown on its row
  const failed = new Map<string, string>();
  const paint = () => {
    keepNotes(failed);
    setHtml(container, viewHtml(rail, failed));
    placeSliders(container);
  };
  const reload = () => reloadTrash();

  // A failed restore leaves its entry in the trash: the list is loaded again and the row says why.
  const restore = async (row: TrashRow) => {
    const failure = await runChange(() => restoreRow(row), "已还原", async () => {
      failed.delete(rowKey(row));
      await changedRail(opts, row.rail);
      await reload();
    });
    if (failure !== null) {
      failed.set(rowKey(row), failure);
      await reload();
    }
  };
  const purge = async (row: TrashRow) => {
    if (await askPurge(scope)) await runChange(() => purgeRow(row), "已彻底删除", reload);
  };
  const empty = async () => {
    const chosen = rail;
    if (chosen === "cloud" && !isLoggedIn()) return void toast("请先登录");
    if (!(await confirmAsync("清空后无法还原，确定清空当前回收站？", { danger: true, scope }))) return;
    const run = chosen === "cloud" ? () => cloudTrashEmpty() : () => api.emptyTrash();
    await runChange(run, "回收站已清空", async () => {
      if (chosen === "local") await opts.onLocalChanged?.();
      await reload();
    });
  };
  const withRow = (el: HTMLElement, run: (row: TrashRow) => Promise<void>) => {
    const row = rowOf(el);
    if (row) void run(row);
  };
  delegate(container, scope, {
    rail: (el) => {
      rail = el.dataset.chip === "cloud" ? "cloud" : "local";
      paint();
    },
    refresh: () => reload(),
    empty: () => empty(),
    restore: (el) => withRow(el, restore),
    purge: (el) => withRow(el, purge),
  });
  scope.subscribe(trashChanges, paint);
  followResize(container, scope);
  paint();
  void reload();
}

export interface InlineTrashOptions extends TrashViewParams {
  scope: Scope;
  rail?: TrashRail;
  /** The kinds listed; only projects unless told. */
  kinds?: readonly string[];
  title?: string;
  compact?: boolean;
}

function inlineRowsHtml(rail: TrashRail, kinds: readonly string[]): SafeHtml {
  const list = trashList(rail);
  const id = `home-${rail}-trash`;
  if (rail === "cloud" && !isLoggedIn()) return html`<p class="muted">登录后可看云端回收站</p>`;
  if (list.loading) return html`<p class="muted">正在读取…</p>`;
  if (list.error) return html`<p class="rail-error" data-testid="${id}-error">${list.error}</p>`;
  const rows = list.rows.filter((r) => kinds.includes(r.kind));
  if (rows.length === 0) return html`<p class="muted" data-testid="${id}-empty">暂无已删工程</p>`;
  return html`<ul class="trash-list">${rows.map(
    (r) => html`<li class="trash-row" data-testid="${id}-row" data-trash-id="${r.id}" data-trash-rail="${r.rail}" data-trash-kind="${r.kind}">
  <span class="trash-name">${r.name}</span> <span class="muted">${countdownText(r.daysLeft)} · ${kindLabel(r.kind)}</span>
  <button type="button" class="btn btn-ghost btn-sm" data-act="trash-restore" data-testid="btn-${id}-restore">还原</button>
  <button type="button" class="btn btn-ghost btn-sm" data-act="trash-purge" data-testid="btn-${id}-purge">彻底删除</button>
</li>`,
  )}</ul>`;
}

/**
 * A trash list of some kinds of one rail drawn into `container` and bound on `scope`; answers
 * its reload. A failed action leaves its row on screen until the next reload.
 */
export function renderInlineTrash(container: HTMLElement, opts: InlineTrashOptions): () => Promise<void> {
  const { scope, rail = "local", kinds = ["project"], compact = false } = opts;
  const title = opts.title ?? (rail === "cloud" ? "云端回收站" : "本机回收站");
  setHtml(
    container,
    html`${compact
      ? html`<p class="muted">删除后保留 30 天，可还原或彻底删除。</p>`
      : html`<div class="rail-head"><h3>${title}</h3><span class="muted">删除后保留 30 天</span></div>`}<div class="kv-inline-trash-list"></div>`,
  );
  const list = container.querySelector<HTMLElement>(".kv-inline-trash-list") as HTMLElement;
  const paint = () => setHtml(list, inlineRowsHtml(rail, kinds));
  const reload = () => reloadTrash([rail]);
  const act = async (run: () => Promise<unknown>, done: string, after?: () => unknown) => {
    try {
      await run();
    } catch (err) {
      toast(errorText(err), { kind: "error" });
      return;
    }
    await after?.();
    toast(done);
    await reload();
  };
  const onRow = (run: (row: TrashRow) => unknown) => (el: HTMLElement) => {
    const row = rowOf(el);
    if (row) void run(row);
  };
  delegate(container, scope, {
    "trash-restore": onRow((row) => act(() => restoreRow(row), "已还原", () => changedRail(opts, row.rail))),
    "trash-purge": onRow(async (row) => {
      if (await askPurge(scope)) await act(() => purgeRow(row), "已彻底删除");
    }),
  });
  scope.subscribe(trashChanges, paint);
  paint();
  void reload();
  return reload;
}
