// What a merged export carries of the cover and the watermarks: the drawn PNG stored through the
// back end and named in the plan, the cover's export form, and the messages of each failure.
import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EventsFile, ExportAsset } from "../src/backend/records";
import { coverAsset } from "../src/screens/workspace/export/assets";
import { pageRenderHost, type CoverContext, type RenderHost } from "../src/screens/workspace/export/cover";
import { defaultDoc, type ExportDoc } from "../src/screens/workspace/export/doc";
import { addWatermarks, coverSlice, removeSelected } from "../src/screens/workspace/export/editing";
import { startAndConfirm } from "./exportHelpers";
import { openExport } from "../src/screens/workspace/export/studio";
import { docOf, exportStore, live } from "../src/screens/workspace/export/store";
import { normalizeWatermarks } from "../src/screens/workspace/export/watermark";
import { clearSessions } from "../src/screens/workspace/project/session";
import { reviewOf } from "../src/screens/workspace/review/review";
import { toast } from "../src/ui/toast";
import { fakeWorkspace, media } from "./fakeWorkspace";
import { normalizeCover } from "../src/screens/workspace/export/cover";

vi.mock("../src/ui/toast", () => ({ toast: vi.fn() }));

const toasts = () => vi.mocked(toast).mock.calls.map((c) => c[0]);

function quietContext(): CoverContext {
  const noop = () => undefined;
  return {
    font: "",
    textAlign: "start",
    textBaseline: "alphabetic",
    fillStyle: "",
    globalAlpha: 1,
    shadowColor: "",
    shadowBlur: 0,
    shadowOffsetX: 0,
    shadowOffsetY: 0,
    clearRect: noop,
    fillRect: noop,
    fillText: noop,
    measureText: (t) => ({ width: t.length * 10 }),
    drawImage: noop,
    createLinearGradient: () => ({ addColorStop: noop }) as unknown as CanvasGradient,
  };
}

const PNG = "data:image/png;base64,iVBORw0KGgo=";

function renderHost(over: Partial<RenderHost> = {}): RenderHost {
  return {
    surface: () => ({ ctx: quietContext(), toDataURL: () => PNG }),
    loadImage: async () => null,
    loadFont: async () => undefined,
    ...over,
  };
}

const enabledCover = { enabled: true, templateId: "center-hero", elements: [{ id: "title", role: "title", text: "决赛" }] };
const opts = (over: Partial<ExportDoc>, cover: unknown = undefined): ExportDoc => ({ ...defaultDoc(), exportMode: "merge", coverTitle: normalizeCover(cover), ...over });

afterEach(() => {
  vi.restoreAllMocks();
  vi.mocked(toast).mockClear();
  document.body.innerHTML = "";
  clearSessions();
});

describe("the cover PNG of an export", () => {
  const saved: ExportAsset = { ok: true, path: "/d/p1/out/export_assets/cover_title.png", name: "cover_title.png", rel: "out/export_assets/cover_title.png" };
  it.each([
    { name: "merge with the cover on stores it and names its path", o: opts({}, enabledCover), host: renderHost(), answer: saved, saves: 1, want: { ok: true, png: saved.path } },
    { name: "an answer without a path names the relative one", o: opts({}, enabledCover), host: renderHost(), answer: { ...saved, path: "" }, saves: 1, want: { ok: true, png: saved.rel } },
    { name: "the default cover of a new plan is drawn too", o: opts({}), host: renderHost(), answer: saved, saves: 1, want: { ok: true, png: saved.path } },
    { name: "separate files carry no cover", o: opts({ exportMode: "separate" }, enabledCover), host: renderHost(), answer: saved, saves: 0, want: { ok: true, png: "" } },
    { name: "a cover switched off", o: opts({}, { ...enabledCover, enabled: false }), host: renderHost(), answer: saved, saves: 0, want: { ok: true, png: "" } },
    { name: "no drawing surface sends no cover", o: opts({}, enabledCover), host: renderHost({ surface: () => null }), answer: saved, saves: 0, want: { ok: true, png: "" } },
  ])("$name", async ({ o, host, answer, saves, want }) => {
    const save = vi.fn(async () => answer);
    expect(await coverAsset("p1", o, { render: host, save })).toEqual(want);
    expect(save).toHaveBeenCalledTimes(saves);
    if (saves) expect(save).toHaveBeenCalledWith({ id: "p1", name: "cover_title.png", dataUrl: PNG });
  });

  it.each([
    { name: "a failed drawing", host: renderHost({ surface: () => ({ ctx: quietContext(), toDataURL: () => { throw new Error("画布被污染"); } }) }), save: async () => saved, message: "封面标题渲染失败：画布被污染" },
    { name: "a refused save", host: renderHost(), save: async (): Promise<ExportAsset> => Promise.reject(new Error("磁盘已满")), message: "封面标题保存失败：磁盘已满" },
  ])("ends with a message after $name", async ({ host, save, message }) => {
    expect(await coverAsset("p1", opts({}, enabledCover), { render: host, save })).toEqual({ ok: false, message });
  });

});

describe("the studio's export with a cover", () => {
  const A = "events_D09_a.json";
  const events: EventsFile[] = [{ file: A, items: [{ video: "D09_a.mp4", t_sec: 12 }, { video: "D09_a.mp4", t_sec: 30 }] }];
  const [K1, K2] = ["D09_a.mp4|t:12.000", "D09_a.mp4|t:30.000"];
  // a second clip of another video: the film of two picture shapes
  const mixed: EventsFile[] = [events[0]!, { file: "events_D09_b.json", items: [{ video: "D09_b.mp4", t_sec: 30 }] }];
  const KB = "D09_b.mp4|t:30.000";
  const win = (start: number, end: number, goalT: number) => ({ start, end, goalT, trimmed: true });

  async function merged(twoVideos = false) {
    const ws = twoVideos ? fakeWorkspace({ events: mixed, items: [media("D09_a.mp4"), media("D09_b.mp4")] }) : fakeWorkspace({ events });
    const second = twoVideos ? KB : K2;
    reviewOf(ws).load({ confirmed: [K1, second], rejected: [], clips: { [K1]: win(2, 20, 12), [second]: win(25, 35, 30) } });
    vi.spyOn(api, "getExportDraft").mockResolvedValue(null);
    vi.spyOn(api, "saveReviewState").mockResolvedValue({ ok: true } as never);
    vi.spyOn(api, "downloadsDir").mockResolvedValue({ ok: true, path: "/home/u/Downloads" } as never);
    vi.spyOn(api, "jobStart").mockRejectedValue(new Error("停"));
    await openExport(ws);
    live(ws, (d) => ({
      ...d,
      exportMode: "merge",
      coverTitle: normalizeCover(enabledCover),
      watermarks: normalizeWatermarks([{ id: "wm_1", path: "/img/logo.png", name: "logo.png", previewSrc: "", x: 0.5, y: 0.5, opacity: 0.8, scale: 1, mode: "full", randomSec: 3 }]),
    }));
    return ws;
  }

  it("stores the PNG first and names it in the plan with the watermarks", async () => {
    const ws = await merged();
    vi.spyOn(pageRenderHost, "surface").mockReturnValue({ ctx: quietContext(), toDataURL: () => PNG });
    const order: string[] = [];
    vi.spyOn(api, "saveExportAsset").mockImplementation(async (a) => (order.push(`asset:${a.name}`), { ok: true, path: "/x/cover_title.png", name: a.name, rel: "out/export_assets/cover_title.png" }));
    const confirmed = vi.spyOn(api, "saveConfirmed").mockImplementation(async () => (order.push("plan"), { ok: true }) as never);
    await startAndConfirm(ws);
    expect(order).toEqual(["asset:cover_title.png", "plan"]);
    const payload = confirmed.mock.calls[0]![0] as unknown as Record<string, unknown>;
    expect(payload.coverTitlePng).toBe("/x/cover_title.png");
    expect((payload.coverTitle as { elements: { text: string }[] }).elements.map((e) => e.text)).toEqual(["决赛"]);
    expect((payload.watermarks as { path: string; x: number }[]).map((w) => [w.path, w.x])).toEqual([["/img/logo.png", 0.5]]);
  });

  // the engine gives the film its first clip's picture and lays the PNG over all of it: drawn in
  // another shape (the still of another clip's video), it would squeeze the title
  it.each([
    { name: "a 4:3 camera's first clip, the still a 1080p clip's", first: [800, 600], still: [1920, 1080], size: [1280, 960] },
    { name: "a PAL first clip", first: [720, 576], still: [1920, 1080], size: [1280, 1024] },
    { name: "a 1080p first clip, the still a 4:3 clip's", first: [1920, 1080], still: [800, 600], size: [1280, 720] },
    { name: "odd sides, made even as the engine does", first: [801, 601], still: null, size: [1280, 960] },
    { name: "the first clip's size not to be had: the still's shape", first: null, still: [800, 600], size: [1280, 960] },
    { name: "nothing known", first: null, still: null, size: [1280, 720] },
  ])("draws the cover in the film's shape: $name", async ({ first, still, size }) => {
    const ws = await merged(true);
    const grab = vi.spyOn(api, "grabFrame").mockImplementation(async (a) => {
      if (a.videoPath !== "/src/D09_a.mp4" || !first) throw new Error("截不到");
      return { ok: true, dataUrl: "data:image/jpeg;base64,AA", width: first[0]!, height: first[1]! };
    });
    coverSlice(ws).still = still ? { key: "/src/D09_b.mp4@1.00", url: "data:image/jpeg;base64,AA", width: still[0]!, height: still[1]! } : null;
    const surface = vi.spyOn(pageRenderHost, "surface").mockReturnValue({ ctx: quietContext(), toDataURL: () => PNG });
    vi.spyOn(api, "saveExportAsset").mockResolvedValue({ ok: true, path: "/x/cover_title.png", name: "cover_title.png", rel: "" });
    vi.spyOn(api, "saveConfirmed").mockResolvedValue({ ok: true } as never);
    await startAndConfirm(ws);
    expect(surface.mock.calls).toEqual([size]);
    // the first clip's video asked once for its size
    expect(grab.mock.calls.map((c) => c[0].videoPath)).toEqual(["/src/D09_a.mp4"]);
  });

  it("a failed drawing ends the export with its message and writes no plan", async () => {
    const ws = await merged();
    vi.spyOn(pageRenderHost, "surface").mockReturnValue({ ctx: quietContext(), toDataURL: () => { throw new Error("坏"); } });
    const confirmed = vi.spyOn(api, "saveConfirmed");
    await startAndConfirm(ws);
    expect(confirmed).not.toHaveBeenCalled();
    expect(toasts()).toContain("导出失败：封面标题渲染失败：坏");
  });
});

describe("watermark and element edits", () => {
  const ws0 = () => {
    const ws = fakeWorkspace({});
    live(ws, () => opts({}));
    return ws;
  };

  it.each([
    { name: "two picked files", pick: async () => ["/a/one.png", "/b/two.png"], names: ["one.png", "two.png"], toast: "已加水印 ×2 · 叠在画面上方可拖动" },
    { name: "nothing picked", pick: async () => [], names: [], toast: null },
    { name: "a refused picker", pick: async (): Promise<string[]> => Promise.reject(new Error("选择器不可用")), names: [], toast: "选择器不可用" },
  ])("adding watermarks: $name", async ({ pick, names, toast: told }) => {
    const ws = ws0();
    vi.spyOn(api, "pickImages").mockImplementation(pick);
    await addWatermarks(ws);
    expect(docOf(ws).watermarks.map((w) => w.name)).toEqual(names);
    expect(toasts()).toEqual(told ? [told] : []);
    if (names.length) expect(exportStore(ws).sel.wmId).toBe(docOf(ws).watermarks[1]!.id);
  });

  it.each([
    { name: "a selected watermark goes first", wm: "wm_a", el: "title", toast: "已移除水印", wms: 0, els: 2 },
    { name: "then the selected element", wm: null, el: "title", toast: "已移除元素 · 还剩 1/2", wms: 1, els: 1 },
    { name: "nothing selected removes nothing", wm: null, el: null, toast: null, wms: 1, els: 2 },
  ])("removing: $name", ({ wm, el, toast: told, wms, els }) => {
    const ws = ws0();
    live(ws, (d) => ({ ...d, coverTitle: normalizeCover(null), watermarks: normalizeWatermarks([{ id: "wm_a", path: "/a.png", name: "a" }]) }));
    Object.assign(exportStore(ws).sel, { wmId: wm, elId: el });
    expect(removeSelected(ws)).toBe(told !== null);
    expect(toasts()).toEqual(told ? [told] : []);
    expect([docOf(ws).watermarks.length, docOf(ws).coverTitle.elements.length]).toEqual([wms, els]);
  });
});
