// The workspace's picker over the account's cloud library: choose ready videos and bring them
// into the open project through the library import (cover still or whole video).
import { parkNativePreview, unparkNativePreview } from "../../../backend/bridge";
import type { Project } from "../../../backend/records";
import { cloudListLibrary, libraryCdnUrl, libraryCoverUrl, libraryMediaKey } from "../../../cloud/services";
import { errorText } from "../../../core/applog";
import { html, setHtml } from "../../../core/html";
import { isLoggedIn } from "../../../session";
import { EXPECT_PROFILES, runExpect } from "../../../ui/expect";
import { toast } from "../../../ui/toast";
import { openModal } from "../../../ui/modal";
import {
  importLibraryItemsToProject,
  isFixedCameraProject,
  itemLine,
  itemName,
  itemStatus,
  projectHasLibraryMedia,
  statusClass,
  statusLabel,
  type ImportResult,
} from "../../home/libraryImport";

/** Ready items with a video or cover address, not yet in the project, whose "<name> <key>" holds the search. */
export function offeredItems(items: readonly unknown[], project: Project, search: string): unknown[] {
  const q = search.trim().toLowerCase();
  return items.filter((item) => {
    const key = libraryMediaKey(item);
    if (itemStatus(item) !== "ready" || projectHasLibraryMedia(project, key)) return false;
    if (!libraryCdnUrl(item) && !libraryCoverUrl(item)) return false;
    return `${itemName(item) || key} ${key}`.toLowerCase().includes(q);
  });
}

/** The one toast after the picker's import. */
export function pickerToast(r: ImportResult): string {
  const k = r.imported.length;
  const s = r.skipped.length;
  const parts: string[] = [];
  if (k > 0) parts.push(r.mode === "cover" ? `已导入 ${k} 条封面帧（可标定）` : `已导入 ${k} 条`);
  if (s > 0) parts.push(`跳过 ${s}`);
  for (const { from, to } of r.renamed) parts.push(`「${from}」已有同名素材，改名为「${to}」`);
  for (const name of r.nameTaken) parts.push(`「${name}」已有同名素材，未导入`);
  parts.push(...r.refused);
  return parts.length > 0 ? parts.join(" · ") : "没有新素材";
}

export interface PickerOptions {
  projectId: string;
  project: Project;
  root?: HTMLElement | null;
}

/** Resolves with the updated project, or null when nothing was imported. */
export async function openLibraryPicker(opts: PickerOptions): Promise<Project | null> {
  if (!isLoggedIn()) {
    toast("请先登录云端账号");
    return null;
  }
  if (!opts.projectId) {
    toast("缺少项目");
    return null;
  }
  parkNativePreview("library-picker");
  let chosen: unknown[] = [];
  try {
    chosen = await pick(opts.project);
  } finally {
    if (chosen.length === 0) unparkNativePreview("library-picker");
  }
  if (chosen.length === 0) return null;
  parkNativePreview("library-import");
  unparkNativePreview("library-picker");
  try {
    return await runImport(opts, chosen);
  } finally {
    unparkNativePreview("library-import");
  }
}

async function pick(project: Project): Promise<unknown[]> {
  let items: unknown[] = [];
  let error = "";
  let loading = true;
  let search = "";
  const selected = new Set<string>();
  const lede = isFixedCameraProject(project)
    ? "固定监控：只截一张封面帧挂进项目，即可在画布画球门与蒙层；整片留给扫描时再下。"
    : "勾选可用素材，下载到本机缓存后挂进当前项目。";
  const offered = () => offeredItems(items, project, search);
  const chosen = () => items.filter((i) => selected.has(libraryMediaKey(i)) && offered().includes(i));

  const paint = (dialog: HTMLElement) => {
    const list = dialog.querySelector<HTMLElement>(".kv-library-picker-list");
    const count = dialog.querySelector<HTMLElement>(".kv-library-picker-count");
    const ok = dialog.querySelector<HTMLButtonElement>(".kv-library-picker-ok");
    if (!list || !count || !ok) return;
    const rows = offered();
    count.textContent = rows.length === 0 && !loading && !error ? "暂无可导入素材（需状态「可用」且有 CDN）" : `${chosen().length} 选中 · ${rows.length} 可选`;
    ok.disabled = chosen().length === 0;
    if (loading) return setHtml(list, html`<p class="muted">加载中…</p>`);
    if (error) return setHtml(list, html`<p class="field-error" data-testid="library-picker-error">${error}</p>`);
    setHtml(
      list,
      html`${rows.map((item) => {
        const key = libraryMediaKey(item);
        const status = itemStatus(item);
        return html`<label class="tab-row" data-testid="library-picker-row"><input type="checkbox" data-key="${key}"${selected.has(key) ? html` checked` : ""} data-testid="library-picker-check">
  <span class="tab-row-main"><span>${itemName(item) || key}</span><span class="muted">${itemLine(item)}</span></span>
  <span class="badge badge-${statusClass(status)}">${statusLabel(status)}</span></label>`;
      })}`,
    );
  };

  const ok = await openModal<boolean>({
    title: "从云端素材库导入",
    body: html`<p class="muted">${lede}</p>
<input type="search" class="input kv-library-picker-search" placeholder="搜索文件名" aria-label="搜索文件名" data-testid="library-picker-search">
<p class="muted kv-library-picker-count" data-testid="library-picker-count"></p>
<div class="tab-rows kv-library-picker-list" data-testid="library-picker-list"></div>`,
    actions: [
      { label: "取消", value: false, testid: "btn-library-picker-cancel" },
      { label: "导入所选", value: true, testid: "btn-library-picker-ok", kind: "primary", className: "kv-library-picker-ok" },
    ],
    dismiss: false,
    testid: "library-picker",
    accept: (value) => !value || chosen().length > 0,
    onMount: (dialog, _close, scope) => {
      paint(dialog);
      const field = dialog.querySelector<HTMLInputElement>(".kv-library-picker-search");
      if (field)
        scope.listen(field, "input", () => {
          search = field.value;
          paint(dialog);
        });
      scope.listen(dialog, "change", (e) => {
        const box = e.target as HTMLInputElement;
        const key = box.getAttribute("data-key");
        if (key === null) return;
        if (box.checked) selected.add(key);
        else selected.delete(key);
        paint(dialog);
      });
      cloudListLibrary("ready")
        .then((list) => {
          items = list;
        })
        .catch((err: unknown) => {
          error = errorText(err);
        })
        .finally(() => {
          loading = false;
          if (!scope.disposed) paint(dialog);
        });
    },
  }).result;
  return ok ? chosen() : [];
}

async function runImport(opts: PickerOptions, chosen: unknown[]): Promise<Project | null> {
  const n = chosen.length;
  const panel = runExpect(opts.root ?? document.getElementById("app") ?? document.body, EXPECT_PROFILES.importLibrary, { mode: "modal" });
  panel.setStep("fetch", `已选 ${n} 条`);
  let result: ImportResult;
  try {
    result = await importLibraryItemsToProject(opts.projectId, chosen, {
      onProgress: (p) => {
        const label = `${p.index + 1}/${n} · ${p.name ?? ""}`;
        if (p.phase === "cover") panel.setStep("cover", `截帧 ${label}`);
        else if (p.phase === "download") panel.setStep("download", `下载 ${label}`);
        else if (p.phase === "link") panel.setStep("link", "挂到项目…");
      },
    });
    panel.setStep("link", "完成");
  } catch (err) {
    panel.stop();
    toast(errorText(err), { kind: "error" });
    return null;
  }
  panel.stop();
  toast(pickerToast(result));
  return result.imported.length > 0 ? result.project : null;
}
