// Home's trash tab: the local trash of the back end and the account's cloud trash side by
// side, grouped by kind with the days each entry has left; restore, delete for good, empty.
import { api } from "../../backend/bridge";
import type { TrashEntry } from "../../backend/records";
import { errorText } from "../../core/applog";
import { html, setHtml, type SafeHtml } from "../../core/html";
import { delegate } from "../../core/delegate";
import type { Scope } from "../../core/scope";
import type { Navigate } from "../../core/screen";
import { cloudListTrash, cloudTrashEmpty, cloudTrashPurge, cloudTrashRestore } from "../../cloud/services";
import { isObject, textField } from "../../cloud/envelope";
import { confirmAsync } from "../../ui/dialogs";
import { toast } from "../../ui/toast";
import { isLoggedIn } from "../../session";
import { chipsHtml, followResize, placeSliders, runChange } from "./tabParts";

export const TTL_DAYS = 30;
export const DAY_MS = 86_400_000;

export type TrashRail = "local" | "cloud";

export interface TrashRow {
  id: string;
  kind: string;
  name: string;
  deletedAt: string;
  expiresAt: string;
  daysLeft: number;
  meta: Record<string, unknown>;
  rail: TrashRail;
}

const KIND_LABEL: Record<string, string> = { project: "项目", media: "素材", kit: "套件" };
const GROUP_ORDER = ["project", "media", "kit"] as const;

export function kindLabel(kind: string): string {
  return KIND_LABEL[kind] ?? kind;
}

// an RFC 3339 text, or milliseconds since the epoch as digits
function timeOf(text: string): number | null {
  if (!text) return null;
  const t = /^\d+$/.test(text) ? Number(text) : Date.parse(text);
  return Number.isFinite(t) ? t : null;
}

/** Whole days left: from the expiry, else 30 days after the deletion, else 30. */
export function computeDaysLeft(deletedAt: string, expiresAt: string, now: number): number {
  const expires = timeOf(expiresAt);
  if (expires !== null) return Math.max(0, Math.floor((expires - now) / DAY_MS));
  const deleted = timeOf(deletedAt);
  if (deleted !== null) return Math.max(0, Math.floor((deleted + TTL_DAYS * DAY_MS - now) / DAY_MS));
  return TTL_DAYS;
}

export function countdownText(days: number): string {
  return days <= 0 ? "今日到期" : `剩余 ${days} 天`;
}

const firstText = (o: unknown, keys: readonly string[]) => {
  for (const k of keys) {
    const v = textField(o, k);
    if (v) return v;
  }
  return "";
};

function givenDays(o: unknown, keys: readonly string[]): number | null {
  if (!isObject(o)) return null;
  for (const k of keys) {
    const v = o[k];
    if (typeof v === "number" && Number.isFinite(v)) return v;
  }
  return null;
}

export function localRow(item: TrashEntry | Record<string, unknown>, now: number): TrashRow {
  const deletedAt = firstText(item, ["deletedAt", "deleted_at"]);
  const expiresAt = firstText(item, ["expiresAt", "expires_at"]);
  const meta = isObject(item) && isObject(item.meta) ? item.meta : {};
  return {
    id: textField(item, "id"),
    kind: textField(item, "kind") || "media",
    name: firstText(item, ["name", "id"]) || "未命名",
    deletedAt,
    expiresAt,
    daysLeft: givenDays(item, ["daysLeft", "days_left"]) ?? computeDaysLeft(deletedAt, expiresAt, now),
    meta,
    rail: "local",
  };
}

export function cloudRow(record: unknown, kind: "project" | "media", now: number): TrashRow {
  const deletedAt = firstText(record, ["deleted_at", "deletedAt"]);
  const expiresAt = firstText(record, ["expires_at", "expiresAt"]);
  const id = firstText(record, kind === "project" ? ["project_key", "projectKey", "id"] : ["media_key", "mediaKey", "id"]);
  return {
    id,
    kind,
    name: firstText(record, ["name", "title"]) || id || "未命名",
    deletedAt,
    expiresAt,
    daysLeft: givenDays(record, ["days_left", "daysLeft"]) ?? computeDaysLeft(deletedAt, expiresAt, now),
    meta: isObject(record) ? record : {},
    rail: "cloud",
  };
}

/** The service's trash: its projects first, then its media. */
export function cloudRows(answer: { projects: unknown[]; media: unknown[] }, now: number): TrashRow[] {
  return [...answer.projects.map((r) => cloudRow(r, "project", now)), ...answer.media.map((r) => cloudRow(r, "media", now))];
}

export interface TrashGroup {
  kind: string;
  label: string;
  rows: TrashRow[];
}

/** Groups in the order project, media, kit; an entry of another kind goes with media; entries keep their order. */
export function groupRows(rows: readonly TrashRow[]): TrashGroup[] {
  const known = new Set<string>(GROUP_ORDER);
  return GROUP_ORDER.map((kind) => {
    const inGroup = rows.filter((r) => r.kind === kind || (kind === "media" && !known.has(r.kind)));
    return { kind, label: `${kindLabel(kind)} ${inGroup.length}`, rows: inGroup };
  }).filter((g) => g.rows.length > 0);
}

interface TrashState {
  rail: TrashRail;
  local: TrashRow[];
  cloud: TrashRow[];
  loading: boolean;
  /** Load failures by rail; each shows only on its own rail. */
  errors: Partial<Record<TrashRail, string>>;
  /** Why the last restore of an entry failed, by rail and id; shown on its row. */
  failed: Map<string, string>;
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

function listHtml(s: TrashState): SafeHtml {
  const rows = s.rail === "cloud" ? s.cloud : s.local;
  let text = "";
  if (s.rail === "cloud" && !isLoggedIn()) text = "登录后可看云端回收站（素材库与工程）";
  else if (s.loading) text = "正在读取回收站…";
  else if (s.errors[s.rail]) return html`<div class="rail-error" data-testid="trash-error"><p>${s.errors[s.rail]}</p></div>`;
  else if (rows.length === 0) text = s.rail === "cloud" ? "云端回收站是空的" : "本机回收站是空的";
  if (text) return html`<p class="muted" data-testid="trash-empty">${text}</p>`;
  return html`${groupRows(rows).map(
    (g) => html`<div class="tab-group" data-testid="trash-group" data-kind="${g.kind}"><h3>${g.label}</h3><div class="tab-rows">${g.rows.map((r) => rowHtml(r, s.failed.get(rowKey(r))))}</div></div>`,
  )}`;
}

function viewHtml(s: TrashState): SafeHtml {
  const chips = [
    { id: "local", label: "本机", count: String(s.local.length) },
    { id: "cloud", label: "云端", count: String(s.cloud.length) },
  ];
  return html`<div class="tab-view" data-testid="trash-view">
  <div class="tab-toolbar">${chipsHtml("trash", chips, s.rail)}
    <button type="button" class="btn btn-ghost btn-sm" data-act="refresh" data-testid="btn-trash-refresh">刷新</button></div>
  <p class="muted">删除后在此保留 30 天，到期自动彻底抹除。</p>
  <div data-testid="trash-list">${listHtml(s)}</div>
  <div class="danger-zone"><strong>危险区</strong>
    <button type="button" class="btn btn-danger btn-sm" data-act="empty" data-testid="btn-trash-empty">清空回收站</button></div>
</div>`;
}

export interface TrashViewParams {
  onLocalChanged?: () => unknown;
  onCloudChanged?: () => unknown;
}

function findRow(el: Element, local: readonly TrashRow[], cloud: readonly TrashRow[]): TrashRow | undefined {
  const host = el.closest<HTMLElement>("[data-trash-id]");
  if (!host) return undefined;
  const list = host.dataset.trashRail === "cloud" ? cloud : local;
  return list.find((r) => r.id === host.dataset.trashId && r.kind === host.dataset.trashKind);
}

// Restore and delete for good. A failed restore leaves its entry in the trash: the list is
// loaded again and the row says why.
function rowActions(opts: TrashViewParams & { scope: Scope }, failed: Map<string, string>, reload: () => Promise<void>) {
  const changed = (rail: TrashRail) => (rail === "cloud" ? opts.onCloudChanged?.() : opts.onLocalChanged?.());
  const restore = async (row: TrashRow) => {
    const run = () => (row.rail === "cloud" ? cloudTrashRestore(row.kind, row.id) : api.restoreTrash(row.id));
    const failure = await runChange(run, "已还原", async () => {
      failed.delete(rowKey(row));
      await changed(row.rail);
      await reload();
    });
    if (failure !== null) {
      failed.set(rowKey(row), failure);
      await reload();
    }
  };
  const purge = async (row: TrashRow) => {
    if (!(await confirmAsync("彻底删除后无法恢复，确定？", { danger: true, scope: opts.scope }))) return;
    const run = () => (row.rail === "cloud" ? cloudTrashPurge(row.kind, row.id) : api.purgeTrash(row.id));
    await runChange(run, "已彻底删除", reload);
  };
  return { restore, purge };
}

/** Drops the failure notes of entries no longer listed. */
function keepNotes(failed: Map<string, string>, rows: readonly TrashRow[]): void {
  const present = new Set(rows.map(rowKey));
  for (const key of [...failed.keys()]) if (!present.has(key)) failed.delete(key);
}

/** Draws the trash tab into `container` and loads it. */
export function renderTrashView(container: HTMLElement, _navigate: Navigate, params: TrashViewParams, scope: Scope): void {
  const opts = { ...params, scope };
  const s: TrashState = { rail: "local", local: [], cloud: [], loading: false, errors: {}, failed: new Map() };
  const paint = () => {
    setHtml(container, viewHtml(s));
    placeSliders(container);
  };

  const reload = async () => {
    s.loading = true;
    paint();
    const now = Date.now();
    const errors: Partial<Record<TrashRail, string>> = {};
    const local = api.listTrash().then(
      (list) => list.items.map((i) => localRow(i, now)),
      (err: unknown) => ((errors.local = errorText(err)), []),
    );
    const cloud = isLoggedIn()
      ? cloudListTrash().then(
          (answer) => cloudRows(answer, now),
          (err: unknown) => ((errors.cloud = errorText(err)), []),
        )
      : Promise.resolve([]);
    [s.local, s.cloud] = await Promise.all([local, cloud]);
    keepNotes(s.failed, [...s.local, ...s.cloud]);
    s.errors = errors;
    s.loading = false;
    paint();
  };

  const { restore, purge } = rowActions(opts, s.failed, reload);

  const empty = async () => {
    const rail = s.rail;
    if (rail === "cloud" && !isLoggedIn()) return void toast("请先登录");
    if (!(await confirmAsync("清空后无法还原，确定清空当前回收站？", { danger: true, scope: opts.scope }))) return;
    const run = rail === "cloud" ? () => cloudTrashEmpty() : () => api.emptyTrash();
    await runChange(run, "回收站已清空", async () => {
      if (rail === "local") await opts.onLocalChanged?.();
      await reload();
    });
  };

  const rowOf = (el: Element) => findRow(el, s.local, s.cloud);

  const pickRail = (rail: "cloud" | "local") => {
    s.rail = rail;
    paint();
  };
  const withRow = (el: HTMLElement, run: (row: TrashRow) => Promise<void>) => {
    const row = rowOf(el);
    if (row) void run(row);
  };
  delegate(container, opts.scope, {
    rail: (el) => pickRail(el.dataset.chip === "cloud" ? "cloud" : "local"),
    refresh: () => reload(),
    empty: () => empty(),
    restore: (el) => withRow(el, restore),
    purge: (el) => withRow(el, purge),
  });
  followResize(container, opts.scope);
  void reload();
}
