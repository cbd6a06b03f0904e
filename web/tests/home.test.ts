// The home screen: its rails' texts, which pictures a card may show, and the local rail's
// actions in a page without the desktop shell.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HomeFields } from "../src/screens/home/homeStore";
import type { Project } from "../src/backend/records";
const cloud = vi.hoisted(() => ({ list: vi.fn(), del: vi.fn() }));
vi.mock("../src/cloud/services", async (actual) => ({
  ...(await actual<typeof import("../src/cloud/services")>()),
  cloudListProjects: cloud.list,
  cloudDeleteProject: cloud.del,
}));

// Opening a project goes to the workspace: a stand-in screen, so that no workspace module is
// still loading (slow on a loaded machine) when the test that opened it has ended.
const workspace = vi.hoisted(() => ({ render: vi.fn() }));
vi.mock("../src/screens/workspace/load", () => ({ renderWorkspace: workspace.render }));

import { cloudCounterText, coverSource, envBannerHtml, isAllowedImageSource } from "../src/screens/home/rails";

// each boot has its own home store: its idle loads must not outlive the test
const stopHomeLoads: (() => void)[] = [];
afterEach(() => {
  for (const stop of stopHomeLoads.splice(0)) stop();
});

async function stopLoadsAtTestEnd(): Promise<void> {
  const store = await import("../src/screens/home/homeStore");
  stopHomeLoads.push(() => store.pauseHomeSync("test-end"));
}

const FIELDS: HomeFields = {
  env: null,
  envStatus: "idle",
  localProjects: null,
  localStatus: "idle",
  localError: "",
  cloudProjects: null,
  cloudStatus: "idle",
  cloudError: "",
  homeMounted: true,
  localReady: false,
  cloudSyncedAt: 0,
  meSyncedAt: 0,
};

function project(id: string, media: Partial<Project["media"][number]>[]): Project {
  return {
    id,
    name: `项目 ${id}`,
    cameraType: "fixed",
    goalSides: "both",
    media: media.map((m) => ({ name: "a.mp4", path: "/p/a.mp4", source: "/src/a.mp4", ...m })),
    ballColor: "white",
    frameStep: 1,
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    status: { roi: false, mask: false, audio: false, subtitles: false, tested: false },
  };
}

describe("rails", () => {
  it.each([
    ["https cover", "https://cdn.example/c.jpg", true],
    ["inline image", "data:image/jpeg;base64,AAAA", true],
    ["local media server", "http://127.0.0.1:41234/media/x.jpg", true],
    ["plain http elsewhere", "http://evil.example/c.jpg", false],
    ["script address", "javascript:alert(1)", false],
    ["inline non-image", "data:text/html,<b>x</b>", false],
    ["credentials on the loopback", "http://u:p@127.0.0.1:1/x.jpg", false],
    ["not text", 42, false],
  ])("image source: %s", (_name, src, ok) => {
    expect(isAllowedImageSource(src)).toBe(ok);
  });

  it.each<[string, Partial<HomeFields>, boolean, string]>([
    ["signed out", {}, false, "未登录"],
    ["never synced", {}, true, "等待同步"],
    ["first load", { cloudStatus: "loading" }, true, "同步中"],
    ["first load failed", { cloudStatus: "error" }, true, "同步失败"],
    ["refreshing a list", { cloudStatus: "loading", cloudProjects: [1, 2] }, true, "2 个 · 刷新中"],
    ["refresh failed, list kept", { cloudStatus: "ok", cloudProjects: [1, 2], cloudError: "502" }, true, "2 个 · 刷新失败"],
    ["held list", { cloudStatus: "ok", cloudProjects: [1] }, true, "1 个"],
  ])("cloud counter: %s", (_name, fields, loggedIn, text) => {
    expect(cloudCounterText({ ...FIELDS, ...fields }, loggedIn)).toBe(text);
  });

  it.each<[string, Partial<Project["media"][number]>[], ReturnType<typeof coverSource>]>([
    ["a deferred cloud video shows its cover still", [{ videoDeferred: true, coverStillPath: "/c/still.jpg", source: "" }], { still: "/c/still.jpg" }],
    ["a normal video gives a frame", [{}], { video: "/src/a.mp4" }],
    ["a deferred video without a still has none", [{ videoDeferred: true }], null],
    ["a picture is not grabbed", [{ source: "/src/x.PNG" }], null],
  ])("cover: %s", (_name, media, source) => {
    expect(coverSource(project("p", media))).toEqual(source);
  });

  it("the banner: none when every check passes, warn or block otherwise, texts escaped", () => {
    expect(String(envBannerHtml({ ok: true, blockers: 0, checks: [{ id: "a", ok: true, level: "ok", label: "x", detail: "" }] }))).toBe("");
    const warn = String(envBannerHtml({ ok: true, blockers: 0, checks: [{ id: "a", ok: false, level: "warn", label: "GPU", detail: "<img src=x>" }] }));
    expect(warn).toContain('data-kind="warn"');
    expect(warn).toContain("环境有警告");
    expect(warn).not.toContain("<img");
    expect(String(envBannerHtml({ ok: false, blockers: 1, checks: [{ id: "b", ok: false, level: "block", label: "ffmpeg", detail: "缺失" }] }))).toContain("环境未满足，部分功能不可用");
  });
});

describe("the local rail", () => {
  type M = { app: typeof import("../src/app"); bridge: typeof import("../src/backend/bridge"); applog: typeof import("../src/core/applog") };
  async function boot(projects: Project[], storage: Record<string, string> = { kv_cloud_skip_login: "1" }): Promise<M> {
    vi.resetModules();
    localStorage.clear();
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    document.body.innerHTML = '<div id="boot-splash"></div><div id="app"></div>';
    const bridge = await import("../src/backend/bridge");
    const applog = await import("../src/core/applog");
    let list = projects;
    vi.spyOn(bridge.api, "listProjects").mockImplementation(() => Promise.resolve(list));
    vi.spyOn(bridge.api, "deleteProject").mockImplementation((id) => {
      list = list.filter((p) => p.id !== id);
      return Promise.resolve(true);
    });
    vi.spyOn(bridge.api, "grabFrame").mockResolvedValue({ ok: true, dataUrl: "data:image/jpeg;base64,AAAA" });
    const app = await import("../src/app");
    await stopLoadsAtTestEnd();
    return { app, bridge, applog };
  }
  const q = (sel: string) => document.querySelector<HTMLElement>(sel);
  const cards = () => [...document.querySelectorAll('[data-testid="home-project-name"]')].map((e) => e.textContent);

  beforeEach(() => {
    document.body.innerHTML = "";
  });

  it("lists the projects, grabs covers at second 1 and escapes names", async () => {
    const p = project("p1", [{}]);
    p.name = "<b>x</b>";
    p.updatedAt = new Date(2026, 11, 17, 0, 18, 5).toISOString();
    const m = await boot([p, project("p2", [])]);
    await vi.waitFor(() => expect(cards()).toEqual(["<b>x</b>", "项目 p2"]));
    expect(q('[data-testid="home-local-count"]')?.textContent).toBe("2 个");
    expect(q('[data-project-id="p1"] .project-meta')?.textContent).toBe("1 段素材 · 2026/12/17 00:18");
    await vi.waitFor(() => expect(q('[data-project-id="p1"] .project-thumb')?.getAttribute("data-has-cover")).toBe("1"));
    expect(m.bridge.api.grabFrame).toHaveBeenCalledWith({ id: "p1", videoPath: "/src/a.mp4", t: 1 });
    expect(document.querySelector("b")).toBeNull();
  });

  it("delete asks, moves the project to the trash and repaints the list", async () => {
    const m = await boot([project("p1", []), project("p2", [])]);
    await vi.waitFor(() => expect(cards()).toHaveLength(2));
    q('[data-project-id="p1"] [data-testid="btn-home-project-delete"]')?.click();
    await vi.waitFor(() => expect(q('[data-testid="confirm-dialog"]')?.textContent).toContain("删除后进入本机回收站，30 天内可还原。确定？"));
    q('[data-testid="btn-confirm-ok"]')?.click();
    await vi.waitFor(() => expect(cards()).toEqual(["项目 p2"]));
    expect(m.bridge.api.deleteProject).toHaveBeenCalledWith("p1");
    expect([...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent)).toContain("已移到本机回收站");
  });

  it("a project whose record is damaged is listed with the reason, can be deleted, never opened", async () => {
    const damaged = { ...project("p2", []), name: "p2", damaged: "<i>EOF</i> while parsing a value at line 1 column 0" };
    const m = await boot([project("p1", []), damaged]);
    await vi.waitFor(() => expect(cards()).toEqual(["项目 p1", "p2"]));
    const card = q('[data-testid="home-project-damaged"]');
    expect(card?.getAttribute("data-project-id")).toBe("p2");
    expect(card?.querySelector('[data-testid="home-project-damaged-reason"]')?.textContent).toBe("project.json 无法读取：<i>EOF</i> while parsing a value at line 1 column 0");
    expect(card?.querySelector("i")).toBeNull();
    expect(card?.querySelector('[data-testid="btn-home-project-open"]')).toBeNull();
    expect(card?.querySelector("button.project-thumb")).toBeNull();
    expect(q('[data-testid="home-local-count"]')?.textContent).toBe("2 个");
    card?.querySelector<HTMLElement>('[data-testid="btn-home-project-delete"]')?.click();
    await vi.waitFor(() => expect(q('[data-testid="btn-confirm-ok"]')).not.toBeNull());
    q('[data-testid="btn-confirm-ok"]')?.click();
    await vi.waitFor(() => expect(cards()).toEqual(["项目 p1"]));
    expect(m.bridge.api.deleteProject).toHaveBeenCalledWith("p2");
  });

  it("a refused delete keeps the list and says why", async () => {
    const m = await boot([project("p1", [])]);
    vi.mocked(m.bridge.api.deleteProject).mockRejectedValueOnce(new Error("磁盘只读"));
    await vi.waitFor(() => expect(cards()).toHaveLength(1));
    q('[data-testid="btn-home-project-delete"]')?.click();
    await vi.waitFor(() => expect(q('[data-testid="btn-confirm-ok"]')).not.toBeNull());
    q('[data-testid="btn-confirm-ok"]')?.click();
    await vi.waitFor(() => expect([...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent)).toContain("磁盘只读"));
    expect(cards()).toHaveLength(1);
  });

  it("open pauses the background loads and goes to the workspace with the id", async () => {
    const m = await boot([project("p1", [])]);
    await vi.waitFor(() => expect(cards()).toHaveLength(1));
    q('[data-testid="btn-home-project-open"]')?.click();
    await vi.waitFor(() => expect(m.applog.getLogs().some((r) => r.message === "暂停首页后台同步（open-local）")).toBe(true));
    await vi.waitFor(() => expect(document.getElementById("pane-home")?.hidden).toBe(true));
    const start = m.applog.getLogs().find((r) => r.event === "navigate" && r.data?.to === "workspace" && r.data?.params);
    expect(start?.data?.params).toEqual({ projectId: "p1" });
    await vi.waitFor(() => expect(workspace.render).toHaveBeenCalledWith(expect.anything(), expect.anything(), { projectId: "p1" }, expect.anything()));
  });

  it("a cold start shows the start-up card until the local list is in", async () => {
    await boot([project("p1", [])]);
    expect(q('[data-testid="home-start-card"]')).not.toBeNull();
    await vi.waitFor(() => expect(cards()).toHaveLength(1));
    // it leaves the flow with the list's arrival, so nothing moves under a pointer aiming at a card
    expect(q('[data-testid="home-start-card"]')?.classList.contains("leaving")).toBe(true);
    expect(q('[data-step="local"]')?.getAttribute("data-state")).toBe("done");
    expect(q('[data-testid="home-start-detail"]')?.textContent).toBe("本机已就绪 · 云端后台同步（不挡首屏）");
    await vi.waitFor(() => expect(q('[data-testid="home-start-card"]')).toBeNull(), { timeout: 5000 });
  });

  it("tabs show their panes, each view created on its first visit", async () => {
    await boot([]);
    await vi.waitFor(() => expect(q('[data-testid="btn-home-empty-new"]')).not.toBeNull());
    expect(q('[data-testid="trash-view"]')).toBeNull();
    q('[data-testid="home-tab-trash"]')?.click();
    expect(q('[data-testid="home-pane-trash"]')?.hidden).toBe(false);
    expect(q('[data-testid="home-pane-projects"]')?.hidden).toBe(true);
    await vi.waitFor(() => expect(q('[data-testid="trash-empty"]')?.textContent).toBe("本机回收站是空的"));
    for (const tab of ["kits", "library"]) {
      q(`[data-testid="home-tab-${tab}"]`)?.click();
      expect(q(`[data-testid="${tab}-view"]`)).not.toBeNull();
    }
    expect(document.querySelectorAll('[data-testid="trash-view"]')).toHaveLength(1);
    // every control of the three views carries a test id
    const panes = ["library", "kits", "trash"].map((t) => q(`[data-testid="home-pane-${t}"]`) as HTMLElement);
    const bare = panes.flatMap((p) => [...p.querySelectorAll("button, input, select, textarea, a[href]")].filter((el) => !el.getAttribute("data-testid")));
    expect(bare.map((el) => el.outerHTML.slice(0, 80))).toEqual([]);
  });
});

describe("the cloud rail", () => {
  const q = (sel: string) => document.querySelector<HTMLElement>(sel);
  const count = () => q('[data-testid="home-cloud-count"]')?.textContent;
  async function boot(storage: Record<string, string>, local: Project[] = []) {
    vi.resetModules();
    localStorage.clear();
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    document.body.innerHTML = '<div id="boot-splash"></div><div id="app"></div>';
    const bridge = await import("../src/backend/bridge");
    vi.spyOn(bridge.api, "listProjects").mockResolvedValue(local);
    await import("../src/app");
    await stopLoadsAtTestEnd();
    return import("../src/screens/home/homeStore");
  }
  beforeEach(() => {
    cloud.list.mockReset().mockResolvedValue([{ project_key: "c1", name: "云A" }, { project_key: "c2", name: "<i>云B</i>" }]);
    cloud.del.mockReset().mockResolvedValue({});
  });

  it("signed out it offers the login and calls nothing", async () => {
    await boot({ kv_cloud_skip_login: "1" });
    await vi.waitFor(() => expect(q('[data-testid="btn-home-cloud-login"]')).not.toBeNull());
    expect(count()).toBe("未登录");
    expect(cloud.list).not.toHaveBeenCalled();
  });

  it("signed in it lists the cloud projects, marks the mounted one and keeps the list when a refresh fails", async () => {
    const mounted = { ...project("p1", []), cloudProjectKey: "c1" };
    const store = await boot({ kv_cloud_token: "tok" }, [mounted]);
    expect(count()).toBe("等待同步");
    await store.syncCloud({ force: true });
    await vi.waitFor(() => expect(count()).toBe("2 个"));
    const badges = [...document.querySelectorAll('[data-testid="home-cloud-card"] .project-badge')].map((b) => b.textContent);
    expect(badges).toEqual(["云端 · 已挂载", "云端"]);
    expect(document.querySelector('[data-testid="home-cloud-rail"] i')).toBeNull();
    cloud.list.mockRejectedValueOnce(new Error("502"));
    await store.syncCloud({ force: true });
    await vi.waitFor(() => expect(count()).toBe("2 个 · 刷新失败"));
    expect(document.querySelectorAll('[data-testid="home-cloud-card"]')).toHaveLength(2);
  });

  it("a first sync that fails offers a retry", async () => {
    cloud.list.mockRejectedValueOnce(new Error("网关超时"));
    const store = await boot({ kv_cloud_token: "tok" });
    await store.syncCloud({ force: true });
    await vi.waitFor(() => expect(q('[data-testid="home-cloud-error"]')?.textContent).toBe("网关超时"));
    expect(count()).toBe("同步失败");
    q('[data-testid="btn-home-cloud-retry"]')?.click();
    await vi.waitFor(() => expect(count()).toBe("2 个"));
  });

  it("delete asks, removes in the cloud and syncs again", async () => {
    const store = await boot({ kv_cloud_token: "tok" });
    await store.syncCloud({ force: true });
    await vi.waitFor(() => expect(count()).toBe("2 个"));
    cloud.list.mockResolvedValue([{ project_key: "c1", name: "云A" }]);
    q('[data-cloud-key="c2"] [data-testid="btn-home-cloud-delete"]')?.click();
    await vi.waitFor(() => expect(q('[data-testid="confirm-dialog"]')?.textContent).toContain("删除后进入云端回收站，30 天内可还原。确定？"));
    q('[data-testid="btn-confirm-ok"]')?.click();
    await vi.waitFor(() => expect(count()).toBe("1 个"));
    expect(cloud.del).toHaveBeenCalledWith("c2");
  });
});

describe("cover workers", () => {
  it("grab two at a time, once per media signature, and stop when home is left", async () => {
    vi.resetModules();
    document.body.innerHTML = '<div id="pane-home"><div id="root"></div></div>';
    const bridge = await import("../src/backend/bridge");
    const store = await import("../src/screens/home/homeStore");
    const { fillThumbnails } = await import("../src/screens/home/thumbnails");
    const { createScope } = await import("../src/core/scope");
    const pending: (() => void)[] = [];
    const grab = vi.spyOn(bridge.api, "grabFrame").mockImplementation(
      () => new Promise((resolve) => pending.push(() => resolve({ ok: true, dataUrl: "data:image/jpeg;base64,AA" }))),
    );
    const list = ["a", "b", "c", "d"].map((id) => project(id, [{}]));
    const root = document.getElementById("root") as HTMLElement;
    fillThumbnails(root, list, createScope("t"));
    fillThumbnails(root, list.slice(0, 2), createScope("t2")); // same signatures: shared, not grabbed again
    await vi.waitFor(() => expect(grab).toHaveBeenCalledTimes(2));
    store.pauseHomeSync("open-local");
    for (const release of pending.splice(0)) release();
    await new Promise((r) => setTimeout(r, 20));
    expect(grab).toHaveBeenCalledTimes(2);
  });
});
