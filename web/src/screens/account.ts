// The account menu of the home top bar: who is signed in, the support chat, the bug report,
// and the way to sign in or out.
import { cloudLogout } from "../cloud";
import { storageFailedText } from "../ui/format";
import { toast } from "../ui/toast";
import { html, setHtml, type SafeHtml } from "../core/html";
import { icon, iconLabel } from "../ui/icons";
import type { Scope } from "../core/scope";
import type { Navigate } from "../core/screen";
import { accountLabel, clearSession, getUser, isLoggedIn, sessionChanges, setSkipLogin, type User } from "../session";
import { invalidateCloud } from "./home/homeStore";
import { openSupportChatWithToast } from "./support";
import { delegate } from "../core/delegate";

// The panel's items for the session as it stands.
function accountItemsHtml(loggedIn: boolean, user: User | null): SafeHtml {
  return html`<div class="account-who"><span class="muted">账号</span><span data-testid="account-label">${loggedIn ? accountLabel(user) : "未登录"}</span></div>
    <button type="button" class="account-item" role="menuitem" data-act="support" data-testid="btn-account-support">${icon("chat")}<span>联系客服</span></button>
    <button type="button" class="account-item" role="menuitem" data-act="bug-report" data-testid="btn-account-bug-report">${icon("alert")}<span>上报问题</span></button>
    ${loggedIn ? html`<button type="button" class="account-item" role="menuitem" data-act="venues" data-testid="btn-account-venues">${icon("grid")}<span>场地管理</span></button>` : ""}
    ${
      loggedIn
        ? html`<button type="button" class="account-item account-item-apart" role="menuitem" data-act="logout" data-testid="btn-account-logout">${icon("logout")}<span>退出登录</span></button>`
        : html`<button type="button" class="account-item" role="menuitem" data-act="login" data-testid="btn-account-login">${icon("login")}<span>登录云端</span></button>`
    }`;
}

export function renderAccountMenu(loggedIn: boolean, user: User | null): SafeHtml {
  return html`<div class="account-menu" data-account-menu>
  <button type="button" class="btn btn-ghost btn-sm" aria-haspopup="menu" aria-expanded="false" data-act="account-toggle" data-testid="btn-account-menu">${iconLabel("user", "我的")}</button>
  <div class="account-panel" role="menu" data-testid="account-panel" hidden>${accountItemsHtml(loggedIn, user)}</div>
</div>`;
}

/**
 * Binds the menu inside `container` on the frame's scope. Its items follow the session: a sign-in
 * or sign-out anywhere redraws them. Signing out here leaves the frame's redraw to the session
 * change it makes.
 */
export function bindAccountMenu(container: HTMLElement, navigate: Navigate, scope: Scope): void {
  const menu = container.querySelector<HTMLElement>("[data-account-menu]");
  if (!menu) return;
  const trigger = menu.querySelector<HTMLButtonElement>('[data-act="account-toggle"]')!;
  const panel = menu.querySelector<HTMLElement>(".account-panel")!;

  // The kept-alive home hears every click of the screens shown over it: a closed menu stays as
  // it is, with no write for the page to work its style out again on.
  const setOpen = (open: boolean) => {
    if (panel.hidden === !open) return;
    panel.hidden = !open;
    trigger.setAttribute("aria-expanded", String(open));
  };
  const onDocClick = (e: MouseEvent) => {
    if (!menu.contains(e.target as Node)) setOpen(false);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape" && !panel.hidden) setOpen(false);
  };
  // every item but the toggle closes the menu first
  const item = (run: () => unknown) => () => {
    setOpen(false);
    return run();
  };
  const failed = (err: unknown) => void toast(err instanceof Error ? err.message : String(err));
  const acts = {
    "account-toggle": () => setOpen(panel.hidden),
    login: item(() => void navigate("login")),
    // the QR encoder comes with the sheet, not with home
    venues: item(() => void import("./venue").then((m) => void m.openVenueManage()).catch(failed)),
    support: item(() => void openSupportChatWithToast((m) => void toast(m), () => void navigate("login"))),
    "bug-report": item(() => void openBugReport().catch(failed)),
    logout: item(async () => {
      await cloudLogout().catch(() => {}); // the local sign-out does not wait on the service
      try {
        clearSession();
        setSkipLogin(true); // the next start opens home, not the login screen
      } catch (err) {
        return void toast(storageFailedText(err));
      }
      invalidateCloud();
      toast("已退出云端账号");
    }),
  };
  scope.subscribe(sessionChanges, () => setHtml(panel, accountItemsHtml(isLoggedIn(), getUser())));
  scope.listen(document, "click", onDocClick, true);
  scope.listen(window, "keydown", onKey);
  delegate(menu, scope, acts);
}

// The bug report's entry point, set by the telemetry module when it starts.
let openBugReport: () => Promise<void> = () => Promise.reject(new Error("上报组件还没就绪，请检查网络后重试"));
export const setBugReportOpener = (open: () => Promise<void>): void => void (openBugReport = open);
