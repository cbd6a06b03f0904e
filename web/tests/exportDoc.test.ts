// The export document: read once from drafts of every age, written once to the draft and to the
// plan the engine reads; and the store's undo history, 40 steps deep.
import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EventsFile, Json, JsonObject } from "../src/backend/records";
import { reviewOf } from "../src/screens/workspace/review/review";
import { confirmedPayload, defaultDoc, draftRecord, readDraft, windowsToAdd, type ExportDoc } from "../src/screens/workspace/export/doc";
import { normalizeAudios } from "../src/screens/workspace/export/cut";
import { planClips, type PlanClip } from "../src/screens/workspace/export/plan";
import { normalizeWatermarks } from "../src/screens/workspace/export/watermark";
import {
  EXPORT_UNDO_DEPTH,
  canRedo,
  canUndo,
  committed,
  docOf,
  edit,
  exportStore,
  flushExportDraft,
  historyOf,
  live,
  redoExportEdit,
  resetHistory,
  undoExportEdit,
  undone,
  type Step,
} from "../src/screens/workspace/export/store";
import { toast } from "../src/ui/toast";
import { openExport } from "../src/screens/workspace/export/studio";
import { fakeWorkspace, media } from "./fakeWorkspace";
import { A, B, K1, K2, K3, cands, win, windows } from "./exportFixtures";

vi.mock("../src/ui/toast", () => ({ toast: vi.fn() }));

const doc = (over: Partial<ExportDoc> = {}): ExportDoc => ({ ...defaultDoc(), ...over });

describe("reading a stored draft", () => {
  it.each([
    { name: "the draft itself", answer: { order: [K1] }, draft: true },
    { name: "a draft under `draft`", answer: { ok: true, draft: { exportMode: "merge" } }, draft: true },
    { name: "null", answer: null, draft: false },
    { name: "an object without any plan field", answer: { updatedAt: "x" }, draft: false },
    { name: "a list", answer: [1], draft: false },
  ])("reads $name", ({ answer, draft }) => {
    expect(readDraft(answer) !== null).toBe(draft);
  });

  it.each<{ name: string; raw: JsonObject; want: Partial<ExportDoc>; playhead?: number }>([
    {
      name: "an early draft with a selection only and odd values",
      raw: { selected: [K2, K1, K2], transition: "", transitionDur: 0, transitionBlur: "max", videoVolume: "loud", coverSec: -4 },
      want: { exportMode: "separate", selected: [K2, K1], order: [K2, K1], transition: "cut", transitionDur: 1, transitionBlur: "mid", videoVolume: 1, coverSec: 0 },
      playhead: 0,
    },
    {
      name: "the order keeps its own sequence of the selection, the rest after it",
      raw: { order: [K3, "gone|1", K1], selected: [K1, K2, K3] },
      want: { selected: [K1, K2, K3], order: [K3, K1, K2] },
    },
    {
      name: "names typed per clip, as a map",
      raw: { order: [K1, K2], outputNames: { [K1]: "a.mp4", [K2]: " " }, mergedOutputName: "决赛" },
      want: { fileNames: { [K1]: "a.mp4" }, mergedName: "决赛" },
    },
    {
      name: "names as a list in playing order",
      raw: { order: [K1, K2], outputNames: ["x.mp4", "", "extra"] },
      want: { fileNames: { [K1]: "x.mp4" } },
    },
    {
      name: "locks, guides and watermarks that do not read are dropped",
      raw: {
        exportMode: "merge",
        sourceLocks: { [K1]: { sourceStart: 2, sourceEnd: 9 }, [K2]: { sourceStart: "a" }, [K3]: 5 },
        overlayGuides: [{ id: "center-v", axis: "v", pos: 0.5 }, { id: "g1", axis: "h", pos: 2 }],
        watermarks: [{ name: "无图" }, { id: "wm_1", path: "/w.png", opacity: 9 }],
        overlayGuidesVisible: 0,
      },
      want: {
        sourceLocks: { [K1]: { sourceStart: 2, sourceEnd: 9 } },
        guides: [{ id: "g1", axis: "h", pos: 1 }],
        guidesVisible: true,
      },
    },
    {
      name: "the play head from mergedSec, else the cover frame",
      raw: { order: [K1], coverSec: 6 },
      want: { coverSec: 6 },
      playhead: 6,
    },
  ])("$name", ({ raw, want, playhead }) => {
    const got = readDraft(raw)!;
    expect(got.doc).toMatchObject(want);
    if (playhead !== undefined) expect(got.playhead).toBe(playhead);
  });

  it("reads a missing cover title as the default one and a watermark record as normalised", () => {
    const got = readDraft({ exportMode: "merge", coverTitle: null, watermarks: [{ id: "wm_1", path: "/w.png", opacity: 9 }] })!.doc;
    expect([got.coverTitle.enabled, got.coverTitle.templateId, got.coverTitle.elements.map((e) => e.text)]).toEqual([true, "center-hero", ["进球集锦", "KORVANE"]]);
    expect(got.watermarks.map((w) => [w.id, w.opacity, w.mode])).toEqual([["wm_1", 1, "full"]]);
    expect(got.tracks.map((t) => t.id)).toEqual(["trk_text", "trk_video", "trk_audio"]);
  });

  it("written and read back, the document is the same", () => {
    const d = doc({
      exportMode: "merge",
      selected: [K1, K3],
      order: [K3, K1],
      transition: "dissolve",
      transitionDur: 1.5,
      transitionBlur: "strong",
      coverSec: 3.25,
      videoMuted: true,
      videoVolume: 0.3,
      mergedName: "决赛",
      fileNames: { [K1]: "x" },
      sourceLocks: { [K1]: { sourceStart: 1, sourceEnd: 9 } },
      guides: [{ id: "g1", axis: "v", pos: 0.3 }],
      guidesVisible: false,
      watermarks: normalizeWatermarks([{ id: "wm_1", path: "/w.png", x: 0.2 }]),
      audios: normalizeAudios([{ id: "aud_1", path: "/m.mp3", start: 2, duration: 8 }]),
    });
    const draft = draftRecord(d, windows, 7);
    expect(draft).toMatchObject({ version: 1, mergedSec: 7, clipWindows: Object.fromEntries(windows), overlayGuidesVisible: false });
    const back = readDraft(JSON.parse(JSON.stringify(draft)))!;
    expect(back.doc).toEqual({ ...d, tracks: back.doc.tracks });
    expect(back.doc.tracks.map((t) => t.kind)).toEqual(["text", "video", "audio"]);
    expect([...back.windows.keys()]).toEqual([K1, K2, K3]);
    expect(back.playhead).toBe(7);
  });

  it.each<{ name: string; d: JsonObject; tell: boolean }>([
    { name: "defaults", d: { exportMode: "separate", order: [K1], transition: "fade" }, tell: false },
    { name: "merge with a transition", d: { exportMode: "merge", transition: "fade" }, tell: true },
    { name: "two clips in order", d: { order: [K1, K2] }, tell: true },
    { name: "a volume off 1", d: { order: [K1], videoVolume: 0.5 }, tell: true },
    { name: "more than three tracks", d: { tracks: [1, 2, 3, 4] }, tell: true },
  ])("tells of a draft with $name: $tell", ({ d, tell }) => {
    expect(readDraft(d)!.worthTelling).toBe(tell);
  });

  it("restoring never overwrites the review's newer windows or trimmed flags; it fills only what the review lacks", () => {
    const review = new Map<string, Json>([
      [K1, win(60, 90, 71.5, true)],
      [K2, win(3700, 3740, 3725.4, false)],
    ]);
    const stored = readDraft(draftRecord(doc(), new Map<string, Json>([[K1, win(65, 80, 71.5, false)], [K2, win(3720, 3730, 3725.4, true)], [K3, win(2, 20, 12)], ["bad", "x"]]), 0))!;
    expect([...windowsToAdd(review, stored.windows)]).toEqual([[K3, win(2, 20, 12)]]);
  });
});

describe("the plan the engine reads", () => {
  const clips: PlanClip[] = planClips([K3, K1], cands, windows);
  const watermarks = normalizeWatermarks([{ id: "wm_1", path: "/w.png", previewSrc: "data:image/png;base64,AA" }]);
  const audios = normalizeAudios([{ id: "aud_1", path: "/m.mp3" }]);

  it("separate: a hard cut, no cover or watermarks, one distinct name per clip, the clips naming their own events files", () => {
    const p = confirmedPayload("p_1", doc({ exportMode: "separate", transition: "fade", transitionDur: 0.5, transitionBlur: "strong", coverSec: 3, watermarks, fileNames: { [K3]: "a", [K1]: "a" } }), clips);
    expect(p).toMatchObject({
      eventsFile: B,
      indices: [3, 0],
      exportMode: "separate",
      transition: "cut",
      transitionDur: 0,
      transitionBlur: "off",
      coverSec: 0,
      coverIntroSec: 0,
      watermarks: [],
      coverTitle: { enabled: false, templateId: "center-hero", elements: [] },
      outputNames: ["a.mp4", "a_2.mp4"],
    });
    expect(p).not.toHaveProperty("mergedOutputName");
    expect((p.clips as JsonObject[]).map((c) => c.eventsFile)).toEqual([B, A]);
  });

  it.each([
    { name: "merge with a transition", o: { transition: "fade", transitionDur: 0.8, transitionBlur: "soft" as const }, want: { transition: "fade", transitionDur: 0.8, transitionBlur: "soft" } },
    { name: "merge with a hard cut", o: { transition: "cut", transitionDur: 0.8, transitionBlur: "soft" as const }, want: { transition: "cut", transitionDur: 0, transitionBlur: "off" } },
  ])("$name", ({ o, want }) => {
    const p = confirmedPayload("p_1", doc({ exportMode: "merge", mergedName: "final/决赛.mov", coverSec: 4, watermarks, ...o }), clips, "/p/out/export_assets/cover_title.png");
    expect(p).toMatchObject({ ...want, coverSec: 4, coverIntroSec: 2, mergedOutputName: "决赛.mp4", coverTitlePng: "/p/out/export_assets/cover_title.png" });
    // the page's picture of a watermark is not the engine's business
    expect((p.watermarks as JsonObject[]).map((w) => [w.path, w.previewSrc])).toEqual([["/w.png", ""]]);
    expect((p.coverTitle as JsonObject).enabled).toBe(true);
    expect(p).not.toHaveProperty("outputNames");
  });

  it.each([
    { name: "defaults", o: {}, mute: false, vol: 1 },
    { name: "muted at half volume", o: { videoMuted: true, videoVolume: 0.5 }, mute: true, vol: 0.5 },
    { name: "a volume above 1", o: { videoVolume: 3 }, mute: false, vol: 1 },
  ])("sound: $name", ({ o, mute, vol }) => {
    const p = confirmedPayload("p_1", doc({ audios, ...o }), clips);
    expect([p.muteOriginalAudio, p.originalAudioVolume, (p.audios as JsonObject[]).map((a) => a.path)]).toEqual([mute, vol, ["/m.mp3"]]);
  });

  it("without clips names the shared events file", () => {
    expect(confirmedPayload("p_1", doc(), [])).toMatchObject({ eventsFile: "events_all.json", indices: [], clips: [] });
  });
});

describe("saving the draft", () => {
  afterEach(() => vi.restoreAllMocks());

  // with no edit pending, a flush (before a run, 回复核) and leaving the workspace still write
  // the draft once the studio has been opened; a workspace that never showed it writes none
  it.each([
    { name: "the studio opened", open: true, saves: 2 },
    { name: "the studio never opened", open: false, saves: 0 },
  ])("flushing and leaving save without an edit pending: $name", async ({ open, saves }) => {
    const ws = fakeWorkspace({ events: [{ file: B, items: [cands[2]] }], items: [media("D10_b.mp4")] });
    reviewOf(ws).load({ confirmed: [K3], rejected: [], clips: { [K3]: win(2, 20, 12) } });
    vi.spyOn(api, "getExportDraft").mockResolvedValue(null);
    const save = vi.spyOn(api, "saveExportDraft").mockResolvedValue({ ok: true, draft: {} });
    if (open) await openExport(ws);
    expect(await flushExportDraft(ws)).toBe(true);
    ws.scope.dispose();
    await vi.waitFor(() => expect(save).toHaveBeenCalledTimes(saves));
    if (open) expect(save.mock.calls[1]![0].draft).toMatchObject({ order: [K3], selected: [K3] });
  });

  it("over a damaged draft tells where the store kept that one", async () => {
    const ws = fakeWorkspace({ mode: "export" });
    exportStore(ws).opened = true;
    const told = "导出草稿 out/export_draft.json 无法使用（不是 JSON 对象），已另存为 out/export_draft.json.damaged-1";
    vi.spyOn(api, "saveExportDraft").mockResolvedValue({ ok: true, draft: {}, setAside: told });
    vi.mocked(toast).mockClear();
    expect(await flushExportDraft(ws)).toBe(true);
    expect(vi.mocked(toast).mock.calls.map((c) => c[0])).toEqual([told]);
    ws.scope.dispose();
  });
});

describe("the undo history", () => {
  const step = (n: number): Step => ({ doc: doc({ coverSec: n }), windows: {}, sel: { elId: null, wmId: null, tl: null }, label: String(n) });

  it("keeps the 40 newest steps; undo walks back, redo forward, a new step empties redo", () => {
    let h = historyOf(step(0));
    for (let n = 1; n <= 41; n++) h = committed(h, step(n));
    expect(h.undo.map((s) => s.label)).toEqual(Array.from({ length: EXPORT_UNDO_DEPTH }, (_, i) => String(i + 1)));
    let walked = 0;
    for (let back = undone(h); back; back = undone(h)) {
      h = back;
      walked += 1;
    }
    expect([walked, h.current.label, h.redo.length]).toEqual([40, "1", 40]);
    h = committed(h, step(99));
    expect([h.redo.length, h.undo.map((s) => s.label)]).toEqual([0, ["1"]]);
  });

  const events: EventsFile[] = [{ file: A, items: [{ video: "D09_a.mp4", t_sec: 71.5 }, { video: "D09_a.mp4", t_sec: 3725.4 }] }];

  afterEach(() => vi.restoreAllMocks());

  it("in the studio: an edit is one step, undo and redo restore the document and the clip windows, with their toasts", async () => {
    const ws = fakeWorkspace({ events, mode: "export" });
    reviewOf(ws).load({ confirmed: [K1, K2], rejected: [], clips: { [K1]: win(65, 80, 71.5), [K2]: win(3720, 3730, 3725.4) } });
    const save = vi.spyOn(api, "saveExportDraft").mockResolvedValue({ ok: true, draft: {} });
    live(ws, (d) => ({ ...d, selected: [K1, K2], order: [K1, K2] }));
    exportStore(ws).opened = true;
    resetHistory(ws);
    expect([canUndo(ws), canRedo(ws)]).toEqual([false, false]);

    edit(ws, (d) => ({ ...d, exportMode: "merge", transition: "dissolve" }), "转场");
    // a trim of the second clip, as the tracks make it: the review's window, then one step
    reviewOf(ws).setClipWindow(reviewOf(ws).candidates()[1]!, win(3721, 3730, 3725.4));
    edit(ws, (d) => d, "片段时长");
    expect(canUndo(ws)).toBe(true);

    undoExportEdit(ws);
    expect((reviewOf(ws).data.clips.get(K2) as JsonObject).start).toBe(3720);
    expect(docOf(ws).transition).toBe("dissolve");
    undoExportEdit(ws);
    expect([docOf(ws).exportMode, docOf(ws).transition]).toEqual(["separate", "cut"]);
    expect(undoExportEdit(ws)).toBe(false);
    expect(vi.mocked(toast).mock.calls.map((c) => c[0])).toEqual(["已撤销", "已撤销", "没有可撤销的步骤"]);

    redoExportEdit(ws);
    redoExportEdit(ws);
    expect((reviewOf(ws).data.clips.get(K2) as JsonObject).start).toBe(3721);
    expect(docOf(ws).transition).toBe("dissolve");
    expect(canRedo(ws)).toBe(false);

    // the draft follows the restored state
    await flushExportDraft(ws);
    const sent = save.mock.calls.at(-1)![0].draft as JsonObject;
    expect([sent.exportMode, sent.transition, (sent.clipWindows as Record<string, JsonObject>)[K2]!.start]).toEqual(["merge", "dissolve", 3721]);
    ws.scope.dispose();
  });
});
