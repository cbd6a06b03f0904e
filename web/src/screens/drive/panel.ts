// The cloud-drive section of the settings screen: whether the service supports the drive, the
// bound accounts, binding one through the drive's authorisation page in the system browser
// (then watching for it to appear), unbinding, and the way into the browse dialog.
import { isDesktopShell, loadShell } from "../../backend/desktop";
import {
  cloudBaiduPanAuthorize,
  cloudBaiduPanStatus,
  cloudListLibraryAccounts,
  cloudRevokeLibraryAccount,
} from "../../cloud/services";
import { errorText } from "../../core/applog";
import { delegate } from "../../core/delegate";
import { html, setHtml, type SafeHtml } from "../../core/html";
import { createScope } from "../../core/scope";
import { isLoggedIn } from "../../session";
import { confirmAsync } from "../../ui/dialogs";
import { toast } from "../../ui/toast";
import { openDriveBrowser } from "./browser";
import { authorizeAddress, boundAccounts, checkedAuthorizeUrl, DRIVE_PROVIDER, newlyBound, statusView, type DriveAccount } from "./model";

export const AUTHORIZE_POLL_MS = 2000;
export const AUTHORIZE_POLLS = 45;
const BIND_LABEL = "绑定百度网盘";

/** Opens the authorisation page in the system browser (in a browser: a window of its own). */
export async function openAuthorizeUrl(url: unknown): Promise<void> {
  const address = checkedAuthorizeUrl(url);
  if (isDesktopShell) {
    await (await loadShell()).invoke("open_external_url", { url: address });
    return;
  }
  window.open(address, "_blank", "noopener,noreferrer");
}

export function renderDrivePanel(): SafeHtml {
  return html`<div class="drive-panel" data-panel="drive" data-testid="drive-panel">
  <div class="drive-purpose"><h3>用途</h3>
    <p><strong>读视频</strong>：把网盘「我的应用数据 / 青帆」里的视频导入云端素材库，再挂进本机项目剪辑。</p>
    <p><strong>存成片</strong>：导出成功后，若已绑定，云端会异步再同步一份成品到网盘 <span class="mono">exports</span> 目录（不挡出片）。</p>
    <p class="help">主要当作<strong>视频文件来源</strong>。授权范围仅应用目录，不会读写你网盘其它私人文件。</p>
  </div>
  <div class="setting-row"><div class="setting-label">能力状态</div><div class="setting-control"><span class="setting-value kv-drive-status" data-testid="drive-status">—</span></div></div>
  <div class="drive-accounts" data-testid="drive-accounts"><p class="muted">加载中…</p></div>
  <div class="drive-actions">
    <button type="button" class="btn btn-primary btn-sm kv-drive-bind" data-act="bind" data-testid="btn-drive-bind" disabled>${BIND_LABEL}</button>
    <button type="button" class="btn btn-sm kv-drive-browse" data-act="browse" data-testid="btn-drive-browse" disabled>浏览并导入</button>
    <button type="button" class="btn btn-ghost btn-sm" data-act="refresh" data-testid="btn-drive-refresh">刷新</button>
  </div>
  <p class="help kv-drive-hint" data-testid="drive-hint"></p>
</div>`;
}

export interface DrivePanelOptions {
  onAccountsChange?: (accounts: DriveAccount[]) => void;
  navigateLogin?: () => void;
  onImported?: (answer: unknown) => void;
}

export interface DrivePanelHandle {
  reload: () => Promise<void>;
  dispose: () => void;
}

function accountsHtml(loggedIn: boolean, accounts: readonly DriveAccount[], failure: string | null): SafeHtml {
  if (failure !== null) return html`<p class="error" data-testid="drive-accounts-error">${failure}</p>`;
  if (!loggedIn) return html`<p class="muted" data-testid="drive-login-needed">请先登录云端账号后再绑定百度网盘。</p>`;
  if (accounts.length === 0) return html`<p class="muted" data-testid="drive-none">尚未绑定。点下方「绑定百度网盘」在浏览器完成授权。</p>`;
  return html`${accounts.map(
    (a) => html`<div class="drive-account" data-testid="drive-account" data-account-key="${a.key}">
  <span class="drive-account-name">${a.name}</span><span class="mono muted">${a.key}</span>
  <button type="button" class="btn btn-ghost btn-sm" data-act="unbind" data-testid="btn-drive-unbind">解绑</button>
</div>`,
  )}`;
}

/** Wires the panel inside `el` and loads it; dispose stops a running authorisation watch. */
export function bindDrivePanel(el: HTMLElement, opts: DrivePanelOptions = {}): DrivePanelHandle {
  const scope = createScope("drive-panel");
  const status = el.querySelector<HTMLElement>(".kv-drive-status");
  const list = el.querySelector<HTMLElement>(".drive-accounts");
  const hint = el.querySelector<HTMLElement>(".kv-drive-hint");
  const bind = el.querySelector<HTMLButtonElement>(".kv-drive-bind");
  const browse = el.querySelector<HTMLButtonElement>(".kv-drive-browse");
  const st = { loggedIn: isLoggedIn(), ready: false, accounts: [] as DriveAccount[], failure: null as string | null, binding: false };

  const paint = () => {
    if (list) setHtml(list, accountsHtml(st.loggedIn, st.accounts, st.failure));
    const usable = st.failure === null && st.ready && st.loggedIn;
    if (bind) {
      bind.disabled = !usable || st.binding;
      bind.textContent = st.binding ? "等待授权…" : BIND_LABEL;
    }
    if (browse) browse.disabled = !usable || st.accounts.length === 0;
    opts.onAccountsChange?.(st.accounts);
  };

  const listBound = async () => boundAccounts(await cloudListLibraryAccounts(DRIVE_PROVIDER));

  const show = (text: string, help: string, warn = false) => {
    if (status) {
      status.textContent = text;
      status.classList.toggle("warn", warn);
    }
    if (hint) hint.textContent = help;
  };

  const reload = async () => {
    st.loggedIn = isLoggedIn();
    if (!st.loggedIn) {
      const v = statusView(false, null);
      Object.assign(st, { ready: false, accounts: [], failure: null });
      show(v.text, v.hint);
      return paint();
    }
    try {
      const [answer, accounts] = await Promise.all([cloudBaiduPanStatus(), listBound()]);
      if (scope.disposed) return;
      const v = statusView(true, answer);
      Object.assign(st, { ready: v.ready, accounts, failure: null });
      show(v.text, v.hint, v.warn);
    } catch (err) {
      if (scope.disposed) return;
      const message = errorText(err) || "加载失败";
      Object.assign(st, { ready: false, failure: message });
      show("加载失败", message, true);
    }
    paint();
  };

  let stopWatch: (() => void) | null = null;
  const endBinding = (message: string, failed = false) => {
    stopWatch?.();
    stopWatch = null;
    st.binding = false;
    paint();
    toast(message, failed ? { kind: "error" } : {});
  };

  const startBinding = async () => {
    if (!isLoggedIn()) {
      toast("请先登录云端账号");
      return opts.navigateLogin?.();
    }
    if (st.binding) return;
    st.binding = true;
    paint();
    const known = new Set(st.accounts.map((a) => a.key));
    try {
      await openAuthorizeUrl(authorizeAddress(await cloudBaiduPanAuthorize()));
    } catch (err) {
      if (scope.disposed) return;
      return endBinding(errorText(err) || "无法开始授权", true);
    }
    if (scope.disposed) return;
    toast("已打开浏览器，请完成百度授权");
    let polls = 0;
    let listing = false;
    stopWatch = scope.interval(() => {
      if (listing) return;
      polls += 1;
      const last = polls >= AUTHORIZE_POLLS;
      listing = true;
      void listBound()
        .then(
          (accounts) => {
            if (!st.binding || scope.disposed) return;
            const added = newlyBound(known, accounts);
            if (!added) return;
            st.accounts = accounts;
            endBinding(`已绑定「${added.name}」`);
          },
          () => {}, // a failing list is tried again on the next tick
        )
        .finally(() => {
          listing = false;
          if (last && st.binding && !scope.disposed) endBinding("仍未检测到授权，可点刷新或重试绑定");
        });
    }, AUTHORIZE_POLL_MS);
  };

  const unbind = async (button: HTMLButtonElement, key: string) => {
    if (!(await confirmAsync("解绑后不能再从该账号导入；已入库素材仍保留。确定解绑？", { danger: true, scope }))) return;
    button.disabled = true;
    try {
      await cloudRevokeLibraryAccount(key);
    } catch (err) {
      button.disabled = false;
      return void toast(errorText(err) || "解绑失败", { kind: "error" });
    }
    toast("已解绑");
    await reload();
  };

  delegate(el, scope, {
    refresh: () => reload(),
    bind: () => startBinding(),
    browse: () => {
      if (st.accounts.length === 0) return void toast("请先绑定百度网盘");
      openDriveBrowser({ accounts: st.accounts, defaultAccountId: st.accounts[0]?.key, onImported: opts.onImported, scope });
    },
    unbind: (button) => {
      const key = button.closest<HTMLElement>("[data-account-key]")?.dataset.accountKey;
      if (key) void unbind(button as HTMLButtonElement, key);
    },
  });

  void reload();
  return { reload, dispose: () => scope.dispose() };
}
