// The router and the screens in a page without the desktop shell.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toastLog } from "./toastLog";

type Modules = {
  app: typeof import("../src/app");
  bridge: typeof import("../src/backend/bridge");
  applog: typeof import("../src/core/applog");
  logpanel: typeof import("../src/ui/logpanel");
};

const INTERACTIVE = "button, input, select, textarea, a[href], [role='switch'], [tabindex]";

function expectTestIds(root: ParentNode): void {
  const missing = [...root.querySelectorAll(INTERACTIVE)].filter((el) => !el.getAttribute("data-testid")).map((el) => el.outerHTML.slice(0, 80));
  expect(missing).toEqual([]);
}

function expectNoStyleAttributes(root: Element): void {
  expect([...root.querySelectorAll("[style]")].map((el) => el.outerHTML.slice(0, 80))).toEqual([]);
}

async function boot(storage: Record<string, string> = {}): Promise<Modules> {
  vi.resetModules();
  localStorage.clear();
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  document.documentElement.removeAttribute("data-theme");
  document.body.innerHTML = '<div id="boot-splash" data-testid="boot-splash"><div id="boot-hint"></div></div><div id="app"></div>';
  const bridge = await import("../src/backend/bridge");
  const applog = await import("../src/core/applog");
  const logpanel = await import("../src/ui/logpanel");
  applog.clearLogs();
  const app = await import("../src/app");
  // each boot has its own home store: its idle loads must not outlive the test
  const homeStore = await import("../src/screens/home/homeStore");
  stopHomeLoads.push(() => homeStore.pauseHomeSync("test-end"));
  // and its own telemetry, whose queues are sent on a timer: emptied at the end, so that a timer
  // firing after the page is torn down finds nothing to send
  const apm = await import("../src/telemetry/apm");
  stopHomeLoads.push(() => {
    window.__KV_APM_DRY__ = true;
    void apm.flushApm();
    void apm.flushCrashes();
    delete window.__KV_APM_DRY__;
  });
  return { app, bridge, applog, logpanel };
}

const stopHomeLoads: (() => void)[] = [];

const stage = () => document.getElementById("pane-stage") as HTMLElement;
const home = () => document.getElementById("pane-home") as HTMLElement;
const messages = (m: Modules, event: string) => m.applog.getLogs().filter((r) => r.event === event).map((r) => r.message);
const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);

afterEach(() => {
  for (const stop of stopHomeLoads.splice(0)) stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("first screen", () => {
  const cases: [string, Record<string, string>, string][] = [
    ["fresh profile opens login", {}, "screen-login"],
    ["local-only choice opens home", { kv_cloud_skip_login: "1" }, "screen-home"],
    ["stored token opens home", { kv_cloud_token: "tok" }, "screen-home"],
  ];
  for (const [name, storage, testid] of cases) {
    it(name, async () => {
      await boot(storage);
      expect(document.querySelector(`[data-testid="${testid}"]`)).not.toBeNull();
      expect((document.getElementById("boot-splash") as HTMLElement).hidden).toBe(true);
      expect(typeof window.__KV_NAVIGATE__).toBe("function");
    });
  }
});

describe("router", () => {
  it("skipping login reaches home cold and keeps the choice", async () => {
    const m = await boot();
    (document.querySelector('[data-testid="btn-skip-login"]') as HTMLElement).click();
    await vi.waitFor(() => expect(home().hidden).toBe(false));
    expect(localStorage.getItem("kv_cloud_skip_login")).toBe("1");
    expect(messages(m, "enterHome")).toContain("全量渲染 entry=cold");
    expect(toasts()).toContain("已进入仅本机模式，随时可在顶栏登录");
  });

  // The service behind the page's fetch: two accounts, each with its own cloud project,
  // every request kept with its bearer token.
  const ACCOUNTS: Record<string, { nickname: string; project: string }> = {
    coach: { nickname: "王教练", project: "周六联赛" },
    keeper: { nickname: "李门将", project: "门将训练" },
  };
  function fakeCloud(): { sent: { method: string; url: string; body: unknown; auth: string }[] } {
    const sent: { method: string; url: string; body: unknown; auth: string }[] = [];
    const reply = (status: number, value: unknown) => ({ status, text: async () => JSON.stringify(value), headers: { get: () => null } });
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit = {}) => {
        const body = typeof init.body === "string" ? JSON.parse(init.body) : undefined;
        const auth = String((init.headers as Record<string, string> | undefined)?.Authorization ?? "");
        sent.push({ method: init.method ?? "GET", url, body, auth });
        if (url === "/api/spa/auth/login") {
          return body.password === "goal2026" && ACCOUNTS[body.userName]
            ? reply(200, { code: "0000", data: { token: `at-${body.userName}-1234567890`, refreshToken: "rt-1234567890" } })
            : reply(200, { code: "1001", msg: "账号或密码错误" });
        }
        const user = /^Bearer at-(\w+)-/.exec(auth)?.[1] ?? "";
        if (!ACCOUNTS[user]) return reply(401, { code: 401, msg: "未登录" });
        if (url === "/api/spa/auth/me") return reply(200, { code: 0, data: { userName: user, nickname: ACCOUNTS[user].nickname } });
        if (url === "/api/spa/video/projects") return reply(200, { code: 0, data: { items: [{ project_key: `cp-${user}`, name: ACCOUNTS[user].project }] } });
        return reply(404, {});
      }),
    );
    return { sent };
  }

  it("a failed sign-in shows the service's text under the password and keeps the form", async () => {
    const cloud = fakeCloud();
    await boot();
    const account = document.querySelector('[data-testid="login-account"]') as HTMLInputElement;
    const password = document.querySelector('[data-testid="login-password"]') as HTMLInputElement;
    const submit = document.querySelector('[data-testid="btn-login"]') as HTMLButtonElement;
    account.value = "   ";
    submit.click();
    expect(document.querySelector('[data-testid="login-error-account"]')?.textContent).toBe("请填写账号");
    expect(cloud.sent).toEqual([]);
    account.value = "u1";
    password.value = "pw";
    submit.click();
    await vi.waitFor(() => expect(submit.disabled).toBe(false));
    expect(document.querySelector('[data-testid="login-error-password"]')?.textContent).toBe("账号或密码错误");
    expect(document.querySelector('[data-testid="login-lede"]')?.textContent).toBe("登录失败，请检查账号密码或网络");
    expect(account.value).toBe("u1");
    expect(localStorage.getItem("kv_cloud_remember")).toBeNull();
    expect(localStorage.getItem("kv_cloud_token")).toBeNull();
    vi.unstubAllGlobals();
  });

  it("signing in remembers the account name only and names the user in the menu", async () => {
    const cloud = fakeCloud();
    await boot();
    (document.querySelector('[data-testid="login-account"]') as HTMLInputElement).value = " coach ";
    (document.querySelector('[data-testid="login-password"]') as HTMLInputElement).value = "goal2026";
    (document.querySelector('[data-testid="btn-login"]') as HTMLButtonElement).click();
    await vi.waitFor(() => expect(home().hidden).toBe(false));
    expect(toasts()).toContain("已登录 · 王教练");
    // the account's cloud list is asked for at once, beside the user record
    expect(cloud.sent.map((r) => r.url).sort()).toEqual(["/api/spa/auth/login", "/api/spa/auth/me", "/api/spa/video/projects"]);
    expect(cloud.sent[0].url).toBe("/api/spa/auth/login");
    expect(JSON.parse(localStorage.getItem("kv_cloud_remember") ?? "null")).toEqual({ userName: "coach", remember: true });
    expect(Object.values({ ...localStorage }).join(" ")).not.toContain("goal2026");
    expect(localStorage.getItem("kv_cloud_skip_login")).toBeNull();
    expect(document.querySelector('[data-testid="account-label"]')?.textContent).toBe("王教练");
    expect(document.querySelector('[data-testid="btn-account-logout"]')).not.toBeNull();
    vi.unstubAllGlobals();
  });

  it("the account menu offers support, the bug report and venue management", async () => {
    await boot({ kv_cloud_token: "t", kv_cloud_user: JSON.stringify({ nickname: "阿斌" }) });
    const account = await import("../src/screens/account");
    const panel = () => document.querySelector('[data-testid="account-panel"]') as HTMLElement;
    const item = () => document.querySelector('[data-testid="btn-account-bug-report"]') as HTMLElement;
    (document.querySelector('[data-testid="btn-account-menu"]') as HTMLElement).click();
    expect([...panel().querySelectorAll(".account-item")].map((b) => b.textContent)).toEqual(["联系客服", "上报问题", "场地管理", "退出登录"]);
    item().click();
    expect(panel().hidden).toBe(true);
    await vi.waitFor(() => expect(toasts()).toContain("上报组件还没就绪，请检查网络后重试"));
    const opened = vi.fn(() => Promise.resolve());
    account.setBugReportOpener(opened);
    item().click();
    expect(opened).toHaveBeenCalledTimes(1);
  });

  it("the account menu of a local-only home leads to the login screen", async () => {
    await boot({ kv_cloud_skip_login: "1" });
    const panel = () => document.querySelector('[data-testid="account-panel"]') as HTMLElement;
    const trigger = document.querySelector('[data-testid="btn-account-menu"]') as HTMLElement;
    trigger.click();
    expect(panel().hidden).toBe(false);
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    expect(document.querySelector('[data-testid="account-label"]')?.textContent).toBe("未登录");
    expect(document.querySelector('[data-testid="btn-account-logout"]')).toBeNull();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(panel().hidden).toBe(true);
    trigger.click();
    document.body.click(); // outside the menu
    expect(panel().hidden).toBe(true);
    (document.querySelector('[data-testid="btn-account-login"]') as HTMLElement).click();
    await vi.waitFor(() => expect(stage().querySelector('[data-testid="screen-login"]')).not.toBeNull());
  });

  it("signing out clears the session, keeps home at the next start and repaints the menu", async () => {
    await boot({ kv_cloud_token: "t", kv_cloud_user: JSON.stringify({ nickname: "阿斌" }) });
    expect(home().hidden).toBe(false);
    (document.querySelector('[data-testid="btn-account-menu"]') as HTMLElement).click();
    expect(document.querySelector('[data-testid="account-label"]')?.textContent).not.toBe("未登录");
    (document.querySelector('[data-testid="btn-account-logout"]') as HTMLElement).click();
    await vi.waitFor(() => expect(toasts()).toContain("已退出云端账号"));
    expect(localStorage.getItem("kv_cloud_token")).toBeNull();
    expect(localStorage.getItem("kv_cloud_user")).toBeNull();
    expect(localStorage.getItem("kv_cloud_skip_login")).toBe("1");
    expect(document.querySelector('[data-testid="account-label"]')?.textContent).toBe("未登录");
    expect(document.querySelector('[data-testid="btn-account-login"]')).not.toBeNull();
    expect(document.querySelectorAll('[data-testid="btn-account-menu"]')).toHaveLength(1);
  });

  it("the menu and the cloud rail follow the session: signed in from the menu, out, and in as another", async () => {
    const cloud = fakeCloud();
    await boot({ kv_cloud_skip_login: "1" });
    const menuItems = () => {
      (document.querySelector('[data-testid="btn-account-menu"]') as HTMLElement).click();
      const panel = document.querySelector('[data-testid="account-panel"]') as HTMLElement;
      const seen = [panel.querySelector('[data-testid="account-label"]')?.textContent, ...[...panel.querySelectorAll(".account-item")].map((b) => b.textContent)];
      return seen;
    };
    const cards = () => [...document.querySelectorAll('[data-testid="home-cloud-card"]')].map((c) => c.getAttribute("data-cloud-key"));
    const signIn = async (name: string) => {
      await vi.waitFor(() => expect(stage().querySelector('[data-testid="screen-login"]')).not.toBeNull());
      (document.querySelector('[data-testid="login-account"]') as HTMLInputElement).value = name;
      (document.querySelector('[data-testid="login-password"]') as HTMLInputElement).value = "goal2026";
      (document.querySelector('[data-testid="btn-login"]') as HTMLButtonElement).click();
      await vi.waitFor(() => expect(home().hidden).toBe(false));
    };

    expect(menuItems()).toEqual(["未登录", "联系客服", "上报问题", "登录云端"]);
    (document.querySelector('[data-testid="btn-account-login"]') as HTMLElement).click();
    await signIn("coach");
    expect(menuItems()).toEqual(["王教练", "联系客服", "上报问题", "场地管理", "退出登录"]);
    await vi.waitFor(() => expect(cards()).toEqual(["cp-coach"]));

    (document.querySelector('[data-testid="btn-account-logout"]') as HTMLElement).click();
    await vi.waitFor(() => expect(toasts()).toContain("已退出云端账号"));
    expect(cards()).toEqual([]);
    expect(document.querySelector('[data-testid="home-cloud-count"]')?.textContent).toBe("未登录");
    expect(menuItems()).toEqual(["未登录", "联系客服", "上报问题", "登录云端"]);

    (document.querySelector('[data-testid="btn-account-login"]') as HTMLElement).click();
    await signIn("keeper");
    // nothing of the last account's is on the page when home shows again
    expect(cards()).not.toContain("cp-coach");
    expect(menuItems()).toEqual(["李门将", "联系客服", "上报问题", "场地管理", "退出登录"]);
    await vi.waitFor(() => expect(cards()).toEqual(["cp-keeper"]));
    const lists = cloud.sent.filter((r) => r.url === "/api/spa/video/projects").map((r) => r.auth);
    expect(lists[lists.length - 1]).toBe("Bearer at-keeper-1234567890");
  });

  it("loads the settings module once and reuses home on return", async () => {
    const m = await boot({ kv_cloud_skip_login: "1" });
    await m.app.navigate("settings");
    await m.app.navigate("settings");
    expect(m.applog.getLogs().filter((r) => r.event === "lazyImport" && r.phase === "start")).toHaveLength(1);
    expect(stage().querySelector('[data-testid="screen-settings"]')).not.toBeNull();
    expect(home().hidden).toBe(true);
    await m.app.navigate("home");
    expect(messages(m, "enterHome")).toContain("keep-alive 复用");
    expect(messages(m, "navigate")).toContain("settings → home 路由完成");
    expect(home().hidden).toBe(false);
    expect(stage().hidden).toBe(true);
  });

  it("keeps the placeholder when a screen fails to draw, and loads it afresh on the next try", async () => {
    let fail = true;
    vi.doMock("../src/screens/settings", () => ({
      renderSettings: (el: HTMLElement) => {
        el.textContent = "half drawn";
        if (fail) throw new Error("draw failed");
      },
    }));
    try {
      const m = await boot({ kv_cloud_skip_login: "1" });
      await expect(m.app.navigate("settings")).rejects.toThrow("draw failed");
      expect(stage().querySelector('[data-testid="module-loading"]')).not.toBeNull();
      expect(stage().textContent).not.toContain("half drawn");
      fail = false;
      await m.app.navigate("settings");
      expect(stage().textContent).toBe("half drawn");
      expect(m.applog.getLogs().filter((r) => r.event === "lazyImport" && r.phase === "start")).toHaveLength(2);
    } finally {
      vi.doUnmock("../src/screens/settings");
    }
  });

  it("renders home for an unknown screen name", async () => {
    const m = await boot({ kv_cloud_skip_login: "1" });
    await m.app.navigate("settings");
    await m.app.navigate("nowhere");
    expect(home().hidden).toBe(false);
  });

  it("closes the preview on leaving the workspace through 项目库", async () => {
    const m = await boot({ kv_cloud_skip_login: "1" });
    const project = await m.bridge.api.createSampleProject();
    const close = vi.spyOn(m.bridge.api, "previewClose");
    await m.app.navigate("workspace", { projectId: project.id });
    const back = stage().querySelector<HTMLElement>('[data-testid="btn-ws-home"]');
    expect(back?.textContent).toBe("项目库");
    back?.click();
    await vi.waitFor(() => expect(home().hidden).toBe(false));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("sends one preview close for two quick closes", async () => {
    const m = await boot({ kv_cloud_skip_login: "1" });
    const close = vi.spyOn(m.bridge.api, "previewClose");
    const a = m.app.closeNativePreview();
    const b = m.app.closeNativePreview();
    expect(a).toBe(b);
    await a;
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("empties the stage after returning home", async () => {
    const m = await boot({ kv_cloud_skip_login: "1" });
    await m.app.navigate("settings");
    vi.useFakeTimers();
    await m.app.navigate("home");
    await vi.advanceTimersByTimeAsync(3000);
    expect(stage().children).toHaveLength(0);
    expect(messages(m, "stageTeardown")).toContain("stage 已清空");
  });
});

describe("screens", () => {
  it("carry test ids on every control and no style attributes", async () => {
    const m = await boot();
    expectTestIds(stage());
    expectNoStyleAttributes(stage());
    await m.app.navigate("home");
    expectTestIds(home());
    expectNoStyleAttributes(home());
    await m.app.navigate("settings");
    expectTestIds(stage());
    expectNoStyleAttributes(stage());
    await m.app.navigate("wizard");
    expect(stage().querySelector('[data-testid="screen-wizard"]')).not.toBeNull();
    for (let step = 1; step <= 2; step++) {
      expectTestIds(stage());
      expectNoStyleAttributes(stage());
      (stage().querySelector('[data-testid="wizard-next"]') as HTMLElement).click();
    }
    expectTestIds(stage());
    const panel = m.logpanel.mountLogPanel(document.body);
    const root = document.querySelector(".log-panel-root") as HTMLElement;
    expectNoStyleAttributes(root);
    panel.open();
    expectTestIds(root);
    expect(root.querySelectorAll('[data-testid="log-row"]').length).toBeGreaterThan(0);
    expect(m.logpanel.mountLogPanel(document.body)).toBe(panel);
  });

  it("settings switches the theme, stores it and syncs the home toggle", async () => {
    const m = await boot({ kv_cloud_skip_login: "1" });
    await m.app.navigate("settings");
    const sw = stage().querySelector('[data-testid="set-theme-light"]') as HTMLElement;
    sw.click();
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(JSON.parse(localStorage.getItem("korvane.editorSettings.v1") as string).uiTheme).toBe("light");
    expect(sw.getAttribute("aria-checked")).toBe("true");
    expect(home().querySelector("[data-theme-toggle]")?.getAttribute("aria-checked")).toBe("true");
    expect(toasts()).toContain("已切换浅色");
    sw.click();
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  const fields: [string, string, number][] = [
    ["set-chunk-sec", "45", 45],
    ["set-chunk-sec", "10", 30],
    ["set-chunk-sec", "", 300],
    ["set-try-start", "", 0],
  ];
  for (const [testid, typed, saved] of fields) {
    it(`saves ${testid} typed as ${JSON.stringify(typed)}`, async () => {
      const m = await boot({ kv_cloud_skip_login: "1" });
      await m.app.navigate("settings");
      const input = stage().querySelector(`[data-testid="${testid}"]`) as HTMLInputElement;
      input.value = typed;
      input.dispatchEvent(new Event("change", { bubbles: true }));
      const key = input.dataset.key as string;
      expect(JSON.parse(localStorage.getItem("korvane.editorSettings.v1") as string)[key]).toBe(saved);
      if (testid === "set-chunk-sec") expect(input.value).toBe(String(saved));
    });
  }

  it("saves chips and shows the parallel toast", async () => {
    const m = await boot({ kv_cloud_skip_login: "1" });
    await m.app.navigate("settings");
    (stage().querySelector('[data-testid="set-scan-parallel-3"]') as HTMLElement).click();
    (stage().querySelector('[data-testid="set-scan-target-server"]') as HTMLElement).click();
    const stored = JSON.parse(localStorage.getItem("korvane.editorSettings.v1") as string);
    expect(stored).toMatchObject({ scanParallel: 3, scanTarget: "server" });
    expect(toasts()).toContain("并行扫描已设为 3");
    expect(stage().querySelector('[data-testid="set-scan-parallel-3"]')?.getAttribute("aria-pressed")).toBe("true");
  });

  it("shows a failing storage write in a toast and keeps the stored state on screen", async () => {
    const m = await boot({ kv_cloud_skip_login: "1" });
    await m.app.navigate("settings");
    vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });
    const shown = toastLog();
    (stage().querySelector('[data-testid="set-theme-light"]') as HTMLElement).click();
    (stage().querySelector('[data-testid="set-scan-parallel-2"]') as HTMLElement).click();
    // each failed write says so (the second notice in the place of the first)
    expect(shown().filter((t) => t?.startsWith("本地存储写入失败"))).toHaveLength(2);
    expect(document.documentElement.getAttribute("data-theme")).not.toBe("light");
    expect(stage().querySelector('[data-testid="set-theme-light"]')?.getAttribute("aria-checked")).toBe("false");
    expect(stage().querySelector('[data-testid="set-scan-parallel-1"]')?.getAttribute("aria-pressed")).toBe("true");
  });

  it("resets to the defaults after confirming", async () => {
    const m = await boot({ kv_cloud_skip_login: "1", "korvane.editorSettings.v1": JSON.stringify({ uiTheme: "light", frameStep: 6 }) });
    await m.app.navigate("settings");
    vi.spyOn(window, "confirm").mockReturnValue(true);
    (stage().querySelector('[data-testid="btn-settings-reset"]') as HTMLElement).click();
    await vi.waitFor(() => expect(toasts()).toContain("已恢复默认"));
    expect(JSON.parse(localStorage.getItem("korvane.editorSettings.v1") as string)).toMatchObject({ uiTheme: "dark", frameStep: 2 });
    expect((stage().querySelector('[data-testid="set-frame-step"]') as HTMLInputElement).value).toBe("2");
  });

  // The desktop shell's confirm is a native dialog answering with a promise.
  it.each([
    [true, "dark"],
    [false, "light"],
  ])("waits for the shell's dialog: answer %s keeps theme %s", async (answer, theme) => {
    const m = await boot({ kv_cloud_skip_login: "1", "korvane.editorSettings.v1": JSON.stringify({ uiTheme: "light" }) });
    await m.app.navigate("settings");
    vi.spyOn(window, "confirm").mockReturnValue(Promise.resolve(answer) as unknown as boolean);
    (stage().querySelector('[data-testid="btn-settings-reset"]') as HTMLElement).click();
    await new Promise((r) => setTimeout(r, 20));
    expect(JSON.parse(localStorage.getItem("korvane.editorSettings.v1") as string)).toMatchObject({ uiTheme: theme });
  });

  it("settings' feedback section: signed out, 打开客服 asks for a login and the drive section says 未登录", async () => {
    const m = await boot({ kv_cloud_skip_login: "1" });
    await m.app.navigate("settings");
    const section = stage().querySelector('[data-testid="settings-feedback"]') as HTMLElement;
    expect(section.querySelector("h2")?.textContent).toBe("反馈");
    expect(section.querySelector('[data-testid="btn-settings-bug-report"]')?.hasAttribute("data-bug-report")).toBe(true);
    expect(section.textContent).toContain("快捷键 Ctrl+Shift+B。");
    expect(stage().querySelector('[data-testid="settings-drive"] h2')?.textContent).toBe("百度网盘");
    await vi.waitFor(() => expect(stage().querySelector('[data-testid="drive-status"]')?.textContent).toBe("未登录"));
    (section.querySelector('[data-testid="btn-settings-support"]') as HTMLElement).click();
    await vi.waitFor(() => expect(stage().querySelector('[data-testid="screen-login"]')).not.toBeNull());
    expect(toasts()).toContain("请先登录云端账号");
  });

  it("settings' drive section lists the bound account, imports from its folder and points to the library", async () => {
    const sent: string[] = [];
    const reply = (value: unknown) => ({ status: 200, text: async () => JSON.stringify({ code: "0000", data: value }), headers: { get: () => null } });
    const routes: Record<string, unknown> = {
      "GET /api/spa/video/baidu-pan/status": { ready: true },
      "GET /api/spa/video/library/accounts?provider=baidu_pan": { items: [{ account_key: "k1", display_name: "队网盘", provider: "baidu_pan", status: "active" }] },
      "GET /api/spa/video/library/baidu/files?account_id=k1": { items: [{ name: "a.mp4", path: "/apps/青帆/a.mp4", is_video: true, fs_id: 5 }], app_folder: "/apps/青帆" },
      "POST /api/spa/video/library/imports": { hint: "" },
    };
    vi.stubGlobal("fetch", vi.fn(async (url: string, init: RequestInit = {}) => {
      const key = `${init.method ?? "GET"} ${url}`;
      sent.push(key);
      return Object.hasOwn(routes, key) ? reply(routes[key]) : { status: 404, text: async () => "{}", headers: { get: () => null } };
    }));
    try {
      const m = await boot({ kv_cloud_token: "tok" });
      await m.app.navigate("settings");
      const browse = () => stage().querySelector('[data-testid="btn-drive-browse"]') as HTMLButtonElement;
      await vi.waitFor(() => expect(browse().disabled).toBe(false));
      expect(stage().querySelector('[data-testid="drive-status"]')?.textContent).toBe("已开通");
      expect(stage().querySelector('[data-testid="drive-account"]')?.textContent).toContain("队网盘");
      browse().click();
      await vi.waitFor(() => expect(document.querySelector('[data-testid="btn-drive-import"]')).not.toBeNull());
      (document.querySelector('[data-testid="btn-drive-import"]') as HTMLElement).click();
      await vi.waitFor(() => expect(toasts()).toContain("导入任务已提交，可到首页「素材库」查看"));
      expect(toasts()).toContain("已开始导入，稍后在素材库刷新");
      expect(sent).toContain("POST /api/spa/video/library/imports");
      // leaving the settings takes the dialog down with them
      await m.app.navigate("home");
      expect(document.querySelector('[data-testid="drive-browser"]')).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("shows the downloads folder once known", async () => {
    const m = await boot({ kv_cloud_skip_login: "1" });
    await m.app.navigate("settings", { projectId: "p_1" });
    await vi.waitFor(() => expect(stage().querySelector('[data-testid="set-downloads-path"]')?.textContent).toBe("/Users/mock/Downloads"));
    expect(stage().querySelector('[data-testid="set-export-dir-value"]')?.getAttribute("title")).toBe("我的下载（/Users/mock/Downloads）");
    expect(stage().querySelector('[data-testid="btn-settings-back"]')?.textContent).toBe("← 工作台");
  });
});

describe("log panel", () => {
  beforeEach(() => localStorage.clear());

  it("records a command call and filters it", async () => {
    const m = await boot({ kv_cloud_skip_login: "1" });
    const panel = m.logpanel.mountLogPanel(document.body);
    panel.open();
    expect(document.documentElement.getAttribute("data-log-panel-open")).toBe("1");
    expect(m.bridge.isNativePreviewBlocked()).toBe(true);
    m.applog.appLog({ kind: "api", module: "shell", event: "invoke", message: "cmd_list_projects" });
    const q = document.querySelector('[data-testid="log-filter-q"]') as HTMLInputElement;
    q.value = "cmd_list_projects";
    q.dispatchEvent(new Event("input", { bubbles: true }));
    const rows = document.querySelectorAll<HTMLElement>('[data-testid="log-row"]');
    expect(rows).toHaveLength(1);
    expect(rows[0].style.getPropertyValue("--log-hue")).toBe("38");
    rows[0].click();
    expect(document.querySelector('[data-testid="log-detail"]')?.textContent).toContain("cmd_list_projects");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(document.documentElement.hasAttribute("data-log-panel-open")).toBe(false);
    expect(m.bridge.isNativePreviewBlocked()).toBe(false);
  });
});
