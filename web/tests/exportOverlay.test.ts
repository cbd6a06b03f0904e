// Placing the cover and watermarks on the still: the frame fitted into the picture box, snapping
// to the centre lines and guides within 6 screen pixels, guides pulled from and back onto the
// rulers, the limits of the corner handles, and the watermark records.
import { describe, expect, it } from "vitest";
import {
  fitOverlayFrame,
  guideDragAt,
  normalizeGuides,
  nudgeStep,
  resizeBar,
  resizeText,
  resizeWatermark,
  snapPoint,
  type Guide,
} from "../src/screens/workspace/export/overlay";
import { normalizeWatermark, removeWatermark, watermarkBox, type Watermark } from "../src/screens/workspace/export/watermark";

describe("fitting the still into the picture box", () => {
  it.each([
    { name: "a 1280 × 720 still in a square box", box: [1000, 1000], still: [1280, 720], want: { left: 0, top: 218.75, width: 1000, height: 562.5 } },
    { name: "a wide box pillarboxes", box: [1000, 300], still: [1920, 1080], want: { left: 233.333, top: 0, width: 533.333, height: 300 } },
    { name: "inputs below 1 count as 1", box: [0, 0], still: [0, 0], want: { left: 0, top: 0, width: 1, height: 1 } },
  ])("$name", ({ box, still, want }) => {
    const f = fitOverlayFrame(box[0]!, box[1]!, still[0]!, still[1]!);
    const round = (v: number) => +v.toFixed(3);
    expect({ left: round(f.left), top: round(f.top), width: round(f.width), height: round(f.height) }).toEqual(want);
  });
});

const frame = { width: 600, height: 300 };
const g = (id: string, axis: "v" | "h", pos: number): Guide => ({ id, axis, pos });

describe("snapping a centre", () => {
  // on a 600 px wide frame 6 px are 0.01; on a 300 px high one 0.02
  it.each([
    { name: "within 6 px of the centre line, guides hidden", x: 0.509, y: 0.3, guides: [], shown: false, want: { x: 0.5, y: 0.3, snappedV: true, snappedH: false, activeIds: ["center-v"] } },
    { name: "just beyond 6 px", x: 0.5101, y: 0.521, guides: [], shown: true, want: { x: 0.5101, y: 0.521, snappedV: false, snappedH: false, activeIds: [] } },
    { name: "a horizontal guide at 18 screen px is out, one at 5 px in", x: 0.2, y: 0.26, guides: [g("h1", "h", 0.2), g("h2", "h", 0.275)], shown: true, want: { x: 0.2, y: 0.275, snappedV: false, snappedH: true, activeIds: ["h2"] } },
    { name: "stored guides do not snap while hidden", x: 0.305, y: 0.7, guides: [g("v1", "v", 0.3)], shown: false, want: { x: 0.305, y: 0.7, snappedV: false, snappedH: false, activeIds: [] } },
    { name: "the nearest of two lines wins", x: 0.304, y: 0.5, guides: [g("v1", "v", 0.3), g("v2", "v", 0.306)], shown: true, want: { x: 0.306, y: 0.5, snappedV: true, snappedH: true, activeIds: ["v2", "center-h"] } },
    { name: "of equal distances the first wins", x: 0.303, y: 0.9, guides: [g("v1", "v", 0.3), g("v2", "v", 0.306)], shown: true, want: { x: 0.3, y: 0.9, snappedV: true, snappedH: false, activeIds: ["v1"] } },
  ])("$name", ({ x, y, guides, shown, want }) => {
    expect(snapPoint(x, y, guides, shown, frame)).toEqual(want);
  });

  it("keeps a distance of at least 0.002 on a huge frame", () => {
    expect(snapPoint(0.5019, 0.1, [], true, { width: 10000, height: 10000 }).x).toBe(0.5);
    expect(snapPoint(0.5021, 0.1, [], true, { width: 10000, height: 10000 }).x).toBe(0.5021);
  });
});

describe("pulling guides", () => {
  const f = { left: 100, top: 50, width: 600, height: 300, scale: 1 };
  it.each([
    { name: "a vertical guide inside the frame", axis: "v" as const, p: [400, 0], others: [], want: { pos: 0.5, discard: false, snappedTo: "center-v" } },
    { name: "10 px past the frame's left edge stays at 0", axis: "v" as const, p: [90, 0], others: [], want: { pos: 0, discard: false, snappedTo: null } },
    { name: "more than 12 px onto the ruler is discarded", axis: "v" as const, p: [87, 0], others: [], want: { pos: 0, discard: true, snappedTo: null } },
    { name: "above the frame, a horizontal guide is discarded", axis: "h" as const, p: [0, 37], others: [], want: { pos: 0, discard: true, snappedTo: null } },
    { name: "close to an existing guide snaps onto it", axis: "h" as const, p: [0, 50 + 0.3 * 300 + 4], others: [g("h1", "h", 0.3)], want: { pos: 0.3, discard: false, snappedTo: "h1" } },
    { name: "guides of the other axis do not attract", axis: "h" as const, p: [0, 50 + 0.3 * 300 + 4], others: [g("v1", "v", 0.3)], want: { pos: 0.31333, discard: false, snappedTo: null } },
  ])("$name", ({ axis, p, others, want }) => {
    const at = guideDragAt(axis, p[0]!, p[1]!, f, others);
    expect({ ...at, pos: +at.pos.toFixed(5) }).toEqual(want);
  });

  it("keeps stored guides only, never the centre lines, with defaults", () => {
    expect(normalizeGuides([{ id: "center-v", axis: "v", pos: 0.1 }, { id: "a", axis: "x", pos: "1" }, { id: "a", axis: "h" }, { id: "b", axis: "h", pos: 4 }, 7])).toEqual([
      { id: "a", axis: "v", pos: 0.5 },
      { id: "b", axis: "h", pos: 1 },
    ]);
  });
});

describe("corner handles", () => {
  it.each([
    { name: "a bar grows from its se corner", handle: "se" as const, d: [0.1, 0.05], from: [0.5, 0.2], want: { w: 0.6, h: 0.25 } },
    { name: "the nw corner dragged outwards grows it too", handle: "nw" as const, d: [-0.1, -0.05], from: [0.5, 0.2], want: { w: 0.6, h: 0.25 } },
    { name: "a bar stops at 0.05 × 0.02", handle: "se" as const, d: [-1, -1], from: [0.5, 0.2], want: { w: 0.05, h: 0.02 } },
    { name: "and at the whole frame", handle: "ne" as const, d: [2, -2], from: [0.5, 0.2], want: { w: 1, h: 1 } },
  ])("$name", ({ handle, d, from, want }) => {
    const r = resizeBar(handle, d[0]!, d[1]!, from[0]!, from[1]!);
    expect({ w: +r.w.toFixed(6), h: +r.h.toFixed(6) }).toEqual(want);
  });

  it.each([
    { name: "text grows by 0.35 of the diagonal travel", handle: "se" as const, d: [0.2, 0.2], size: 0.08, want: 0.15 },
    { name: "text stops at 0.28", handle: "sw" as const, d: [-1, 1], size: 0.2, want: 0.28 },
    { name: "text stops at 0.028", handle: "ne" as const, d: [-1, 1], size: 0.2, want: 0.028 },
  ])("$name", ({ handle, d, size, want }) => {
    expect(+resizeText(handle, d[0]!, d[1]!, size).toFixed(6)).toBe(want);
  });

  it.each([
    { handle: "se" as const, d: [0.1, 0.1], want: 1.2 },
    { handle: "nw" as const, d: [1, 1], want: 0.25 },
    { handle: "se" as const, d: [2, 2], want: 3 },
  ])("a watermark's scale from $handle by $d", ({ handle, d, want }) => {
    expect(+resizeWatermark(handle, d[0]!, d[1]!, 1).toFixed(6)).toBe(want);
  });

  it.each([
    { key: "ArrowLeft", shift: false, want: { dx: -0.004, dy: 0 } },
    { key: "ArrowDown", shift: true, want: { dx: 0, dy: 0.02 } },
    { key: "a", shift: false, want: null },
  ])("the arrow key $key (shift $shift)", ({ key, shift, want }) => {
    expect(nudgeStep(key, shift)).toEqual(want);
  });
});

describe("watermark records", () => {
  it.each([
    { name: "defaults", raw: { path: "/a/logo.png" }, want: { name: "/a/logo.png", x: 0.82, y: 0.08, opacity: 0.55, scale: 1, mode: "full", randomSec: 3 } },
    { name: "limits", raw: { path: "p", opacity: 3, scale: 9, x: -1, y: 2, mode: "sometimes" }, want: { opacity: 1, scale: 3, x: 0, y: 1, mode: "full" } },
    { name: "a faint, tiny one", raw: { path: "p", opacity: 0.01, scale: 0.1, mode: "random", randomSec: 0.2 }, want: { opacity: 0.05, scale: 0.25, mode: "random", randomSec: 0.5 } },
    { name: "an interval of 0 means the default", raw: { path: "p", randomSec: 0 }, want: { randomSec: 3 } },
  ])("$name", ({ raw, want }) => {
    expect(normalizeWatermark(raw)).toMatchObject(want);
  });

  it("drops a watermark without an image path", () => {
    expect([normalizeWatermark({ name: "无图" }), normalizeWatermark({ path: "" }), normalizeWatermark("x")]).toEqual([null, null, null]);
  });

  // the box as fractions of the picture, the one the engine draws: 230 px of a 1920 px picture
  // at scale 1 whatever the video's size, at least 16 px of the video, the image's shape, inside
  it.each([
    { name: "a 1080p picture", w: { x: 0.5, y: 0.5, scale: 1 }, aspect: 0.5, picture: [1920, 1080], want: [0.4401, 0.44676, 0.11979, 0.10648] },
    { name: "a 4:3 camera, the same share of its width", w: { x: 0.5, y: 0.5, scale: 2 }, aspect: 0.5, picture: [800, 600], want: [0.38021, 0.42014, 0.23958, 0.15972] },
    { name: "the default place of a tall image, moved down inside", w: { x: 0.82, y: 0.08, scale: 1 }, aspect: 200 / 150, picture: [800, 600], want: [0.76010, 0, 0.11979, 0.21296] },
    { name: "past the right and bottom edges", w: { x: 1, y: 1, scale: 1 }, aspect: 1, picture: [1280, 720], want: [0.88021, 0.78704, 0.11979, 0.21296] },
    { name: "a tiny one on a small video: 16 px of it", w: { x: 0.5, y: 0.5, scale: 0.25 }, aspect: 1, picture: [320, 240], want: [0.475, 0.46667, 0.05, 0.06667] },
    { name: "an image not loaded yet: no height", w: { x: 0.5, y: 0.08, scale: 1 }, aspect: 0, picture: [1920, 1080], want: [0.4401, 0.08, 0.11979, 0] },
  ])("$name", ({ w, aspect, picture, want }) => {
    const box = watermarkBox(w, aspect, { width: picture[0]!, height: picture[1]! });
    expect([box.left, box.top, box.width, box.height].map((v) => +v.toFixed(5))).toEqual(want);
  });

  it.each([
    { id: "b", next: "c" },
    { id: "c", next: null },
  ])("removing $id selects $next", ({ id, next }) => {
    const list = ["a", "b", "c"].map((i) => normalizeWatermark({ id: i, path: i }) as Watermark);
    const out = removeWatermark(list, id);
    expect([out.list.map((w) => w.id), out.next]).toEqual([["a", "b", "c"].filter((x) => x !== id), next]);
  });
});
