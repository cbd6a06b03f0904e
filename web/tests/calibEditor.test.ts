import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { api } from "../src/backend/bridge";
import type { JsonObject, Project } from "../src/backend/records";
import type { Mode } from "../src/screens/workspace/context";
import { autoStill, commitPoints, ensureStill, reloadSavedRoi, roiState, saveRoi, seedCalibration, setFrame, stillAfterEntry } from "../src/screens/workspace/calib/editor";
import type { Point } from "../src/screens/workspace/calib/geometry";
import { clearSavedMask, commitMask, currentMask, maskState, saveMask } from "../src/screens/workspace/calib/mask";
import { paintDisc } from "../src/screens/workspace/calib/maskRaster";
import { calibWorkspace, project } from "./fakeWorkspace";
import { FAR_DEFAULT, NO_SAMPLE_TEXT, SEEDED_TEXT, goalAreasFor, savedNear, withCameraEntry } from "../src/screens/workspace/calib/rois";

const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);

const square: Point[] = [
  [100, 100],
  [400, 100],
  [400, 300],
  [100, 300],
];

beforeEach(() => {
  document.body.innerHTML = "";
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("saving a camera's entry", () => {
  const far = { id: "far", enabled: true, polygon: [[1, 2], [3, 4], [5, 6]], approach_pad_px: 55 };
  const cases: { name: string; rois: JsonObject; sides: string; want: (out: JsonObject) => void }[] = [
    {
      name: "drops the entry's other keys and keeps the other cameras",
      rois: { D01: { resolution: [1, 1], goals: [far], lens: "wide", notes: { a: 1 } }, D02: { resolution: [9, 9], goals: [] } },
      sides: "single",
      want: (out) => {
        expect(out.D02).toEqual({ resolution: [9, 9], goals: [] });
        expect(Object.keys(out.D01 as JsonObject).sort()).toEqual(["goals", "resolution"]);
        expect((out.D01 as JsonObject).goals).toEqual([expect.objectContaining({ id: "near" })]);
      },
    },
    {
      name: "sides other than both write no far goal",
      rois: { D01: { goals: [far] } },
      sides: "",
      want: (out) => expect((out.D01 as JsonObject).goals).toEqual([expect.objectContaining({ id: "near" })]),
    },
    {
      name: "two-sided keeps the stored far goal unchanged",
      rois: { D01: { goals: [{ id: "near", polygon: [] }, far] } },
      sides: "both",
      want: (out) => expect((out.D01 as JsonObject).goals).toEqual([expect.objectContaining({ id: "near" }), far]),
    },
    {
      name: "two-sided without a far goal adds the disabled default",
      rois: {},
      sides: "both",
      want: (out) => expect(((out.D01 as JsonObject).goals as JsonObject[])[1]).toEqual(FAR_DEFAULT),
    },
  ];
  it.each(cases)("$name", (c) => {
    const before = JSON.stringify(c.rois);
    const out = withCameraEntry(c.rois, "D01", square, { w: 1280, h: 720 }, c.sides);
    c.want(out);
    expect(JSON.stringify(c.rois)).toBe(before); // a copy, not the held object
  });
  it("writes whole pixels in the near goal", () => {
    const out = withCameraEntry({}, "CAM", [[10.4, 10.6], [20.5, 10], [20, 30.49]], { w: 1280.2, h: 720 }, "single");
    expect(out.CAM).toEqual({
      resolution: [1280, 720],
      goals: [{ id: "near", enabled: true, polygon: [[10, 11], [21, 10], [20, 30]], approach_pad_px: 80 }],
    });
  });
});

describe("reading the saved near goal", () => {
  const poly = [[1, 1], [5, 1], [5, 5]];
  const cases: { name: string; entry: unknown; want: ReturnType<typeof savedNear> }[] = [
    { name: "a saved polygon", entry: { resolution: [640, 360], goals: [{ id: "near", polygon: poly }] }, want: { points: poly as Point[], resolution: { w: 640, h: 360 }, enabled: true } },
    { name: "a zero resolution is not adopted", entry: { resolution: [0, 360], goals: [{ id: "near", polygon: poly, enabled: false }] }, want: { points: poly as Point[], resolution: null, enabled: false } },
    { name: "two points are no polygon", entry: { goals: [{ id: "near", polygon: [[1, 1], [2, 2]] }] }, want: null },
    { name: "no near goal", entry: { goals: [{ id: "far", polygon: poly }] }, want: null },
    { name: "not an entry", entry: "x", want: null },
  ];
  it.each(cases)("$name", (c) => expect(savedNear({ D01: c.entry } as JsonObject, "D01")).toEqual(c.want));
});

describe("the goal areas a scan of a camera looks at", () => {
  const near = [[1, 1], [5, 1], [5, 5]];
  const far = [[10, 10], [20, 10], [20, 20]];
  const entry = (goals: object[], extra: object = {}) => ({ resolution: [640, 360], goals, ...extra });
  const cases: { name: string; rois: object; want: ReturnType<typeof goalAreasFor> }[] = [
    { name: "near and an enabled far goal", rois: { D01: entry([{ id: "near", polygon: near }, { id: "far", enabled: true, polygon: far }]) }, want: { camera: "D01", resolution: { w: 640, h: 360 }, rings: [near, far] as Point[][] } },
    { name: "a far goal switched off is not looked at", rois: { D01: entry([{ id: "near", polygon: near }, { id: "far", enabled: false, polygon: far }]) }, want: { camera: "D01", resolution: { w: 640, h: 360 }, rings: [near] as Point[][] } },
    { name: "a polygon with a broken point is no goal", rois: { D01: entry([{ id: "near", polygon: [...near, ["a", 2]] }, { id: "far", polygon: far }]) }, want: { camera: "D01", resolution: { w: 640, h: 360 }, rings: [far] as Point[][] } },
    { name: "an entry wrapped in roi, in the old near form", rois: { D01: { roi: { near } } }, want: { camera: "D01", resolution: null, rings: [near] as Point[][] } },
    // as the engine finds a calibration: the camera's own, else CAM, else the only one
    { name: "CAM stands in for a camera without an entry", rois: { CAM: entry([{ id: "near", polygon: far }]), D07: entry([{ id: "near", polygon: near }]) }, want: { camera: "CAM", resolution: { w: 640, h: 360 }, rings: [far] as Point[][] } },
    { name: "the only calibrated camera stands in", rois: { D07: entry([{ id: "near", polygon: near }]), D08: entry([]) }, want: { camera: "D07", resolution: { w: 640, h: 360 }, rings: [near] as Point[][] } },
    { name: "two other cameras: none is guessed", rois: { D07: entry([{ id: "near", polygon: near }]), D08: entry([{ id: "near", polygon: far }]) }, want: null },
  ];
  it.each(cases)("$name", (c) => expect(goalAreasFor(c.rois as JsonObject, "D01")).toEqual(c.want));
});

describe("frame size changes", () => {
  it("the saved resolution, then the still's size: the points follow both", async () => {
    const ws = calibWorkspace(project(), {
      D01: { resolution: [1920, 1080], goals: [{ id: "near", polygon: [[960, 540], [1920, 540], [1920, 1080]] }] },
    });
    expect(reloadSavedRoi(ws)).toBe(true);
    expect(roiState(ws).frame).toEqual({ w: 1920, h: 1080 });
    vi.spyOn(api, "grabFrame").mockResolvedValue({ ok: true, dataUrl: "data:image/jpeg;base64,AA==", width: 1280, height: 720 });
    expect(await ensureStill(ws)).toBe(true);
    expect(roiState(ws).frame).toEqual({ w: 1280, h: 720 });
    expect(roiState(ws).points).toEqual([
      [640, 360],
      [1280, 360],
      [1280, 720],
    ]);
    // a later reload of the same polygon lands in the still's size at once
    expect(reloadSavedRoi(ws)).toBe(true);
    expect(roiState(ws).points[1]).toEqual([1280, 360]);
  });
  it("non-positive sizes are not adopted", () => {
    const ws = calibWorkspace();
    commitPoints(ws, square);
    for (const [w, h] of [[0, 720], [1280, 0], [-5, 5], [NaN, 720]]) setFrame(ws, w, h);
    expect(roiState(ws).frame).toEqual({ w: 1920, h: 1080 });
    expect(roiState(ws).points).toEqual(square);
  });
  it("undo after a rescale brings back points in the new scale", () => {
    const ws = calibWorkspace();
    commitPoints(ws, square);
    commitPoints(ws, []);
    setFrame(ws, 960, 540);
    roiState(ws).history.undo();
    expect(roiState(ws).history.current[0]).toEqual([50, 50]);
  });
});

describe("saving the goal polygon", () => {
  it("a failing save is reported and the points stay unsaved", async () => {
    const ws = calibWorkspace(project(), { D02: { keep: true } });
    commitPoints(ws, square);
    vi.spyOn(api, "saveRois").mockRejectedValue("磁盘已满");
    expect(await saveRoi(ws)).toBe(false);
    expect(toasts()).toContain("保存 ROI 失败：磁盘已满");
    expect(roiState(ws).dirty).toBe(true);
    expect(roiState(ws).points).toEqual(square);
    expect(ws.state.rois).toEqual({ D02: { keep: true } });
  });
  it("a good save sends the camera's entry in frame pixels and takes the answer", async () => {
    const ws = calibWorkspace(project({ goalSides: "single" }), { D02: { keep: true } });
    setFrame(ws, 1280, 720);
    commitPoints(ws, square);
    const save = vi.spyOn(api, "saveRois").mockImplementation(async ({ rois }) => rois);
    vi.spyOn(api, "getProject").mockResolvedValue(project({ status: { roi: true, mask: false, audio: false, subtitles: false, tested: false } }));
    expect(await saveRoi(ws)).toBe(true);
    expect(save.mock.calls[0][0]).toEqual({
      id: "p_1",
      rois: {
        D02: { keep: true },
        D01: { resolution: [1280, 720], goals: [{ id: "near", enabled: true, polygon: square, approach_pad_px: 80 }] },
      },
    });
    expect(roiState(ws).dirty).toBe(false);
    expect(ws.state.project.status.roi).toBe(true);
    expect(toasts()).toContain("球门 ROI 已保存");
  });
  it("fewer than 3 points are not saved", async () => {
    const ws = calibWorkspace();
    const save = vi.spyOn(api, "saveRois");
    expect(await saveRoi(ws)).toBe(false);
    expect(save).not.toHaveBeenCalled();
    expect(toasts()).toContain("至少 3 个点");
  });
});

describe("the sample calibration's toast", () => {
  const withRoi = (roi: boolean) => project({ status: { roi, mask: false, audio: false, subtitles: false, tested: false } });
  const cases: { name: string; answer: Project | null; want: string }[] = [
    { name: "imported", answer: withRoi(true), want: SEEDED_TEXT },
    { name: "no sample calibration", answer: withRoi(false), want: NO_SAMPLE_TEXT },
    { name: "no project in the answer", answer: null, want: NO_SAMPLE_TEXT },
  ];
  it.each(cases)("$name", async (c) => {
    const ws = calibWorkspace();
    ws.state.mode = "edit";
    vi.spyOn(api, "seedSampleCalibration").mockResolvedValue(c.answer);
    vi.spyOn(api, "getRois").mockResolvedValue({});
    await seedCalibration(ws, false);
    expect(toasts()).toEqual([c.want]);
    expect(ws.redraws).toBe(1);
  });
  it("from the health tip it always goes on to calibrating", async () => {
    const ws = calibWorkspace();
    ws.state.mode = "edit";
    ws.state.settings.autoGrabStill = false;
    vi.spyOn(api, "seedSampleCalibration").mockResolvedValue(withRoi(true));
    vi.spyOn(api, "getRois").mockResolvedValue({ D01: { resolution: [1280, 720], goals: [{ id: "near", polygon: square }] } });
    vi.spyOn(api, "checkProject").mockResolvedValue({ ok: true, blockers: 0, issues: [] });
    await seedCalibration(ws, true);
    expect(ws.modes).toEqual(["roi"]);
    expect(roiState(ws).points).toEqual(square);
    expect(ws.state.health).toEqual({ ok: true, blockers: 0, issues: [] });
  });
});

describe("the still", () => {
  it("a failed grab at the play head falls back to the listed times and moves the play head", async () => {
    const ws = calibWorkspace();
    ws.state.playhead = 500;
    const grab = vi.spyOn(api, "grabFrame").mockImplementation(async ({ t }) =>
      t === 60 ? { ok: true, dataUrl: "data:image/jpeg;base64,AA==", width: 1280, height: 720 } : { ok: false, dataUrl: "" },
    );
    expect(await ensureStill(ws)).toBe(true);
    expect(grab.mock.calls.map((c) => c[0].t)).toEqual([500, 0, 30, 60]);
    expect(ws.state.playhead).toBe(60);
  });
  it("two callers share one grab", async () => {
    const ws = calibWorkspace();
    const grab = vi.spyOn(api, "grabFrame").mockResolvedValue({ ok: true, dataUrl: "data:image/jpeg;base64,AA==" });
    const [a, b] = await Promise.all([ensureStill(ws), ensureStill(ws)]);
    expect([a, b]).toEqual([true, true]);
    expect(grab).toHaveBeenCalledTimes(1);
  });
  it("a grab still running for the video shown before neither holds up nor overwrites the next video's still", async () => {
    const ws = calibWorkspace(
      project({
        media: [
          { name: "D01_a.mp4", path: "/m/D01_a.mp4", source: "/s/D01_a.mp4" },
          { name: "D02_b.mp4", path: "/m/D02_b.mp4", source: "/s/D02_b.mp4", coverStillPath: "/c/b.jpg" },
        ],
      }),
    );
    let answerA: (a: { ok: boolean; dataUrl: string; width: number; height: number }) => void = () => {};
    const grab = vi.spyOn(api, "grabFrame").mockImplementation(() => new Promise((done) => (answerA = done)));
    vi.spyOn(api, "readImageDataUrl").mockResolvedValue({ ok: true, dataUrl: "data:image/jpeg;base64,Qg==", width: 320, height: 180 });
    const first = ensureStill(ws);
    await Promise.resolve();
    ws.state.currentMedia = "D02_b.mp4";
    expect(await ensureStill(ws)).toBe(true);
    expect(roiState(ws).still).toBe("data:image/jpeg;base64,Qg==");
    answerA({ ok: true, dataUrl: "data:image/jpeg;base64,QQ==", width: 1920, height: 1080 });
    expect(await first).toBe(false);
    expect(roiState(ws)).toMatchObject({ still: "data:image/jpeg;base64,Qg==", stillFor: "D02_b.mp4", stillSize: { w: 320, h: 180 } });
    expect(grab).toHaveBeenCalledTimes(1);
    expect(toasts()).toEqual([]);
  });
  it("the still of the next video is drawn when it arrives, though the video before had one", async () => {
    for (const [name, fetch] of [["on entering roi", stillAfterEntry], ["on its own", autoStill]] as const) {
      const ws = calibWorkspace(
        project({
          media: [
            { name: "D01_a.mp4", path: "/m/D01_a.mp4", source: "/s/D01_a.mp4" },
            { name: "D02_b.mp4", path: "/m/D02_b.mp4", source: "/s/D02_b.mp4", coverStillPath: "/c/b.jpg" },
          ],
        }),
      );
      Object.assign(roiState(ws), { still: "data:image/jpeg;base64,QQ==", stillFor: "D01_a.mp4" });
      vi.spyOn(api, "readImageDataUrl").mockResolvedValue({ ok: true, dataUrl: "data:image/jpeg;base64,Qg==", width: 320, height: 180 });
      ws.state.currentMedia = "D02_b.mp4";
      const before = ws.redraws;
      await fetch(ws);
      expect(roiState(ws).still, name).toBe("data:image/jpeg;base64,Qg==");
      expect(ws.redraws, name).toBeGreaterThan(before);
    }
  });
  it("a deferred cloud item without a cover still never calls the engine", async () => {
    const ws = calibWorkspace(project({ media: [{ name: "D01_x.mp4", path: "", source: "", videoDeferred: true }] }));
    const grab = vi.spyOn(api, "grabFrame");
    expect(await ensureStill(ws, true)).toBe(false);
    expect(grab).not.toHaveBeenCalled();
    expect(toasts()).toContain("还没有封面帧。请从云端素材库重新导入（固定机位只需截一帧）。");
  });
});

describe("saving and clearing the mask", () => {
  function paintedWorkspace() {
    const ws = calibWorkspace();
    ws.state.mode = "mask";
    setFrame(ws, 64, 36);
    const m = currentMask(ws);
    paintDisc(m, 10, 10, 4, true);
    commitMask(ws);
    return ws;
  }
  function fakeCanvas() {
    const ctx = { putImageData: vi.fn() } as unknown as CanvasRenderingContext2D;
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as never);
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,iVBO");
  }
  it("a failing save is reported and keeps the strokes and their undo steps", async () => {
    const ws = paintedWorkspace();
    fakeCanvas();
    vi.spyOn(api, "saveIgnoreMask").mockRejectedValue(new Error("写入失败"));
    expect(await saveMask(ws)).toBe(false);
    expect(toasts()).toContain("保存蒙层失败：写入失败");
    expect(maskState(ws).history?.canUndo).toBe(true);
    expect(maskState(ws).dirty).toBe(true);
  });
  it("a good save sends the PNG and only then drops the undo steps", async () => {
    const ws = paintedWorkspace();
    fakeCanvas();
    const save = vi.spyOn(api, "saveIgnoreMask").mockResolvedValue({ ok: true });
    vi.spyOn(api, "getProject").mockResolvedValue(project());
    expect(await saveMask(ws)).toBe(true);
    expect(save).toHaveBeenCalledWith({ id: "p_1", pngBase64: "data:image/png;base64,iVBO" });
    expect(maskState(ws).history?.canUndo).toBe(false);
    expect(maskState(ws).dirty).toBe(false);
    expect(toasts()).toContain("蒙层已保存");
  });
  it("a failing clear of the saved mask is reported and the canvas stays", async () => {
    const ws = paintedWorkspace();
    vi.spyOn(window, "confirm").mockReturnValue(true);
    vi.spyOn(api, "clearIgnoreMask").mockRejectedValue("权限不足");
    const pending = clearSavedMask(ws);
    // the page's own confirmation dialog in a browser
    await vi.waitFor(() => expect(document.querySelector('[data-testid="btn-confirm-ok"]')).not.toBeNull());
    (document.querySelector('[data-testid="btn-confirm-ok"]') as HTMLButtonElement).click();
    await pending;
    expect(toasts().some((t) => t?.includes("权限不足"))).toBe(true);
    expect(currentMask(ws).bits.some((b) => b === 1)).toBe(true);
  });
});

describe("entering the mask mode", () => {
  const cases: { name: string; from: Mode; dirty: boolean; reads: boolean }[] = [
    { name: "from another mode the saved file is read over unsaved strokes", from: "edit", dirty: true, reads: true },
    { name: "from another mode a clean canvas reads the saved file", from: "roi", dirty: false, reads: true },
    { name: "pressing 蒙层 again keeps unsaved strokes", from: "mask", dirty: true, reads: false },
  ];
  it.each(cases)("$name", async (c) => {
    const { enterModeHooks } = await import("../src/screens/workspace/context");
    await import("../src/screens/workspace/calib");
    const ws = calibWorkspace();
    ws.state.mode = "mask";
    ws.state.settings.autoGrabStill = false;
    setFrame(ws, 64, 36);
    paintDisc(currentMask(ws), 10, 10, 4, true);
    commitMask(ws);
    maskState(ws).dirty = c.dirty;
    const read = vi.spyOn(api, "getIgnoreMask").mockResolvedValue({ ok: true, exists: false });
    for (const hook of enterModeHooks("mask")) await hook(ws, c.from);
    await vi.waitFor(() => expect(ws.redraws).toBe(1));
    expect(read).toHaveBeenCalledTimes(c.reads ? 1 : 0);
    // with no saved file the strokes stay
    expect(currentMask(ws).bits.some((b) => b === 1)).toBe(true);
  });
});
