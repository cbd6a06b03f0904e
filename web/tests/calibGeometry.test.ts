import { readFileSync } from "node:fs";
import { resolve } from "node:path";

import { describe, expect, it } from "vitest";

import {
  boxFromDrag,
  cameraIdOf,
  closeRadius,
  containPlacement,
  extendLasso,
  finishLasso,
  hitPoint,
  insideOrOnPolygon,
  normaliseBox,
  normalisePolygon,
  polygonArea,
  positiveSize,
  scalePoints,
  startLasso,
  toFramePoint,
  withoutPoint,
  type Point,
  type Size,
} from "../src/screens/workspace/calib/geometry";
import { History } from "../src/screens/workspace/calib/history";

const FRAME: Size = { w: 1280, h: 720 };

describe("camera id of a media name", () => {
  // the table the back end's and the engine's tests read as well
  const table = JSON.parse(readFileSync(resolve(__dirname, "../../tests/fixtures/camera_ids.json"), "utf8")) as { ids: { name: string; id: string }[] };
  const cases: [string | null, string][] = [...table.ids.map((r): [string, string] => [r.name, r.id]), [null, "CAM"]];
  it.each(cases)("%s → %s", (name, want) => expect(cameraIdOf(name)).toBe(want));
});

describe("hit test of the polygon's corners", () => {
  const pts: Point[] = [
    [100, 100],
    [130, 100],
    [115, 100],
  ];
  const cases: { p: Point; r: number; want: number }[] = [
    { p: [100, 100], r: 14, want: 0 },
    { p: [113, 100], r: 14, want: 2 }, // nearest, not first
    { p: [122.5, 100], r: 14, want: 1 }, // tie between 1 and 2 at 7.5: the first in order
    { p: [107.5, 100], r: 14, want: 0 }, // tie between 0 and 2
    { p: [200, 200], r: 14, want: -1 },
    { p: [100, 114], r: 14, want: 0 }, // on the radius
    { p: [100, 114.1], r: 14, want: -1 },
  ];
  it.each(cases)("$p within $r → $want", ({ p, r, want }) => expect(hitPoint(pts, p, r)).toBe(want));
});

describe("inside or on the polygon (even-odd)", () => {
  const square: Point[] = [
    [0, 0],
    [10, 0],
    [10, 10],
    [0, 10],
  ];
  // a bow tie: the crossing middle is inside both lobes
  const cases: { p: Point; want: boolean }[] = [
    { p: [5, 5], want: true },
    { p: [0, 5], want: true }, // on the border
    { p: [10, 10], want: true }, // a corner
    { p: [10.001, 5], want: false },
    { p: [-1, -1], want: false },
    { p: [5, 0.0000001], want: true },
  ];
  it.each(cases)("$p → $want", ({ p, want }) => expect(insideOrOnPolygon(p, square)).toBe(want));
});

describe("boxes and polygons", () => {
  it("a click without movement is an 8 × 8 square", () => {
    expect(boxFromDrag([50, 60], [50, 60])).toEqual([
      [50, 60],
      [58, 60],
      [58, 68],
      [50, 68],
    ]);
  });
  it("a drag up and left still starts at the top left corner", () => {
    expect(boxFromDrag([300, 200], [100, 50])).toEqual([
      [100, 50],
      [300, 50],
      [300, 200],
      [100, 200],
    ]);
  });
  const boxCases: { in: Point[]; want: Point[] }[] = [
    { in: [[1, 1]], want: [] },
    {
      in: [
        [1, 5],
        [9, 2],
        [4, 7],
      ],
      want: [
        [1, 2],
        [9, 2],
        [9, 7],
        [1, 7],
      ],
    },
  ];
  it.each(boxCases)("box normalising %#", (c) => expect(normaliseBox(c.in)).toEqual(c.want));
  it("a polygon keeps only finite points and needs 3", () => {
    expect(
      normalisePolygon([
        [0, 0],
        [NaN, 1],
        [5, 5],
      ]),
    ).toEqual([]);
    expect(
      normalisePolygon([
        [0, 0],
        [Infinity, 1],
        [5, 5],
        [0, 5],
      ]),
    ).toEqual([
      [0, 0],
      [5, 5],
      [0, 5],
    ]);
  });
  it("deleting a corner: a triangle empties, a box becomes a triangle", () => {
    const tri: Point[] = [
      [0, 0],
      [10, 0],
      [0, 10],
    ];
    expect(withoutPoint(tri, 1)).toEqual([]);
    expect(withoutPoint(boxFromDrag([0, 0], [10, 10]), 0)).toEqual([
      [10, 0],
      [10, 10],
      [0, 10],
    ]);
  });
  it("shoelace area ignores the winding", () => {
    const sq = boxFromDrag([0, 0], [10, 20]);
    expect(polygonArea(sq)).toBe(200);
    expect(polygonArea([...sq].reverse())).toBe(200);
  });
});

describe("scaling between the still and the video", () => {
  const cases: { from: Size; to: Size; in: Point[]; want: Point[] }[] = [
    { from: { w: 1920, h: 1080 }, to: { w: 1280, h: 720 }, in: [[960, 540]], want: [[640, 360]] },
    { from: { w: 640, h: 360 }, to: { w: 1280, h: 720 }, in: [[10, 20]], want: [[20, 40]] },
    { from: { w: 1280, h: 720 }, to: { w: 1280, h: 720 }, in: [[3, 4]], want: [[3, 4]] },
    { from: { w: 1000, h: 1000 }, to: { w: 500, h: 2000 }, in: [[100, 100]], want: [[50, 200]] },
  ];
  it.each(cases)("$from.w×$from.h → $to.w×$to.h", (c) => expect(scalePoints(c.in, c.from, c.to)).toEqual(c.want));

  const sizes: { w: unknown; h: unknown; want: Size | null }[] = [
    { w: 1280, h: 720, want: { w: 1280, h: 720 } },
    { w: 0, h: 720, want: null },
    { w: 1280, h: -1, want: null },
    { w: "1920", h: "1080", want: { w: 1920, h: 1080 } },
    { w: null, h: 720, want: null },
    { w: NaN, h: 1, want: null },
    { w: [], h: 1, want: null },
  ];
  it.each(sizes)("positive size $w × $h", (c) => expect(positiveSize(c.w, c.h)).toEqual(c.want));

  it("the still sits centred in the area and pointer positions map back to frame pixels", () => {
    const place = containPlacement({ w: 1000, h: 1000 }, FRAME);
    expect(place).toEqual({ left: 0, top: 218.75, width: 1000, height: 562.5, scale: 1000 / 1280 });
    const box = { left: 20 + place!.left, top: 30 + place!.top, width: place!.width, height: place!.height };
    expect(toFramePoint(20 + 500, 30 + 218.75 + 281.25, box, FRAME)).toEqual([640, 360]);
    // outside the still clamps to its edge
    expect(toFramePoint(0, 2000, box, FRAME)).toEqual([0, 720]);
    expect(containPlacement({ w: 1, h: 500 }, FRAME)).toBeNull();
  });
});

describe("the lasso's closing rules", () => {
  const frame: Size = { w: 1280, h: 720 }; // close radius 20, minimum distance 2
  const run = (moves: Point[], release: Point) => {
    const l = startLasso(moves[0], frame);
    for (const p of moves.slice(1)) extendLasso(l, p);
    return finishLasso(l, release);
  };
  it("uses the frame's radii", () => {
    expect(closeRadius(frame)).toBe(20);
    expect(closeRadius({ w: 0, h: 0 })).toBe(14);
    expect(closeRadius({ w: 4000, h: 4000 })).toBe(40);
  });
  const cases: { name: string; moves: Point[]; release: Point; want: string }[] = [
    {
      name: "back into the start ring",
      moves: [
        [100, 100],
        [300, 100],
        [300, 300],
        [100, 300],
      ],
      release: [105, 110],
      want: "ok",
    },
    {
      name: "released far from the start",
      moves: [
        [100, 100],
        [300, 100],
        [300, 300],
      ],
      release: [100, 300],
      want: "open",
    },
    {
      name: "closed but tiny",
      moves: [
        [100, 100],
        [105, 100],
        [105, 105],
      ],
      release: [100, 104],
      want: "small",
    },
  ];
  it.each(cases)("$name → $want", (c) => {
    const end = run(c.moves, c.release);
    expect(end.ok ? "ok" : end.reason).toBe(c.want);
  });
  it("a closed ring drops its duplicate last point and stops taking points", () => {
    const l = startLasso([100, 100], frame);
    for (const p of [
      [300, 100],
      [300, 300],
      [110, 105],
      [900, 900],
    ] as Point[])
      extendLasso(l, p);
    expect(l.closed).toBe(true);
    const end = finishLasso(l, [900, 900]);
    expect(end).toEqual({
      ok: true,
      ring: [
        [100, 100],
        [300, 100],
        [300, 300],
      ],
    });
  });
  it("points nearer than the minimum distance are skipped", () => {
    const l = startLasso([100, 100], frame);
    extendLasso(l, [101, 100]);
    extendLasso(l, [103, 100]);
    expect(l.points).toEqual([
      [100, 100],
      [103, 100],
    ]);
  });
});

describe("undo history", () => {
  it("keeps at most the limit; the 41st edit drops the oldest", () => {
    const h = new History<number>(0, { limit: 40 });
    for (let i = 1; i <= 41; i++) h.commit(i);
    expect(h.depth.undo).toBe(40);
    let last = 41;
    while (h.canUndo) last = h.undo() as number;
    expect(last).toBe(1);
  });
  it("undo and redo walk the states and a commit empties redo", () => {
    const h = new History<string>("a", { limit: 5 });
    h.commit("b");
    h.commit("c");
    expect(h.undo()).toBe("b");
    expect(h.undo()).toBe("a");
    expect(h.undo()).toBeNull();
    expect(h.redo()).toBe("b");
    h.commit("x");
    expect(h.canRedo).toBe(false);
    expect(h.redo()).toBeNull();
    expect(h.current).toBe("x");
    h.reset("z");
    expect([h.canUndo, h.canRedo, h.current]).toEqual([false, false, "z"]);
  });
  it("mapping rewrites every state, so undo after a rescale stays in the new scale", () => {
    const h = new History<Point[]>([[10, 10]], { limit: 5 });
    h.commit([[20, 20]]);
    h.map((pts) => scalePoints(pts, { w: 100, h: 100 }, { w: 200, h: 200 }));
    expect(h.current).toEqual([[40, 40]]);
    expect(h.undo()).toEqual([[20, 20]]);
  });
});
