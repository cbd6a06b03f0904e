// The browse dialog: the application folder of a bound drive account, folder by folder, and
// imports of its videos into the cloud library (the service does the copying).
import "./drive.css";
import { parkNativePreview, unparkNativePreview } from "../../backend/bridge";
import { cloudBaiduCreateImport, cloudBaiduListFiles } from "../../cloud/services";
import { errorText } from "../../core/applog";
import { delegate } from "../../core/delegate";
import { html, setHtml, type SafeHtml } from "../../core/html";
import type { Scope } from "../../core/scope";
import { openModal } from "../../ui/modal";
import { toast } from "../../ui/toast";
import { atRoot, driveEntry, entryRow, importArgs, importHint, listingRoot, openedFolder, parentFolder, type DriveAccount, type EntryRow } from "./model";

export const BROWSE_GATE = "baidu-browse";

export interface DriveBrowserOptions {
  accounts: readonly DriveAccount[];
  defaultAccountId?: string;
  onImported?: (answer: unknown) => void;
  /** Leaving this scope (the screen) closes the dialog. */
  scope?: Scope;
}

type Action = "close" | "up" | "reload";

function rowHtml(r: EntryRow, index: number, submitted: boolean): SafeHtml {
  const { entry } = r;
  let control: SafeHtml;
  if (r.action === "open") control = html`<button type="button" class="btn btn-sm" data-act="open" data-testid="btn-drive-open">打开</button>`;
  else if (r.action === "import")
    control = submitted
      ? html`<button type="button" class="btn btn-sm" data-act="import" data-testid="btn-drive-import" disabled>已提交</button>`
      : html`<button type="button" class="btn btn-sm btn-primary" data-act="import" data-testid="btn-drive-import">导入</button>`;
  else control = html`<span class="muted" data-testid="drive-entry-blocked">不可导入</span>`;
  return html`<div class="drive-entry" data-testid="drive-entry" data-index="${index}" data-path="${entry.path}" data-fs-id="${entry.fsId}">
  <div class="drive-entry-text"><span class="drive-entry-name">${entry.name}</span><span class="muted">${r.kind}</span></div>${control}
</div>`;
}

/** Opens the dialog on the bound accounts; with none it only says so. */
export function openDriveBrowser(opts: DriveBrowserOptions): void {
  const accounts = opts.accounts.filter((a) => a.key);
  if (accounts.length === 0) return void toast("请先绑定百度网盘");
  const first = accounts.find((a) => a.key === opts.defaultAccountId) ?? accounts[0];
  const st = { account: first.key, folder: "", root: "", busy: false, rows: [] as EntryRow[] };
  // imports sent from this dialog, by account and file: their buttons stay "已提交"
  const submitted = new Set<string>();
  const sentKey = (fsId: string) => `${st.account}\u0000${fsId}`;

  let list: HTMLElement | null = null;
  let folderLine: HTMLElement | null = null;
  let upButton: HTMLButtonElement | null = null;
  let dialogScope: Scope | null = null;

  const paintRows = () => {
    if (!list) return;
    if (st.rows.length === 0)
      return setHtml(list, html`<p class="muted" data-testid="drive-browser-empty">此目录为空。请在网盘「我的应用数据 / 青帆」放入视频后刷新。</p>`);
    setHtml(list, html`${st.rows.map((r, i) => rowHtml(r, i, submitted.has(sentKey(r.entry.fsId))))}`);
  };

  const listing = async (): Promise<void> => {
    if (st.busy || !list) return;
    st.busy = true;
    const account = st.account;
    setHtml(list, html`<p class="muted" data-testid="drive-browser-loading">加载中…</p>`);
    try {
      const answer = await cloudBaiduListFiles(account, st.folder || undefined);
      if (dialogScope?.disposed) return;
      st.root = listingRoot(answer.app_folder, st.root);
      if (!st.folder) st.folder = st.root;
      if (folderLine) folderLine.textContent = st.folder;
      if (upButton) upButton.disabled = atRoot(st.folder, st.root);
      st.rows = answer.items.map(driveEntry).map(entryRow);
      paintRows();
    } catch (err) {
      if (dialogScope?.disposed) return;
      setHtml(list, html`<p class="error" data-testid="drive-browser-error">${errorText(err) || "加载失败"}</p>`);
    } finally {
      st.busy = false;
    }
    // the account changed while its predecessor was being listed
    if (account !== st.account && !dialogScope?.disposed) await listing();
  };

  const importEntry = async (button: HTMLButtonElement, row: EntryRow) => {
    const key = sentKey(row.entry.fsId);
    button.disabled = true;
    button.textContent = "导入中…";
    let answer: unknown;
    try {
      answer = await cloudBaiduCreateImport(...importArgs(st.account, row.entry));
    } catch (err) {
      button.disabled = false;
      button.textContent = "导入";
      return void toast(errorText(err) || "导入失败", { kind: "error" });
    }
    submitted.add(key);
    toast(importHint(answer));
    opts.onImported?.(answer);
    button.textContent = "已提交";
  };

  const body = html`<p class="muted">仅显示应用目录内的内容。选中视频后导入云端素材库，可再挂到本机项目。</p>
<label class="drive-field"><span>账号</span><select class="input kv-drive-browser-account" data-act="account" data-testid="drive-browser-account">${accounts.map(
    (a) => html`<option value="${a.key}"${a.key === first.key ? html` selected` : ""}>${a.name}</option>`,
  )}</select></label>
<div class="drive-folder mono" data-testid="drive-browser-folder"></div>
<div class="drive-list" data-testid="drive-browser-list"></div>`;

  parkNativePreview(BROWSE_GATE);
  openModal<Action>({
    title: "从百度网盘导入",
    body,
    actions: [
      { label: "关闭", value: "close", testid: "btn-drive-browser-close", kind: "ghost" },
      { label: "上级", value: "up", testid: "btn-drive-browser-up", kind: "ghost", className: "kv-drive-browser-up" },
      { label: "刷新", value: "reload", testid: "btn-drive-browser-reload", kind: "primary" },
    ],
    dismiss: "close",
    testid: "drive-browser",
    scope: opts.scope,
    initialFocus: ".kv-drive-browser-account",
    accept: (value) => {
      if (value === "close") return true;
      if (value === "up") {
        if (st.busy) return false;
        st.folder = parentFolder(st.folder, st.root);
      }
      void listing();
      return false;
    },
    onMount: (dialog, _close, scope) => {
      dialogScope = scope;
      dialog.classList.add("drive-browser");
      scope.onDispose(() => unparkNativePreview(BROWSE_GATE));
      list = dialog.querySelector(".drive-list");
      folderLine = dialog.querySelector(".drive-folder");
      upButton = dialog.querySelector(".kv-drive-browser-up");
      if (upButton) upButton.disabled = true;
      delegate(
        dialog,
        scope,
        {
          account: (select) => {
            st.account = (select as HTMLSelectElement).value;
            st.folder = "";
            void listing();
          },
        },
        "change",
      );
      const rowOf = (button: HTMLElement) => st.rows[Number(button.closest<HTMLElement>("[data-index]")?.dataset.index)];
      delegate(dialog, scope, {
        open: (button) => {
          const row = rowOf(button);
          if (!row || st.busy) return;
          st.folder = openedFolder(row.entry, st.root);
          return listing();
        },
        import: (button) => {
          const row = rowOf(button);
          if (row) void importEntry(button as HTMLButtonElement, row);
        },
      });
    },
  });
  void listing();
}
