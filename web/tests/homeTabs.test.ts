// Home's library, kits and trash tabs: the trash's days and groups, the kit store's merging,
// keeping and one-time copy into the library, the library's rows and filters, and the names
// imported videos take.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../src/backend/desktop", async (actual) => ({ ...(await actual<typeof import("../src/backend/desktop")>()), isDesktopShell: true }));
const cloud = vi.hoisted(() => ({ trash: vi.fn(), restore: vi.fn(), library: vi.fn(), kits: vi.fn() }));
vi.mock("../src/cloud/services", async (actual) => ({
  ...(await actual<typeof import("../src/cloud/services")>()),
  cloudListTrash: cloud.trash,
  cloudTrashRestore: cloud.restore,
  cloudListLibrary: cloud.library,
  cloudListKits: cloud.kits,
}));

import { api } from "../src/backend/bridge";
import type { Kit, MediaItem, Project, TrashEntry } from "../src/backend/records";
import { createScope } from "../src/core/scope";
import { cloudRows, computeDaysLeft, countdownText, DAY_MS, groupRows, localRow, renderTrashView } from "../src/screens/home/trash";
import {
  keepCloudKitLocally,
  kitContentLabels,
  kitSummary,
  calibrationLabel,
  mergeKitLists,
  migrateProjectKits,
  MIGRATED_KEY,
  planKitMigration,
  renderKitCard,
  stillForCloud,
} from "../src/screens/home/kitStore";
import { renderKitsView } from "../src/screens/home/kits";
import { filterRows, freeName, importBaseName, importLibraryItemsToProject, libraryRows } from "../src/screens/home/libraryImport";
import { renderLibraryView } from "../src/screens/home/library";

const NOW = Date.parse("2026-06-01T12:00:00Z");
const iso = (ms: number) => new Date(ms).toISOString();

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  document.body.innerHTML = "";
});

describe("trash rows", () => {
  it.each<[string, Record<string, unknown>, string]>([
    ["expires in 36 hours", { expiresAt: iso(NOW + 36 * 3_600_000) }, "剩余 1 天"],
    ["expires in 29 days 23 hours", { expiresAt: iso(NOW + 30 * DAY_MS - 3_600_000) }, "剩余 29 天"],
    ["past its expiry", { expiresAt: iso(NOW - 1000) }, "今日到期"],
    ["expires in an hour", { expiresAt: iso(NOW + 3_600_000) }, "今日到期"],
    ["no times at all", {}, "剩余 30 天"],
    ["deleted 10 days ago, no expiry", { deletedAt: iso(NOW - 10 * DAY_MS) }, "剩余 20 天"],
    ["unreadable expiry falls back to the deletion", { expiresAt: "soon", deletedAt: iso(NOW - 2 * DAY_MS) }, "剩余 28 天"],
    ["snake-case times", { expires_at: iso(NOW + 3 * DAY_MS + 1000) }, "剩余 3 天"],
    ["milliseconds as digits", { expiresAt: String(NOW + 5 * DAY_MS + 1000) }, "剩余 5 天"],
    ["the back end's own count wins", { daysLeft: 7, expiresAt: iso(NOW + 20 * DAY_MS) }, "剩余 7 天"],
  ])("days left: %s", (_name, fields, text) => {
    expect(countdownText(localRow({ id: "t1", kind: "project", name: "a", ...fields }, NOW).daysLeft)).toBe(text);
  });

  it("computes from the deletion only when the expiry does not parse", () => {
    expect(computeDaysLeft(iso(NOW), "", NOW)).toBe(30);
    expect(computeDaysLeft("", "", NOW)).toBe(30);
  });

  it.each<[string, Record<string, unknown>, Partial<ReturnType<typeof localRow>>]>([
    ["name falls back to the id", { id: "t_9", kind: "kit" }, { name: "t_9", kind: "kit" }],
    ["kind defaults to media", { id: "t_1", name: "v.mp4" }, { kind: "media" }],
    ["nothing to name it by", {}, { name: "未命名", meta: {} }],
  ])("local entry: %s", (_name, item, want) => {
    expect(localRow(item, NOW)).toMatchObject({ rail: "local", ...want });
  });

  it("a cloud answer lists projects first, keyed by their own keys", () => {
    const rows = cloudRows(
      {
        projects: [{ project_key: "pk1", name: "P1" }, { projectKey: "pk2", title: "P2" }],
        media: [{ media_key: "m1", name: "a.mp4" }, { mediaKey: "m2" }, { id: "m3", name: "c.mp4" }],
      },
      NOW,
    );
    expect(rows.map((r) => [r.kind, r.id, r.name, r.rail])).toEqual([
      ["project", "pk1", "P1", "cloud"],
      ["project", "pk2", "P2", "cloud"],
      ["media", "m1", "a.mp4", "cloud"],
      ["media", "m2", "m2", "cloud"],
      ["media", "m3", "c.mp4", "cloud"],
    ]);
    expect(groupRows(rows).map((g) => g.label)).toEqual(["项目 2", "素材 3"]);
  });

  it.each<[string, string[], string[], string[]]>([
    ["kinds in the order project, media, kit", ["kit", "media", "project", "kit"], ["项目 1", "素材 1", "套件 2"], ["c", "b", "a", "d"]],
    ["an unknown kind goes with media, in list order", ["odd", "media", "kit"], ["素材 2", "套件 1"], ["a", "b", "c"]],
    ["empty groups are left out", ["kit"], ["套件 1"], ["a"]],
  ])("groups: %s", (_name, kinds, labels, order) => {
    const rows = kinds.map((kind, i) => localRow({ id: "abcd"[i], kind, name: "abcd"[i] }, NOW));
    const groups = groupRows(rows);
    expect(groups.map((g) => g.label)).toEqual(labels);
    expect(groups.flatMap((g) => g.rows.map((r) => r.id))).toEqual(order);
  });
});

describe("trash view", () => {
  const entry = (over: Partial<TrashEntry> = {}): TrashEntry => ({
    id: "t_1",
    kind: "project",
    name: "<b>旧项目</b>",
    deletedAt: iso(NOW),
    expiresAt: iso(NOW + 30 * DAY_MS),
    daysLeft: 30,
    meta: { projectId: "p1" },
    ...over,
  });
  const q = (sel: string) => document.querySelectorAll<HTMLElement>(sel);

  beforeEach(() => {
    cloud.trash.mockReset().mockResolvedValue({ projects: [], media: [] });
    cloud.restore.mockReset();
  });

  it("a failed restore shows the entry again with the reason", async () => {
    vi.spyOn(api, "listTrash").mockResolvedValue({ items: [entry()], ttlDays: 30 });
    const restore = vi.spyOn(api, "restoreTrash").mockRejectedValue("同名项目已存在，无法还原");
    const onLocal = vi.fn();
    const box = document.createElement("div");
    document.body.appendChild(box);
    renderTrashView(box, vi.fn(), { onLocalChanged: onLocal }, createScope("t"));
    await vi.waitFor(() => expect(q('[data-testid="trash-row"]')).toHaveLength(1));
    // the name is text, never markup
    expect(box.querySelector("b")).toBeNull();
    expect(q('[data-testid="trash-row-name"]')[0].textContent).toBe("<b>旧项目</b>");
    q('[data-testid="btn-trash-restore"]')[0].click();
    await vi.waitFor(() => expect(q('[data-testid="trash-row-error"]')).toHaveLength(1));
    expect(restore).toHaveBeenCalledWith("t_1");
    expect(q('[data-testid="trash-row"]')).toHaveLength(1);
    expect(q('[data-testid="trash-row-error"]')[0].textContent).toBe("还原失败：同名项目已存在，无法还原");
    expect([...q('[data-testid="toast"]')].map((t) => t.textContent)).toContain("同名项目已存在，无法还原");
    expect(onLocal).not.toHaveBeenCalled();
  });

  it("a restore that works reloads both the trash and home's list", async () => {
    const list = vi.spyOn(api, "listTrash").mockResolvedValueOnce({ items: [entry()], ttlDays: 30 }).mockResolvedValue({ items: [], ttlDays: 30 });
    vi.spyOn(api, "restoreTrash").mockResolvedValue({ ok: true });
    const onLocal = vi.fn();
    const box = document.createElement("div");
    document.body.appendChild(box);
    renderTrashView(box, vi.fn(), { onLocalChanged: onLocal }, createScope("t"));
    await vi.waitFor(() => expect(q('[data-testid="trash-row"]')).toHaveLength(1));
    q('[data-testid="btn-trash-restore"]')[0].click();
    await vi.waitFor(() => expect(q('[data-testid="trash-empty"]')[0]?.textContent).toBe("本机回收站是空的"));
    expect(onLocal).toHaveBeenCalledTimes(1);
    expect(list).toHaveBeenCalledTimes(2);
  });
});

describe("inline trash", () => {
  const item = (id: string, kind: string, name: string): TrashEntry => ({ id, kind, name, deletedAt: iso(NOW), expiresAt: iso(NOW + 30 * DAY_MS), daysLeft: 30, meta: {} });
  const items = [item("t_p", "project", "旧项目"), item("t_m", "media", "旧素材"), item("t_k", "kit", "旧套件")];
  it.each([
    { name: "projects of the local trash by default", opts: {}, heading: "本机回收站删除后保留 30 天", rows: ["t_p"] },
    { name: "the kinds asked for, under the title given", opts: { kinds: ["media", "kit"], title: "已删素材" }, heading: "已删素材删除后保留 30 天", rows: ["t_m", "t_k"] },
    { name: "compact: the lede in place of the title", opts: { compact: true, title: "不显示" }, heading: "删除后保留 30 天，可还原或彻底删除。", rows: ["t_p"] },
  ])("$name", async ({ opts, heading, rows }) => {
    vi.spyOn(api, "listTrash").mockResolvedValue({ items, ttlDays: 30 });
    const box = document.createElement("div");
    document.body.appendChild(box);
    const { renderInlineTrash } = await import("../src/screens/home/trash");
    await renderInlineTrash(box, { scope: createScope("t"), ...opts })();
    const ids = () => [...box.querySelectorAll('[data-testid="home-local-trash-row"]')].map((r) => r.getAttribute("data-trash-id"));
    await vi.waitFor(() => expect(ids()).toEqual(rows));
    expect((box.querySelector(".rail-head, p.muted") as HTMLElement).textContent).toBe(heading);
  });

  it("the cloud rail signed out asks to sign in and reads nothing", async () => {
    cloud.trash.mockReset();
    const box = document.createElement("div");
    const { renderInlineTrash } = await import("../src/screens/home/trash");
    await renderInlineTrash(box, { scope: createScope("t"), rail: "cloud" })();
    expect(box.textContent).toContain("登录后可看云端回收站");
    expect(cloud.trash).not.toHaveBeenCalled();
  });
});

describe("trash view signed out", () => {
  it("emptying the cloud trash only asks to sign in", async () => {
    cloud.trash.mockReset();
    const list = vi.spyOn(api, "listTrash").mockResolvedValue({ items: [], ttlDays: 30 });
    const ask = vi.spyOn(window, "confirm");
    const box = document.createElement("div");
    document.body.appendChild(box);
    renderTrashView(box, vi.fn(), {}, createScope("t"));
    await vi.waitFor(() => expect(list).toHaveBeenCalled());
    box.querySelector<HTMLElement>('[data-testid="trash-chip-cloud"]')?.click();
    expect(box.querySelector('[data-testid="trash-empty"]')?.textContent).toBe("登录后可看云端回收站（素材库与工程）");
    box.querySelector<HTMLElement>('[data-testid="btn-trash-empty"]')?.click();
    await vi.waitFor(() => expect([...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent)).toContain("请先登录"));
    expect(ask).not.toHaveBeenCalled();
    expect(cloud.trash).not.toHaveBeenCalled();
  });
});

describe("kit store", () => {
  const kit = (id: string, over: Partial<Kit> = {}): Kit => ({ id, name: `套件 ${id}`, ...over });

  it.each<[string, Kit[], Kit[], [string, boolean][], [string, boolean][]]>([
    ["disjoint lists", [kit("a")], [kit("b")], [["a", false]], [["b", false]]],
    ["the same id on both sides is marked on each", [kit("a"), kit("b")], [kit("b"), kit("c")], [["a", false], ["b", true]], [["b", true], ["c", false]]],
    ["kits without an id are listed, never matched", [kit("")], [kit("")], [["", false]], [["", false]]],
    ["an empty cloud", [kit("a")], [], [["a", false]], []],
  ])("merging: %s", (_name, local, cloudKits, wantLocal, wantCloud) => {
    const merged = mergeKitLists(local, cloudKits);
    expect(merged.local.map((r) => [r.kit.id, !!r.twin])).toEqual(wantLocal);
    expect(merged.cloud.map((r) => [r.kit.id, !!r.twin])).toEqual(wantCloud);
    expect(merged.cloud.every((r) => r.source === "cloud")).toBe(true);
  });

  const many = (n: number, prefix = "g") => Array.from({ length: n }, (_, i) => kit(`${prefix}${i}`));
  it.each<[string, Kit[], Kit[], string[], { copy: string[]; present: string[]; noRoom: string[] }]>([
    ["new kits are copied, oldest first", [kit("k2"), kit("k1")], [], [], { copy: ["k1", "k2"], present: [], noRoom: [] }],
    ["a kit copied before is not copied again, even when gone from the library", [kit("k1")], [], ["p1/k1"], { copy: [], present: [], noRoom: [] }],
    ["a kit the library holds already counts as copied", [kit("k1")], [kit("k1")], [], { copy: [], present: ["k1"], noRoom: [] }],
    ["another project's record does not count", [kit("k1")], [], ["p2/k1"], { copy: ["k1"], present: [], noRoom: [] }],
    ["one place left in a library of 79", [kit("k3"), kit("k2"), kit("k1")], many(79), [], { copy: ["k1"], present: [], noRoom: ["k2", "k3"] }],
    ["a full library takes nothing", [kit("k1")], many(80), [], { copy: [], present: [], noRoom: ["k1"] }],
    ["kits without an id are left alone", [kit("")], [], [], { copy: [], present: [], noRoom: [] }],
  ])("migration: %s", (_name, projectKits, library, migrated, want) => {
    const plan = planKitMigration("p1", projectKits, library, new Set(migrated));
    expect({ copy: plan.copy.map((k) => k.id), present: plan.present.map((k) => k.id), noRoom: plan.noRoom.map((k) => k.id) }).toEqual(want);
  });

  it("copies each project kit once: a kit deleted from the library later stays deleted", async () => {
    const upsert = vi.spyOn(api, "upsertGlobalKit").mockImplementation(async (k) => k as Kit);
    vi.spyOn(api, "kitAsset").mockRejectedValue("预览文件不存在");
    const first = await migrateProjectKits("p1", [kit("k1")], []);
    expect(first).toEqual({ copied: 1, noRoom: 0, failed: [] });
    expect(upsert).toHaveBeenCalledWith(expect.objectContaining({ id: "k1", scope: "local" }));
    // the user deleted k1 from the library; opening the project again brings nothing back
    const second = await migrateProjectKits("p1", [kit("k1")], []);
    expect(second.copied).toBe(0);
    expect(upsert).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem(MIGRATED_KEY) ?? "[]")).toEqual(["p1/k1"]);
  });

  it("a failed copy is reported and tried again next time", async () => {
    vi.spyOn(api, "upsertGlobalKit").mockRejectedValueOnce("磁盘已满").mockImplementation(async (k) => k as Kit);
    const first = await migrateProjectKits("p1", [kit("k1")], []);
    expect(first.failed).toEqual(["套件 k1：磁盘已满"]);
    expect((await migrateProjectKits("p1", [kit("k1")], [])).copied).toBe(1);
  });

  it.each<[string, boolean, string]>([
    ["declining keeps the local kit and stores nothing", false, "keptLocal"],
    ["accepting stores a copy under a new id", true, "kept"],
  ])("keeping a cloud kit whose id a local kit has: %s", async (_name, answer, outcome) => {
    const upsert = vi.spyOn(api, "upsertGlobalKit").mockImplementation(async (k) => ({ ...(k as Kit), id: (k as Kit).id || "kit_new" }));
    const local = [kit("same", { name: "本机版" })];
    const ask = vi.fn().mockResolvedValue(answer);
    const result = await keepCloudKitLocally(kit("same", { name: "云端版", roi: { goals: [] } }), local, ask);
    expect(ask).toHaveBeenCalledWith(local[0]);
    expect(Object.keys(result)).toEqual([outcome]);
    if (answer) expect(upsert).toHaveBeenCalledWith(expect.objectContaining({ id: "", name: "云端版", scope: "local" }));
    else expect(upsert).not.toHaveBeenCalled();
  });

  it("a full library takes no cloud kit", async () => {
    const upsert = vi.spyOn(api, "upsertGlobalKit");
    expect(await keepCloudKitLocally(kit("new"), many(80), vi.fn())).toEqual({ full: true });
    expect(upsert).not.toHaveBeenCalled();
  });

  it.each<[string, Partial<Kit>, string[], string]>([
    ["near goal and mask", { roi: { goals: [{ id: "near", polygon: [[0, 0], [1, 0], [1, 1], [0, 1]] }] }, maskPath: "k_mask.png" }, ["近端球门 ROI", "蒙层（检测时屏蔽）"], "近端球门 ROI · 蒙层（检测时屏蔽）"],
    ["a near goal of two points", { roi: { goals: [{ id: "near", polygon: [[0, 0], [1, 1]] }] } }, ["空标定"], "空标定"],
    ["stored contents win", { contents: [{ id: "roi", label: "近端球门 ROI（5 点）" }], summary: "自带说明" }, ["近端球门 ROI（5 点）"], "自带说明"],
  ])("labels: %s", (_name, k, labels, summary) => {
    expect(kitContentLabels(k)).toEqual(labels);
    expect(kitSummary(k)).toBe(summary);
  });

  it("calibration labels", () => {
    expect(calibrationLabel("D09", { hasRoi: true, hasMask: true })).toBe("D09 · 近端球门+蒙层");
    expect(calibrationLabel("", {})).toBe("CAM · 空标定");
  });

  it.each<[string, number[], string | undefined]>([
    ["small enough at 480", [1000], "480"],
    ["too big at 480, fits at 320", [200_000, 1000], "320"],
    ["too big even at 320: no still", [200_000, 190_000], undefined],
  ])("still for the cloud: %s", async (_name, lengths, want) => {
    const edges: number[] = [];
    const redraw = vi.fn(async (_url: string, edge: number) => {
      edges.push(edge);
      return String(edge).padEnd(lengths[edges.length - 1], "x");
    });
    const still = await stillForCloud("data:image/jpeg;base64,AAAA", redraw);
    expect(still?.slice(0, 3)).toBe(want);
  });

  it("cards escape every field and show pictures only from allowed sources", () => {
    const box = document.createElement("div");
    const evil = '<img src=x onerror="alert(1)">';
    box.innerHTML = renderKitCard(kit("k<1>", { name: evil, cameraId: evil, summary: "<i>s</i>", stillDataUrl: "https://evil.example/x.jpg" }), { source: "cloud", mode: "manage" }).html;
    expect(box.querySelectorAll("img")).toHaveLength(0);
    expect(box.querySelector("i")).toBeNull();
    expect(box.querySelector('[data-testid="kit-name"]')?.textContent).toBe(evil);
    expect(box.querySelector('[data-testid="btn-kit-delete"]')?.textContent).toBe("删除云端");
    box.innerHTML = renderKitCard(kit("k2", { stillDataUrl: "data:image/jpeg;base64,AAAA" }), { source: "local", mode: "manage" }).html;
    expect(box.querySelector("img")?.getAttribute("src")).toBe("data:image/jpeg;base64,AAAA");
    expect(box.querySelector('[data-testid="btn-kit-upload"]')).not.toBeNull();
  });
});

describe("kits view", () => {
  it("a cloud list that arrives while this computer's rail shows leaves its cards, and a press on one, in place", async () => {
    localStorage.setItem("kv_cloud_token", "tok");
    let answer: (list: unknown[]) => void = () => {};
    cloud.kits.mockReset().mockReturnValue(new Promise((r) => (answer = r)));
    vi.spyOn(api, "listGlobalKits").mockResolvedValue({ items: [{ id: "k1", name: "南门 C01" }] });
    const box = document.createElement("div");
    document.body.appendChild(box);
    renderKitsView(box, vi.fn(), {}, createScope("t"));
    await vi.waitFor(() => expect(box.querySelector('[data-testid="btn-kit-upload"]')).not.toBeNull());
    const card = box.querySelector('[data-testid="kit-card"]');
    const upload = box.querySelector('[data-testid="btn-kit-upload"]');
    answer([{ id: "c1", name: "北门 C09" }]);
    await vi.waitFor(() => expect(box.querySelector('[data-testid="kits-chip-cloud"] .chip-count')?.textContent).toBe("1"));
    expect(box.querySelector('[data-testid="kit-card"]')).toBe(card);
    expect(upload?.isConnected).toBe(true);
  });
});

describe("library rows", () => {
  const media = (over: Partial<MediaItem>): MediaItem => ({ name: "a.mp4", path: "/p/media/a.mp4", source: "/src/a.mp4", ...over });
  const project = (id: string, items: MediaItem[], cameraType = "fixed"): Project => ({
    id,
    name: `项目${id}`,
    cameraType,
    goalSides: "both",
    media: items,
    ballColor: "white",
    frameStep: 1,
    createdAt: "",
    updatedAt: "",
    status: { roi: false, mask: false, audio: false, subtitles: false, tested: false },
  });
  const items = [
    { media_key: "m1", name: "D09_20240501.mp4", status: "ready" },
    { media_key: "m2", name: "north.mp4", status: "pending" },
    { media_key: "m1", name: "duplicate listing", status: "ready" },
    { mediaKey: "m3", status: "failed" },
    "not a record",
  ];

  it("one row per key, marked with the projects that hold it", () => {
    const rows = libraryRows(items, [project("p1", [media({ cloudMediaKey: "m1" })]), project("p2", [media({ source: "/cache/m2.mp4" })])]);
    expect(rows.map((r) => [r.key, r.name, r.inProjects])).toEqual([
      ["m1", "D09_20240501.mp4", ["项目p1"]],
      ["m2", "north.mp4", ["项目p2"]],
      ["m3", "m3", []],
    ]);
  });

  it.each<[string, string, string, string[]]>([
    ["everything", "", "", ["m1", "m2", "m3"]],
    ["search ignores case", "", " d09 ", ["m1"]],
    ["search finds the key", "", "M3", ["m3"]],
    ["a status chip", "ready", "", ["m1"]],
    ["status and search together", "pending", "d09", []],
  ])("filter: %s", (_name, status, search, keys) => {
    expect(filterRows(libraryRows(items, []), status, search).map((r) => r.key)).toEqual(keys);
  });
});

describe("import names", () => {
  it.each<[string, string, string, string]>([
    ["a plain name", "match.mp4", "m1", "match.mp4"],
    ["spaces around", "  match.mp4 ", "m1", "match.mp4"],
    ["blank", "   ", "m1", "m1.mp4"],
    ["dot", ".", "m1", "m1.mp4"],
    ["dot dot", "..", "m1", "m1.mp4"],
    ["a slash", "a/b.mp4", "m1", "a_b.mp4"],
    ["a parent path", "../../etc/passwd", "m1", ".._.._etc_passwd"],
    ["a backslash", "a\\b.mp4", "m1", "a_b.mp4"],
    ["separators only", "/", "m1", "_"],
    ["a control character", "a\nb.mp4", "m1", "m1.mp4"],
    ["a key with separators", "", "../k/1", "___k_1.mp4"],
    ["dots inside a name are fine", "v.1.final.mp4", "m1", "v.1.final.mp4"],
  ])("base name: %s", (_name, name, key, want) => {
    expect(importBaseName(name, key)).toBe(want);
  });

  it.each<[string, string, string[], string]>([
    ["free already", "a.mp4", ["b.mp4"], "a.mp4"],
    ["taken once", "a.mp4", ["a.mp4"], "a_2.mp4"],
    ["taken with its first free names", "a.mp4", ["a.mp4", "a_2.mp4", "a_3.mp4"], "a_4.mp4"],
    ["no extension", "clip", ["clip"], "clip_2"],
    ["a leading dot is no extension", ".hidden", [".hidden"], ".hidden_2"],
  ])("free name: %s", (_name, name, taken, want) => {
    expect(freeName(name, new Set(taken))).toBe(want);
  });
});

describe("import into a project", () => {
  const existing: MediaItem = { name: "match.mp4", path: "/p/media/match.mp4", source: "/videos/match.mp4" };
  const fixed = (media: MediaItem[] = [existing], cameraType = "fixed"): Project => ({
    id: "p1",
    name: "P",
    cameraType,
    goalSides: "both",
    media,
    ballColor: "white",
    frameStep: 1,
    createdAt: "",
    updatedAt: "",
    status: { roi: false, mask: false, audio: false, subtitles: false, tested: false },
  });
  const item = (key: string, name: string, over: Record<string, unknown> = {}) => ({ media_key: key, name, status: "ready", cdn_url: `http://127.0.0.1:9/cdn/${key}.mp4`, ...over });

  it("a cover import never takes an existing item's name and never builds a path from a bad one", async () => {
    vi.spyOn(api, "getProject").mockResolvedValue(fixed());
    vi.spyOn(api, "ensureCoverStill").mockImplementation(async (arg) => ({ path: `/cache/${arg?.mediaKey}.jpg`, skipped: false }));
    const add = vi.spyOn(api, "addCloudMedia").mockResolvedValue(fixed());
    const result = await importLibraryItemsToProject("p1", [item("m1", "match.mp4"), item("m2", "match.mp4"), item("m3", "../x.mp4"), item("m4", "x", { status: "pending" })]);
    expect(result.mode).toBe("cover");
    expect(result.imported).toEqual(["m1", "m2", "m3"]);
    expect(result.skipped).toEqual(["x"]);
    const entries = add.mock.calls[0][0].entries;
    expect(entries.map((e) => e.name)).toEqual(["match_2.mp4", "match_3.mp4", ".._x.mp4"]);
    expect(entries[0]).toEqual({ path: "/cache/m1.jpg", name: "match_2.mp4", cloudMediaKey: "m1", coverStillPath: "/cache/m1.jpg", videoDeferred: true, cdnUrl: "http://127.0.0.1:9/cdn/m1.mp4" });
    expect(result.renamed).toEqual([
      { from: "match.mp4", to: "match_2.mp4" },
      { from: "match.mp4", to: "match_3.mp4" },
    ]);
  });

  it("a whole-video import whose file name an item holds leaves that item alone", async () => {
    vi.spyOn(api, "getProject").mockResolvedValue(fixed([existing], "fisheye"));
    // the cache names m1's file as the project's existing item is named
    vi.spyOn(api, "ensureMediaCached").mockImplementation(async (arg) => ({ path: `/cache/${arg?.mediaKey === "m1" ? "match" : arg?.mediaKey}.mp4`, skipped: false }));
    const link = vi.spyOn(api, "addMediaPaths").mockResolvedValue(fixed());
    const result = await importLibraryItemsToProject("p1", [item("m1", "a.mp4"), item("m2", "b.mp4")]);
    expect(result.mode).toBe("full");
    expect(link).toHaveBeenCalledWith({ id: "p1", paths: ["/cache/m2.mp4"] });
    expect(result.nameTaken).toEqual(["match.mp4"]);
    expect(result.skipped).toEqual(["a.mp4"]);
  });

  it("a download the back end refuses as no video is named and not counted", async () => {
    vi.spyOn(api, "getProject").mockResolvedValue(fixed([], "fisheye"));
    vi.spyOn(api, "ensureMediaCached").mockImplementation(async (arg) => ({ path: `/cache/${arg?.mediaKey}.mp4`, skipped: false }));
    const refused = "「m1.mp4」不是可读的视频，未导入";
    const linked = { ...fixed([{ name: "m2.mp4", path: "/p/media/m2.mp4", source: "/cache/m2.mp4" }], "fisheye"), refused: [refused] };
    vi.spyOn(api, "addMediaPaths").mockResolvedValue(linked);
    const result = await importLibraryItemsToProject("p1", [item("m1", "a.mp4"), item("m2", "b.mp4")]);
    expect(result.imported).toEqual(["m2"]);
    expect(result.refused).toEqual([refused]);
    expect(result.project).not.toHaveProperty("refused");
  });

  it("a failure links nothing", async () => {
    vi.spyOn(api, "getProject").mockResolvedValue(fixed());
    vi.spyOn(api, "ensureCoverStill").mockResolvedValueOnce({ path: "/cache/m1.jpg", skipped: false }).mockResolvedValueOnce({ path: "", skipped: true });
    const add = vi.spyOn(api, "addCloudMedia");
    await expect(importLibraryItemsToProject("p1", [item("m1", "a.mp4"), item("m2", "b.mp4")])).rejects.toThrow("截帧失败：b.mp4");
    expect(add).not.toHaveBeenCalled();
  });
});

describe("library view", () => {
  const q = (sel: string) => document.querySelectorAll<HTMLElement>(sel);
  const project: Project = {
    id: "p1",
    name: "东门",
    cameraType: "fixed",
    goalSides: "both",
    media: [{ name: "match.mp4", path: "/p/media/match.mp4", source: "/videos/match.mp4" }],
    ballColor: "white",
    frameStep: 1,
    createdAt: "",
    updatedAt: "",
    status: { roi: false, mask: false, audio: false, subtitles: false, tested: false },
  };

  it("imports a video whose name the project holds under a free name and says so", async () => {
    localStorage.setItem("kv_cloud_token", "tok");
    cloud.library.mockReset().mockResolvedValue([
      { media_key: "m1", name: "match.mp4", status: "ready", cdn_url: "http://127.0.0.1:9/cdn/m1.mp4" },
      { media_key: "m2", name: "<b>北门</b>.mp4", status: "pending" },
    ]);
    vi.spyOn(api, "listProjects").mockResolvedValue([project]);
    vi.spyOn(api, "getProject").mockResolvedValue(project);
    vi.spyOn(api, "ensureCoverStill").mockResolvedValue({ path: "/cache/m1.jpg", skipped: false });
    const add = vi.spyOn(api, "addCloudMedia").mockResolvedValue(project);
    const ask = vi.spyOn(window, "confirm").mockReturnValue(false);
    const onImported = vi.fn();
    const box = document.createElement("div");
    document.body.appendChild(box);
    renderLibraryView(box, vi.fn(), { onImported }, createScope("t"));
    await vi.waitFor(() => expect(q('[data-testid="library-card"]')).toHaveLength(2));
    expect(box.querySelector("b")).toBeNull();
    expect(q('[data-testid="library-in-projects"]')).toHaveLength(0);
    q('[data-testid="btn-library-import"]')[0].click();
    await vi.waitFor(() => expect(q('[data-testid="btn-library-import-ok"]')).toHaveLength(1));
    q('[data-testid="btn-library-import-ok"]')[0].click();
    await vi.waitFor(() => expect(ask).toHaveBeenCalledWith("打开项目？"));
    expect(add.mock.calls[0][0]).toEqual({
      id: "p1",
      entries: [{ path: "/cache/m1.jpg", name: "match_2.mp4", cloudMediaKey: "m1", coverStillPath: "/cache/m1.jpg", videoDeferred: true, cdnUrl: "http://127.0.0.1:9/cdn/m1.mp4" }],
    });
    expect([...q('[data-testid="toast"]')].map((t) => t.textContent)).toContain("已导入封面帧，可打开项目画球门/蒙层 · 「match.mp4」已有同名素材，改名为「match_2.mp4」");
    expect(onImported).toHaveBeenCalledWith(project);
  });
});
