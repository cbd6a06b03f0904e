import { afterEach, describe, expect, it, vi } from "vitest";
import { createFrameFollower, frameFromBoxes, frameMoved, type Box, type PreviewFrame } from "../src/backend/frameFollower";

const box = (left: number, top: number, width: number, height: number): Box => ({
  left,
  top,
  width,
  height,
  right: left + width,
  bottom: top + height,
});
const VIEW = { width: 1280, height: 800 };

describe("frame of the player element", () => {
  const cases: [string, Box, Box | null, PreviewFrame | null][] = [
    ["inside the viewport", box(100, 50, 640, 360), null, { x: 100, y: 50, w: 640, h: 360, ignoreMouse: true, viewportH: 800 }],
    ["small element grows to 32", box(10, 10, 20, 10), null, { x: 10, y: 10, w: 32, h: 32, ignoreMouse: true, viewportH: 800 }],
    ["clipped to 1 by 200 shows nothing", box(0, 0, 400, 200), box(399, 0, 100, 800), null],
    ["zero size", box(10, 10, 0, 100), null, null],
    ["partly outside: only the visible part", box(-100, 700, 400, 300), null, { x: 0, y: 700, w: 300, h: 100, ignoreMouse: true, viewportH: 800 }],
    ["clipped by the stage", box(0, 0, 800, 600), box(50, 40, 500, 400), { x: 50, y: 40, w: 500, h: 400, ignoreMouse: true, viewportH: 800 }],
  ];
  for (const [name, b, clip, want] of cases) it(name, () => expect(frameFromBoxes(b, clip, VIEW, true)).toEqual(want));

  it("does not clamp when the viewport size is unknown", () => {
    expect(frameFromBoxes(box(-10, -10, 100, 100), null, { width: 0, height: 0 }, false)).toEqual({
      x: -10,
      y: -10,
      w: 100,
      h: 100,
      ignoreMouse: false,
      viewportH: 0,
    });
  });
});

describe("moves worth sending", () => {
  const last: PreviewFrame = { x: 10, y: 10, w: 300, h: 200, ignoreMouse: true, viewportH: 800 };
  const cases: [string, PreviewFrame | null, Partial<PreviewFrame>, boolean][] = [
    ["nothing sent yet", null, {}, true],
    ["0.3 pixel", last, { x: 10.3 }, false],
    ["0.6 pixel", last, { w: 300.6 }, true],
    ["exactly 0.5", last, { h: 200.5 }, false],
    ["mouse mode changed", last, { ignoreMouse: false }, true],
    ["viewport height alone", last, { viewportH: 700 }, false],
  ];
  for (const [name, prev, change, want] of cases) it(name, () => expect(frameMoved(prev, { ...last, ...change })).toBe(want));
});

describe("frame sender", () => {
  afterEach(() => vi.restoreAllMocks());

  function follower(frames: (PreviewFrame | null)[]) {
    let i = 0;
    const sent: PreviewFrame[] = [];
    const releases: (() => void)[] = [];
    const f = createFrameFollower({
      measure: () => frames[Math.min(i++, frames.length - 1)],
      send: (frame) => {
        sent.push(frame);
        return new Promise<void>((res) => releases.push(res));
      },
    });
    return { f, sent, releases };
  }
  const at = (w: number): PreviewFrame => ({ x: 0, y: 0, w, h: 100, ignoreMouse: true, viewportH: 800 });
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it("sends the latest frame once the call in flight returns", async () => {
    const { f, sent, releases } = follower([at(100), at(200), at(300), at(400)]);
    f.sync();
    f.sync();
    f.sync();
    f.sync();
    expect(sent.map((s) => s.w)).toEqual([100]);
    releases[0]();
    await flush();
    expect(sent.map((s) => s.w)).toEqual([100, 400]);
    releases[1]();
    await flush();
    expect(sent).toHaveLength(2);
  });

  it("keeps sending after a failed call", async () => {
    const sent: number[] = [];
    let n = 0;
    const f = createFrameFollower({
      measure: () => at(100 + 10 * n++),
      send: (frame) => {
        sent.push(frame.w);
        return Promise.reject("没有预览");
      },
    });
    f.sync();
    await flush();
    f.sync();
    await flush();
    expect(sent).toEqual([100, 110]);
  });

  it("sends nothing while the preview must stay hidden or nothing shows", () => {
    let hidden = true;
    const send = vi.fn(() => Promise.resolve());
    const frames = [at(100), null];
    let i = 0;
    const f = createFrameFollower({ mustHide: () => hidden, measure: () => frames[i++], send });
    f.sync();
    expect(send).not.toHaveBeenCalled();
    hidden = false;
    f.sync();
    f.sync();
    expect(send).toHaveBeenCalledTimes(1);
  });

  it("forgets the last frame on install, so the first sync sends again", async () => {
    const { f, sent, releases } = follower([at(100)]);
    f.sync();
    releases[0]?.();
    await flush();
    f.sync();
    expect(sent).toHaveLength(1);
    f.install();
    f.sync();
    f.remove();
    expect(sent).toHaveLength(2);
  });
});
