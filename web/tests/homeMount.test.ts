// Mounting a cloud project from home, the inline cloud trash, the cloud counter's timer, the
// remembered tab and the cloud cards' covers, against a scripted back end and cloud.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Project } from "../src/backend/records";
const cloud = vi.hoisted(() => ({ list: vi.fn(), get: vi.fn(), trash: vi.fn(), restore: vi.fn(), purge: vi.fn() }));
vi.mock("../src/cloud/services", async (actual) => ({
  ...(await actual<typeof import("../src/cloud/services")>()),
  cloudListProjects: cloud.list,
  cloudGetProject: cloud.get,
  cloudListTrash: cloud.trash,
  cloudTrashRestore: cloud.restore,
  cloudTrashPurge: cloud.purge,
}));

function project(id: string, extra: Partial<Project> = {}): Project {
  return {
    id,
    name: `项目 ${id}`,
    cameraType: "fixed",
    goalSides: "both",
    media: [],
    ballColor: "white",
    frameStep: 1,
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    status: { roi: false, mask: false, audio: false, subtitles: false, tested: false },
    ...extra,
  };
}

const q = (sel: string) => document.querySelector<HTMLElement>(sel);
const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);
const stops: (() => void)[] = [];

// A back end that keeps its projects: create adds one, update links it, delete takes it away.
async function scriptedBackend(start: Project[], faults: { update?: "reject" | "null" } = {}) {
  const bridge = await import("../src/backend/bridge");
  let list = [...start];
  let n = 0;
  const api = bridge.api;
  vi.spyOn(api, "listProjects").mockImplementation(() => Promise.resolve([...list]));
  const create = vi.spyOn(api, "createProject").mockImplementation(async (input) => {
    const p = project(`new${++n}`, { name: input.name ?? "" });
    list.push(p);
    return p;
  });
  const update = vi.spyOn(api, "updateProject").mockImplementation(async ({ id, patch }) => {
    if (faults.update === "reject") throw new Error("写入 project.json 失败");
    if (faults.update === "null") return null;
    list = list.map((p) => (p.id === id ? { ...p, ...patch } as Project : p));
    return list.find((p) => p.id === id) ?? null;
  });
  const del = vi.spyOn(api, "deleteProject").mockImplementation(async (id) => {
    list = list.filter((p) => p.id !== id);
    return true;
  });
  vi.spyOn(api, "grabFrame").mockResolvedValue({ ok: true, dataUrl: "data:image/jpeg;base64,AAAA" });
  vi.spyOn(api, "getProject").mockImplementation(async (id) => list.find((p) => p.id === id) ?? null);
  return { create, update, del, projects: () => list };
}

afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  vi.restoreAllMocks();
  sessionStorage.clear();
});

beforeEach(() => {
  cloud.list.mockReset().mockResolvedValue([{ project_key: "c1", name: "周六联赛" }]);
  cloud.get.mockReset().mockResolvedValue({ project_key: "c1", name: "周六联赛", assets: [] });
  cloud.trash.mockReset().mockResolvedValue({ media: [], projects: [] });
  cloud.restore.mockReset().mockResolvedValue({ ok: true });
  cloud.purge.mockReset().mockResolvedValue({ ok: true });
});

describe("mountCloudProject", () => {
  async function setup(start: Project[], faults: { update?: "reject" | "null" } = {}) {
    vi.resetModules();
    document.body.innerHTML = '<div id="pane-home"></div>';
    localStorage.clear();
    localStorage.setItem("kv_cloud_token", "tok");
    const backend = await scriptedBackend(start, faults);
    const store = await import("../src/screens/home/homeStore");
    stops.push(() => store.pauseHomeSync("test-end"));
    await store.ensureLocal();
    const { mountCloudProject } = await import("../src/screens/home/mount");
    const navigate = vi.fn(() => Promise.resolve());
    const mount = () => mountCloudProject(document.getElementById("pane-home") as HTMLElement, navigate, "c1");
    return { ...backend, store, navigate, mount };
  }

  type Case = {
    name: string;
    start: Project[];
    faults?: { update?: "reject" | "null" };
    clicks: number;
    creates: number;
    left: string[];
    opened: string | null;
    toast: string;
  };
  const cases: Case[] = [
    { name: "a fresh key makes one linked project and opens it", start: [], clicks: 1, creates: 1, left: ["new1"], opened: "new1", toast: "已挂载。导入本机素材或稍后用节点；标定只需能看清门框的一帧" },
    { name: "two clicks before the first answers make one project", start: [], clicks: 2, creates: 1, left: ["new1"], opened: "new1", toast: "已挂载。导入本机素材或稍后用节点；标定只需能看清门框的一帧" },
    { name: "a mounted key opens its project", start: [project("p9", { cloudProjectKey: "c1" })], clicks: 2, creates: 0, left: ["p9"], opened: "p9", toast: "打开已挂载的本机项目" },
    { name: "a failed link puts the half-made project in the trash", start: [], faults: { update: "reject" }, clicks: 1, creates: 1, left: [], opened: null, toast: "写入 project.json 失败" },
    { name: "a link answered with nothing also removes it", start: [], faults: { update: "null" }, clicks: 1, creates: 1, left: [], opened: null, toast: "本机项目关联云端工程失败" },
  ];
  it.each(cases)("$name", async (c) => {
    const m = await setup(c.start, c.faults);
    await Promise.all(Array.from({ length: c.clicks }, () => m.mount()));
    expect(m.create).toHaveBeenCalledTimes(c.creates);
    expect(m.projects().map((p) => p.id)).toEqual(c.left);
    expect(toasts()).toContain(c.toast);
    if (c.opened) {
      expect(m.navigate).toHaveBeenCalledWith("workspace", { projectId: c.opened, cloudKey: "c1" });
      expect(m.projects().find((p) => p.id === c.opened)?.cloudProjectKey).toBe("c1");
    } else {
      expect(m.navigate).not.toHaveBeenCalled();
      expect(m.del).toHaveBeenCalledWith("new1");
    }
    // nothing of the progress panel is left on screen
    expect(q('[data-testid="expect-overlay"]')).toBeNull();
  });

  it("creates the shell from the cloud name and links it with the note", async () => {
    const m = await setup([]);
    await m.mount();
    expect(m.create).toHaveBeenCalledWith({ name: "周六联赛", cameraType: "fixed", goalSides: "both", mediaPaths: [] });
    const patch = m.update.mock.calls[0][0].patch;
    expect(patch).toMatchObject({ cloudProjectKey: "c1", note: "云端挂载：标定只需封面帧；扫描/导出再按本机或节点" });
    expect(Number.isNaN(Date.parse(String(patch.cloudLinkedAt)))).toBe(false);
    // the held list already knows the link: a later click opens, not mounts
    await m.mount();
    expect(m.create).toHaveBeenCalledTimes(1);
  });

  it("a failed fetch creates nothing; a retry after a failed link leaves one linked project", async () => {
    const m = await setup([]);
    cloud.get.mockRejectedValueOnce(new Error("工程不存在"));
    await m.mount();
    expect(m.create).not.toHaveBeenCalled();
    expect(toasts()).toContain("工程不存在");
    m.update.mockRejectedValueOnce(new Error("磁盘已满"));
    await m.mount();
    await m.mount();
    expect(m.projects().map((p) => [p.id, p.cloudProjectKey])).toEqual([["new2", "c1"]]);
  });
});

describe("the cloud rail in the page", () => {
  async function boot(local: Project[], storage: Record<string, string> = { kv_cloud_token: "tok" }) {
    vi.resetModules();
    localStorage.clear();
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    document.body.innerHTML = '<div id="boot-splash"></div><div id="app"></div>';
    const backend = await scriptedBackend(local);
    await import("../src/app");
    const store = await import("../src/screens/home/homeStore");
    stops.push(() => store.pauseHomeSync("test-end"));
    return { ...backend, store };
  }
  const count = () => q('[data-testid="home-cloud-count"]')?.textContent;

  it("two real clicks on 挂载并打开 create one project and land in the workspace", async () => {
    const m = await boot([]);
    await m.store.syncCloud({ force: true });
    await vi.waitFor(() => expect(q('[data-testid="btn-home-cloud-open"]')?.textContent).toBe("挂载并打开"));
    q('[data-testid="btn-home-cloud-open"]')?.click();
    q('[data-testid="btn-home-cloud-open"]')?.click();
    await vi.waitFor(() => expect(document.getElementById("pane-home")?.hidden).toBe(true));
    expect(m.create).toHaveBeenCalledTimes(1);
    expect(m.projects()).toHaveLength(1);
    // back home through the workspace's own button: the kept frame is repainted, not rebuilt,
    // and the card now opens the project
    await vi.waitFor(() => expect(q('[data-testid="btn-ws-home"]')).toBeTruthy(), { timeout: 30_000 });
    q('[data-testid="btn-ws-home"]')?.click();
    await vi.waitFor(() => expect(q('[data-testid="btn-home-cloud-open"]')?.textContent).toBe("打开挂载"));
    const { getLogs } = await import("../src/core/applog");
    expect(getLogs().some((r) => r.message === "回到项目库（未整页重建）")).toBe(true);
  }, 60_000);

  it("a mounted card reads 打开挂载 and shows its local project's cover", async () => {
    const linked = project("p1", { cloudProjectKey: "c1", media: [{ name: "a.mp4", path: "/p/a.mp4", source: "/src/a.mp4" }] });
    const m = await boot([linked]);
    await m.store.syncCloud({ force: true });
    const thumb = '[data-testid="home-cloud-card"][data-cloud-key="c1"] .project-thumb';
    await vi.waitFor(() => expect(q(thumb)?.getAttribute("data-has-cover")).toBe("1"));
    expect(q('[data-testid="btn-home-cloud-open"]')?.textContent).toBe("打开挂载");
  });

  it("the counter tells the seconds while the first list is on its way", async () => {
    let answer: (v: unknown[]) => void = () => {};
    cloud.list.mockReset().mockImplementation(() => new Promise((r) => (answer = r)));
    const m = await boot([]);
    void m.store.syncCloud({ force: true });
    await vi.waitFor(() => expect(count()).toMatch(/^同步中 · 已用 \d+\.\d 秒$/));
    answer([]);
    await vi.waitFor(() => expect(count()).toBe("0 个"));
    await new Promise((r) => setTimeout(r, 450));
    expect(count()).toBe("0 个");
  });

  it("the cloud trash lists deleted projects and a restore refreshes the rail", async () => {
    const expires = new Date(Date.now() + 36 * 3_600_000).toISOString();
    cloud.trash.mockResolvedValue({ media: [{ media_key: "m1", name: "素材" }], projects: [{ id: "c7", name: "<b>旧工程</b>", expires_at: expires }] });
    const m = await boot([]);
    await m.store.syncCloud({ force: true });
    await vi.waitFor(() => expect(count()).toBe("1 个"));
    q('[data-testid="btn-home-cloud-trash"]')?.click();
    await vi.waitFor(() => expect(q('[data-testid="home-cloud-trash-row"]')).not.toBeNull());
    expect(q('[data-testid="btn-home-cloud-trash"]')?.textContent).toBe("返回工程");
    expect(q(".kv-home-cloud")?.hidden).toBe(true);
    expect(document.querySelectorAll('[data-testid="home-cloud-trash-row"]')).toHaveLength(1);
    expect(q('[data-testid="home-cloud-trash-row"]')?.textContent).toContain("<b>旧工程</b>");
    expect(q('[data-testid="home-cloud-trash-row"]')?.textContent).toContain("剩余 1 天");
    cloud.list.mockResolvedValue([{ project_key: "c1", name: "周六联赛" }, { project_key: "c7", name: "旧工程" }]);
    cloud.trash.mockResolvedValue({ media: [], projects: [] });
    q('[data-testid="btn-home-cloud-trash-restore"]')?.click();
    await vi.waitFor(() => expect(q('[data-testid="home-cloud-trash-empty"]')?.textContent).toBe("暂无已删工程"));
    expect(cloud.restore).toHaveBeenCalledWith("project", "c7");
    await vi.waitFor(() => expect(count()).toBe("2 个"));
    q('[data-testid="btn-home-cloud-trash"]')?.click();
    expect(q(".kv-home-cloud")?.hidden).toBe(false);
    expect(q('[data-testid="btn-home-cloud-trash"]')?.textContent).toBe("云端回收站");
  });

  it("the projects tab's cloud trash and the 回收站 tab show one list", async () => {
    const gone = { media: [], projects: [] };
    cloud.trash.mockResolvedValue({ media: [], projects: [{ project_key: "c7", name: "旧工程" }, { project_key: "c8", name: "更旧的工程" }] });
    const m = await boot([]);
    await m.store.syncCloud({ force: true });
    q('[data-testid="btn-home-cloud-trash"]')?.click();
    await vi.waitFor(() => expect(document.querySelectorAll('[data-testid="home-cloud-trash-row"]')).toHaveLength(2));
    // restored in the 回收站 tab: the inline list, still open, follows
    q('[data-testid="home-tab-trash"]')?.click();
    await vi.waitFor(() => expect(q('[data-testid="trash-chip-cloud"]')).not.toBeNull());
    q('[data-testid="trash-chip-cloud"]')?.click();
    await vi.waitFor(() => expect(q('[data-testid="trash-row"][data-trash-id="c7"] [data-testid="btn-trash-restore"]')).not.toBeNull());
    cloud.trash.mockResolvedValue({ media: [], projects: [{ project_key: "c8", name: "更旧的工程" }] });
    q('[data-testid="trash-row"][data-trash-id="c7"] [data-testid="btn-trash-restore"]')?.click();
    await vi.waitFor(() => expect(q('[data-testid="trash-row"][data-trash-id="c7"]')).toBeNull());
    q('[data-testid="home-tab-projects"]')?.click();
    expect([...document.querySelectorAll('[data-testid="home-cloud-trash-row"]')].map((r) => r.getAttribute("data-trash-id"))).toEqual(["c8"]);
    // purged inline: the tab's list follows
    cloud.trash.mockResolvedValue(gone);
    q('[data-testid="btn-home-cloud-trash-purge"]')?.click();
    await vi.waitFor(() => expect(q('[data-testid="btn-confirm-ok"]')).not.toBeNull());
    q('[data-testid="btn-confirm-ok"]')?.click();
    await vi.waitFor(() => expect(q('[data-testid="home-cloud-trash-empty"]')?.textContent).toBe("暂无已删工程"));
    expect(cloud.purge).toHaveBeenCalledWith("project", "c8");
    expect(q('[data-testid="trash-view"] [data-testid="trash-empty"]')?.textContent).toBe("云端回收站是空的");
  });

  it("a refused restore says why and keeps the row", async () => {
    cloud.trash.mockResolvedValue({ media: [], projects: [{ project_key: "c7", name: "旧工程" }] });
    cloud.restore.mockRejectedValueOnce(new Error("同名工程已存在"));
    const m = await boot([]);
    await m.store.syncCloud({ force: true });
    q('[data-testid="btn-home-cloud-trash"]')?.click();
    await vi.waitFor(() => expect(q('[data-testid="btn-home-cloud-trash-restore"]')).not.toBeNull());
    q('[data-testid="btn-home-cloud-trash-restore"]')?.click();
    await vi.waitFor(() => expect(toasts()).toContain("同名工程已存在"));
    expect(q('[data-testid="home-cloud-trash-row"]')).not.toBeNull();
    expect(cloud.trash).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a chosen tab is remembered", null, "kits", "kits"],
    ["a stored tab opens home on it", "trash", null, "trash"],
    ["a cloud link lands on the projects tab", "cloud", null, "projects"],
    ["an unknown tab falls back to projects", "bogus", null, "projects"],
  ])("%s", async (_name, stored, click, shown) => {
    if (stored) sessionStorage.setItem("kv_home_tab", stored);
    await boot([], { kv_cloud_skip_login: "1" });
    await vi.waitFor(() => expect(q('[data-testid="home-pane-projects"]')).not.toBeNull());
    if (click) q(`[data-testid="home-tab-${click}"]`)?.click();
    for (const pane of ["projects", "library", "kits", "trash"]) expect(q(`[data-testid="home-pane-${pane}"]`)?.hidden).toBe(pane !== shown);
    expect(q(`[data-testid="home-tab-${shown}"]`)?.getAttribute("aria-selected")).toBe("true");
    if (click) expect(sessionStorage.getItem("kv_home_tab")).toBe(click);
  });
});

describe("cloud trash rows", () => {
  it.each([
    ["expires in 36 hours", { project_key: "a", expires_at: "2026-01-02T12:00:00Z" }, "剩余 1 天"],
    ["past its expiry", { project_key: "a", expires_at: "2025-12-30T00:00:00Z" }, "今日到期"],
    ["no times", { project_key: "a" }, "剩余 30 天"],
    ["deleted ten days ago", { project_key: "a", deleted_at: "2025-12-22T00:00:00Z" }, "剩余 20 天"],
    ["the service's own count", { project_key: "a", days_left: 4 }, "剩余 4 天"],
  ])("%s", async (_name, rec, text) => {
    const { cloudRow, countdownText } = await import("../src/screens/home/trash");
    expect(countdownText(cloudRow(rec, "project", Date.parse("2026-01-01T00:00:00Z")).daysLeft)).toBe(text);
  });

  it.each([
    ["the project key first", { project_key: "k", projectKey: "x", id: "i", name: "n" }, { id: "k", name: "n" }],
    ["then the id, and the title", { id: "i", title: "t" }, { id: "i", name: "t" }],
    ["no name: the id", { id: "i" }, { id: "i", name: "i" }],
    ["nothing", {}, { id: "", name: "未命名" }],
  ])("names: %s", async (_name, rec, want) => {
    const { cloudRow } = await import("../src/screens/home/trash");
    expect(cloudRow(rec, "project", Date.now())).toMatchObject(want);
  });
});

describe("signing out", () => {
  it("forgets the held cloud list, so the next account's sync asks the service", async () => {
    vi.resetModules();
    localStorage.clear();
    localStorage.setItem("kv_cloud_token", "tok");
    document.body.innerHTML = '<div id="boot-splash"></div><div id="app"></div>';
    await scriptedBackend([]);
    await import("../src/app");
    const store = await import("../src/screens/home/homeStore");
    stops.push(() => store.pauseHomeSync("test-end"));
    await store.syncCloud({ force: true });
    q('[data-testid="btn-account-menu"]')?.click();
    q('[data-testid="btn-account-logout"]')?.click();
    await vi.waitFor(() => expect(toasts()).toContain("已退出云端账号"));
    await vi.waitFor(() => expect(q('[data-testid="home-cloud-count"]')?.textContent).toBe("未登录"));
    localStorage.setItem("kv_cloud_token", "tok2");
    cloud.list.mockResolvedValue([{ project_key: "b1", name: "另一个账号" }]);
    await store.syncCloud();
    expect(cloud.list).toHaveBeenCalledTimes(2);
    expect(store.homeSnapshot().cloudProjects).toEqual([{ project_key: "b1", name: "另一个账号" }]);
  });
});
