// The cloud drive: which authorisation addresses may be opened, the folder listing and the way
// up, what an import sends, and the panel and dialog against a service that answers or fails.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const cloud = vi.hoisted(() => ({
  status: vi.fn(),
  authorize: vi.fn(),
  accounts: vi.fn(),
  revoke: vi.fn(),
  files: vi.fn(),
  createImport: vi.fn(),
  library: vi.fn(),
}));
vi.mock("../src/cloud/services", async (actual) => ({
  ...(await actual<typeof import("../src/cloud/services")>()),
  cloudBaiduPanStatus: cloud.status,
  cloudBaiduPanAuthorize: cloud.authorize,
  cloudListLibraryAccounts: cloud.accounts,
  cloudRevokeLibraryAccount: cloud.revoke,
  cloudBaiduListFiles: cloud.files,
  cloudBaiduCreateImport: cloud.createImport,
  cloudListLibrary: cloud.library,
}));

import { setHtml } from "../src/core/html";
import { createScope } from "../src/core/scope";
import { renderLibraryView } from "../src/screens/home/library";
import { openDriveBrowser } from "../src/screens/drive/browser";
import {
  accountName,
  atRoot,
  boundAccounts,
  checkedAuthorizeUrl,
  DEFAULT_ROOT,
  driveEntry,
  entryRow,
  importArgs,
  listingRoot,
  parentFolder,
  statusView,
  type DriveAccount,
} from "../src/screens/drive/model";
import { AUTHORIZE_POLL_MS, AUTHORIZE_POLLS, bindDrivePanel, openAuthorizeUrl, renderDrivePanel, type DrivePanelHandle } from "../src/screens/drive/panel";

const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);
const byId = <T extends HTMLElement = HTMLElement>(testid: string, root: ParentNode = document) => root.querySelector<T>(`[data-testid="${testid}"]`);
const parked = () => document.documentElement.getAttribute("data-native-preview-parked") === "1";
const active = (key: string, extra: Record<string, unknown> = {}) => ({ account_key: key, provider: "baidu_pan", status: "active", ...extra });

let handles: DrivePanelHandle[] = [];

beforeEach(() => {
  for (const fn of Object.values(cloud)) fn.mockReset();
  localStorage.setItem("kv_cloud_token", "tok");
});

afterEach(() => {
  handles.splice(0).forEach((h) => h.dispose());
  byId("btn-modal-close")?.click();
  document.body.replaceChildren();
  localStorage.clear();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("authorisation address", () => {
  const cases: [string, unknown, string | null, string | null][] = [
    ["https page", "https://openapi.baidu.com/oauth/2.0/authorize?client_id=x&state=s1", "https://openapi.baidu.com/oauth/2.0/authorize?client_id=x&state=s1", null],
    ["http on the loopback, spaces trimmed", "  http://127.0.0.1:8080/oauth/baidu?state=1 ", "http://127.0.0.1:8080/oauth/baidu?state=1", null],
    ["scheme in capitals", "HTTPS://pan.example/auth", "HTTPS://pan.example/auth", null],
    ["empty", "", null, "缺少授权链接"],
    ["blanks only", "   ", null, "缺少授权链接"],
    ["not text", undefined, null, "缺少授权链接"],
    ["script address", "javascript:alert(1)", null, "授权链接不是 http(s) 地址，已拒绝打开"],
    ["data address", "data:text/html,<script>1</script>", null, "授权链接不是 http(s) 地址，已拒绝打开"],
    ["local file", "file:///etc/passwd", null, "授权链接不是 http(s) 地址，已拒绝打开"],
    ["the app's own scheme", "kvapp://app/index.html", null, "授权链接不是 http(s) 地址，已拒绝打开"],
    ["scheme-relative", "//openapi.baidu.com/oauth", null, "授权链接不是 http(s) 地址，已拒绝打开"],
    ["no host", "https://", null, "授权链接不是 http(s) 地址，已拒绝打开"],
  ];
  it.each(cases)("%s", async (_name, url, opened, error) => {
    const open = vi.fn(() => null);
    vi.stubGlobal("open", open);
    if (error) {
      expect(() => checkedAuthorizeUrl(url)).toThrow(error);
      await expect(openAuthorizeUrl(url)).rejects.toThrow(error);
      expect(open).not.toHaveBeenCalled();
    } else {
      await openAuthorizeUrl(url);
      expect(open).toHaveBeenCalledWith(opened, "_blank", "noopener,noreferrer");
    }
  });

  it("inside the desktop shell goes to open_external_url, and only with an http(s) address", async () => {
    vi.resetModules();
    const invoke = vi.fn(async () => ({ ok: true }));
    vi.doMock("../src/backend/desktop", () => ({ isDesktopShell: true, loadShell: async () => ({ invoke }) }));
    try {
      const panel = await import("../src/screens/drive/panel");
      const open = vi.fn();
      vi.stubGlobal("open", open);
      await panel.openAuthorizeUrl(" https://pan.example/auth?state=2 ");
      await expect(panel.openAuthorizeUrl("javascript:alert(1)")).rejects.toThrow("授权链接不是 http(s) 地址，已拒绝打开");
      expect(invoke.mock.calls).toEqual([["open_external_url", { url: "https://pan.example/auth?state=2" }]]);
      expect(open).not.toHaveBeenCalled();
    } finally {
      vi.doUnmock("../src/backend/desktop");
      vi.resetModules();
    }
  });
});

describe("accounts and status", () => {
  const names: [string, unknown, string][] = [
    ["display name trimmed", { display_name: "  球队网盘 ", external_uid: "42" }, "球队网盘"],
    ["blank display name: the drive's user id", { display_name: "  ", external_uid: 42 }, "百度 42"],
    ["nothing known", {}, "百度账号"],
  ];
  it.each(names)("name: %s", (_n, raw, want) => expect(accountName(raw)).toBe(want));

  it("counts only active accounts of the drive, keyed by account_key else id", () => {
    const list = [active("k1"), { id: "k2", provider: "baidu_pan", status: "active" }, active("k3", { status: "revoked" }), active("k4", { provider: "ys7_lan" }), "junk"];
    expect(boundAccounts(list).map((a) => a.key)).toEqual(["k1", "k2"]);
  });

  const statuses: [string, boolean, unknown, ReturnType<typeof statusView>][] = [
    ["not logged in", false, { ready: true }, { text: "未登录", warn: false, hint: "登录后可绑定百度网盘作为视频来源。", ready: false }],
    ["ready, no hint", true, { ready: true }, { text: "已开通", warn: false, hint: "授权后从应用目录选视频导入", ready: true }],
    ["ready with the service's hint", true, { ready: true, hint: "每日限额 50 个" }, { text: "已开通", warn: false, hint: "每日限额 50 个", ready: true }],
    ["no credentials on the service", true, { ready: false }, { text: "未配置", warn: true, hint: "服务端尚未配置百度密钥", ready: false }],
    ["ready as text is not ready", true, { ready: "true" }, { text: "未配置", warn: true, hint: "服务端尚未配置百度密钥", ready: false }],
  ];
  it.each(statuses)("status: %s", (_n, loggedIn, status, want) => expect(statusView(loggedIn, status)).toEqual(want));
});

describe("folder listing", () => {
  const rows: [string, unknown, string, string][] = [
    ["folder", { name: "2024", path: "/apps/青帆/2024", isdir: 1, size: 0 }, "文件夹", "open"],
    ["video with its size", { name: "a.mp4", path: "/apps/青帆/a.mp4", isdir: 0, is_video: true, size: 1_572_864, fs_id: 9 }, "视频 · 1.5 MB", "import"],
    ["video, size as text", { name: "b.mp4", path: "/b.mp4", is_video: 1, size: "512" }, "视频 · 512 B", "import"],
    ["video without a size", { name: "c.mp4", path: "/c.mp4", is_video: true }, "视频", "import"],
    ["other file", { name: "notes.txt", path: "/n.txt", size: 3 * 1_073_741_824 }, "文件 · 3.00 GB", "none"],
    ["a folder wins over the video flag", { name: "clips.mp4", path: "/x", isdir: true, is_video: true }, "文件夹", "open"],
  ];
  it.each(rows)("row: %s", (_n, raw, kind, action) => {
    const r = entryRow(driveEntry(raw));
    expect([r.kind, r.action]).toEqual([kind, action]);
  });

  it("names an entry by its path when the name is missing, and keeps the file id as text", () => {
    expect(driveEntry({ path: "/apps/青帆/day/final.mp4", fs_id: 123456789012345 })).toMatchObject({ name: "final.mp4", fsId: "123456789012345" });
  });

  const roots: [unknown, string, string][] = [
    ["/apps/korvane", "", "/apps/korvane"],
    ["", "/apps/known", "/apps/known"],
    [undefined, "", DEFAULT_ROOT],
    ["  ", "", DEFAULT_ROOT],
  ];
  it.each(roots)("root from %j with %j known", (given, known, want) => expect(listingRoot(given, known)).toBe(want));

  const ups: [string, string, string, boolean][] = [
    ["/apps/青帆/2024/05", "/apps/青帆", "/apps/青帆/2024", false],
    ["/apps/青帆/2024/", "/apps/青帆", "/apps/青帆", false],
    ["/apps/青帆", "/apps/青帆", "/apps/青帆", true],
    ["/apps/青帆///", "/apps/青帆", "/apps/青帆", true],
    ["", "/apps/青帆", "/apps/青帆", true],
    ["/elsewhere/x", "/apps/青帆", "/apps/青帆", false],
    ["/top", "/apps/青帆", "/apps/青帆", false],
    ["relative", "/apps/青帆", "/apps/青帆", false],
  ];
  it.each(ups)("up from %j under %j", (folder, root, want, disabled) => {
    expect(parentFolder(folder, root)).toBe(want);
    expect(atRoot(folder, root)).toBe(disabled);
  });

  it("an import sends the account, the file id, its path and its name", () => {
    const entry = driveEntry({ name: "决赛.mp4", path: "/apps/青帆/决赛.mp4", fs_id: 77, is_video: true });
    expect(importArgs("acc9", entry)).toEqual(["acc9", "77", "/apps/青帆/决赛.mp4", "决赛.mp4"]);
  });
});

function mountPanel(opts: Parameters<typeof bindDrivePanel>[1] = {}): { el: HTMLElement; handle: DrivePanelHandle } {
  const el = document.createElement("div");
  document.body.appendChild(el);
  setHtml(el, renderDrivePanel());
  const handle = bindDrivePanel(el.firstElementChild as HTMLElement, opts);
  handles.push(handle);
  return { el, handle };
}

describe("drive panel", () => {
  it("without drive credentials on the service shows 未配置 and keeps bind disabled", async () => {
    cloud.status.mockResolvedValue({ ready: false });
    cloud.accounts.mockResolvedValue([active("k1", { display_name: "队网盘" })]);
    const { el } = mountPanel();
    await vi.waitFor(() => expect(byId("drive-status", el)?.textContent).toBe("未配置"));
    expect(byId("drive-status", el)?.classList.contains("warn")).toBe(true);
    expect(byId("drive-hint", el)?.textContent).toBe("服务端尚未配置百度密钥");
    expect(byId<HTMLButtonElement>("btn-drive-bind", el)?.disabled).toBe(true);
    expect(byId<HTMLButtonElement>("btn-drive-browse", el)?.disabled).toBe(true);
    expect(cloud.accounts).toHaveBeenCalledWith("baidu_pan");
  });

  it("not logged in: asks to log in, calls nothing, and bind leads to the login screen", async () => {
    localStorage.removeItem("kv_cloud_token");
    const navigateLogin = vi.fn();
    const { el, handle } = mountPanel({ navigateLogin });
    await handle.reload();
    expect(byId("drive-status", el)?.textContent).toBe("未登录");
    expect(byId("drive-login-needed", el)?.textContent).toBe("请先登录云端账号后再绑定百度网盘。");
    expect(byId<HTMLButtonElement>("btn-drive-bind", el)?.disabled).toBe(true);
    expect(cloud.status).not.toHaveBeenCalled();
  });

  it("binding waits for an account with a new key, and a second one already bound does not end it", async () => {
    vi.useFakeTimers();
    const open = vi.fn(() => null);
    vi.stubGlobal("open", open);
    cloud.status.mockResolvedValue({ ready: true });
    cloud.accounts.mockResolvedValue([active("old", { display_name: "老账号" })]);
    cloud.authorize.mockResolvedValue({ authorizeUrl: "https://pan.example/auth?state=9" });
    const changes: string[][] = [];
    const { el } = mountPanel({ onAccountsChange: (a: DriveAccount[]) => changes.push(a.map((x) => x.key)) });
    await vi.waitFor(() => expect(byId<HTMLButtonElement>("btn-drive-bind", el)?.disabled).toBe(false));
    byId("btn-drive-bind", el)!.click();
    await vi.waitFor(() => expect(toasts()).toContain("已打开浏览器，请完成百度授权"));
    expect(open).toHaveBeenCalledWith("https://pan.example/auth?state=9", "_blank", "noopener,noreferrer");
    expect(byId("btn-drive-bind", el)?.textContent).toBe("等待授权…");
    expect(byId<HTMLButtonElement>("btn-drive-bind", el)?.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(AUTHORIZE_POLL_MS * 3);
    expect(byId("btn-drive-bind", el)?.textContent).toBe("等待授权…");
    cloud.accounts.mockResolvedValue([active("old", { display_name: "老账号" }), active("new", { external_uid: "88" })]);
    await vi.advanceTimersByTimeAsync(AUTHORIZE_POLL_MS);
    expect(toasts()).toContain("已绑定「百度 88」");
    expect(byId("btn-drive-bind", el)?.textContent).toBe("绑定百度网盘");
    expect([...el.querySelectorAll<HTMLElement>('[data-testid="drive-account"]')].map((r) => r.dataset.accountKey)).toEqual(["old", "new"]);
    expect(changes.at(-1)).toEqual(["old", "new"]);
    const lists = cloud.accounts.mock.calls.length;
    await vi.advanceTimersByTimeAsync(AUTHORIZE_POLL_MS * 5);
    expect(cloud.accounts.mock.calls.length).toBe(lists);
  });

  it("gives up after the last poll, and disposing stops a running watch", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("open", vi.fn(() => null));
    cloud.status.mockResolvedValue({ ready: true });
    cloud.accounts.mockResolvedValue([]);
    cloud.authorize.mockResolvedValue({ authorize_url: "https://pan.example/a" });
    const { el } = mountPanel();
    await vi.waitFor(() => expect(byId<HTMLButtonElement>("btn-drive-bind", el)?.disabled).toBe(false));
    byId("btn-drive-bind", el)!.click();
    await vi.waitFor(() => expect(toasts()).toContain("已打开浏览器，请完成百度授权"));
    const before = cloud.accounts.mock.calls.length;
    await vi.advanceTimersByTimeAsync(AUTHORIZE_POLL_MS * AUTHORIZE_POLLS);
    expect(toasts()).toContain("仍未检测到授权，可点刷新或重试绑定");
    expect(byId<HTMLButtonElement>("btn-drive-bind", el)?.disabled).toBe(false);
    await vi.advanceTimersByTimeAsync(AUTHORIZE_POLL_MS * 5);
    expect(cloud.accounts.mock.calls.length - before).toBe(AUTHORIZE_POLLS);

    const second = mountPanel();
    await vi.waitFor(() => expect(byId<HTMLButtonElement>("btn-drive-bind", second.el)?.disabled).toBe(false));
    byId("btn-drive-bind", second.el)!.click();
    await vi.waitFor(() => expect(byId("btn-drive-bind", second.el)?.textContent).toBe("等待授权…"));
    await vi.waitFor(() => expect(toasts()).toContain("已打开浏览器，请完成百度授权"));
    second.handle.dispose();
    const atDispose = cloud.accounts.mock.calls.length;
    await vi.advanceTimersByTimeAsync(AUTHORIZE_POLL_MS * 10);
    expect(cloud.accounts.mock.calls.length).toBe(atDispose);
  });

  type Failure = [string, () => void, (el: HTMLElement) => Promise<void> | void, string];
  const failures: Failure[] = [
    ["the panel's load fails", () => cloud.status.mockRejectedValue(new Error("网关超时")), async (el) => {
      await vi.waitFor(() => expect(byId("drive-status", el)?.textContent).toBe("加载失败"));
      expect(byId("drive-accounts-error", el)?.textContent).toBe("网关超时");
      expect(byId("drive-hint", el)?.textContent).toBe("网关超时");
      expect(byId<HTMLButtonElement>("btn-drive-bind", el)?.disabled).toBe(true);
      expect(byId<HTMLButtonElement>("btn-drive-browse", el)?.disabled).toBe(true);
    }, ""],
    ["the service gives no authorisation address", () => cloud.authorize.mockResolvedValue({}), (el) => byId("btn-drive-bind", el)!.click(), "未返回授权链接"],
    ["the authorisation address is no web address", () => cloud.authorize.mockResolvedValue({ authorize_url: "javascript:alert(1)" }), (el) => byId("btn-drive-bind", el)!.click(), "授权链接不是 http(s) 地址，已拒绝打开"],
    ["asking for the address fails", () => cloud.authorize.mockRejectedValue(new Error("百度接口限流")), (el) => byId("btn-drive-bind", el)!.click(), "百度接口限流"],
    ["asking for the address fails without a message", () => cloud.authorize.mockRejectedValue(new Error("")), (el) => byId("btn-drive-bind", el)!.click(), "无法开始授权"],
    ["unbinding fails", () => cloud.revoke.mockRejectedValue(new Error("")), async (el) => {
      byId("btn-drive-unbind", el)!.click();
      await vi.waitFor(() => expect(byId("btn-confirm-ok")).not.toBeNull());
      byId("btn-confirm-ok")!.click();
    }, "解绑失败"],
  ];
  it.each(failures)("%s: the user is told", async (_n, arrange, act, toastText) => {
    const open = vi.fn(() => null);
    vi.stubGlobal("open", open);
    cloud.status.mockResolvedValue({ ready: true });
    cloud.accounts.mockResolvedValue([active("k1")]);
    arrange();
    const { el } = mountPanel();
    if (toastText) await vi.waitFor(() => expect(byId<HTMLButtonElement>("btn-drive-bind", el)?.disabled).toBe(false));
    await act(el);
    if (!toastText) return;
    await vi.waitFor(() => expect(toasts()).toContain(toastText));
    expect(open).not.toHaveBeenCalled();
    expect(byId("btn-drive-bind", el)?.textContent).toBe("绑定百度网盘");
    expect(byId<HTMLButtonElement>("btn-drive-bind", el)?.disabled).toBe(false);
    expect(byId<HTMLButtonElement>("btn-drive-unbind", el)?.disabled).toBe(false);
  });

  it("unbinds after the confirmation, tells it and reloads", async () => {
    cloud.status.mockResolvedValue({ ready: true });
    cloud.accounts.mockResolvedValueOnce([active("k1")]).mockResolvedValue([]);
    cloud.revoke.mockResolvedValue(null);
    const { el } = mountPanel();
    await vi.waitFor(() => expect(byId("btn-drive-unbind", el)).not.toBeNull());
    byId("btn-drive-unbind", el)!.click();
    await vi.waitFor(() => expect(byId("confirm-dialog")?.textContent).toContain("解绑后不能再从该账号导入；已入库素材仍保留。确定解绑？"));
    byId("btn-confirm-ok")!.click();
    await vi.waitFor(() => expect(byId("drive-none", el)).not.toBeNull());
    expect(cloud.revoke).toHaveBeenCalledWith("k1");
    expect(toasts()).toContain("已解绑");
    expect(byId<HTMLButtonElement>("btn-drive-browse", el)?.disabled).toBe(true);
  });
});

const ACCOUNTS: DriveAccount[] = [
  { key: "a1", name: "一号", externalUid: "", provider: "baidu_pan", status: "active" },
  { key: "a2", name: "二号", externalUid: "", provider: "baidu_pan", status: "active" },
];

const entries = () => [...document.querySelectorAll<HTMLElement>('[data-testid="drive-entry"]')];
const entryNamed = (name: string) => entries().find((e) => e.textContent?.includes(name)) as HTMLElement;

describe("browse dialog", () => {
  function listing(folders: Record<string, unknown[]>, appFolder: string | ((dir: string) => string) = "/apps/青帆") {
    cloud.files.mockImplementation(async (_account: string, dir?: string) => {
      const d = dir ?? "";
      return { items: folders[d] ?? [], app_folder: typeof appFolder === "function" ? appFolder(d) : appFolder };
    });
  }

  it("lists the root, opens a folder, goes up, and parks the preview while open", async () => {
    listing({
      "": [{ name: "2024", path: "/apps/青帆/2024", isdir: 1 }, { name: "a.mp4", path: "/apps/青帆/a.mp4", is_video: 1, size: 2048, fs_id: 1 }],
      "/apps/青帆/2024": [{ name: "05", path: "/apps/青帆/2024/05", isdir: 1 }],
      "/apps/青帆/2024/05": [],
    });
    openDriveBrowser({ accounts: ACCOUNTS, defaultAccountId: "a2" });
    expect(parked()).toBe(true);
    await vi.waitFor(() => expect(entries()).toHaveLength(2));
    expect(byId<HTMLSelectElement>("drive-browser-account")?.value).toBe("a2");
    expect(byId("drive-browser-folder")?.textContent).toBe("/apps/青帆");
    expect(byId<HTMLButtonElement>("btn-drive-browser-up")?.disabled).toBe(true);
    expect(entryNamed("a.mp4").textContent).toContain("视频 · 2.0 KB");
    entryNamed("2024").querySelector<HTMLElement>('[data-testid="btn-drive-open"]')!.click();
    await vi.waitFor(() => expect(byId("drive-browser-folder")?.textContent).toBe("/apps/青帆/2024"));
    entryNamed("05").querySelector<HTMLElement>('[data-testid="btn-drive-open"]')!.click();
    await vi.waitFor(() => expect(byId("drive-browser-empty")?.textContent).toBe("此目录为空。请在网盘「我的应用数据 / 青帆」放入视频后刷新。"));
    byId("btn-drive-browser-up")!.click();
    await vi.waitFor(() => expect(byId("drive-browser-folder")?.textContent).toBe("/apps/青帆/2024"));
    expect(cloud.files.mock.calls).toEqual([["a2", undefined], ["a2", "/apps/青帆/2024"], ["a2", "/apps/青帆/2024/05"], ["a2", "/apps/青帆/2024"]]);
    byId("btn-drive-browser-close")!.click();
    expect(byId("drive-browser")).toBeNull();
    expect(parked()).toBe(false);
  });

  it("keeps the last known root when a listing names none, and a new account starts at its root", async () => {
    listing({ "": [{ name: "sub", path: "/apps/mine/sub", isdir: 1 }], "/apps/mine/sub": [] }, (dir) => (dir ? "" : "/apps/mine"));
    openDriveBrowser({ accounts: ACCOUNTS });
    await vi.waitFor(() => expect(entries()).toHaveLength(1));
    entryNamed("sub").querySelector<HTMLElement>('[data-testid="btn-drive-open"]')!.click();
    await vi.waitFor(() => expect(byId("drive-browser-folder")?.textContent).toBe("/apps/mine/sub"));
    byId("btn-drive-browser-up")!.click();
    await vi.waitFor(() => expect(byId("drive-browser-folder")?.textContent).toBe("/apps/mine"));
    const select = byId<HTMLSelectElement>("drive-browser-account")!;
    select.value = "a2";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await vi.waitFor(() => expect(cloud.files.mock.calls.at(-1)).toEqual(["a2", undefined]));
  });

  it("imports a video once: the button stays 已提交 until the dialog is opened again", async () => {
    const root = [{ name: "决赛.mp4", path: "/apps/青帆/决赛.mp4", is_video: true, size: 10, fs_id: 501 }, { name: "x.txt", path: "/apps/青帆/x.txt", size: 1 }];
    listing({ "": root, "/apps/青帆": root });
    cloud.createImport.mockResolvedValue({ hint: "已加入导入队列" });
    const onImported = vi.fn();
    openDriveBrowser({ accounts: ACCOUNTS, onImported });
    await vi.waitFor(() => expect(entries()).toHaveLength(2));
    expect(entryNamed("x.txt").querySelector('[data-testid="drive-entry-blocked"]')?.textContent).toBe("不可导入");
    const button = () => entryNamed("决赛.mp4").querySelector<HTMLButtonElement>('[data-testid="btn-drive-import"]')!;
    button().click();
    await vi.waitFor(() => expect(button().textContent).toBe("已提交"));
    expect(button().disabled).toBe(true);
    expect(cloud.createImport.mock.calls).toEqual([["a1", "501", "/apps/青帆/决赛.mp4", "决赛.mp4"]]);
    expect(toasts()).toContain("已加入导入队列");
    expect(onImported).toHaveBeenCalledWith({ hint: "已加入导入队列" });
    byId("btn-drive-browser-reload")!.click();
    await vi.waitFor(() => expect(cloud.files).toHaveBeenCalledTimes(2));
    await vi.waitFor(() => expect(entries()).toHaveLength(2));
    expect(button().textContent).toBe("已提交");
    button().click();
    expect(cloud.createImport).toHaveBeenCalledTimes(1);
    byId("btn-drive-browser-close")!.click();
    openDriveBrowser({ accounts: ACCOUNTS });
    await vi.waitFor(() => expect(button().textContent).toBe("导入"));
    button().click();
    await vi.waitFor(() => expect(cloud.createImport).toHaveBeenCalledTimes(2));
  });

  type Failure = [string, () => void, (() => void) | null, string, string];
  const failures: Failure[] = [
    ["the listing fails", () => cloud.files.mockRejectedValue(new Error("账号授权已失效")), null, "drive-browser-error", "账号授权已失效"],
    ["the listing fails without a message", () => cloud.files.mockRejectedValue(new Error("")), null, "drive-browser-error", "加载失败"],
    ["the import fails", () => cloud.createImport.mockRejectedValue(new Error("配额已满")), () => byId("btn-drive-import")!.click(), "toast", "配额已满"],
    ["the import fails without a message", () => cloud.createImport.mockRejectedValue(new Error("")), () => byId("btn-drive-import")!.click(), "toast", "导入失败"],
  ];
  it.each(failures)("%s: the user is told", async (_n, arrange, act, where, text) => {
    listing({ "": [{ name: "a.mp4", path: "/apps/青帆/a.mp4", is_video: true, fs_id: 1 }] });
    arrange();
    openDriveBrowser({ accounts: ACCOUNTS });
    if (act) {
      await vi.waitFor(() => expect(byId("btn-drive-import")).not.toBeNull());
      act();
      await vi.waitFor(() => expect(toasts()).toContain(text));
      expect(byId("btn-drive-import")?.textContent).toBe("导入");
      expect(byId<HTMLButtonElement>("btn-drive-import")?.disabled).toBe(false);
    } else {
      await vi.waitFor(() => expect(byId(where)?.textContent).toBe(text));
    }
  });

  it("without a bound account says so and opens nothing", () => {
    openDriveBrowser({ accounts: [] });
    expect(toasts()).toContain("请先绑定百度网盘");
    expect(byId("drive-browser")).toBeNull();
    expect(parked()).toBe(false);
  });
});

describe("library tab's drive button", () => {
  const cases: [string, unknown[], string | null, string | null][] = [
    ["a bound account opens the dialog on it", [active("k7", { display_name: "七号" }), active("k8", { status: "expired" })], null, null],
    ["none bound: to the settings", [active("k8", { status: "expired" })], "请先到「设置 → 百度网盘」完成绑定", "settings"],
  ];
  it.each(cases)("%s", async (_n, accounts, toastText, screen) => {
    cloud.library.mockResolvedValue([]);
    cloud.accounts.mockResolvedValue(accounts);
    cloud.files.mockResolvedValue({ items: [{ name: "a.mp4", path: "/apps/青帆/a.mp4", is_video: true, fs_id: 3 }], app_folder: "" });
    cloud.createImport.mockResolvedValue({});
    const navigate = vi.fn(async () => {});
    const scope = createScope("library-test");
    const el = document.body.appendChild(document.createElement("div"));
    renderLibraryView(el, navigate, {}, scope);
    await vi.waitFor(() => expect(byId("btn-library-baidu", el)).not.toBeNull());
    byId("btn-library-baidu", el)!.click();
    if (screen) {
      await vi.waitFor(() => expect(navigate).toHaveBeenCalledWith(screen));
      expect(toasts()).toContain(toastText);
      expect(byId("drive-browser")).toBeNull();
      return scope.dispose();
    }
    await vi.waitFor(() => expect(byId("btn-drive-import")).not.toBeNull());
    expect([...byId<HTMLSelectElement>("drive-browser-account")!.options].map((o) => o.value)).toEqual(["k7"]);
    expect(byId("drive-browser-folder")?.textContent).toBe("/apps/青帆");
    const loads = cloud.library.mock.calls.length;
    byId("btn-drive-import")!.click();
    await vi.waitFor(() => expect(toasts()).toContain("已开始导入，稍后在素材库刷新"));
    // the library reloads after an import
    await vi.waitFor(() => expect(cloud.library.mock.calls.length).toBe(loads + 1));
    // leaving home takes the dialog down
    scope.dispose();
    expect(byId("drive-browser")).toBeNull();
    expect(parked()).toBe(false);
  });
});
