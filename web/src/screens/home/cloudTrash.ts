// The compact cloud trash inside the cloud-project rail: deleted cloud projects with the days
// they have left, restore and delete for good.
import { errorText } from "../../core/applog";
import { html, setHtml, type SafeHtml } from "../../core/html";
import { delegate } from "../../core/delegate";
import type { Scope } from "../../core/scope";
import { cloudListTrash, cloudTrashPurge, cloudTrashRestore } from "../../cloud/services";
import { confirmAsync } from "../../ui/dialogs";
import { toast } from "../../ui/toast";
import { isLoggedIn } from "../../session";
import { cloudRow, countdownText } from "./trash";

export interface CloudTrashRow {
  id: string;
  name: string;
  daysLeft: number;
}

/** A deleted cloud project as the list shows it. */
export function cloudTrashRow(rec: unknown, now = Date.now()): CloudTrashRow {
  const { id, name, daysLeft } = cloudRow(rec, "project", now);
  return { id, name, daysLeft };
}

export { countdownText };

function rowsHtml(rows: CloudTrashRow[]): SafeHtml {
  if (rows.length === 0) return html`<p class="muted" data-testid="home-cloud-trash-empty">暂无已删工程</p>`;
  return html`<ul class="trash-list">${rows.map(
    (r) => html`<li class="trash-row" data-testid="home-cloud-trash-row" data-trash-id="${r.id}">
  <span class="trash-name">${r.name}</span> <span class="muted">${countdownText(r.daysLeft)} · 项目</span>
  <button type="button" class="btn btn-ghost btn-sm" data-act="trash-restore" data-testid="btn-home-cloud-trash-restore">还原</button>
  <button type="button" class="btn btn-ghost btn-sm" data-act="trash-purge" data-testid="btn-home-cloud-trash-purge">彻底删除</button>
</li>`,
  )}</ul>`;
}

/**
 * Draws the compact cloud trash into `container` and binds it on `scope`; answers its reload.
 * `onCloudChanged` runs after a restore, which puts a project back into the cloud list.
 */
export function renderCloudTrash(container: HTMLElement, { scope, onCloudChanged }: { scope: Scope; onCloudChanged: () => void }): () => Promise<void> {
  setHtml(container, html`<p class="muted">删除后保留 30 天，可还原或彻底删除。</p><div class="kv-cloud-trash-list"></div>`);
  const list = container.querySelector<HTMLElement>(".kv-cloud-trash-list") as HTMLElement;
  let generation = 0;
  const reload = async () => {
    const mine = ++generation;
    if (!isLoggedIn()) return setHtml(list, html`<p class="muted">登录后可看云端回收站</p>`);
    setHtml(list, html`<p class="muted">正在读取…</p>`);
    try {
      const { projects } = await cloudListTrash();
      if (mine === generation) setHtml(list, rowsHtml(projects.map((p) => cloudTrashRow(p))));
    } catch (err) {
      if (mine === generation) setHtml(list, html`<p class="rail-error" data-testid="home-cloud-trash-error">${errorText(err)}</p>`);
    }
  };
  // a failed action leaves the row on screen until the next reload
  const act = async (run: () => Promise<unknown>, done: string, after?: () => void) => {
    try {
      await run();
    } catch (err) {
      toast(errorText(err), { kind: "error" });
      return;
    }
    after?.();
    toast(done);
    await reload();
  };
  const onRow = (run: (id: string) => unknown) => (el: HTMLElement) => {
    const id = el.closest("[data-trash-id]")?.getAttribute("data-trash-id");
    if (id) void run(id);
  };
  delegate(container, scope, {
    "trash-restore": onRow((id) => act(() => cloudTrashRestore("project", id), "已还原", onCloudChanged)),
    "trash-purge": onRow(async (id) => {
      if (await confirmAsync("彻底删除后无法恢复，确定？", { danger: true, scope })) await act(() => cloudTrashPurge("project", id), "已彻底删除");
    }),
  });
  void reload();
  return reload;
}
