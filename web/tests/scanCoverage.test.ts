// Range arithmetic of the scan coverage and the scan plan.
import { describe, expect, it } from "vitest";
import {
  addRange,
  coverageSummary,
  coveredFrontier,
  hasCoverageGap,
  impliedFrontier,
  normalizeCoverage,
  nextOpenChunk,
  normalizeRanges,
  planOpenScan,
  planScanRange,
  scannedPart,
  videoEndIn,
  subtractRanges,
  type Range,
} from "../src/screens/workspace/scan/coverage";

describe("merging ranges", () => {
  const cases: { name: string; in: unknown; want: Range[] }[] = [
    { name: "touching ranges join", in: [[300, 600], [0, 300]], want: [[0, 600]] },
    { name: "within a microsecond join", in: [[0, 10], [10.0000005, 20]], want: [[0, 20]] },
    { name: "a real hole stays", in: [[0, 10], [10.01, 20]], want: [[0, 10], [10.01, 20]] },
    { name: "contained ranges vanish", in: [[0, 100], [20, 30], [90, 120]], want: [[0, 120]] },
    { name: "negative starts clamp, empty and reversed drop", in: [[-5, 3], [8, 8], [9, 4]], want: [[0, 3]] },
    { name: "junk is ignored", in: [[0, "x"], null, [1], "a", [2, 4]], want: [[2, 4]] },
    { name: "not a list", in: { a: 1 }, want: [] },
  ];
  it.each(cases)("$name", ({ in: input, want }) => expect(normalizeRanges(input)).toEqual(want));

  it("saving one more range merges it into the video's list and keeps the other videos", () => {
    const cov = normalizeCoverage({ videos: { "a.mp4": { ranges: [[0, 300]] }, "b.mp4": { ranges: [[5, 6]] } }, extra: 1 });
    const next = addRange(addRange(cov, "a.mp4", [600, 900], "t"), "a.mp4", [300, 600], "t2");
    expect(next.videos["a.mp4"]).toEqual({ ranges: [[0, 900]], updatedAt: "t2" });
    expect(next.videos["b.mp4"].ranges).toEqual([[5, 6]]);
    expect((next as unknown as { extra: number }).extra).toBe(1);
    expect(normalizeCoverage("nope")).toEqual({ videos: {} });
  });

  it("subtracting cuts holes and ends", () => {
    expect(subtractRanges([[0, 2400]], [[0, 600], [1200, 1800]])).toEqual([[600, 1200], [1800, 2400]]);
    expect(subtractRanges([[100, 200]], [[0, 150], [180, 500]])).toEqual([[150, 180]]);
    expect(subtractRanges([[100, 200]], [[0, 500]])).toEqual([]);
  });
});

describe("plans", () => {
  const cases: { name: string; start: number; end: number; covered: Range[]; chunkSec?: number; force?: boolean; chunks: Range[] | number; skipped?: Range[] }[] = [
    { name: "5,700 s in 300 s chunks", start: 0, end: 5700, covered: [], chunkSec: 300, chunks: 19 },
    { name: "a 10 s setting is taken as 30 s", start: 0, end: 90, covered: [], chunkSec: 10, chunks: [[0, 30], [30, 60], [60, 90]] },
    { name: "unset chunk length is 300 s", start: 0, end: 700, covered: [], chunkSec: 0, chunks: [[0, 300], [300, 600], [600, 700]] },
    { name: "a covered prefix is skipped", start: 0, end: 3600, covered: [[0, 1200]], chunkSec: 1200, chunks: [[1200, 2400], [2400, 3600]], skipped: [[0, 1200]] },
    {
      name: "chunks never join across gaps",
      start: 0,
      end: 2400,
      covered: [[0, 600], [1200, 1800]],
      chunkSec: 300,
      chunks: [[600, 900], [900, 1200], [1800, 2100], [2100, 2400]],
      skipped: [[0, 600], [1200, 1800]],
    },
    { name: "force plans the whole request", start: 0, end: 600, covered: [[0, 600]], chunkSec: 300, force: true, chunks: [[0, 300], [300, 600]], skipped: [] },
  ];
  it.each(cases)("$name", ({ start, end, covered, chunkSec, force, chunks, skipped }) => {
    const plan = planScanRange({ start, end, covered, chunkSec, force });
    if (typeof chunks === "number") {
      expect(plan.chunks).toHaveLength(chunks);
      expect(plan.chunks.every(([s, e]) => e - s === 300)).toBe(true);
    } else expect(plan.chunks).toEqual(chunks);
    if (skipped) expect(plan.skipped).toEqual(skipped);
    expect(plan.fullyCovered).toBe(false);
  });

  it("a fully covered request has no chunks", () => {
    const plan = planScanRange({ start: 60, end: 120, covered: [[0, 600]], chunkSec: 300 });
    expect(plan).toMatchObject({ chunks: [], fullyCovered: true, skipped: [[60, 120]] });
  });
});

describe("frontier, gap and summary", () => {
  const cases: { ranges: Range[]; frontier: number; gap: boolean }[] = [
    { ranges: [], frontier: 0, gap: false },
    { ranges: [[0, 1200]], frontier: 1200, gap: false },
    { ranges: [[0, 600], [1200, 1800]], frontier: 600, gap: true },
    { ranges: [[5, 10]], frontier: 0, gap: true },
  ];
  it.each(cases)("$ranges", ({ ranges, frontier, gap }) => {
    expect(coveredFrontier(ranges)).toBe(frontier);
    expect(hasCoverageGap(ranges)).toBe(gap);
  });

  describe("the implied frontier: only the coverage and, for a video without any, its candidates", () => {
    const events = [
      { file: "events_D01.json", items: [{ t_sec: 500, video: "D01.mp4" }] },
      { file: "events_D02.json", items: [{ t_sec: 900, video: "D02.mp4" }] },
    ];
    const cases: { name: string; ranges: Range[]; media: string; want: number }[] = [
      { name: "nothing recorded, a candidate at 500 s", ranges: [], media: "D01.mp4", want: 500 },
      { name: "another video's candidates do not count", ranges: [], media: "D03.mp4", want: 0 },
      { name: "a recorded prefix is the frontier", ranges: [[0, 300]], media: "D01.mp4", want: 300 },
      { name: "recorded coverage wins over the candidates", ranges: [[0, 100]], media: "D02.mp4", want: 100 },
      { name: "never across a gap", ranges: [[0, 100], [300, 400]], media: "D01.mp4", want: 100 },
      { name: "a try window recorded alone implies nothing", ranges: [[70, 130]], media: "D01.mp4", want: 0 },
    ];
    it.each(cases)("$name", ({ ranges, media, want }) => expect(impliedFrontier(ranges, events, media)).toBe(want));
  });

  it("summary labels", () => {
    expect(coverageSummary([], 600).label).toBe("尚未扫描");
    expect(coverageSummary([[0, 90], [120, 150]], 600).label).toBe("已扫 0:00–1:30 · 2:00–2:30（约 20%）");
    expect(coverageSummary([[0, 90]], 0).label).toBe("已扫 0:00–1:30");
    expect(coverageSummary([[0, 900]], 600).pct).toBe(100);
  });
});

describe("what a finished chunk really scanned", () => {
  // The engine answers endSec; only a file cut short narrows the chunk.
  const cases: { name: string; result: unknown; range: Range | null; cutAt: number | null }[] = [
    { name: "a whole chunk", result: { ok: true, count: 2, endSec: 300, cutShort: false }, range: [0, 300], cutAt: null },
    { name: "a chunk past the end of the video", result: { ok: true, endSec: 180, cutShort: false }, range: [0, 300], cutAt: null },
    { name: "an engine that does not tell", result: { ok: true, count: 0 }, range: [0, 300], cutAt: null },
    { name: "no result", result: null, range: [0, 300], cutAt: null },
    { name: "a file cut at 72 s", result: { ok: true, endSec: 72.4, cutShort: true }, range: [0, 72.4], cutAt: 72.4 },
    { name: "a cut past the chunk's end", result: { endSec: 400, cutShort: true }, range: [0, 300], cutAt: 300 },
    { name: "a cut without a second", result: { endSec: null, cutShort: true }, range: null, cutAt: 0 },
    { name: "a cut at the chunk's start", result: { endSec: -3, cutShort: true }, range: null, cutAt: 0 },
    { name: "a cut said as text is not a cut", result: { endSec: 72, cutShort: "yes" }, range: [0, 300], cutAt: null },
  ];
  it.each(cases)("$name", ({ result, range, cutAt }) => expect(scannedPart([0, 300], result)).toEqual({ range, cutAt }));
});

describe("a full scan of a video of unknown length", () => {
  const chunks: { name: string; from: number; covered: Range[]; want: Range }[] = [
    { name: "from the start", from: 0, covered: [], want: [0, 300] },
    { name: "past a covered prefix", from: 0, covered: [[0, 420]], want: [420, 720] },
    { name: "up to the next covered range", from: 300, covered: [[0, 300], [450, 900]], want: [300, 450] },
    { name: "past covered ranges that touch", from: 0, covered: [[0, 100], [100, 200]], want: [200, 500] },
    { name: "from inside a covered range", from: 150, covered: [[100, 200]], want: [200, 500] },
  ];
  it.each(chunks)("the next chunk $name", ({ from, covered, want }) => expect(nextOpenChunk(from, covered, 300)).toEqual(want));

  it("plans its first chunk, skips every covered range, and with force none", () => {
    expect(planOpenScan({ covered: [[60, 90], [0, 30]], chunkSec: 10 })).toMatchObject({ chunks: [[30, 60]], skipped: [[0, 30], [60, 90]], fullyCovered: false, openEnded: true });
    expect(planOpenScan({ covered: [[0, 30]], chunkSec: 30, force: true })).toMatchObject({ chunks: [[0, 30]], skipped: [], force: true });
  });

  // where a finished chunk [300, 600] found the video's end
  const ends: { name: string; result: unknown; want: number | null }[] = [
    { name: "ran through", result: { endSec: 600, cutShort: false }, want: null },
    { name: "cut short", result: { endSec: 412.5, cutShort: true }, want: 412.5 },
    { name: "nothing decoded from its start", result: { endSec: 300, cutShort: true }, want: 300 },
    { name: "a cut without a second", result: { endSec: null, cutShort: true }, want: 300 },
    { name: "an engine that knew the length stopped short", result: { endSec: 450, cutShort: false }, want: 450 },
    { name: "an engine that does not tell", result: { count: 0 }, want: null },
  ];
  it.each(ends)("the end in a chunk that $name", ({ result, want }) => expect(videoEndIn([300, 600], result)).toBe(want));
});
