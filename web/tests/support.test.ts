// Support chat: in-application links, the address rules, and the browser form's open/close.
import { afterEach, describe, expect, it, vi } from "vitest";

const local = vi.hoisted(() => ({ projects: [] as { id: string; cloudProjectKey?: string }[] }));
vi.mock("../src/screens/home/homeStore", () => ({ homeSnapshot: () => ({ localProjects: local.projects }) }));

import { isNativePreviewBlocked } from "../src/backend/bridge";
import { chatAddress, closeSupportChat, handleBridge, httpAddress, openDeepLink, openSupportChat, parseDeepLink } from "../src/screens/support";

afterEach(async () => {
  await closeSupportChat();
  local.projects = [];
  localStorage.clear();
  sessionStorage.clear();
  vi.unstubAllGlobals();
  delete window.__KV_NAVIGATE__;
});

describe("parseDeepLink", () => {
  const cases: [string, unknown, ReturnType<typeof parseDeepLink>][] = [
    ["account", "korvane://me", { screen: "home", params: { tab: "me" }, label: "账号" }],
    ["scheme in any case, spaces", "  KORVANE://project/p1 ", { screen: "workspace", params: { cloudKey: "p1", projectKey: "p1" }, label: "作品" }],
    ["encoded slash in the key", "korvane://project/abc%2F1", { screen: "workspace", params: { cloudKey: "abc/1", projectKey: "abc/1" }, label: "作品" }],
    ["value pieces joined", "korvane://log/a//b", { screen: "workspace", params: { cloudKey: "a/b", projectKey: "a/b", openLog: true }, label: "日志" }],
    ["template", "korvane://template/t9", { screen: "workspace", params: { openTemplates: true, templateId: "t9" }, label: "模板" }],
    ["https path under korvane/", "https://support.example/korvane/kit/k42", { screen: "home", params: { tab: "kits", kitId: "k42" }, label: "套件" }],
    ["export", "korvane://export/e1", { screen: "workspace", params: { cloudKey: "e1", projectKey: "e1", mode: "export" }, label: "成品" }],
    ["bare path", "/kit/k1", { screen: "home", params: { tab: "kits", kitId: "k1" }, label: "套件" }],
    ["unknown kind", "korvane://unknown/1", null],
    ["inherited name is no kind", "korvane://constructor/1", null],
    ["empty", "   ", null],
    ["not text", 42, null],
    ["unparsable https", "https://", null],
  ];
  it.each(cases)("%s", (_name, text, want) => expect(parseDeepLink(text)).toEqual(want));
});

describe("httpAddress", () => {
  const cases: [unknown, string | null][] = [
    ["https://support.example/chat?t=1", "https://support.example/chat?t=1"],
    [" http://127.0.0.1:8080/x ", "http://127.0.0.1:8080/x"],
    ["HTTPS://Host.example/", "HTTPS://Host.example/"],
    ["javascript:alert(1)", null],
    ["data:text/html,<b>x</b>", null],
    ["file:///etc/passwd", null],
    ["//support.example/chat", null],
    ["https://", null],
    ["ftp://host/x", null],
    [null, null],
  ];
  it.each(cases)("%s", (value, want) => expect(httpAddress(value)).toBe(want));
});

describe("chatAddress", () => {
  const cases: [string, string, string][] = [
    ["https://s.example/chat?ticket=1", "android", "https://s.example/chat?ticket=1&deep_link_client=android"],
    ["https://s.example/chat?deep_link_client=h5&x=1", "android", "https://s.example/chat?deep_link_client=android&x=1"],
    ["not an address?t=1", "h5", "not an address?t=1&deep_link_client=h5"],
    ["not an address", "h5", "not an address?deep_link_client=h5"],
  ];
  it.each(cases)("%s as %s", (ticket, client, want) => expect(chatAddress(ticket, client)).toBe(want));
});

describe("openDeepLink", () => {
  const cases: [string, string, { id: string; cloudProjectKey?: string }[], [string, Record<string, unknown>] | null, string | null][] = [
    ["a linked local project opens in the workspace", "korvane://project/abc%2F1", [{ id: "loc1", cloudProjectKey: "abc/1" }],
      ["workspace", { cloudKey: "abc/1", projectKey: "abc/1", projectId: "loc1" }], null],
    ["a project known by its local id", "korvane://export/loc2", [{ id: "loc2" }],
      ["workspace", { cloudKey: "loc2", projectKey: "loc2", projectId: "loc2", mode: "export" }], null],
    ["no local project: home on the cloud projects", "korvane://project/abc%2F1", [{ id: "x", cloudProjectKey: "other" }],
      ["home", { tab: "cloud", highlightCloudKey: "abc/1" }], "cloud"],
    ["a project link without a key never opens an empty workspace", "korvane://project", [{ id: "x" }], ["home", { tab: "cloud" }], "cloud"],
    ["a home tab is remembered", "korvane://kit/k42", [], ["home", { tab: "kits", kitId: "k42" }], "kits"],
    ["an unknown kind opens nothing", "korvane://unknown/1", [], null, null],
  ];
  it.each(cases)("%s", async (_name, link, projects, want, tab) => {
    local.projects = projects;
    const navigate = vi.fn(() => Promise.resolve());
    window.__KV_NAVIGATE__ = navigate;
    expect(await openDeepLink(link)).toBe(want !== null);
    expect(navigate.mock.calls).toEqual(want ? [want] : []);
    expect(sessionStorage.getItem("kv_home_tab")).toBe(tab);
  });
});

describe("openSupportChat in a browser", () => {
  function ticketService(openUrl: string) {
    const sent: { url: string; body: unknown }[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit = {}) => {
        sent.push({ url, body: typeof init.body === "string" ? JSON.parse(init.body) : undefined });
        return { status: 200, text: async () => JSON.stringify({ code: 0, data: { open_url: openUrl } }), headers: { get: () => null } };
      }),
    );
    return sent;
  }
  const signIn = () => localStorage.setItem("kv_cloud_token", "t");
  const panel = () => document.getElementById("kv-support-panel");

  it("asks nothing while signed out", async () => {
    const sent = ticketService("https://s.example/chat");
    expect(await openSupportChat()).toEqual({ ok: false, needLogin: true });
    expect(sent).toEqual([]);
    expect(panel()).toBeNull();
  });

  it("opens the frame with this form's client and parks the preview until closed", async () => {
    const sent = ticketService("https://s.example/chat?t=1&deep_link_client=android");
    signIn();
    const r = await openSupportChat();
    expect(r).toEqual({ ok: true, openUrl: "https://s.example/chat?t=1&deep_link_client=h5", embedded: true, mode: "iframe" });
    expect(sent.map((s) => s.body)).toEqual([{ deep_link_client: "h5" }]);
    expect(panel()?.querySelector("iframe")?.getAttribute("src")).toBe(r.openUrl);
    expect(isNativePreviewBlocked()).toBe(true);
    (panel()?.querySelector('[data-testid="btn-support-close"]') as HTMLElement).click();
    expect(panel()).toBeNull();
    expect(isNativePreviewBlocked()).toBe(false);
  });

  it("the frame's close message closes the chat, other windows' messages do nothing, and the listener goes with the panel", async () => {
    ticketService("https://s.example/chat");
    signIn();
    await openSupportChat();
    const frame = panel()!.querySelector("iframe")!;
    const post = (source: MessageEventSource | null) => window.dispatchEvent(new MessageEvent("message", { data: { type: "support.close" }, source }));
    post(window);
    expect(panel()).not.toBeNull();
    const removed = vi.spyOn(window, "removeEventListener");
    post(frame.contentWindow);
    await vi.waitFor(() => expect(panel()).toBeNull());
    expect(isNativePreviewBlocked()).toBe(false);
    // the message listener went with the panel
    expect(removed.mock.calls.map((c) => c[0])).toContain("message");
  });

  const refused: [string, string, string][] = [
    ["an empty address", "  ", "客服未返回打开链接"],
    ["a script address", "javascript:alert(1)", "客服链接不是 http(s) 地址，已拒绝打开"],
  ];
  it.each(refused)("refuses %s with a message and shows nothing", async (_name, openUrl, message) => {
    ticketService(openUrl);
    signIn();
    await expect(openSupportChat()).rejects.toThrow(message);
    expect(panel()).toBeNull();
    expect(isNativePreviewBlocked()).toBe(false);
  });

  it("bridge: a link closes the chat only when it opened; the window's end releases only its own chat", async () => {
    ticketService("https://s.example/chat");
    signIn();
    const navigate = vi.fn(() => Promise.resolve());
    window.__KV_NAVIGATE__ = navigate;
    const { openUrl } = await openSupportChat();
    await handleBridge({ href: "korvane-bridge://openDeepLink?u=" + encodeURIComponent("korvane://unknown/1") });
    expect(panel()).not.toBeNull();
    await handleBridge({ href: "korvane-bridge://closed", url: "https://s.example/an-older-chat" });
    expect(isNativePreviewBlocked()).toBe(true);
    await handleBridge({ href: "korvane-bridge://closed", url: openUrl });
    expect(isNativePreviewBlocked()).toBe(false);
    await openSupportChat();
    await handleBridge({ href: "korvane-bridge://openDeepLink?u=" + encodeURIComponent("korvane://kit/k1") });
    expect(navigate).toHaveBeenCalledWith("home", { tab: "kits", kitId: "k1" });
    expect(panel()).toBeNull();
    expect(isNativePreviewBlocked()).toBe(false);
  });
});
