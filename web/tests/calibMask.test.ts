import { describe, expect, it } from "vitest";

import { History } from "../src/screens/workspace/calib/history";
import { goalCover } from "../src/screens/workspace/calib/mask";
import {
  brushRadius,
  coveredShare,
  emptyMask,
  fillRing,
  maskFilePixels,
  maskFromFilePixels,
  maskOf,
  paintDisc,
  resampleMask,
  snapshotBytes,
  snapshotOf,
  tintPixels,
  type MaskBits,
  type MaskSnapshot,
} from "../src/screens/workspace/calib/maskRaster";

const count = (m: MaskBits) => m.bits.reduce((n, b) => n + b, 0);
const at = (m: MaskBits, x: number, y: number) => m.bits[y * m.w + x];

describe("the share of a goal area under the mask", () => {
  // a 20 × 20 goal area in a 40 × 40 frame: 400 pixels
  const goal = [[10, 10], [30, 10], [30, 30], [10, 30]] as [number, number][];
  const cases: { name: string; paint: (m: MaskBits) => void; rings: [number, number][][]; want: number }[] = [
    { name: "nothing painted", paint: () => {}, rings: [goal], want: 0 },
    { name: "paint beside the goal", paint: (m) => fillRing(m, [[0, 0], [10, 0], [10, 40], [0, 40]], true), rings: [goal], want: 0 },
    { name: "the left half of the goal", paint: (m) => fillRing(m, [[0, 0], [20, 0], [20, 40], [0, 40]], true), rings: [goal], want: 0.5 },
    { name: "all of it", paint: (m) => m.bits.fill(1), rings: [goal], want: 1 },
    // two goals are one area: 400 + 100 pixels, the painted far one holds 100 of them
    { name: "the far goal of two", paint: (m) => fillRing(m, [[32, 0], [40, 0], [40, 40], [32, 40]], true), rings: [goal, [[30, 0], [40, 0], [40, 10], [30, 10]]], want: 0.16 },
    { name: "a goal of no pixels", paint: (m) => m.bits.fill(1), rings: [[[5, 5], [6, 5], [5.5, 5.2]]], want: 0 },
  ];
  it.each(cases)("$name", ({ paint, rings, want }) => {
    const m = emptyMask(40, 40);
    paint(m);
    expect(coveredShare(m, rings)).toBeCloseTo(want, 5);
  });
  it("a goal drawn on a picture of another size is scaled to the mask", () => {
    // the goal was drawn at 1920 × 1080; the mask is painted on a 192 × 108 still
    const m = emptyMask(192, 108);
    fillRing(m, [[0, 0], [96, 0], [96, 108], [0, 108]], true);
    const rings = [[[480, 0], [1440, 0], [1440, 1080], [480, 1080]]] as [number, number][][];
    expect(goalCover(m, { camera: "D01", resolution: { w: 1920, h: 1080 }, rings })).toBeCloseTo(0.5, 5);
    expect(goalCover(m, { camera: "D01", resolution: null, rings: [[[0, 0], [192, 0], [192, 108], [0, 108]]] })).toBeCloseTo(0.5, 5);
  });
});

describe("brush discs", () => {
  const cases: { cx: number; cy: number; r: number; on: [number, number][]; off: [number, number][] }[] = [
    { cx: 10, cy: 10, r: 4, on: [[10, 10], [6, 10], [9, 6]], off: [[5, 10], [14, 14], [0, 0]] },
    // a disc over the edge paints only what lies in the frame
    { cx: 0, cy: 0, r: 3, on: [[0, 0], [2, 0]], off: [[3, 3]] },
  ];
  it.each(cases)("disc at ($cx, $cy) radius $r", (c) => {
    const m = emptyMask(20, 20);
    paintDisc(m, c.cx, c.cy, c.r, true);
    for (const [x, y] of c.on) expect(at(m, x, y), `${x},${y} painted`).toBe(1);
    for (const [x, y] of c.off) expect(at(m, x, y), `${x},${y} not painted`).toBe(0);
  });
  it("the eraser clears what the brush painted", () => {
    const m = emptyMask(40, 40);
    paintDisc(m, 20, 20, 10, true);
    const painted = count(m);
    expect(painted).toBeGreaterThan(250);
    paintDisc(m, 20, 20, 4, false);
    expect(at(m, 20, 20)).toBe(0);
    expect(at(m, 20, 12)).toBe(1);
    expect(count(m)).toBeLessThan(painted);
  });
  it("a disc far outside the frame touches nothing", () => {
    const m = emptyMask(10, 10);
    expect(paintDisc(m, -50, -50, 5, true)).toBeNull();
    expect(count(m)).toBe(0);
  });
  const radii: [unknown, number][] = [
    [24, 24],
    [3, 4],
    [500, 160],
    [12.6, 13],
    ["30", 30],
    ["abc", 4],
    ["", 4],
    [null, 4],
  ];
  it.each(radii)("typed radius %s → %s", (v, want) => expect(brushRadius(v)).toBe(want));
});

describe("lasso fills", () => {
  it("fills the pixels whose centres are inside the ring", () => {
    const m = emptyMask(10, 10);
    fillRing(
      m,
      [
        [2, 2],
        [6, 2],
        [6, 5],
        [2, 5],
      ],
      true,
    );
    expect(count(m)).toBe(12); // x 2..5, y 2..4
    expect(at(m, 2, 2)).toBe(1);
    expect(at(m, 5, 4)).toBe(1);
    expect(at(m, 6, 2)).toBe(0);
    expect(at(m, 2, 5)).toBe(0);
  });
  it("an erasing lasso clears its area only", () => {
    const m = emptyMask(10, 10);
    m.bits.fill(1);
    fillRing(
      m,
      [
        [0, 0],
        [5, 0],
        [5, 10],
        [0, 10],
      ],
      false,
    );
    expect(count(m)).toBe(50);
    expect(at(m, 4, 9)).toBe(0);
    expect(at(m, 5, 0)).toBe(1);
  });
});

describe("mask file and tint pixels", () => {
  it("the file is opaque white under the stroke and opaque black elsewhere", () => {
    const m = emptyMask(3, 1);
    m.bits[1] = 1;
    expect([...maskFilePixels(m)]).toEqual([0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255]);
  });
  it("the tint is the paint colour where set and transparent elsewhere", () => {
    const m = emptyMask(2, 1);
    m.bits[0] = 1;
    expect([...tintPixels(m)]).toEqual([255, 107, 107, 102, 0, 0, 0, 0]);
    expect([...tintPixels(m, { x: 1, y: 0, w: 1, h: 1 })]).toEqual([0, 0, 0, 0]);
  });
  it("a saved file reads back: red above 127 is to ignore", () => {
    const px = new Uint8ClampedArray([255, 255, 255, 255, 127, 127, 127, 255, 128, 0, 0, 255, 0, 0, 0, 255]);
    expect([...maskFromFilePixels(px, 4, 1).bits]).toEqual([1, 0, 1, 0]);
  });
  it("a round trip through the file pixels keeps the mask", () => {
    const m = emptyMask(30, 20);
    paintDisc(m, 8, 8, 5, true);
    expect([...maskFromFilePixels(maskFilePixels(m), 30, 20).bits]).toEqual([...m.bits]);
  });
  it("resampling to another still keeps the strokes in place", () => {
    const m = emptyMask(4, 2);
    m.bits[0] = 1; // top left
    const big = resampleMask(m, 8, 4);
    expect([at(big, 0, 0), at(big, 1, 1), at(big, 2, 0), at(big, 0, 2)]).toEqual([1, 1, 0, 0]);
  });
});

describe("undo snapshots", () => {
  it("run-length snapshots round-trip", () => {
    const m = emptyMask(64, 32);
    paintDisc(m, 20, 10, 6, true);
    fillRing(
      m,
      [
        [40, 2],
        [60, 2],
        [50, 30],
      ],
      true,
    );
    m.bits[0] = 1;
    m.bits[m.bits.length - 1] = 1;
    const back = maskOf(snapshotOf(m));
    expect(back.w).toBe(64);
    expect([...back.bits]).toEqual([...m.bits]);
  });
  it("a stroke on a 4K frame snapshots to a few KB, not 33 MB of pixels", () => {
    const m = emptyMask(3840, 2160);
    paintDisc(m, 1000, 1000, 120, true);
    expect(snapshotBytes(snapshotOf(m))).toBeLessThan(4 * 1024);
  });
  it("the 25th stroke drops the oldest snapshot", () => {
    const m = emptyMask(50, 50);
    const h = new History<MaskSnapshot>(snapshotOf(m), { limit: 24, sizeOf: snapshotBytes, maxBytes: 1 << 20 });
    for (let i = 0; i < 25; i++) {
      paintDisc(m, i * 2, 25, 1, true);
      h.commit(snapshotOf(m));
    }
    expect(h.depth.undo).toBe(24);
    while (h.canUndo) h.undo();
    // the empty canvas is gone; the oldest kept state has the first stroke
    expect(maskOf(h.current).bits.some((b) => b === 1)).toBe(true);
  });
  it("the lists stay under the byte budget however many snapshots fit the count", () => {
    // a checkerboard row is the worst case for run lengths
    const busy = (): MaskSnapshot => {
      const m = emptyMask(256, 16);
      for (let i = 0; i < m.bits.length; i += 2) m.bits[i] = 1;
      return snapshotOf(m);
    };
    const one = snapshotBytes(busy());
    const budget = one * 5 + 10;
    const h = new History<MaskSnapshot>(busy(), { limit: 24, sizeOf: snapshotBytes, maxBytes: budget });
    for (let i = 0; i < 24; i++) h.commit(busy());
    expect(h.bytes).toBeLessThanOrEqual(budget);
    expect(h.depth.undo).toBe(5);
    // undoing moves states to redo without breaking the budget
    h.undo();
    h.undo();
    expect(h.bytes).toBeLessThanOrEqual(budget);
    expect(h.depth).toEqual({ undo: 3, redo: 2 });
  });
});
