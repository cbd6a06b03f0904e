// The support chat: a one-time entry address from the service, shown in the shell's own window
// (or in a frame over the page in a browser), and the in-application links that support cards
// hand back through the window's bridge or the frame's messages.
import { isDesktopShell, loadShell } from "../backend/desktop";
import { parkNativePreview, unparkNativePreview } from "../backend/bridge";
import { cloudSupportEntryTicket } from "../cloud";
import { html, setHtml } from "../core/html";
import { httpAddress } from "../core/httpAddress";
import { createScope, type Scope } from "../core/scope";
import { isLoggedIn } from "../session";
import { startApmSpan } from "../telemetry/apm";
import { icon } from "../ui/icons";
import { homeSnapshot } from "./home/homeStore";
import { HOME_TAB_KEY } from "./home/tabMemory";

export const SUPPORT_GATE = "support-chat";
const PANEL_ID = "kv-support-panel";
const BRIDGE_CLOSE = "korvane-bridge://close";
const BRIDGE_CLOSED = "korvane-bridge://closed";
const BRIDGE_LINK = "korvane-bridge://openDeepLink";

export { httpAddress };

export type DeepLinkScreen = "home" | "workspace";
export interface DeepLink {
  screen: DeepLinkScreen;
  params: Record<string, string | boolean>;
  label: string;
}

const KINDS: Record<string, (value: string) => DeepLink> = {
  me: () => ({ screen: "home", params: { tab: "me" }, label: "账号" }),
  project: (v) => ({ screen: "workspace", params: { cloudKey: v, projectKey: v }, label: "作品" }),
  log: (v) => ({ screen: "workspace", params: { cloudKey: v, projectKey: v, openLog: true }, label: "日志" }),
  template: (v) => ({ screen: "workspace", params: { openTemplates: true, templateId: v }, label: "模板" }),
  kit: (v) => ({ screen: "home", params: { tab: "kits", kitId: v }, label: "套件" }),
  export: (v) => ({ screen: "workspace", params: { cloudKey: v, projectKey: v, mode: "export" }, label: "成品" }),
};

function decode(piece: string): string {
  try {
    return decodeURIComponent(piece);
  } catch {
    return piece;
  }
}

export function parseDeepLink(text: unknown): DeepLink | null {
  let rest = typeof text === "string" ? text.trim() : "";
  if (!rest) return null;
  if (/^korvane:\/\//i.test(rest)) rest = rest.slice("korvane://".length);
  else if (/^https?:\/\//i.test(rest)) {
    try {
      const u = new URL(rest);
      rest = u.pathname + u.search;
    } catch {
      return null;
    }
  }
  rest = rest.replace(/^\/+/, "").replace(/^korvane\//i, "");
  const pieces = rest.split("/").filter((p) => p !== "");
  const kind = pieces[0] ?? "";
  const make = Object.hasOwn(KINDS, kind) ? KINDS[kind] : undefined;
  return make ? make(pieces.slice(1).map(decode).join("/")) : null;
}

/** Opens the screen a link names; false when it names none. */
export async function openDeepLink(text: unknown): Promise<boolean> {
  const link = parseDeepLink(text);
  const navigate = window.__KV_NAVIGATE__;
  if (!link || !navigate) return false;
  const key = typeof link.params.cloudKey === "string" ? link.params.cloudKey : "";
  if (link.screen === "workspace" && "cloudKey" in link.params) {
    // a workspace link always needs a project: without a local one it lands on home
    const local = key ? (homeSnapshot().localProjects ?? []).find((p) => p.cloudProjectKey === key || p.id === key) : undefined;
    if (!local) {
      rememberTab("cloud");
      await navigate("home", key ? { tab: "cloud", highlightCloudKey: key } : { tab: "cloud" });
      return true;
    }
    await navigate("workspace", { ...link.params, projectId: local.id, cloudKey: key });
    return true;
  }
  if (link.screen === "home" && typeof link.params.tab === "string") rememberTab(link.params.tab);
  await navigate(link.screen, link.params);
  return true;
}

function rememberTab(tab: string): void {
  try {
    sessionStorage.setItem(HOME_TAB_KEY, tab);
  } catch {
    // not remembered: home opens on its first tab
  }
}

/** The ticket's address with `deep_link_client` set to this form's client. */
export function chatAddress(ticketUrl: string, client: string): string {
  try {
    const u = new URL(ticketUrl);
    u.searchParams.set("deep_link_client", client);
    return u.toString();
  } catch {
    return `${ticketUrl}${ticketUrl.includes("?") ? "&" : "?"}deep_link_client=${encodeURIComponent(client)}`;
  }
}

export interface SupportOpened {
  ok: boolean;
  needLogin?: boolean;
  openUrl?: string;
  embedded?: boolean;
  mode?: "webview-window" | "iframe";
}

let listening = false;
let openAddress = "";
let frame: HTMLIFrameElement | null = null;

async function shellInvoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  return (await loadShell()).invoke(cmd, args);
}

async function linkThenClose(link: string): Promise<void> {
  if (await openDeepLink(link)) await closeSupportChat();
}

/** What the support window's bridge forwards; exported for the tests of the bridge rules. */
export async function handleBridge(payload: unknown): Promise<void> {
  const p = payload && typeof payload === "object" ? (payload as { href?: unknown; url?: unknown }) : {};
  const href = p.href;
  if (typeof href !== "string") return;
  if (href.startsWith(BRIDGE_CLOSED)) {
    // the window itself went away (its own close button too): the preview comes back, unless
    // a newer chat has taken its place
    if (typeof p.url === "string" && p.url !== "" && p.url === openAddress) releaseChat();
    return;
  }
  if (href.startsWith(BRIDGE_CLOSE)) return closeSupportChat();
  if (href.startsWith(BRIDGE_LINK)) {
    let link: string | null = null;
    try {
      link = new URL(href).searchParams.get("u");
    } catch {
      return;
    }
    if (link) await linkThenClose(link);
    return;
  }
  if (href.startsWith("korvane://")) await linkThenClose(href);
}

function onFrameMessage(e: MessageEvent): void {
  if (!frame || e.source !== frame.contentWindow) return;
  const m: unknown = e.data;
  if (!m || typeof m !== "object") return;
  const r = m as Record<string, unknown>;
  const type = r.type ?? r.event;
  if (type === "support.close") return void closeSupportChat();
  if (type === "support.openDeepLink" || type === "support.deepLink") void linkThenClose(String(r.path ?? r.url ?? r.href ?? ""));
}

async function installListeners(): Promise<void> {
  if (listening) return;
  listening = true;
  if (isDesktopShell) {
    try {
      await (await loadShell()).listen("support-bridge", (e) => void handleBridge(e.payload));
    } catch (err) {
      listening = false;
      throw err;
    }
  }
}

// the in-page panel's listeners, gone with the panel
let panelScope: Scope | null = null;

function releaseChat(): void {
  panelScope?.dispose();
  panelScope = null;
  openAddress = "";
  frame = null;
  document.getElementById(PANEL_ID)?.remove();
  unparkNativePreview(SUPPORT_GATE);
}

export async function closeSupportChat(): Promise<void> {
  releaseChat();
  if (isDesktopShell) await shellInvoke("close_support_chat_window").catch(() => {});
}

function showPanel(address: string): void {
  const root = document.createElement("div");
  root.className = "modal-backdrop support-backdrop";
  root.id = PANEL_ID;
  root.setAttribute("data-testid", "support-panel");
  setHtml(
    root,
    html`<div class="modal support-panel" role="dialog" aria-label="联系客服">
  <header class="modal-head support-head">${icon("chat")}<div><h2 class="modal-title">联系客服</h2><p class="muted">对话在客户端内完成，可深度连接工程与素材</p></div>
    <button type="button" class="btn btn-ghost btn-sm" data-support-close data-testid="btn-support-close">关闭</button></header>
  <iframe class="support-frame" title="客服对话" src="${address}" allow="clipboard-read; clipboard-write; microphone; camera" referrerpolicy="no-referrer-when-downgrade" data-testid="support-frame"></iframe>
</div>`,
  );
  frame = root.querySelector("iframe");
  panelScope?.dispose();
  const scope = (panelScope = createScope("support-panel"));
  scope.listen(root, "click", (e) => {
    if (e.target === root || (e.target as Element).closest("[data-support-close]")) void closeSupportChat();
  });
  scope.listen(document, "keydown", (e) => {
    if (e.key === "Escape") void closeSupportChat();
  });
  // the frame's messages matter only while the frame is shown
  scope.listen(window, "message", (e) => onFrameMessage(e as MessageEvent));
  document.body.appendChild(root);
}

export async function openSupportChat(): Promise<SupportOpened> {
  const span = startApmSpan("打开客服");
  if (!isLoggedIn()) {
    span.fail({ reason: "not_logged_in" });
    return { ok: false, needLogin: true };
  }
  try {
    await installListeners();
    const client = isDesktopShell ? "android" : "h5";
    const ticket: unknown = await cloudSupportEntryTicket({ deep_link_client: client });
    const t = ticket && typeof ticket === "object" ? (ticket as Record<string, unknown>) : {};
    const given = String(t.open_url ?? t.openUrl ?? "").trim();
    if (!given) throw new Error("客服未返回打开链接");
    const address = httpAddress(chatAddress(given, client));
    if (!address) throw new Error("客服链接不是 http(s) 地址，已拒绝打开");
    await closeSupportChat();
    parkNativePreview(SUPPORT_GATE);
    openAddress = address;
    if (isDesktopShell) {
      try {
        await shellInvoke("open_support_chat_window", { url: address });
      } catch (err) {
        releaseChat();
        throw err;
      }
      span.end(true, { mode: "webview-window" });
      return { ok: true, openUrl: address, embedded: true, mode: "webview-window" };
    }
    showPanel(address);
    span.end(true, { mode: "iframe" });
    return { ok: true, openUrl: address, embedded: true, mode: "iframe" };
  } catch (err) {
    span.fail({ error: err instanceof Error ? err.message : String(err) });
    throw err;
  }
}

/** What the account menu and the settings screen show for an opening. */
export async function openSupportChatWithToast(toast: (message: string) => void, toLogin: () => void): Promise<void> {
  try {
    const r = await openSupportChat();
    if (r.needLogin) {
      toast("请先登录云端账号");
      return toLogin();
    }
    toast(r.mode === "webview-window" ? "已在客户端打开客服" : r.embedded ? "已打开客服对话" : "已打开客服");
  } catch (err) {
    toast((err instanceof Error && err.message) || "打开客服失败");
  }
}
