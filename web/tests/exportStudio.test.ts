// Entering the export studio: nothing exportable sends the user to the confirmed list; a
// stored draft gives back its options and fills only the windows the review lacks; the play
// head and the cover frame are kept inside the film, on entering and when the mode changes.
import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EventsFile, ExportDraft, ReviewState } from "../src/backend/records";
import { openExport, setExportMode } from "../src/screens/workspace/export/studio";
import { docOf, exportStore, studioClips } from "../src/screens/workspace/export/store";
import { reviewEntry, reviewOf } from "../src/screens/workspace/review/review";
import { toast } from "../src/ui/toast";
import { fakeWorkspace } from "./fakeWorkspace";

vi.mock("../src/ui/toast", () => ({ toast: vi.fn() }));

const A = "events_D09_a.json";
const events: EventsFile[] = [{ file: A, items: [{ video: "D09_a.mp4", t_sec: 12 }, { video: "D09_a.mp4", t_sec: 30 }, { video: "D09_a.mp4", t_sec: 45 }] }];
const [K1, K2, K3] = ["D09_a.mp4|t:12.000", "D09_a.mp4|t:30.000", "D09_a.mp4|t:45.000"];

function opened(review: ReviewState, draft: ExportDraft | null | Error) {
  const ws = fakeWorkspace({ events });
  reviewOf(ws).load(review);
  if (draft instanceof Error) vi.spyOn(api, "getExportDraft").mockRejectedValue(draft);
  else vi.spyOn(api, "getExportDraft").mockResolvedValue(draft);
  return ws;
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.mocked(toast).mockClear();
});

describe("entering the studio", () => {
  it("with no confirmed window goes to the review's confirmed list", async () => {
    const ws = opened({ confirmed: [K1], rejected: [], clips: { [K1]: { start: 2, end: 20, goalT: 12, trimmed: false } } }, null);
    await openExport(ws);
    expect(ws.modes).toEqual(["review"]);
    expect(reviewEntry(ws)).toEqual({ filter: "confirmed" });
    expect(vi.mocked(toast).mock.calls[0][0]).toBe("请先至少确认一段进球的导出时段");
  });

  it.each([
    { name: "no draft", draft: null, order: [K1, K2], told: false, said: null },
    {
      name: "a damaged draft, which the store set aside",
      draft: new Error("导出草稿 out/export_draft.json 无法使用（不是 JSON 对象），已另存为 out/export_draft.json.damaged-1"),
      order: [K1, K2],
      told: false,
      said: "导出草稿 out/export_draft.json 无法使用（不是 JSON 对象），已另存为 out/export_draft.json.damaged-1",
    },
    { name: "a draft ordering the clips", draft: { exportMode: "merge", transition: "fade", order: [K2, K1], selected: [K1] }, order: [K2, K1], told: true, said: null },
  ])("with $name", async ({ draft, order, told, said }) => {
    const trimmed = (start: number, end: number, goalT: number) => ({ start, end, goalT, trimmed: true });
    const ws = opened({ confirmed: [K1, K2], rejected: [], clips: { [K1]: trimmed(2, 20, 12), [K2]: trimmed(25, 35, 30) } }, draft);
    await openExport(ws);
    expect(ws.modes).toEqual(["export"]);
    expect(docOf(ws).order).toEqual(order);
    expect(vi.mocked(toast).mock.calls.map((c) => c[0]).includes("已恢复上次导出编辑草稿")).toBe(told);
    if (said) expect(vi.mocked(toast).mock.calls.map((c) => c[0])).toContain(said);
  });

  it("keeps the review's newer windows and trimmed flags; the draft fills only missing windows", async () => {
    const review: ReviewState = {
      confirmed: [K1, K2, K3],
      rejected: [],
      clips: { [K1]: { start: 8, end: 18, goalT: 12, trimmed: true }, [K2]: { start: 25, end: 35, goalT: 30, trimmed: false } },
    };
    const draft = {
      exportMode: "separate",
      order: [K1, K2, K3],
      clipWindows: {
        [K1]: { start: 2, end: 20, goalT: 12, trimmed: true },
        [K2]: { start: 20, end: 40, goalT: 30, trimmed: true },
        [K3]: { start: 40, end: 50, goalT: 45, trimmed: true },
      },
    };
    const ws = opened(review, draft);
    await openExport(ws);
    const clips = reviewOf(ws).data.clips;
    expect(clips.get(K1)).toEqual(review.clips?.[K1]);
    expect(clips.get(K2)).toEqual(review.clips?.[K2]);
    expect(clips.get(K3)).toEqual(draft.clipWindows[K3]);
    // K2's window is not confirmed in the review, so it stays out of the plan
    expect(studioClips(ws).map((c) => [c.key, c.start, c.end])).toEqual([
      [K1, 8, 18],
      [K3, 40, 50],
    ]);
  });
});

describe("the play head and the cover frame inside the film", () => {
  const trimmed = (start: number, end: number, goalT: number) => ({ start, end, goalT, trimmed: true });

  it("entering clamps both to the film and makes the clip under the head's video and second the preview's", async () => {
    // a draft saved when the clips were longer: its play head and cover frame lie past the film now
    const ws = opened(
      { confirmed: [K1, K2], rejected: [], clips: { [K1]: trimmed(2, 20, 12), [K2]: trimmed(25, 35, 30) } },
      { exportMode: "merge", transition: "cut", order: [K1, K2], selected: [K1, K2], mergedSec: 500, coverSec: 400 },
    );
    ws.state.currentMedia = null;
    await openExport(ws);
    // the film: 2 s of intro, 18 s, 10 s
    expect([exportStore(ws).head, docOf(ws).coverSec]).toEqual([30, 28]);
    expect([ws.state.currentMedia, ws.state.playhead]).toEqual(["D09_a.mp4", 35]);
    expect(exportStore(ws).history.undo).toHaveLength(0);
  });

  it("separate files have no intro: the mode change brings the head in, one step, and undo takes it back", async () => {
    const ws = opened({ confirmed: [K1, K2], rejected: [], clips: { [K1]: trimmed(2, 20, 12), [K2]: trimmed(25, 35, 30) } }, { exportMode: "merge", order: [K1, K2], mergedSec: 30 });
    await openExport(ws);
    expect(exportStore(ws).head).toBe(30);
    await setExportMode(ws, "separate");
    expect([docOf(ws).exportMode, exportStore(ws).head]).toEqual(["separate", 28]);
    expect(exportStore(ws).history.undo).toHaveLength(1);
  });
});
