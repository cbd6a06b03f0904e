// The export studio's tracks on a fake workspace: what is drawn where for a plan, transitions
// chosen on a join reaching the export settings, trims bounded by the first studio window,
// reordering, deleting, and the layout observer going with the panel's scope.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EventsFile, JsonObject } from "../src/backend/records";
import type { Scope } from "../src/core/scope";
import { confirmedExport } from "../src/screens/workspace/export/plan";
import { currentClips, exportState, flushExportDraft, openExport } from "../src/screens/workspace/export/studio";
import { NARROW_PX, timelineSel } from "../src/screens/workspace/export/timeline";
import { reviewOf } from "../src/screens/workspace/review/review";
import { drawPanel, fakeWorkspace, type FakeWorkspace } from "./fakeWorkspace";

vi.mock("../src/ui/dialogs", () => ({ confirmAsync: vi.fn(async () => true) }));

// the lanes are 1000 px wide from x = 200; a 28 s cut is 35.7 px a second
const LANE_LEFT = 200;
const LANE_WIDTH = 1000;

const A = "events_D09_a.json";
const events: EventsFile[] = [{ file: A, items: [{ video: "D09_a.mp4", t_sec: 12 }, { video: "D09_a.mp4", t_sec: 30 }] }];
const [K1, K2] = ["D09_a.mp4|t:12.000", "D09_a.mp4|t:30.000"];
const win = (start: number, end: number, goalT: number) => ({ start, end, goalT, trimmed: true });

interface Mounted {
  ws: FakeWorkspace;
  el: HTMLElement;
  scope: Scope;
}

let mounted: Mounted[] = [];
/** The studios opened: an edit's draft save is still scheduled on each when its test ends. */
let opened: FakeWorkspace[] = [];

async function studio(mode: "merge" | "separate", extra: JsonObject = {}): Promise<FakeWorkspace> {
  const ws = fakeWorkspace({ events });
  reviewOf(ws).load({ confirmed: [K1, K2], rejected: [], clips: { [K1]: win(5, 20, 12), [K2]: win(25.5, 38.5, 30) } });
  vi.spyOn(api, "getExportDraft").mockResolvedValue(null);
  await openExport(ws);
  opened.push(ws);
  const st = exportState(ws);
  st.opts = { ...st.opts, exportMode: mode, held: { ...st.opts.held, ...extra } };
  return ws;
}

/** Draws the timeline panel as the frame would: markup, then binding on a scope of its own. */
function draw(ws: FakeWorkspace): Mounted {
  for (const m of mounted.filter((x) => x.ws === ws)) {
    m.scope.dispose();
    m.el.remove();
  }
  mounted = mounted.filter((x) => x.ws !== ws);
  const { el, scope } = drawPanel(ws, "timeline", "export-timeline-test");
  const m = { ws, el, scope };
  mounted.push(m);
  return m;
}

const all = (el: ParentNode, id: string) => [...el.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const one = (el: ParentNode, id: string) => all(el, id)[0];
const pct = (v: string) => Number(v.replace("%", ""));

function pointer(type: string, target: Element, x: number, y = 10): void {
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, pointerId: 1, button: 0, buttons: type === "pointerup" ? 0 : 1 }));
}

beforeEach(async () => {
  await import("../src/screens/workspace/export/timeline");
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const lane = this.matches("[data-lane]");
    const width = lane ? LANE_WIDTH : this.matches("[data-to]") ? (pct(this.style.width) / 100) * LANE_WIDTH : 0;
    const left = lane ? LANE_LEFT : 0;
    return { left, width, top: 0, height: 20, right: left + width, bottom: 20, x: left, y: 0, toJSON: () => ({}) } as DOMRect;
  });
});

afterEach(async () => {
  for (const m of mounted) m.scope.dispose();
  mounted = [];
  // saved now, while the page is there, rather than by a timer that fires after the file's last test
  for (const ws of opened) {
    await flushExportDraft(ws);
    ws.scope.dispose();
  }
  opened = [];
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

describe("track layout from a plan", () => {
  it.each([
    {
      name: "a film with a dissolve",
      mode: "merge" as const,
      transition: "dissolve",
      tracks: ["text", "video", "audio"],
      // 15 s and 13 s overlapping by 1 s: 27 s
      clips: [
        [0, 15],
        [14, 27],
      ],
      joins: [[14, 15]],
      label: "成片 · 2 段 · 27.0 秒 · 转场叠 1.0s×1",
    },
    {
      name: "a film with hard cuts",
      mode: "merge" as const,
      transition: "cut",
      tracks: ["text", "video", "audio"],
      clips: [
        [0, 15],
        [15, 28],
      ],
      joins: [[15, 15.15]],
      label: "成片 · 2 段 · 28.0 秒",
    },
    {
      name: "separate files, the held dissolve ignored",
      mode: "separate" as const,
      transition: "dissolve",
      tracks: ["video", "audio"],
      clips: [
        [0, 15],
        [15, 28],
      ],
      joins: [],
      label: "片段 · 2 段 · 28.0 秒",
    },
  ])("$name", async ({ mode, transition, tracks, clips, joins, label }) => {
    const ws = await studio(mode);
    exportState(ws).opts.transition = transition;
    const { el } = draw(ws);
    expect(all(el, "export-track").map((t) => t.dataset.kind)).toEqual(tracks);
    expect(one(el, "export-timeline-label").textContent).toBe(label);
    const blocks = all(el, "export-tl-clip");
    expect(blocks.map((b) => b.dataset.xtClip)).toEqual([K1, K2]);
    expect(blocks.map((b) => [Number(b.dataset.from), Number(b.dataset.to)])).toEqual(clips);
    const length = clips[clips.length - 1][1];
    blocks.forEach((b, i) => {
      expect(pct(b.style.left)).toBeCloseTo((clips[i][0] / length) * 100, 6);
      expect(pct(b.style.width)).toBeCloseTo(((clips[i][1] - clips[i][0]) / length) * 100, 6);
    });
    expect(all(el, "export-tl-join").map((j) => [Number(j.dataset.from), Number(j.dataset.to)])).toEqual(joins);
  });

  it("the cover track shows the cover title, its picture, the frame mark and the watermarks", async () => {
    const png = "data:image/png;base64,iVBORw0KGgo=";
    const ws = await studio("merge", {
      coverTitle: { enabled: true, templateId: "center-hero", previewSrc: png, elements: [{ role: "title", text: "绝杀<b>" }] },
      watermarks: [{ id: "wm_1", path: "/m/logo.png", name: "队徽", mode: "full" }],
    });
    exportState(ws).opts.coverSec = 7;
    const { el } = draw(ws);
    const cover = one(el, "export-tl-cover");
    expect(cover.textContent).toBe("绝杀<b>");
    expect(cover.querySelector("b")).toBeNull();
    expect(one(el, "export-tl-cover-picture").getAttribute("src")).toBe(png);
    expect([Number(cover.dataset.from), Number(cover.dataset.to)]).toEqual([0, 2]);
    expect(one(el, "export-tl-cover-mark").title).toBe("取帧点 00:07.0");
    expect(all(el, "export-tl-watermark").map((w) => [w.textContent, w.dataset.to])).toEqual([["队徽", "28"]]);
  });

  it("a cover picture that is not an image address is left out", async () => {
    const ws = await studio("merge", { coverTitle: { enabled: true, previewSrc: "javascript:alert(1)", elements: [] } });
    const { el } = draw(ws);
    expect(one(el, "export-tl-cover").textContent).toBe("封面标题");
    expect(all(el, "export-tl-cover-picture")).toHaveLength(0);
  });
});

describe("transitions on the joins reach the export", () => {
  it.each([
    { clicks: 1, transition: "fade", dur: 1, blur: "mid", length: 27 },
    { clicks: 2, transition: "dissolve", dur: 1, blur: "mid", length: 27 },
    { clicks: 7, transition: "cut", dur: 0, blur: "off", length: 28 },
  ])("$clicks clicks on the join: $transition", async ({ clicks, transition, dur, blur, length }) => {
    const ws = await studio("merge");
    for (let i = 0; i < clicks; i++) one(draw(ws).el, "export-tl-join").click();
    const { el } = draw(ws);
    expect(one(el, "export-tl-join").dataset.transition).toBe(transition);
    expect(Number(el.querySelector<HTMLElement>('[data-testid="export-timeline"]')?.dataset.length)).toBeCloseTo(length, 6);
    const payload = confirmedExport(ws.state.projectId, exportState(ws).opts, currentClips(ws));
    expect([payload.exportMode, payload.transition, payload.transitionDur, payload.transitionBlur]).toEqual(["merge", transition, dur, blur]);
    expect(timelineSel(ws).sel).toEqual({ kind: "tr", id: "0" });
  });

  it("a duration chip sets the overlap; with a hard cut it is refused", async () => {
    const ws = await studio("merge");
    one(draw(ws).el, "export-tl-dur-1.5").click();
    expect(exportState(ws).opts.transitionDur).toBe(1);
    exportState(ws).opts.transition = "dissolve";
    one(draw(ws).el, "export-tl-dur-1.5").click();
    const { el } = draw(ws);
    expect(one(el, "export-tl-join").dataset.overlap).toBe("1.500");
    expect(confirmedExport(ws.state.projectId, exportState(ws).opts, currentClips(ws)).transitionDur).toBe(1.5);
  });
});

describe("editing on the tracks", () => {
  it.each([
    // 10 px = 0.28 s of a 28 s cut; the lock is the first studio window 25.5-38.5
    { name: "shortened by the out edge", edge: "export-tl-edge-out", dx: -100, want: [25.5, 38.5 - 2.8] },
    { name: "never past the first studio window", edge: "export-tl-edge-out", dx: 300, want: [25.5, 38.5] },
    { name: "the in edge moves the start", edge: "export-tl-edge-in", dx: 100, want: [25.5 + 2.8, 38.5] },
  ])("a clip $name", async ({ edge, dx, want }) => {
    const ws = await studio("separate");
    const { el } = draw(ws);
    const handle = all(el, edge)[1];
    pointer("pointerdown", handle, 600);
    pointer("pointermove", handle, 600 + dx / 2);
    pointer("pointermove", handle, 600 + dx);
    pointer("pointerup", handle, 600 + dx);
    const w = reviewOf(ws).data.clips.get(K2) as JsonObject;
    expect(w.start).toBeCloseTo(want[0], 6);
    expect(w.end).toBeCloseTo(want[1], 6);
    expect(w.trimmed).toBe(true);
    expect(currentClips(ws)[1].end - currentClips(ws)[1].start).toBeCloseTo(want[1] - want[0], 6);
  });

  it("a clip dragged onto another takes its place in the order", async () => {
    const ws = await studio("merge");
    const { el } = draw(ws);
    const [first, second] = all(el, "export-tl-clip");
    const at = vi.spyOn(document, "elementFromPoint").mockReturnValue(second);
    pointer("pointerdown", first, 300);
    pointer("pointermove", first, 800);
    pointer("pointerup", first, 800);
    expect(at).toHaveBeenCalled();
    expect(exportState(ws).opts.order).toEqual([K2, K1]);
  });

  it.each([
    { key: "Delete", sel: { kind: "clip", id: K1 }, order: [K2], transition: "dissolve" },
    { key: "Backspace", sel: { kind: "tr", id: "0" }, order: [K1, K2], transition: "cut" },
  ])("$key on a selected $sel.kind", async ({ key, sel, order, transition }) => {
    const ws = await studio("merge");
    exportState(ws).opts.transition = "dissolve";
    timelineSel(ws).sel = sel as { kind: "clip" | "tr"; id: string };
    draw(ws);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    expect(exportState(ws).opts.order).toEqual(order);
    expect(exportState(ws).opts.transition).toBe(transition);
  });

  it("deleting the only audio track takes its clips and leaves an empty one", async () => {
    const ws = await studio("merge", { audios: [{ id: "aud_1", path: "/m/bgm.mp3", duration: 10 }], tracks: [{ id: "trk_text", kind: "text" }, { id: "trk_video", kind: "video" }, { id: "trk_audio", kind: "audio" }] });
    const { el } = draw(ws);
    expect(all(el, "export-tl-audio")).toHaveLength(1);
    const row = all(el, "export-track").find((t) => t.dataset.kind === "audio")!;
    row.querySelector<HTMLElement>('[data-testid="btn-export-track-delete"]')!.click();
    await vi.waitFor(() => expect(exportState(ws).opts.held.audios).toEqual([]));
    const after = draw(ws).el;
    expect(all(after, "export-track").map((t) => t.dataset.kind)).toEqual(["text", "video", "audio"]);
    expect(all(after, "export-tl-audio")).toHaveLength(0);
  });
});

describe("the play head, audio and the draft", () => {
  it.each([
    { x: LANE_LEFT, want: 0 },
    { x: LANE_LEFT + LANE_WIDTH / 2, want: 13.5 },
    { x: LANE_LEFT + LANE_WIDTH + 50, want: 27 },
  ])("a press on the ruler at $x px puts the play head at $want s", async ({ x, want }) => {
    const ws = await studio("merge");
    exportState(ws).opts.transition = "dissolve";
    const { el } = draw(ws);
    pointer("pointerdown", one(el, "export-timeline-ruler"), x);
    pointer("pointerup", one(el, "export-timeline-ruler"), x);
    expect(exportState(ws).mergedSec).toBeCloseTo(want, 6);
    expect(pct(one(el, "export-timeline-head").style.left)).toBeCloseTo((want / 27) * 100, 6);
  });

  it("上传音频 lays the picked files one after another on the first audio track and selects the last", async () => {
    const ws = await studio("merge");
    vi.spyOn(api, "pickAudio").mockResolvedValue([
      { path: "/m/bgm.mp3", name: "bgm.mp3", duration: 12 },
      { path: "/m/crowd.wav", name: "", duration: null },
    ]);
    one(draw(ws).el, "btn-export-add-audio").click();
    await vi.waitFor(() => expect((exportState(ws).opts.held.audios as JsonObject[]) ?? []).toHaveLength(2));
    const audios = exportState(ws).opts.held.audios as JsonObject[];
    // the second has no length of its own: the cut's 28 s (at most 30)
    expect(audios.map((a) => [a.name, a.start, a.duration, a.trackId, a.peaks])).toEqual([
      ["bgm.mp3", 0, 12, "trk_audio", null],
      ["crowd.wav", 12, 28, "trk_audio", null],
    ]);
    expect(timelineSel(ws).sel).toEqual({ kind: "audio", id: audios[1].id });
    expect(all(draw(ws).el, "export-tl-audio")).toHaveLength(2);
  });

  it("once drawn, the draft carries the track list and each clip's first studio window", async () => {
    const ws = await studio("merge");
    draw(ws);
    const held = exportState(ws).opts.held;
    expect((held.tracks as JsonObject[]).map((t) => t.id)).toEqual(["trk_text", "trk_video", "trk_audio"]);
    expect(held.sourceLocks).toEqual({ [K1]: { sourceStart: 5, sourceEnd: 20 }, [K2]: { sourceStart: 25.5, sourceEnd: 38.5 } });
  });
});

describe("the layout observer", () => {
  const observers: { targets: Element[]; disconnected: boolean; fire: () => void }[] = [];
  beforeEach(() => {
    observers.length = 0;
    vi.stubGlobal(
      "ResizeObserver",
      class {
        targets: Element[] = [];
        disconnected = false;
        constructor(private cb: () => void) {
          observers.push(this);
        }
        observe(t: Element) {
          this.targets.push(t);
        }
        disconnect() {
          this.disconnected = true;
        }
        fire() {
          this.cb();
        }
      },
    );
  });
  afterEach(() => vi.unstubAllGlobals());

  it("watches the tracks while the panel is shown, marks narrow blocks, and is disconnected when it goes", async () => {
    const ws = await studio("merge");
    exportState(ws).opts.transition = "dissolve";
    const m = draw(ws);
    expect(observers).toHaveLength(1);
    expect(observers[0].targets[0].getAttribute("data-testid")).toBe("export-timeline-body");
    // the join's 1 s of a 27 s cut is 37 px wide on the lane: too narrow for its text
    observers[0].fire();
    expect(NARROW_PX).toBeGreaterThan(37);
    expect(one(m.el, "export-tl-join").classList.contains("is-narrow")).toBe(true);
    expect(all(m.el, "export-tl-clip").some((c) => c.classList.contains("is-narrow"))).toBe(false);
    // a redraw replaces the observer; leaving the studio leaves none connected
    draw(ws);
    expect(observers.map((o) => o.disconnected)).toEqual([true, false]);
    for (const x of mounted) x.scope.dispose();
    expect(observers.every((o) => o.disconnected)).toBe(true);
  });
});
