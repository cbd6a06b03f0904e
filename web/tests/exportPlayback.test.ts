// Playing the cut on a fake workspace: the intro holds the cover frame, the player's reports move
// the export play head, a clip that ends hands over to the next one (of another video too), and
// the last one stops the cut at its end.
import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EventsFile } from "../src/backend/records";
import { coverSlice } from "../src/screens/workspace/export/editing";
import { followCut, pauseCut, playCut, refreshStill, seekCut } from "../src/screens/workspace/export/playback";
import { exportStore, live, setHead } from "../src/screens/workspace/export/store";
import { openExport } from "../src/screens/workspace/export/studio";
import { reviewOf } from "../src/screens/workspace/review/review";
import { fakeWorkspace, media, type FakeWorkspace } from "./fakeWorkspace";
import { mountStudio, unmountStudio } from "./exportStudioPage";

const events: EventsFile[] = [
  { file: "events_D09_a.json", items: [{ video: "D09_a.mp4", t_sec: 12 }] },
  { file: "events_D10_b.json", items: [{ video: "D10_b.mp4", t_sec: 30 }] },
];
const [K1, K2] = ["D09_a.mp4|t:12.000", "D10_b.mp4|t:30.000"];

let made: FakeWorkspace[] = [];
afterEach(() => {
  for (const ws of made) ws.scope.dispose();
  made = [];
  vi.restoreAllMocks();
});

/** Two clips of two videos, 4 s and 10 s; the film lays a 2 s intro before them when merged. */
async function studio(mode: "merge" | "separate") {
  const ws = fakeWorkspace({ events, items: [media("D09_a.mp4"), media("D10_b.mp4")] });
  made.push(ws);
  reviewOf(ws).load({ confirmed: [K1, K2], rejected: [], clips: { [K1]: { start: 8, end: 12, goalT: 12, trimmed: true }, [K2]: { start: 25, end: 35, goalT: 30, trimmed: true } } });
  vi.spyOn(api, "getExportDraft").mockResolvedValue(null);
  await openExport(ws);
  // no cover title: the picture is the player, not the still
  live(ws, (d) => ({ ...d, exportMode: mode, coverTitle: { ...d.coverTitle, enabled: false } }));
  const seeks: [string | null, number][] = [];
  ws.preview.seek = async (t: number) => void seeks.push([ws.state.currentMedia, t]);
  return { ws, seeks, head: () => exportStore(ws).head };
}

describe("playing the cut", () => {
  it("separate files: from the play head, clip after clip across videos, then stopped at the end", async () => {
    const { ws, seeks, head } = await studio("separate");
    await playCut(ws);
    expect(seeks).toEqual([["D09_a.mp4", 8]]);
    expect(exportStore(ws).playing).toBe(true);
    followCut(ws, 10);
    expect(head()).toBeCloseTo(2, 9);
    // the first clip's end: the second clip's start in its own video
    followCut(ws, 11.97);
    await vi.waitFor(() => expect(seeks.at(-1)).toEqual(["D10_b.mp4", 25]));
    expect(head()).toBeCloseTo(4, 9);
    followCut(ws, 30);
    expect(head()).toBeCloseTo(9, 9);
    followCut(ws, 34.99);
    // after the last clip: stopped, the play head and the player at the end
    await vi.waitFor(() => expect(seeks.at(-1)).toEqual(["D10_b.mp4", 35]));
    expect(exportStore(ws).playing).toBe(false);
    expect(head()).toBeCloseTo(14, 9);
  });

  it("a merged film first holds its cover frame for the intro's 2 s, then plays the cut", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "clearTimeout", "clearInterval", "performance"] });
    try {
      const { ws, seeks, head } = await studio("merge");
      live(ws, (d) => ({ ...d, coverSec: 1.5 }));
      await playCut(ws);
      // the preview stands on the cover frame: 1.5 s into the cut, the first clip's 9.5 s
      expect(seeks).toEqual([["D09_a.mp4", 9.5]]);
      // reports of the standing player do not move the head while the intro holds
      followCut(ws, 9.5);
      expect(head()).toBe(0);
      await vi.advanceTimersByTimeAsync(1000);
      expect(head()).toBeGreaterThan(0.8);
      await vi.advanceTimersByTimeAsync(1200);
      await vi.waitFor(() => expect(seeks.at(-1)).toEqual(["D09_a.mp4", 8]));
      expect(head()).toBeCloseTo(2, 9);
      await pauseCut(ws);
      expect(exportStore(ws).playing).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it("the still of overlay editing: the clip under the head's video and second become the preview's, the latest grab shows", async () => {
    const { ws } = await studio("merge");
    live(ws, (d) => ({ ...d, coverTitle: { ...d.coverTitle, enabled: true } }));
    const answers: ((a: { ok: boolean; dataUrl: string }) => void)[] = [];
    const grab = vi.spyOn(api, "grabFrame").mockImplementation(() => new Promise((r) => answers.push(r)));
    // 9 s of the film: the intro, 4 s of the first clip, then 3 s into the second video's clip
    setHead(ws, 9);
    refreshStill(ws);
    expect([ws.state.currentMedia, ws.state.playhead]).toEqual(["D10_b.mp4", 28]);
    expect(grab.mock.calls[0][0]).toMatchObject({ t: 28 });
    // the head moves on while the grab is out: one more grab follows, and only its picture stays
    setHead(ws, 3);
    refreshStill(ws);
    answers[0]({ ok: true, dataUrl: "data:image/png;base64,Zmlyc3Q=" });
    await vi.waitFor(() => expect(grab).toHaveBeenCalledTimes(2));
    expect(grab.mock.calls[1][0]).toMatchObject({ t: 9 });
    expect(ws.state.currentMedia).toBe("D09_a.mp4");
    answers[1]({ ok: true, dataUrl: "data:image/png;base64,c2Vjb25k" });
    await vi.waitFor(() => expect(coverSlice(ws).still?.url).toBe("data:image/png;base64,c2Vjb25k"));
  });

  it("leaving the studio while the film plays pauses it and grabs no still for the screen left", async () => {
    const { ws } = await studio("merge");
    live(ws, (d) => ({ ...d, coverTitle: { ...d.coverTitle, enabled: true } }));
    const grab = vi.spyOn(api, "grabFrame").mockResolvedValue({ ok: true, dataUrl: "data:image/png;base64,AA==", width: 1920, height: 1080 });
    mountStudio(ws);
    // from 9 s of the film, 3 s into the second video's clip
    setHead(ws, 9);
    await playCut(ws);
    expect([exportStore(ws).playing, ws.state.currentMedia]).toEqual([true, "D10_b.mp4"]);
    grab.mockClear();
    ws.setMode("review");
    unmountStudio();
    await vi.waitFor(() => expect(exportStore(ws).playing).toBe(false));
    await new Promise((r) => setTimeout(r, 0));
    expect(grab).not.toHaveBeenCalled();
  });

  it("a seek past the film's end stands at its end; inside the intro it shows the cover frame", async () => {
    const { ws, seeks, head } = await studio("merge");
    await seekCut(ws, 99);
    expect(head()).toBe(16);
    expect(seeks.at(-1)).toEqual(["D10_b.mp4", 35]);
    await seekCut(ws, 1);
    expect(seeks.at(-1)).toEqual(["D09_a.mp4", 8]);
  });
});
