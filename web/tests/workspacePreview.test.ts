// The workspace's preview control against a scripted back end: the seek guard, an open that
// outlives its screen, the poll chain and a cover-only video.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, previewGeneration } from "../src/backend/bridge";
import type { MediaItem, PreviewOpened } from "../src/backend/records";
import { createScope, type Scope } from "../src/core/scope";
import type { Mode } from "../src/screens/workspace/context";
import { createWorkspacePreview, livePreviewPollers, type PreviewHost } from "../src/screens/workspace/preview";
import { toastLog } from "./toastLog";

const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const BOX = { left: 100, top: 80, right: 740, bottom: 440, width: 640, height: 360, x: 100, y: 80, toJSON: () => ({}) } as DOMRect;

let scope: Scope;
let root: HTMLElement;

beforeEach(() => {
  document.body.innerHTML = "";
  root = document.createElement("div");
  root.innerHTML = '<div class="kv-preview-stage" data-testid="preview-stage"><div id="player"></div></div>';
  document.body.appendChild(root);
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockReturnValue(BOX);
  scope = createScope("ws-test");
  for (const name of ["previewSetVisible", "previewSetFrame", "previewPause"] as const) vi.spyOn(api, name).mockResolvedValue({ ok: true });
});

afterEach(() => {
  scope.dispose();
  vi.restoreAllMocks();
});

function host(over: Partial<PreviewHost> = {}): PreviewHost & { times: number[] } {
  const times: number[] = [];
  let playhead = 0;
  const item: MediaItem = { name: "D09_a.mp4", path: "/v/D09_a.mp4", source: "/v/D09_a.mp4" };
  return {
    scope,
    element: () => root,
    mode: (): Mode => "edit",
    currentItem: () => item,
    playhead: () => playhead,
    blockedByScreen: () => false,
    overlayEditing: () => false,
    timeUpdate: (p) => {
      playhead = p;
      times.push(p);
    },
    grabStill: async () => false,
    setMode: () => {},
    redraw: () => {},
    times,
    ...over,
  };
}

const opened: PreviewOpened = { ok: true, engine: "gstreamer", path: "/v/D09_a.mp4", duration: 95.5, hw: false };

describe("seek guard", () => {
  it("two quick seeks: only the second plays, the first one's error is not shown", async () => {
    const first = deferred<{ ok: boolean }>();
    const second = deferred<{ ok: boolean }>();
    vi.spyOn(api, "previewSeek").mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const play = vi.spyOn(api, "previewPlay").mockResolvedValue({ ok: true, playing: true });
    const h = host();
    const p = createWorkspacePreview(h);
    const a = p.seek(10, true);
    const b = p.seek(20, true);
    second.resolve({ ok: true });
    await b;
    first.reject(new Error("seek 10 failed"));
    await a;
    expect(play).toHaveBeenCalledTimes(1);
    expect(p.playing).toBe(true);
    expect(h.times).toEqual([10, 20]);
    expect(toasts().some((t) => t?.startsWith("无法定位"))).toBe(false);
  });

  // A ±3 s press under load: the status poll's report of the old position must not put the
  // play head back once the seek has moved it.
  const staleCases: { name: string; seekOut: boolean }[] = [
    { name: "asked before the seek, answered once it landed", seekOut: false },
    { name: "asked while the seek was out, answered before it landed", seekOut: true },
  ];
  it.each(staleCases)("a status report $name leaves the play head where the seek put it", async ({ seekOut }) => {
    vi.spyOn(api, "previewOpen").mockResolvedValue(opened);
    const reports: ReturnType<typeof deferred<{ ok: boolean; open: boolean; playing: boolean; t: number; duration: number }>>[] = [];
    vi.spyOn(api, "previewStatus").mockImplementation(() => {
      const d = deferred<{ ok: boolean; open: boolean; playing: boolean; t: number; duration: number }>();
      reports.push(d);
      return d.promise;
    });
    const landed = deferred<{ ok: boolean }>();
    vi.spyOn(api, "previewSeek").mockImplementation(() => (seekOut ? landed.promise : Promise.resolve({ ok: true })));
    const report = (t: number) => ({ ok: true, open: true, playing: true, t, duration: 95.5 });
    const h = host();
    const p = createWorkspacePreview(h);
    await p.sync();
    await vi.waitFor(() => expect(reports).toHaveLength(1), { timeout: 2000 });
    reports[0]!.resolve(report(20));
    await vi.waitFor(() => expect(h.times.at(-1)).toBe(20));

    let seek: Promise<void>;
    if (seekOut) {
      seek = p.seek(23);
      await vi.waitFor(() => expect(reports).toHaveLength(2), { timeout: 2000 });
    } else {
      await vi.waitFor(() => expect(reports).toHaveLength(2), { timeout: 2000 });
      seek = p.seek(23);
      await seek;
    }
    reports[1]!.resolve(report(20.2));
    await new Promise((r) => setTimeout(r, 0));
    expect(h.times.at(-1)).toBe(23);
    landed.resolve({ ok: true });
    await seek;
    // the next report, asked once the seek landed, is taken
    await vi.waitFor(() => expect(reports).toHaveLength(3), { timeout: 2000 });
    reports[2]!.resolve(report(23.2));
    await vi.waitFor(() => expect(h.times.at(-1)).toBe(23.2));
    p.leave();
  });

  // A decision re-selects its candidate and asks for the time the paused player is at: that
  // costs the back end a seek and the page a time update for nothing.
  const againCases: { name: string; open: boolean; first: "landed" | "failed" | "out"; again: number; play: boolean; sent: boolean }[] = [
    { name: "the same time once the last seek landed", open: true, first: "landed", again: 12, play: false, sent: false },
    { name: "the same time to play from", open: true, first: "landed", again: 12, play: true, sent: true },
    { name: "another time", open: true, first: "landed", again: 12.04, play: false, sent: true },
    { name: "the same time after the last seek failed", open: true, first: "failed", again: 12, play: false, sent: true },
    { name: "the same time while the last seek is out", open: true, first: "out", again: 12, play: false, sent: true },
    { name: "the same time before the player is open", open: false, first: "landed", again: 12, play: false, sent: true },
  ];
  it.each(againCases)("a second seek to $name is sent: $sent", async ({ open, first, again, play, sent }) => {
    vi.spyOn(api, "previewOpen").mockResolvedValue(opened);
    vi.spyOn(api, "previewStatus").mockReturnValue(new Promise(() => {}));
    vi.spyOn(api, "previewPlay").mockResolvedValue({ ok: true, playing: true });
    const out = deferred<{ ok: boolean }>();
    const seek = vi
      .spyOn(api, "previewSeek")
      .mockImplementationOnce(() => (first === "landed" ? Promise.resolve({ ok: true }) : first === "failed" ? Promise.reject(new Error("no_preview")) : out.promise))
      .mockResolvedValue({ ok: true });
    const h = host();
    const p = createWorkspacePreview(h);
    if (open) await p.sync();
    const calls = seek.mock.calls.length;
    const a = p.seek(12);
    if (first !== "out") await a;
    const times = h.times.length;
    await p.seek(again, play);
    expect(seek.mock.calls.length - calls).toBe(sent ? 2 : 1);
    expect(h.times.length - times).toBe(sent ? 1 : 0);
    out.resolve({ ok: true });
    await a;
    p.leave();
  });

  it("the latest seek's failure is shown", async () => {
    vi.spyOn(api, "previewSeek").mockRejectedValue(new Error("no_preview"));
    const p = createWorkspacePreview(host());
    await p.seek(-5);
    expect(toasts()).toContain("无法定位：no_preview");
  });
});

describe("opening", () => {
  it("a generation bump while the open is out closes the preview it opened and shows nothing", async () => {
    const open = deferred<PreviewOpened>();
    vi.spyOn(api, "previewOpen").mockReturnValue(open.promise);
    const close = vi.spyOn(api, "previewClose").mockResolvedValue({ ok: true });
    const visible = vi.mocked(api.previewSetVisible);
    const status = vi.spyOn(api, "previewStatus");
    const p = createWorkspacePreview(host());
    const sync = p.sync();
    await vi.waitFor(() => expect(api.previewOpen).toHaveBeenCalledTimes(1));
    previewGeneration.bump(); // the preview was closed elsewhere meanwhile
    open.resolve(opened);
    await sync;
    expect(close).toHaveBeenCalledTimes(1);
    expect(visible).not.toHaveBeenCalledWith(true);
    expect(p.ready).toBe(false);
    expect(status).not.toHaveBeenCalled();
    expect(livePreviewPollers()).toBe(0);
  });

  it("one open in flight for two syncs; the second sync waits for it", async () => {
    const open = deferred<PreviewOpened>();
    const call = vi.spyOn(api, "previewOpen").mockReturnValue(open.promise);
    vi.spyOn(api, "previewStatus").mockResolvedValue({ ok: true, open: true, playing: false, t: 0, duration: 95.5 });
    const p = createWorkspacePreview(host());
    const a = p.sync();
    const b = p.sync();
    await vi.waitFor(() => expect(call).toHaveBeenCalledTimes(1));
    open.resolve(opened);
    await Promise.all([a, b]);
    expect(call).toHaveBeenCalledTimes(1);
    expect(p.ready).toBe(true);
    expect(p.duration).toBe(95.5);
    expect(p.durationKnown).toBe(true);
    expect(call.mock.calls[0][0]).toMatchObject({ path: "/v/D09_a.mp4", x: 100, y: 80, w: 640, h: 360, ignoreMouse: true });
  });

  // Picking a candidate while the video still opens: the back end has no player to seek yet.
  it("a seek while the open is out moves the play head, and the open lands there without an error", async () => {
    const open = deferred<PreviewOpened>();
    vi.spyOn(api, "previewOpen").mockReturnValue(open.promise);
    vi.spyOn(api, "previewStatus").mockReturnValue(new Promise(() => {}));
    const seek = vi.spyOn(api, "previewSeek").mockRejectedValue(new Error("没有预览"));
    let playhead = 0;
    const h = host({ playhead: () => playhead, timeUpdate: (t) => void (playhead = t) });
    const p = createWorkspacePreview(h);
    const sync = p.sync();
    await vi.waitFor(() => expect(api.previewOpen).toHaveBeenCalledTimes(1));
    await p.seek(12);
    await p.seek(42);
    expect(seek).not.toHaveBeenCalled();
    expect(playhead).toBe(42);
    seek.mockResolvedValue({ ok: true });
    open.resolve(opened);
    await sync;
    expect(seek.mock.calls.map((c) => c[0])).toEqual([42]);
    expect(toasts().some((t) => t?.startsWith("无法定位"))).toBe(false);
    p.leave();
  });

  it("a cover-only video never opens in the player; its still sends the workspace to calibration", async () => {
    const call = vi.spyOn(api, "previewOpen");
    const setMode = vi.fn();
    const item: MediaItem = { name: "cloud.mp4", path: "", source: "/c/cloud.mp4", videoDeferred: true };
    const p = createWorkspacePreview(host({ currentItem: () => item, grabStill: async () => true, setMode }));
    await p.sync();
    expect(call).not.toHaveBeenCalled();
    expect(setMode).toHaveBeenCalledWith("roi");
    expect(api.previewSetVisible).toHaveBeenCalledWith(false);
  });

  it("a cover-only video without a still is told once per entering a mode, not at every draw", async () => {
    const text = "当前只有封面帧，请先画球门/蒙层；整片在扫描时再下";
    const shown = toastLog();
    const told = () => shown().filter((t) => t === text).length;
    let mode: Mode = "scan";
    const item: MediaItem = { name: "cloud.mp4", path: "", source: "/c/cloud.mp4", videoDeferred: true };
    const p = createWorkspacePreview(host({ currentItem: () => item, mode: () => mode }));
    await p.sync();
    await p.sync();
    await p.sync();
    expect(told()).toBe(1);
    mode = "edit";
    await p.sync();
    mode = "scan";
    await p.sync();
    await p.sync();
    expect(told()).toBe(3);
  });

  it("the placeholder length is not a known length", () => {
    const p = createWorkspacePreview(host());
    expect([p.duration, p.durationKnown]).toEqual([600, false]);
  });

  // A length probed when the video was added stands before the player opens, and over the
  // player's own report (an estimate for some containers); 0 is no length.
  const lengthCases: { name: string; durationSec?: number; reported: number; before: [number, boolean]; after: [number, boolean] }[] = [
    { name: "a probed length", durationSec: 159.04, reported: 158.7, before: [159.04, true], after: [159.04, true] },
    { name: "a probe that told none", durationSec: 0, reported: 95.5, before: [600, false], after: [95.5, true] },
    { name: "no probe (an older project)", reported: 95.5, before: [600, false], after: [95.5, true] },
  ];
  it.each(lengthCases)("the length with $name", async ({ durationSec, reported, before, after }) => {
    vi.spyOn(api, "previewOpen").mockResolvedValue({ ...opened, duration: reported });
    vi.spyOn(api, "previewStatus").mockReturnValue(new Promise(() => {}));
    vi.spyOn(api, "previewSeek").mockResolvedValue({ ok: true });
    const item: MediaItem = { name: "people.avi", path: "/v/people.avi", source: "/v/people.avi", durationSec };
    const p = createWorkspacePreview(host({ currentItem: () => item }));
    expect([p.duration, p.durationKnown]).toEqual(before);
    await p.sync();
    expect([p.duration, p.durationKnown]).toEqual(after);
    p.leave();
  });

  it("a video that cannot be shown leaves the area blank with its sentence, and is not opened again", async () => {
    root.innerHTML =
      '<div class="kv-preview-stage" data-testid="preview-stage"><span class="kv-chip-loading">预览加载中…</span><div id="player"><p data-testid="ws-preview-failed" hidden></p></div></div>';
    const sentence = "无法预览「people.avi」（AVI · msmpeg4v3）：检测与导出不受影响";
    const call = vi.spyOn(api, "previewOpen").mockRejectedValue(sentence);
    const close = vi.spyOn(api, "previewClose").mockResolvedValue({ ok: true });
    vi.spyOn(api, "previewStatus").mockReturnValue(new Promise(() => {}));
    const p = createWorkspacePreview(host());
    await p.sync();
    const shown = document.querySelector<HTMLElement>('[data-testid="ws-preview-failed"]')!;
    expect([shown.hidden, shown.textContent]).toEqual([false, sentence]);
    expect(document.querySelector(".kv-chip-loading")).toBeNull();
    expect([p.ready, p.failure]).toEqual([true, sentence]);
    expect(close).toHaveBeenCalled();
    expect(toasts()).toEqual([expect.any(String), sentence]);
    await p.sync(true);
    expect(call).toHaveBeenCalledTimes(1);
    expect(toasts().filter((t) => t === sentence)).toHaveLength(1);
    p.leave();
  });
});

describe("the sync after a draw", () => {
  it("seeks the player only when the play head has moved without it", async () => {
    vi.spyOn(api, "previewOpen").mockResolvedValue(opened);
    let at = 0;
    const seek = vi.spyOn(api, "previewSeek").mockImplementation(async (t) => {
      at = t;
      return { ok: true };
    });
    vi.spyOn(api, "previewStatus").mockImplementation(async () => ({ ok: true, open: true, playing: false, t: at, duration: 95.5 }));
    let playhead = 0;
    const p = createWorkspacePreview(host({ playhead: () => playhead, timeUpdate: (t) => void (playhead = t) }));
    await p.sync();
    await p.seek(42);
    // a decision's draws: the player stands where the play head is
    await p.sync();
    await p.sync();
    expect(seek.mock.calls.map((c) => c[0])).toEqual([42]);
    await new Promise((r) => setTimeout(r, 30));
    // a tool moved the play head without seeking: the next draw's sync takes the player there
    playhead = 50;
    await p.sync();
    expect(seek.mock.calls.map((c) => c[0])).toEqual([42, 50]);
    expect(at).toBe(50);
    p.leave();
  });
});

describe("status poll", () => {
  it("polls while open, stops a segment at its end, and leaves no poller after leaving", async () => {
    vi.spyOn(api, "previewOpen").mockResolvedValue(opened);
    vi.spyOn(api, "previewSeek").mockResolvedValue({ ok: true });
    vi.spyOn(api, "previewPlay").mockResolvedValue({ ok: true, playing: true });
    const reports = [
      { ok: true, open: true, playing: true, t: 31.5, duration: 95.5 },
      { ok: true, open: true, playing: true, t: 31.97, duration: 95.5 },
    ];
    const status = vi.spyOn(api, "previewStatus").mockImplementation(async () => reports.shift() ?? { ok: true, open: true, playing: false, t: 31.97, duration: 95.5 });
    const h = host();
    const p = createWorkspacePreview(h);
    await p.sync();
    expect(livePreviewPollers()).toBe(1);
    await p.playSegment(30, 32);
    await vi.waitFor(() => expect(api.previewPause).toHaveBeenCalledTimes(1), { timeout: 3000 });
    expect(p.playing).toBe(false);
    expect(h.times.at(-1)).toBe(31.97);
    expect(toasts()).toContain("播放本段 00:30.0 – 00:32.0");
    p.leave();
    expect(livePreviewPollers()).toBe(0);
    const calls = status.mock.calls.length;
    await new Promise((r) => setTimeout(r, 450));
    expect(status.mock.calls.length).toBe(calls);
    expect(vi.mocked(api.previewSetVisible).mock.calls.at(-1)).toEqual([false]);
  });

  it("a stop forgotten while a segment plays lets the play go on past the segment's end", async () => {
    vi.spyOn(api, "previewOpen").mockResolvedValue(opened);
    vi.spyOn(api, "previewSeek").mockResolvedValue({ ok: true });
    vi.spyOn(api, "previewPlay").mockResolvedValue({ ok: true, playing: true });
    const status = vi.spyOn(api, "previewStatus").mockResolvedValue({ ok: true, open: true, playing: true, t: 33, duration: 95.5 });
    const p = createWorkspacePreview(host());
    await p.sync();
    await p.playSegment(30, 32);
    p.clearStopAt();
    const polled = status.mock.calls.length;
    await vi.waitFor(() => expect(status.mock.calls.length).toBeGreaterThan(polled + 1), { timeout: 3000 });
    expect(api.previewPause).not.toHaveBeenCalled();
    expect(p.playing).toBe(true);
    p.leave();
  });

  // The tools learn the video's length from the open's answer or, failing that, from the
  // status poll, also when an overlay holds the player hidden as the open lands.
  const lengthCases: { name: string; parked: boolean; openDuration: number }[] = [
    { name: "shown, length in the answer", parked: false, openDuration: 95.5 },
    { name: "shown, length from the poll", parked: false, openDuration: 0 },
    { name: "parked, length in the answer", parked: true, openDuration: 95.5 },
    { name: "parked, length from the poll", parked: true, openDuration: 0 },
  ];
  it.each(lengthCases)("the length reaches the tools: $name", async ({ parked, openDuration }) => {
    vi.spyOn(api, "previewOpen").mockResolvedValue({ ...opened, duration: openDuration });
    vi.spyOn(api, "previewSeek").mockResolvedValue({ ok: true });
    vi.spyOn(api, "previewStatus").mockResolvedValue({ ok: true, open: true, playing: false, t: 0, duration: 95.5 });
    const lengths: number[] = [];
    const p = createWorkspacePreview(host({ blockedByScreen: () => parked, timeUpdate: (_t, d) => void lengths.push(d) }));
    await p.sync();
    await vi.waitFor(() => expect(lengths).toContain(95.5), { timeout: 2000 });
    expect(p.durationKnown).toBe(true);
    expect(p.duration).toBe(95.5);
    p.leave();
  });

  // The studio turns to its still (or the user to calibration) while the player opens: the open
  // that lands then leaves the player hidden instead of laying it over the tool's picture.
  it.each([
    ["the studio's still", { overlayEditing: true, mode: "export" as Mode }],
    ["calibration", { overlayEditing: false, mode: "roi" as Mode }],
  ])("an open that lands after a turn to %s keeps the player hidden", async (_what, turn) => {
    const landing = deferred<PreviewOpened>();
    vi.spyOn(api, "previewOpen").mockReturnValue(landing.promise);
    vi.spyOn(api, "previewSeek").mockResolvedValue({ ok: true });
    vi.spyOn(api, "previewStatus").mockResolvedValue({ ok: true, open: true, playing: false, t: 0, duration: 95.5 });
    const shown = vi.spyOn(api, "previewSetVisible").mockResolvedValue({ ok: true });
    let now = { overlayEditing: false, mode: "export" as Mode };
    const p = createWorkspacePreview(host({ overlayEditing: () => now.overlayEditing, mode: () => now.mode }));
    const first = p.sync();
    await vi.waitFor(() => expect(api.previewOpen).toHaveBeenCalled());
    now = turn;
    const second = p.sync();
    landing.resolve(opened);
    await Promise.all([first, second]);
    expect(shown.mock.calls.at(-1)).toEqual([false]);
    expect(shown).not.toHaveBeenCalledWith(true);
    p.leave();
  });

  it("the chain ends once the workspace element has left the page", async () => {
    vi.spyOn(api, "previewOpen").mockResolvedValue(opened);
    vi.spyOn(api, "previewSeek").mockResolvedValue({ ok: true });
    vi.spyOn(api, "previewStatus").mockResolvedValue({ ok: true, open: true, playing: true, t: 1, duration: 95.5 });
    const p = createWorkspacePreview(host());
    await p.sync();
    expect(livePreviewPollers()).toBe(1);
    root.remove();
    await vi.waitFor(() => expect(livePreviewPollers()).toBe(0), { timeout: 2000 });
  });
});
