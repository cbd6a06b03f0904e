// The timeline's zoom and pointer arithmetic.
import { describe, expect, it } from "vitest";
import {
  clampZoom,
  editorTotal,
  followAnchor,
  fractionAcross,
  markAt,
  keyZoom,
  pinchZoom,
  playheadPct,
  positionPct,
  rulerTicks,
  sliderFraction,
  timeAtFraction,
  toolbarLabel,
  viewOf,
  wheelZoom,
  zoomAtFraction,
  zoomLabel,
  zoomTo,
} from "../src/screens/workspace/timeline/zoom";

const round = (v: number) => Math.round(v * 1e6) / 1e6;

describe("zoom label", () => {
  const cases: [number, string][] = [
    [1, "全片"],
    [1.005, "全片"],
    [1.01, "全片"],
    [1.02, "×1"],
    [2.5, "×2.5"],
    [3, "×3"],
    [9.94, "×9.9"],
    [9.96, "×10"],
    [10, "×10"],
    [12.4, "×12"],
    [12.5, "×13"],
    [64, "×64"],
    [500, "×64"],
    [0.2, "全片"],
    [Number.NaN, "全片"],
    [Number.POSITIVE_INFINITY, "全片"],
  ];
  it.each(cases)("%s → %s", (zoom, want) => {
    expect(zoomLabel(zoom)).toBe(want);
  });

  it("the tool bar adds the view's span once zoomed", () => {
    expect(toolbarLabel(1.005, { start: 0, end: 600 })).toBe("全片");
    expect(toolbarLabel(4, { start: 60, end: 210 })).toBe("×4 · 01:00.0–03:30.0");
  });
});

describe("view", () => {
  const cases: [string, number, number, number, [number, number]][] = [
    ["whole at zoom 1", 600, 1, 100, [0, 600]],
    ["whole at a zoom below 1", 600, 0.5, 100, [0, 600]],
    ["zoom 64 on ten minutes spans 9.375 s", 600, 64, 300, [295.3125, 304.6875]],
    ["centred on the middle without an anchor", 600, 4, Number.NaN, [225, 375]],
    ["pushed inside at the start", 600, 4, 10, [0, 150]],
    ["pushed inside at the end", 600, 4, 590, [450, 600]],
    ["anchor past the end", 600, 4, 9999, [450, 600]],
    ["no length reads as 600 s", 0, 2, Number.NaN, [150, 450]],
    ["a zoom that is no number counts as 1", 120, Number.NaN, 30, [0, 120]],
  ];
  it.each(cases)("%s", (_name, total, zoom, anchor, [start, end]) => {
    const v = viewOf(total, zoom, anchor);
    expect([round(v.start), round(v.end)]).toEqual([start, end]);
  });

  it("positions across the lane and the play head cut to it", () => {
    const v = { start: 100, end: 200 };
    expect([positionPct(150, v), positionPct(50, v), positionPct(250, v)]).toEqual([50, -50, 150]);
    expect([playheadPct(50, v), playheadPct(250, v), playheadPct(125, v)]).toEqual([0, 100, 25]);
    expect(positionPct(5, { start: 5, end: 5 })).toBe(0);
  });

  const totals: [number, number, number][] = [
    [600, 0, 600],
    [600, 700, 701],
    [0, 0, 1],
    [Number.NaN, 3, 4],
  ];
  it.each(totals)("editor total of duration %s with the play head at %s is %s", (duration, playhead, want) => {
    expect(editorTotal(duration, playhead)).toBe(want);
  });
});

describe("zooming at a focus time", () => {
  it("keeps the focus at the same place across the lane", () => {
    // view [0, 600], focus at 150 s: a quarter across
    const next = zoomTo({ zoom: 1, anchor: Number.NaN }, 600, 4, 150);
    const v = viewOf(600, next.zoom, next.anchor);
    expect([round(v.start), round(v.end)]).toEqual([112.5, 262.5]);
    expect(round((150 - v.start) / (v.end - v.start))).toBe(0.25);
    // zooming on from there around 200 s keeps 200 s where it was
    const before = (200 - v.start) / (v.end - v.start);
    const again = zoomTo(next, 600, 10, 200);
    const w = viewOf(600, again.zoom, again.anchor);
    expect(round((200 - w.start) / (w.end - w.start))).toBe(round(before));
    expect(round(w.end - w.start)).toBe(60);
  });

  // zooming out from [0, 9.375] at 9 s, or from [590.625, 600] at 591 s, would leave the total
  const ends: [string, number, number, [number, number]][] = [
    ["near the start the view is pushed inside", 0, 9, [0, 300]],
    ["near the end too", 600, 591, [300, 600]],
  ];
  it.each(ends)("%s", (_name, anchor, focus, [start, end]) => {
    const z = zoomTo({ zoom: 64, anchor }, 600, 2, focus);
    const v = viewOf(600, z.zoom, z.anchor);
    expect([round(v.start), round(v.end)]).toEqual([start, end]);
  });

  it("back to the whole takes the focus as the anchor; the zoom is cut to 1..64", () => {
    expect(zoomTo({ zoom: 8, anchor: 100 }, 600, 0.3, 250)).toEqual({ zoom: 1, anchor: 250 });
    expect(zoomTo({ zoom: 8, anchor: 100 }, 600, 1, 900)).toEqual({ zoom: 1, anchor: 600 });
    expect(zoomTo({ zoom: 1, anchor: Number.NaN }, 600, 1000, 300).zoom).toBe(64);
  });
});

describe("zoom controls", () => {
  const slider: [number, number][] = [
    [1, 0],
    [8, 0.5],
    [64, 1],
    [0.5, 0],
    [128, 1],
  ];
  it.each(slider)("the slider is logarithmic: zoom %s at %s", (zoom, fraction) => {
    expect(round(sliderFraction(zoom))).toBe(fraction);
    if (zoom >= 1 && zoom <= 64) expect(round(zoomAtFraction(fraction))).toBe(zoom);
  });

  it("the slider's pointer fraction", () => {
    expect([fractionAcross(50, 0, 200), fractionAcross(-10, 0, 200), fractionAcross(500, 0, 200), fractionAcross(5, 0, 0)]).toEqual([0.25, 0, 1, 0]);
    expect(round(zoomAtFraction(0.25))).toBe(round(Math.sqrt(8)));
  });

  const keys: [string, number, number | null][] = [
    ["ArrowRight", 2, 2.3],
    ["ArrowUp", 2, 2.3],
    ["ArrowLeft", 2.3, 2],
    ["ArrowDown", 2.3, 2],
    ["ArrowLeft", 1, 1],
    ["ArrowRight", 60, 64],
    ["Home", 20, 1],
    ["End", 2, 64],
    ["Enter", 2, null],
  ];
  it.each(keys)("key %s at %s", (key, zoom, want) => {
    const got = keyZoom(key, zoom);
    expect(got === null ? null : round(got)).toBe(want);
  });

  const wheel: [number, number, number][] = [
    [2, -100, 2.3],
    [2.3, 40, 2],
    [1, 120, 1],
    [3, 0, 3],
  ];
  it.each(wheel)("wheel at %s with delta %s", (zoom, delta, want) => {
    expect(round(wheelZoom(zoom, delta))).toBe(want);
  });

  const pinch: [number, number, number, number][] = [
    [2, 100, 200, 4],
    [4, 200, 100, 2],
    [2, 100, 10, 1],
    [40, 100, 300, 64],
    [3, 0, 50, 3],
  ];
  it.each(pinch)("pinch from zoom %s, %s px apart, to %s px", (zoom, d0, d, want) => {
    expect(pinchZoom(zoom, d0, d)).toBe(want);
  });

  it("clamps", () => {
    expect([clampZoom(0), clampZoom(70), clampZoom("3"), clampZoom(5)]).toEqual([1, 64, 1, 5]);
  });
});

describe("the pointer and the play head", () => {
  const at: [number, [number, number], number, number][] = [
    [0.5, [100, 200], 600, 150],
    [0, [100, 200], 600, 100],
    [1.2, [100, 200], 600, 200],
    [-1, [100, 200], 600, 100],
    [1, [0, 600], 300, 300],
  ];
  it.each(at)("time at fraction %s of %s (total %s) is %s", (f, [start, end], total, want) => {
    expect(timeAtFraction({ start, end }, total, f)).toBe(want);
  });

  const follow: [string, number, [number, number], number, number | null][] = [
    ["whole view never moves", 1, [0, 600], 590, null],
    ["zoom 1.01 counts as whole", 1.01, [0, 594], 593, null],
    ["well inside stays", 4, [100, 250], 175, null],
    ["within 8 % of the right edge moves", 4, [100, 250], 240, 240],
    ["within 8 % of the left edge moves", 4, [100, 250], 110, 110],
    ["just outside the margin stays", 4, [100, 250], 113, null],
    ["left the view moves", 4, [100, 250], 400, 400],
  ];
  it.each(follow)("%s", (_name, zoom, [start, end], cursor, want) => {
    expect(followAnchor(zoom, { start, end }, cursor)).toBe(want);
  });
});

describe("ruler", () => {
  const cases: [[number, number], number, number[]][] = [
    [[0, 600], 60, [0, 60, 120, 180, 240, 300, 360, 420, 480, 540, 600]],
    [[295.3125, 304.6875], 1, [296, 297, 298, 299, 300, 301, 302, 303, 304]],
    [[0, 1], 0.1, [0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1]],
    [[12, 47], 5, [15, 20, 25, 30, 35, 40, 45]],
  ];
  it.each(cases)("ticks over %s every %s s", ([start, end], step, ticks) => {
    expect(rulerTicks({ start, end })).toEqual({ step, ticks });
  });
});

describe("a press on a dense lane's canvas", () => {
  const cases: { name: string; marks: number[]; at: number; slop: number; want: number }[] = [
    { name: "on a mark", marks: [10, 50, 90], at: 50, slop: 1, want: 1 },
    { name: "within the slop", marks: [10, 50, 90], at: 50.8, slop: 1, want: 1 },
    { name: "beyond the slop", marks: [10, 50, 90], at: 52, slop: 1, want: -1 },
    { name: "the nearer of two", marks: [49, 50.5], at: 50.2, slop: 1, want: 1 },
    { name: "the earlier on a tie", marks: [49.5, 50.5], at: 50, slop: 1, want: 0 },
    { name: "no marks", marks: [], at: 50, slop: 1, want: -1 },
  ];
  it.each(cases)("$name", ({ marks, at, slop, want }) => {
    expect(markAt(marks, at, slop)).toBe(want);
  });
});

