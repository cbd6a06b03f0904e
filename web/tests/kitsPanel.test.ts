// The workspace's kits drawer: the save's arguments, applying with the calibration state read
// again, deleting, failures told, and the project's kits copied into the library on opening.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
const cloud = vi.hoisted(() => ({ upsert: vi.fn(), list: vi.fn() }));
vi.mock("../src/cloud/services", async (actual) => ({
  ...(await actual<typeof import("../src/cloud/services")>()),
  cloudUpsertKit: cloud.upsert,
  cloudListKits: cloud.list,
}));

import { api } from "../src/backend/bridge";
import { setHtml } from "../src/core/html";
import { createScope } from "../src/core/scope";
import type { JsonObject, Kit, KitApplied } from "../src/backend/records";
import { commitPoints, roiState } from "../src/screens/workspace/calib/editor";
import { commitMask, maskState } from "../src/screens/workspace/calib/mask";
import { MIGRATED_KEY } from "../src/screens/home/kitStore";
import { applyKitToCurrentCamera, bindKitsDrawer, closeKitsDrawer, deleteKit, keepKit, kitsState, openKitsDrawer, renameKit, renderKitsDrawer, saveCurrentAsKit, uploadKit } from "../src/screens/workspace/kits/drawer";
import { MODES, panelsAt } from "../src/screens/workspace/context";
import "../src/screens/workspace/kits";
import { fakeWorkspace, media, project, type FakeWorkspace } from "./fakeWorkspace";

const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent ?? "");
const square = [
  [100, 100],
  [400, 100],
  [400, 300],
  [100, 300],
];
const nearEntry = (pts = square) => ({ resolution: [1280, 720], goals: [{ id: "near", enabled: true, polygon: pts }] });
const kit = (id: string, over: Partial<Kit> = {}): Kit => ({ id, name: `套件 ${id}`, cameraId: "D01", ...over });
const uncalibrated = () => project({ id: "p_9", media: [media("D09_a.mp4")] });

function lists(projectKits: Kit[], library: Kit[][]) {
  vi.spyOn(api, "listKits").mockResolvedValue({ items: projectKits });
  const global = vi.spyOn(api, "listGlobalKits");
  for (const l of library) global.mockResolvedValueOnce({ items: l });
  global.mockResolvedValue({ items: library[library.length - 1] ?? [] });
  return global;
}

async function confirmYes(): Promise<void> {
  await vi.waitFor(() => expect(document.querySelector('[data-testid="btn-confirm-ok"]')).not.toBeNull());
  (document.querySelector('[data-testid="btn-confirm-ok"]') as HTMLButtonElement).click();
}

beforeEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
  vi.spyOn(api, "globalKitAsset").mockRejectedValue(new Error("no still"));
  vi.spyOn(api, "kitAsset").mockRejectedValue(new Error("no still"));
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("saving the current camera as a kit", () => {
  interface Case {
    name: string;
    ws: () => FakeWorkspace;
    typed?: { name?: string; description?: string };
    still?: string;
    grab?: "ok" | "fail";
    want: JsonObject;
    grabbed?: JsonObject;
  }
  const cases: Case[] = [
    {
      name: "the calibration still and the typed texts, trimmed",
      ws: () => fakeWorkspace(),
      typed: { name: "  南门 ", description: " 晚场 " },
      still: "data:image/jpeg;base64,AAAA",
      want: { id: "p_1", name: "南门", cameraId: "D09", sourceMedia: "D09_a.mp4", description: "晚场", stillDataUrl: "data:image/jpeg;base64,AAAA" },
    },
    {
      name: "no still yet: the frame at the play head is grabbed",
      ws: () => {
        const ws = fakeWorkspace();
        ws.state.playhead = 12.5;
        return ws;
      },
      grab: "ok",
      want: { name: "D09 · 近端球门", cameraId: "D09", stillDataUrl: "data:image/jpeg;base64,GRAB" },
      grabbed: { id: "p_1", videoPath: "/p/media/D09_a.mp4", t: 12.5 },
    },
    {
      name: "a failing grab leaves the kit without a still",
      ws: () => fakeWorkspace({ project: uncalibrated() }),
      grab: "fail",
      want: { name: "D09 · 空标定", cameraId: "D09", description: "" },
      grabbed: { id: "p_9", videoPath: "/p/media/D09_a.mp4", t: 0 },
    },
    {
      name: "without media: camera CAM, no grab, no still",
      ws: () => fakeWorkspace({ project: project({ media: [] }) }),
      typed: { name: "   " },
      want: { name: "CAM · 空标定", cameraId: "CAM" },
    },
  ];
  it.each(cases)("$name", async (c) => {
    const ws = c.ws();
    lists([], [[]]);
    const s = kitsState(ws);
    if (c.typed?.name !== undefined) s.name = c.typed.name;
    if (c.typed?.description !== undefined) s.description = c.typed.description;
    if (c.still) roiState(ws).still = c.still;
    const grab = vi.spyOn(api, "grabFrame");
    if (c.grab === "ok") grab.mockResolvedValue({ ok: true, dataUrl: "data:image/jpeg;base64,GRAB" });
    else grab.mockRejectedValue(new Error("no frame"));
    const save = vi.spyOn(api, "saveKit").mockResolvedValue(kit("k_new", { name: "x" }));
    const upsert = vi.spyOn(api, "upsertGlobalKit").mockImplementation(async (k) => k as Kit);

    expect(await saveCurrentAsKit(ws)).toBe(true);

    expect(save).toHaveBeenCalledTimes(1);
    const sent = save.mock.calls[0][0] as unknown as JsonObject;
    expect(sent).toMatchObject(c.want);
    if (!("stillDataUrl" in c.want)) expect(sent).not.toHaveProperty("stillDataUrl");
    if (c.grabbed) expect(grab).toHaveBeenCalledWith(c.grabbed);
    else expect(grab).not.toHaveBeenCalled();
    expect(upsert).toHaveBeenCalledWith(expect.objectContaining({ id: "k_new", scope: "local" }));
    expect(toasts().some((t) => t.startsWith(`套件已保存 · ${c.want.name as string}`))).toBe(true);
  });
});

describe("applying a kit to the current camera", () => {
  const applied: KitApplied = { ok: true, rois: { D01: nearEntry() }, project: project({ status: { roi: true, mask: true, audio: false, subtitles: false, tested: false } }) };

  interface Case {
    name: string;
    rail: "local" | "cloud";
    kitId: string;
    call: "applyGlobalKit" | "applyKit" | "applyKitPayload";
  }
  const cases: Case[] = [
    { name: "a library kit through the library", rail: "local", kitId: "g1", call: "applyGlobalKit" },
    { name: "a kit only the project holds through the project", rail: "local", kitId: "p1", call: "applyKit" },
    { name: "a cloud kit as its payload", rail: "cloud", kitId: "c1", call: "applyKitPayload" },
  ];
  it.each(cases)("$name, then the saved points and mask are read again", async (c) => {
    const ws = fakeWorkspace({ project: project(), mode: "roi" });
    const s = kitsState(ws);
    s.open = true;
    s.localKits = [kit("g1")];
    s.projectKits = [kit("p1")];
    s.cloudKits = [kit("c1", { roi: nearEntry() })];
    const calls = {
      applyGlobalKit: vi.spyOn(api, "applyGlobalKit").mockResolvedValue(applied),
      applyKit: vi.spyOn(api, "applyKit").mockResolvedValue(applied),
      applyKitPayload: vi.spyOn(api, "applyKitPayload").mockResolvedValue(applied),
    };
    const getRois = vi.spyOn(api, "getRois");

    expect(await applyKitToCurrentCamera(ws, c.kitId, c.rail)).toBe(true);

    for (const [name, spy] of Object.entries(calls)) expect(spy).toHaveBeenCalledTimes(name === c.call ? 1 : 0);
    expect(calls[c.call].mock.calls[0][0]).toMatchObject({ id: "p_1", targetCameraId: "D01" });
    expect(getRois).not.toHaveBeenCalled(); // the answer carried them
    expect(ws.state.rois).toEqual(applied.rois);
    expect(ws.state.project.status.mask).toBe(true);
    expect(roiState(ws).points).toEqual(square);
    expect(roiState(ws).dirty).toBe(false);
    expect(s.open).toBe(false);
    expect(toasts()).toContain("已覆盖应用套件到 D01");
  });

  it("an answer without rois or project reads both again; mask strokes are dropped and the saved mask reloaded", async () => {
    const ws = fakeWorkspace({ project: project(), mode: "mask" });
    kitsState(ws).localKits = [kit("g1")];
    commitMask(ws); // unsaved strokes: the camera counts as calibrated
    vi.spyOn(api, "applyGlobalKit").mockResolvedValue({ ok: true });
    const getRois = vi.spyOn(api, "getRois").mockResolvedValue({ D01: nearEntry() });
    const getProject = vi.spyOn(api, "getProject").mockResolvedValue(project({ name: "读回" }));
    const getMask = vi.spyOn(api, "getIgnoreMask").mockResolvedValue({ ok: true, exists: false });

    const run = applyKitToCurrentCamera(ws, "g1", "local");
    await confirmYes();
    expect(await run).toBe(true);

    expect(getRois).toHaveBeenCalledWith("p_1");
    expect(getProject).toHaveBeenCalledWith("p_1");
    expect(ws.state.rois).toEqual({ D01: nearEntry() });
    expect(ws.state.project.name).toBe("读回");
    expect(getMask).toHaveBeenCalled();
    expect(maskState(ws).dirty).toBe(false);
  });

  it("a calibrated camera asks first; declining changes nothing", async () => {
    const ws = fakeWorkspace({ project: project(), mode: "roi" });
    kitsState(ws).localKits = [kit("g1", { name: "北门" })];
    commitPoints(ws, square as [number, number][]);
    const apply = vi.spyOn(api, "applyGlobalKit").mockResolvedValue({ ok: true });
    const run = applyKitToCurrentCamera(ws, "g1", "local");
    await vi.waitFor(() => expect(document.querySelector('[data-testid="btn-confirm-cancel"]')).not.toBeNull());
    expect(document.body.textContent).toContain("应用「北门」将覆盖 D01 的球门 ROI 和蒙层。");
    (document.querySelector('[data-testid="btn-confirm-cancel"]') as HTMLButtonElement).click();
    expect(await run).toBe(false);
    expect(apply).not.toHaveBeenCalled();
    expect(roiState(ws).dirty).toBe(true);
  });
});

describe("deleting a kit", () => {
  it("a library kit goes to the trash and the lists are read again", async () => {
    const ws = fakeWorkspace();
    const s = kitsState(ws);
    s.localKits = [kit("g1"), kit("g2")];
    s.stills.set("g1", "data:image/png;base64,AA");
    lists([], [[kit("g2")]]);
    const del = vi.spyOn(api, "deleteGlobalKit").mockResolvedValue({ ok: true });
    const run = deleteKit(ws, "g1", "local");
    await vi.waitFor(() => expect(document.body.textContent).toContain("把套件「套件 g1」移到回收站？30 天内可还原。"));
    await confirmYes();
    expect(await run).toBe(true);
    expect(del).toHaveBeenCalledWith("g1");
    expect(s.localKits.map((k) => k.id)).toEqual(["g2"]);
    expect(s.stills.has("g1")).toBe(false);
    expect(toasts()).toContain("套件已删除");
  });
});

describe("a failing command is told and the lists stay", () => {
  const cases: { name: string; run: (ws: FakeWorkspace) => Promise<boolean>; fail: () => void; confirm?: boolean }[] = [
    { name: "save", run: (ws) => saveCurrentAsKit(ws), fail: () => vi.spyOn(api, "saveKit").mockRejectedValue(new Error("磁盘已满")) },
    {
      name: "save into the library",
      run: (ws) => saveCurrentAsKit(ws),
      fail: () => {
        vi.spyOn(api, "saveKit").mockResolvedValue(kit("k1"));
        vi.spyOn(api, "upsertGlobalKit").mockRejectedValue(new Error("磁盘已满"));
      },
    },
    { name: "apply", run: (ws) => applyKitToCurrentCamera(ws, "g1", "local"), fail: () => vi.spyOn(api, "applyGlobalKit").mockRejectedValue(new Error("磁盘已满")) },
    { name: "delete", run: (ws) => deleteKit(ws, "g1", "local"), fail: () => vi.spyOn(api, "deleteGlobalKit").mockRejectedValue(new Error("磁盘已满")), confirm: true },
  ];
  it.each(cases)("$name", async (c) => {
    const ws = fakeWorkspace({ project: uncalibrated() });
    ws.state.currentMedia = null;
    const s = kitsState(ws);
    s.open = true;
    s.localKits = [kit("g1")];
    const rois = ws.state.rois;
    lists([], [[]]);
    c.fail();
    const run = c.run(ws);
    if (c.confirm) await confirmYes();
    expect(await run).toBe(false);
    expect(toasts()).toContain("磁盘已满");
    expect(s.localKits.map((k) => k.id)).toEqual(["g1"]);
    expect(s.open).toBe(true);
    expect(ws.state.rois).toBe(rois);
  });
});

describe("opening the drawer copies the project's kits into the library once", () => {
  const full = Array.from({ length: 80 }, (_, i) => kit(`g${i}`));
  const cases: { name: string; projectKits: Kit[]; library: Kit[][]; copied: string[]; listed: number; toast?: string }[] = [
    { name: "a kit missing from the library is copied and the library read again", projectKits: [kit("p1")], library: [[], [kit("p1")]], copied: ["p1"], listed: 1 },
    { name: "a kit the library holds is not copied", projectKits: [kit("p1")], library: [[kit("p1")]], copied: [], listed: 1 },
    { name: "a full library takes none and says so", projectKits: [kit("p1")], library: [full], copied: [], listed: 80, toast: "本机套件库已满 80 个，1 个项目套件未并入" },
  ];
  it.each(cases)("$name", async (c) => {
    const ws = fakeWorkspace();
    lists(c.projectKits, c.library);
    const upsert = vi.spyOn(api, "upsertGlobalKit").mockImplementation(async (k) => k as Kit);
    await openKitsDrawer(ws);
    expect(upsert.mock.calls.map((a) => a[0].id)).toEqual(c.copied);
    expect(kitsState(ws).localKits).toHaveLength(c.listed);
    if (c.toast) expect(toasts()).toContain(c.toast);
  });

  it("a kit copied once does not come back after the user deleted it from the library", async () => {
    const ws = fakeWorkspace();
    const upsert = vi.spyOn(api, "upsertGlobalKit").mockImplementation(async (k) => k as Kit);
    lists([kit("p1")], [[], [kit("p1")]]);
    await openKitsDrawer(ws);
    expect(upsert).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem(MIGRATED_KEY) ?? "[]")).toEqual(["p_1/p1"]);
    vi.mocked(api.listGlobalKits).mockReset().mockResolvedValue({ items: [] });
    await openKitsDrawer(ws);
    expect(upsert).toHaveBeenCalledTimes(1);
  });

  it("opens at once and hides the preview; its markup escapes kit names", async () => {
    const ws = fakeWorkspace();
    const hide = vi.spyOn(ws.preview, "updateVisibility");
    lists([], [[kit("g1", { name: '<img src=x onerror="1">' })]]);
    const open = openKitsDrawer(ws);
    expect(kitsState(ws).open).toBe(true);
    expect(hide).toHaveBeenCalledWith(true);
    await open;
    const el = document.createElement("div");
    setHtml(el, renderKitsDrawer(ws));
    expect(el.querySelector("img[onerror]")).toBeNull();
    expect(el.querySelector('[data-testid="kit-name"]')?.textContent).toBe('<img src=x onerror="1">');
    expect((el.querySelector('[data-testid="kits-drawer-name"]') as HTMLInputElement).value).toBe("D09 · 近端球门");
  });
});


describe("the cloud side", () => {
  it("signed out, the cloud rail says so and never loads", async () => {
    const ws = fakeWorkspace();
    lists([], [[]]);
    await openKitsDrawer(ws);
    kitsState(ws).rail = "cloud";
    const el = document.createElement("div");
    setHtml(el, renderKitsDrawer(ws));
    expect(el.querySelector('[data-testid="kits-drawer-empty"]')?.textContent).toBe("登录后可同步账号云端套件库（跨项目）。");
    expect(cloud.list).not.toHaveBeenCalled();
    expect(await uploadKit(ws, "g1", "local")).toBe(false);
  });

  it("a second upload click while the first runs does nothing; the cloud list becomes the answer", async () => {
    localStorage.setItem("kv_cloud_token", "tok");
    const ws = fakeWorkspace();
    const s = kitsState(ws);
    s.open = true;
    s.localKits = [kit("g1")];
    let answer: (v: unknown[]) => void = () => {};
    cloud.upsert.mockReset().mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const el = document.createElement("div");
    el.setAttribute("data-panel", "kits-drawer");
    document.body.appendChild(el);
    setHtml(el, renderKitsDrawer(ws));
    bindKitsDrawer(ws, el, createScope("kits-test"));
    const button = () => el.querySelector<HTMLButtonElement>('[data-kit-id="g1"] [data-act="upload"]') as HTMLButtonElement;
    button().click();
    await vi.waitFor(() => expect(cloud.upsert).toHaveBeenCalledTimes(1));
    expect(button().disabled).toBe(true);
    expect(await uploadKit(ws, "g1", "local")).toBe(false);
    expect(cloud.upsert).toHaveBeenCalledTimes(1);
    expect(cloud.upsert.mock.calls[0][0]).toMatchObject({ id: "g1", scope: "cloud" });
    answer([{ id: "g1", name: "云端 g1" }]);
    await vi.waitFor(() => expect(s.rail).toBe("cloud"));
    expect(s.cloudKits.map((k) => k.name)).toEqual(["云端 g1"]);
    expect(s.uploading.size).toBe(0);
    expect(toasts()).toContain("已上传到云端套件库");
  });

  it("keeping a cloud kit whose id a local kit holds keeps the local one when no copy is wanted", async () => {
    const ws = fakeWorkspace();
    const s = kitsState(ws);
    s.localKits = [kit("k1", { name: "本机版" })];
    s.cloudKits = [kit("k1", { name: "云端版" })];
    const upsert = vi.spyOn(api, "upsertGlobalKit");
    const run = keepKit(ws, "k1");
    await vi.waitFor(() => expect(document.querySelector('[data-testid="btn-confirm-cancel"]')).not.toBeNull());
    (document.querySelector('[data-testid="btn-confirm-cancel"]') as HTMLButtonElement).click();
    expect(await run).toBe(false);
    expect(upsert).not.toHaveBeenCalled();
    expect(toasts()).toContain("已保留本机套件「本机版」，未覆盖");
  });
});

describe("editing a library kit's texts", () => {
  async function answer(values: (string | null)[]): Promise<void> {
    for (const v of values) {
      await vi.waitFor(() => expect(document.querySelector('[data-testid="prompt-input"]')).not.toBeNull());
      if (v === null) {
        (document.querySelector('[data-testid="btn-prompt-cancel"]') as HTMLButtonElement | null)?.click();
        return;
      }
      const input = document.querySelector('[data-testid="prompt-input"]') as HTMLInputElement;
      input.value = v;
      (document.querySelector('[data-testid="btn-prompt-ok"]') as HTMLButtonElement).click();
      await vi.waitFor(() => expect(document.querySelector('[data-testid="prompt-input"]')).toBeNull());
    }
  }
  const cases: { name: string; values: (string | null)[]; stored: Partial<Kit> | null; toast?: string }[] = [
    { name: "all three texts, trimmed", values: [" 北门 ", " 球门+蒙层 ", " 夜场 "], stored: { name: "北门", summary: "球门+蒙层", description: "夜场", scope: "local" }, toast: "套件已更新" },
    { name: "an empty name is refused", values: ["  ", "x", ""], stored: null, toast: "名称不能为空" },
  ];
  it.each(cases)("$name", async (c) => {
    const ws = fakeWorkspace();
    kitsState(ws).localKits = [kit("g1", { roi: nearEntry() })];
    lists([], [[]]);
    const upsert = vi.spyOn(api, "upsertGlobalKit").mockImplementation(async (k) => k as Kit);
    const run = renameKit(ws, "g1");
    await answer(c.values);
    await run;
    if (c.stored) expect(upsert.mock.calls[0][0]).toMatchObject({ id: "g1", ...c.stored });
    else expect(upsert).not.toHaveBeenCalled();
    if (c.toast) expect(toasts()).toContain(c.toast);
  });
});

describe("the drawer in the frame", () => {
  it("is a shown drawer panel in every mode only while open, so the frame keeps the preview hidden until it closes", async () => {
    const ws = fakeWorkspace();
    lists([], [[]]);
    const visibility = vi.spyOn(ws.preview, "updateVisibility");
    const shown = () => MODES.map((m) => ((ws.state.mode = m), panelsAt("drawer", ws).map((p) => p.id)));
    expect(shown().flat()).toEqual([]);
    await openKitsDrawer(ws);
    expect(shown()).toEqual(MODES.map(() => ["kits-drawer"]));
    closeKitsDrawer(ws);
    expect(shown().flat()).toEqual([]);
    expect(visibility.mock.calls.at(-1)).toEqual([]);
  });
});
