import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  DEFAULT_SETTINGS,
  SETTINGS_KEY,
  clampJobPanelHeight,
  clampJobPanelWidth,
  clampScanChunkSec,
  clampScanParallel,
  clampScanTarget,
  clampTheme,
  clampTimelineHeight,
  clampUploadParallelParts,
  exportDirLabel,
  isLargeScan,
  loadSettings,
  resolveExportDir,
  saveSettings,
  timelineMaxAvailFromWs,
} from "../src/core/settingsStore";

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("loading stored settings", () => {
  const cases: [string, string | null, Record<string, unknown>][] = [
    ["nothing stored", null, DEFAULT_SETTINGS],
    ["unparsable", "{nope", DEFAULT_SETTINGS],
    ["not an object", "[1,2]", DEFAULT_SETTINGS],
    [
      "out of range values repaired",
      JSON.stringify({ scanParallel: 9, scanTarget: "cloud", uiTheme: "Light", uploadParallelParts: 0 }),
      { scanParallel: 4, scanTarget: "auto", uiTheme: "light", uploadParallelParts: 1 },
    ],
    ["old timeline default", JSON.stringify({ timelineHeightPx: 128 }), { timelineHeightPx: 200 }],
    ["timeline too low", JSON.stringify({ timelineHeightPx: 90 }), { timelineHeightPx: 120 }],
    ["timeline too high", JSON.stringify({ timelineHeightPx: 900 }), { timelineHeightPx: 560 }],
    ["job panel sizes", JSON.stringify({ jobPanelHeightPx: 100, jobPanelWidthPx: 5000 }), { jobPanelHeightPx: 160, jobPanelWidthPx: 720 }],
    ["unknown keys kept", JSON.stringify({ futureKey: "x", exportDir: "/out" }), { futureKey: "x", exportDir: "/out", frameStep: 2 }],
  ];
  for (const [name, stored, want] of cases) {
    it(name, () => {
      if (stored !== null) localStorage.setItem(SETTINGS_KEY, stored);
      expect(loadSettings()).toMatchObject(want);
    });
  }

  it("answers a fresh copy of the defaults", () => {
    const a = loadSettings();
    a.frameStep = 7;
    expect(loadSettings().frameStep).toBe(2);
    expect(DEFAULT_SETTINGS.frameStep).toBe(2);
  });

  it("falls back to the defaults when storage cannot be read", () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ frameStep: 6 }));
    vi.spyOn(localStorage, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(loadSettings()).toEqual(DEFAULT_SETTINGS);
  });
});

describe("saving settings", () => {
  it("clamps the saved keys and writes the whole object", () => {
    const saved = saveSettings({ scanParallel: 7, scanChunkSec: 10, scanTarget: "SERVER" as never, uiTheme: "LIGHT" as never, tryStartSec: 5 });
    expect(saved).toMatchObject({ scanParallel: 4, scanChunkSec: 30, scanTarget: "server", uiTheme: "light", tryStartSec: 5 });
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY) as string)).toEqual(saved);
    expect(saveSettings({ frameStep: 3 })).toMatchObject({ scanParallel: 4, frameStep: 3 });
  });

  it("lets a failing write propagate and keeps the old value", () => {
    saveSettings({ frameStep: 4 });
    vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    expect(() => saveSettings({ frameStep: 5 })).toThrow("quota");
    vi.restoreAllMocks();
    expect(loadSettings().frameStep).toBe(4);
  });
});

describe("clamps", () => {
  const cases: [string, () => unknown, unknown][] = [
    ["theme light any case", () => clampTheme("LiGhT"), "light"],
    ["theme other", () => clampTheme("blue"), "dark"],
    ["parallel rounds", () => clampScanParallel(2.6), 3],
    ["parallel not a number", () => clampScanParallel("x"), 1],
    ["parallel text number", () => clampScanParallel("3"), 3],
    ["upload parts not a number", () => clampUploadParallelParts(undefined), 3],
    ["upload parts high", () => clampUploadParallelParts(12), 4],
    ["scan target case", () => clampScanTarget("Local"), "local"],
    ["scan target other", () => clampScanTarget(""), "auto"],
    ["chunk 45", () => clampScanChunkSec("45"), 45],
    ["chunk 10", () => clampScanChunkSec(10), 30],
    ["chunk empty", () => clampScanChunkSec(""), 300],
    ["chunk huge", () => clampScanChunkSec(99999), 1800],
    ["timeline maxAvail 250", () => clampTimelineHeight(300, { maxAvail: 250 }), 250],
    ["timeline maxAvail 100", () => clampTimelineHeight(300, { maxAvail: 100 }), 120],
    ["timeline not a number, small limit", () => clampTimelineHeight("x", { maxAvail: 150 }), 150],
    ["timeline not a number", () => clampTimelineHeight(null), 200],
    ["job height 0", () => clampJobPanelHeight(0), 0],
    ["job height x", () => clampJobPanelHeight("x"), 0],
    ["job height 100", () => clampJobPanelHeight(100), 160],
    ["job height maxAvail", () => clampJobPanelHeight(2000, { maxAvail: 700 }), 700],
    ["job width negative", () => clampJobPanelWidth(-5), 0],
    ["job width low", () => clampJobPanelWidth(100), 280],
    ["job width maxAvail below range", () => clampJobPanelWidth(600, { maxAvail: 100 }), 280],
  ];
  for (const [name, run, want] of cases) it(name, () => expect(run()).toBe(want));

  it("derives the timeline room from the workspace height", () => {
    expect(timelineMaxAvailFromWs({ clientHeight: 700 } as Element)).toBe(460);
    expect(timelineMaxAvailFromWs({ clientHeight: 300 } as Element)).toBe(120);
  });
});

describe("scan size and export folder", () => {
  const large: [Parameters<typeof isLargeScan>[0], boolean][] = [
    [{ mode: "segment", durationSec: 120 }, true],
    [{ mode: "full", durationSec: 60 }, false],
    [{ mode: "full", durationSec: 0 }, true],
    [{ mode: "segment" }, false],
  ];
  for (const [arg, want] of large) it(`isLargeScan ${JSON.stringify(arg)}`, () => expect(isLargeScan(arg)).toBe(want));

  const dirs: [string, string | undefined, string, string][] = [
    ["  /out  ", "/home/u/Downloads", "/out", "/out"],
    ["   ", "/home/u/Downloads", "/home/u/Downloads", "我的下载（/home/u/Downloads）"],
    ["", undefined, "", "我的下载"],
  ];
  for (const [exportDir, dl, resolved, label] of dirs) {
    it(`export dir ${JSON.stringify(exportDir)} / ${dl}`, () => {
      expect(resolveExportDir({ exportDir }, dl)).toBe(resolved);
      expect(exportDirLabel({ exportDir }, dl)).toBe(label);
    });
  }
});
