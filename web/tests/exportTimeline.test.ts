// The export studio's tracks on a fake workspace, in seconds of the film (a merged film opens
// with its 2 s cover intro): what is drawn where for a plan, transitions chosen on a join
// reaching the export settings, trims bounded by the first studio window, reordering,
// deleting, and the layout observer going with the panel's scope.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EventsFile, JsonObject } from "../src/backend/records";
import type { Scope } from "../src/core/scope";
import "../src/screens/workspace/export";
import { normalizeCover } from "../src/screens/workspace/export/cover";
import { clearOverlaySelection, coverSlice, overlayEditing } from "../src/screens/workspace/export/editing";
import { normalizeAudios } from "../src/screens/workspace/export/cut";
import { confirmedPayload, type ExportDoc } from "../src/screens/workspace/export/doc";
import { docOf, exportStore, flushExportDraft, live, setHead, studioClips } from "../src/screens/workspace/export/store";
import { formatTime } from "../src/ui/format";
import { openExport } from "../src/screens/workspace/export/studio";
import { NARROW_PX } from "../src/screens/workspace/export/timeline";
import { timelineZoom } from "../src/screens/workspace/timeline/editorTimeline";
import { viewOf } from "../src/screens/workspace/timeline/zoom";
import { normalizeWatermarks } from "../src/screens/workspace/export/watermark";
import { reviewOf } from "../src/screens/workspace/review/review";
import { drawPanel, fakeWorkspace, type FakeWorkspace } from "./fakeWorkspace";
import { mountStudio, unmountStudio } from "./exportStudioPage";

vi.mock("../src/ui/dialogs", () => ({ confirmAsync: vi.fn(async () => true) }));

// the lanes are 1000 px wide from x = 200; a 29 s film is 34.5 px a second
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

async function studio(mode: "merge" | "separate", extra: Partial<ExportDoc> = {}): Promise<FakeWorkspace> {
  const ws = fakeWorkspace({ events });
  reviewOf(ws).load({ confirmed: [K1, K2], rejected: [], clips: { [K1]: win(5, 20, 12), [K2]: win(25.5, 38.5, 30) } });
  vi.spyOn(api, "getExportDraft").mockResolvedValue(null);
  await openExport(ws);
  opened.push(ws);
  live(ws, (d) => ({ ...d, exportMode: mode, ...extra }));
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
  unmountStudio();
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
      // the 2 s intro, then 15 s and 13 s overlapping by 1 s: 29 s
      clips: [
        [2, 17],
        [16, 29],
      ],
      joins: [[16, 17]],
      length: 29,
      label: "成片 · 2 段 · 29.0 秒 · 转场叠 1.0s×1",
    },
    {
      name: "a film with hard cuts",
      mode: "merge" as const,
      transition: "cut",
      tracks: ["text", "video", "audio"],
      clips: [
        [2, 17],
        [17, 30],
      ],
      joins: [[17, 17.15]],
      length: 30,
      label: "成片 · 2 段 · 30.0 秒",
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
      length: 28,
      label: "片段 · 2 段 · 28.0 秒",
    },
  ])("$name", async ({ mode, transition, tracks, clips, joins, length, label }) => {
    const ws = await studio(mode, { transition });
    const { el } = draw(ws);
    expect(all(el, "export-track").map((t) => t.dataset.kind)).toEqual(tracks);
    expect(one(el, "export-timeline-label").textContent).toBe(label);
    const blocks = all(el, "export-tl-clip");
    expect(blocks.map((b) => b.dataset.xtClip)).toEqual([K1, K2]);
    expect(blocks.map((b) => [Number(b.dataset.from), Number(b.dataset.to)])).toEqual(clips);
    expect(all(el, "export-tl-intro").map((b) => [Number(b.dataset.from), Number(b.dataset.to)])).toEqual(mode === "merge" ? [[0, 2]] : []);
    blocks.forEach((b, i) => {
      expect(pct(b.style.left)).toBeCloseTo((clips[i][0] / length) * 100, 6);
      expect(pct(b.style.width)).toBeCloseTo(((clips[i][1] - clips[i][0]) / length) * 100, 6);
    });
    expect(all(el, "export-tl-join").map((j) => [Number(j.dataset.from), Number(j.dataset.to)])).toEqual(joins);
  });

  it("the text track shows the cover title over the intro, the frame mark in the cut, and each watermark on a row of its own", async () => {
    const ws = await studio("merge", {
      coverTitle: normalizeCover({ enabled: true, templateId: "center-hero", elements: [{ role: "title", text: "绝杀<b>" }] }),
      watermarks: normalizeWatermarks([
        { id: "wm_1", path: "/m/logo.png", name: "队徽", mode: "full" },
        { id: "wm_2", path: "/m/x.png", name: "角标", mode: "random", randomSec: 4 },
      ]),
      coverSec: 7,
    });
    const { el } = draw(ws);
    const cover = one(el, "export-tl-cover");
    expect(cover.textContent).toBe("绝杀<b>");
    expect(cover.querySelector("b")).toBeNull();
    expect([Number(cover.dataset.from), Number(cover.dataset.to)]).toEqual([0, 2]);
    const mark = one(el, "export-tl-cover-mark");
    expect([mark.title, Number(mark.dataset.from)]).toEqual(["取帧点 00:09.0", 9]);
    // the watermarks span the whole film, intro included; rows below the cover's
    const marks = all(el, "export-tl-watermark");
    expect(marks.map((w) => [w.textContent, w.dataset.to, w.dataset.row])).toEqual([
      ["队徽", "30", "1"],
      ["角标", "4", "2"],
    ]);
    expect([cover.style.top, marks[0]!.style.top, marks[1]!.style.top]).toEqual(["3px", "20px", "37px"]);
  });
});

describe("transitions on the joins reach the export", () => {
  it.each([
    { clicks: 1, transition: "fade", dur: 1, blur: "mid", length: 29 },
    { clicks: 2, transition: "dissolve", dur: 1, blur: "mid", length: 29 },
    { clicks: 7, transition: "cut", dur: 0, blur: "off", length: 30 },
  ])("$clicks clicks on the join: $transition", async ({ clicks, transition, dur, blur, length }) => {
    const ws = await studio("merge");
    for (let i = 0; i < clicks; i++) one(draw(ws).el, "export-tl-join").click();
    const { el } = draw(ws);
    expect(one(el, "export-tl-join").dataset.transition).toBe(transition);
    expect(Number(el.querySelector<HTMLElement>('[data-testid="export-timeline"]')?.dataset.length)).toBeCloseTo(length, 6);
    const payload = confirmedPayload(ws.state.projectId, docOf(ws), studioClips(ws));
    expect([payload.exportMode, payload.transition, payload.transitionDur, payload.transitionBlur]).toEqual(["merge", transition, dur, blur]);
    expect(exportStore(ws).sel.tl).toEqual({ kind: "tr", id: "0" });
    // every click one step
    expect(exportStore(ws).history.undo).toHaveLength(clicks);
  });

  it("a duration chip sets the overlap; with a hard cut it is refused", async () => {
    const ws = await studio("merge");
    one(draw(ws).el, "export-tl-dur-1.5").click();
    expect(docOf(ws).transitionDur).toBe(1);
    live(ws, (d) => ({ ...d, transition: "dissolve" }));
    one(draw(ws).el, "export-tl-dur-1.5").click();
    const { el } = draw(ws);
    expect(one(el, "export-tl-join").dataset.overlap).toBe("1.500");
    expect(confirmedPayload(ws.state.projectId, docOf(ws), studioClips(ws)).transitionDur).toBe(1.5);
  });
});

describe("a transition changed on the tracks cuts the play head and the cover frame to the new length", () => {
  // the play head at the end of a 30 s film of hard cuts, its cover frame on the cut's last second
  const change = (el: HTMLElement, how: string): void => {
    if (how === "join") return void one(el, "export-tl-join").click();
    if (how.startsWith("chip ")) return void one(el, `export-tl-dur-${how.slice(5)}`).click();
    const select = one(el, "export-tl-transition") as HTMLSelectElement;
    select.value = how.slice(7);
    select.dispatchEvent(new Event("change", { bubbles: true }));
  };
  it.each([
    { how: "join", from: "cut", length: 29 },
    { how: "select dissolve", from: "cut", length: 29 },
    { how: "select cut", from: "dissolve", length: 30 },
    { how: "chip 1.5", from: "dissolve", length: 28.5 },
  ])("$how after $from: a film of $length s", async ({ how, from, length }) => {
    const ws = await studio("merge", { transition: from });
    const before = 2 + 28 - (from === "cut" ? 0 : 1);
    setHead(ws, before);
    live(ws, (d) => ({ ...d, coverSec: before - 2 }));
    change(draw(ws).el, how);
    expect(exportStore(ws).head).toBeCloseTo(Math.min(before, length), 6);
    expect(docOf(ws).coverSec).toBeCloseTo(Math.min(before, length) - 2, 6);
    const time = one(draw(ws).el, "export-timeline-time").textContent;
    expect(time).toBe(`${formatTime(Math.min(before, length))} / ${formatTime(length)}`);
    // the change and its cut are one step
    expect(exportStore(ws).history.undo).toHaveLength(1);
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
    expect(studioClips(ws)[1].end - studioClips(ws)[1].start).toBeCloseTo(want[1] - want[0], 6);
    // the drag is one step; undone, the window is the one before it
    expect(exportStore(ws).history.undo).toHaveLength(1);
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
    expect(docOf(ws).order).toEqual([K2, K1]);
  });

  it.each([
    { key: "Delete", sel: { kind: "clip", id: K1 }, order: [K2], transition: "dissolve" },
    { key: "Backspace", sel: { kind: "tr", id: "0" }, order: [K1, K2], transition: "cut" },
  ])("$key on a selected $sel.kind", async ({ key, sel, order, transition }) => {
    const ws = await studio("merge", { transition: "dissolve" });
    exportStore(ws).sel.tl = sel as { kind: "clip" | "tr"; id: string };
    mountStudio(ws);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    expect(docOf(ws).order).toEqual(order);
    expect(docOf(ws).transition).toBe(transition);
  });

  it.each([
    { name: "with one of its elements selected removes that element", element: "title", left: ["subtitle"], enabled: true, next: "subtitle" },
    { name: "with none selected switches the cover title off", element: null, left: ["title", "subtitle"], enabled: false, next: null },
  ])("Delete on the title block while the picture is not edited $name", async ({ element, left, enabled, next }) => {
    const ws = await studio("merge", { coverTitle: normalizeCover(undefined) });
    coverSlice(ws).overlayOn = false;
    Object.assign(exportStore(ws).sel, { elId: element, tl: { kind: "title", id: "cover-title" } });
    mountStudio(ws);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true }));
    const cover = docOf(ws).coverTitle;
    expect([cover.elements.map((e) => e.id), cover.enabled]).toEqual([left, enabled]);
    expect(exportStore(ws).sel.elId).toBe(next);
    expect(exportStore(ws).history.undo).toHaveLength(1);
  });

  it("one Delete removes one thing: the watermark selected on the picture, not the clip selected on the tracks too", async () => {
    const ws = await studio("merge", { watermarks: normalizeWatermarks([{ id: "wm_1", path: "/m/logo.png" }]) });
    Object.assign(exportStore(ws).sel, { wmId: "wm_1", tl: { kind: "clip", id: K1 } });
    mountStudio(ws);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true }));
    expect([docOf(ws).watermarks.length, docOf(ws).order]).toEqual([0, [K1, K2]]);
    expect(exportStore(ws).history.undo).toHaveLength(1);
  });

  it("deleting the only audio track takes its clips and leaves an empty one", async () => {
    const ws = await studio("merge", { audios: normalizeAudios([{ id: "aud_1", path: "/m/bgm.mp3", duration: 10 }]) });
    const { el } = draw(ws);
    expect(all(el, "export-tl-audio")).toHaveLength(1);
    const row = all(el, "export-track").find((t) => t.dataset.kind === "audio")!;
    row.querySelector<HTMLElement>('[data-testid="btn-export-track-delete"]')!.click();
    await vi.waitFor(() => expect(docOf(ws).audios).toEqual([]));
    const after = draw(ws).el;
    expect(all(after, "export-track").map((t) => t.dataset.kind)).toEqual(["text", "video", "audio"]);
    expect(all(after, "export-tl-audio")).toHaveLength(0);
  });
});

describe("the play head, audio and the draft", () => {
  it.each([
    { x: LANE_LEFT, want: 0 },
    { x: LANE_LEFT + LANE_WIDTH / 2, want: 14.5 },
    { x: LANE_LEFT + LANE_WIDTH + 50, want: 29 },
  ])("a press on the ruler at $x px puts the play head at $want s", async ({ x, want }) => {
    const ws = await studio("merge", { transition: "dissolve" });
    const { el } = draw(ws);
    pointer("pointerdown", one(el, "export-timeline-ruler"), x);
    pointer("pointerup", one(el, "export-timeline-ruler"), x);
    expect(exportStore(ws).head).toBeCloseTo(want, 6);
    expect(pct(one(el, "export-timeline-head").style.left)).toBeCloseTo((want / 29) * 100, 6);
  });

  it("上传音频 lays the picked files one after another on the first audio track and selects the last", async () => {
    const ws = await studio("merge");
    vi.spyOn(api, "pickAudio").mockResolvedValue([
      { path: "/m/bgm.mp3", name: "bgm.mp3", duration: 12 },
      { path: "/m/crowd.wav", name: "", duration: null },
    ]);
    one(draw(ws).el, "btn-export-add-audio").click();
    await vi.waitFor(() => expect(docOf(ws).audios).toHaveLength(2));
    const audios = docOf(ws).audios;
    // the second has no length of its own: the cut's 28 s (at most 30)
    expect(audios.map((a) => [a.name, a.start, a.duration, a.trackId, a.peaks])).toEqual([
      ["bgm.mp3", 0, 12, "trk_audio", null],
      ["crowd.wav", 12, 28, "trk_audio", null],
    ]);
    expect(exportStore(ws).sel.tl).toEqual({ kind: "audio", id: audios[1]!.id });
    expect(all(draw(ws).el, "export-tl-audio")).toHaveLength(2);
  });

  it("entering, the document holds the mode's tracks and each clip's first studio window", async () => {
    const ws = await studio("separate");
    expect(docOf(ws).tracks.map((t) => t.id)).toEqual(["trk_video", "trk_audio"]);
    expect(docOf(ws).sourceLocks).toEqual({ [K1]: { sourceStart: 5, sourceEnd: 20 }, [K2]: { sourceStart: 25.5, sourceEnd: 38.5 } });
  });
});

describe("the selection and the zoom", () => {
  it("letting go of the picture's selection lets go of the same item on the tracks", async () => {
    const ws = await studio("merge", { watermarks: normalizeWatermarks([{ id: "wm_1", path: "/m/logo.png" }]) });
    one(draw(ws).el, "export-tl-watermark").click();
    expect([exportStore(ws).sel.tl, exportStore(ws).sel.wmId]).toEqual([{ kind: "wm", id: "wm_1" }, "wm_1"]);
    clearOverlaySelection(ws);
    expect([exportStore(ws).sel.tl, exportStore(ws).sel.wmId]).toEqual([null, null]);
  });

  it("zooming draws the tracks anew and nothing else of the studio", async () => {
    const ws = await studio("merge", { transition: "dissolve" });
    const { el } = draw(ws);
    const before = ws.redraws;
    // End on the slider: zoom 64, the view 29 / 64 s wide from the play head at 0, inside the intro
    one(el, "timeline-zoom-slider").dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true }));
    expect(ws.redraws).toBe(before);
    expect(one(el, "export-timeline-label").textContent).toMatch(/ · 00:00\.0–00:00\.5$/);
    expect([all(el, "export-tl-clip").length, all(el, "export-tl-intro").length]).toEqual([0, 1]);
  });
});

describe("pinching the tracks", () => {
  const press = (type: string, target: Element, x: number, id: number) =>
    target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: 10, pointerId: id, button: 0, buttons: type === "pointerup" ? 0 : 1 }));

  it.each([
    { on: "the track area", at: "export-tracks" },
    { on: "a clip, which it does not move", at: "export-tl-clip" },
  ])("two pointers on $on zoom around their middle, without scrubbing", async ({ at }) => {
    const ws = await studio("merge", { transition: "dissolve" });
    const { el } = draw(ws);
    const target = one(el, at);
    press("pointerdown", target, 400, 1);
    const head = exportStore(ws).head;
    // 200 px apart around 500 px: 30 % across the 29 s film
    press("pointerdown", target, 600, 2);
    // the tracks are drawn anew as the zoom changes: the later moves reach the panel itself
    press("pointermove", target, 700, 2);
    expect(timelineZoom(ws).zoom).toBeCloseTo(1.5, 6);
    press("pointermove", el, 300, 1);
    expect(timelineZoom(ws).zoom).toBeCloseTo(2, 6);
    const { start, end } = viewOf(29, timelineZoom(ws).zoom, timelineZoom(ws).anchor);
    expect([start, end - start]).toEqual([expect.closeTo(0.3 * 29 - 0.3 * 14.5, 6), expect.closeTo(14.5, 6)]);
    press("pointerup", el, 300, 1);
    press("pointerup", el, 700, 2);
    expect(exportStore(ws).head).toBe(head);
    expect(docOf(ws).order).toEqual([K1, K2]);
    expect(exportStore(ws).history.undo).toHaveLength(0);
  });
});

describe("scrubbing the tracks", () => {
  // a merged film with its cover title: 2 s of intro, then 15 s and 13 s of the two clips
  it.each([
    ["from overlay editing", false],
    ["while the film plays", true],
  ])("a press on the ruler shows the cut itself at the time under the pointer (%s)", async (_what, playing) => {
    const ws = await studio("merge");
    vi.spyOn(api, "grabFrame").mockResolvedValue({ ok: true, dataUrl: "data:image/png;base64,AA==", width: 1920, height: 1080 });
    if (playing) {
      exportStore(ws).playing = true;
      coverSlice(ws).overlayOn = false;
    } else expect(overlayEditing(ws)).toBe(true);
    const ruler = one(draw(ws).el, "export-timeline-ruler");
    // 12 s of the 30 s film: 10 s into the cut, the first clip's 15 s
    pointer("pointerdown", ruler, LANE_LEFT + (LANE_WIDTH * 12) / 30);
    pointer("pointerup", ruler, LANE_LEFT + (LANE_WIDTH * 12) / 30);
    await vi.waitFor(() => expect(ws.preview.seeks.at(-1)).toBeCloseTo(15, 6));
    expect(exportStore(ws).head).toBeCloseTo(12, 6);
    expect([exportStore(ws).playing, overlayEditing(ws)]).toEqual([false, false]);
  });

  it("a scrub whose frame never came (its workspace left) does not hold up the next workspace's", async () => {
    const gone = await studio("separate");
    pointer("pointerdown", one(draw(gone).el, "export-timeline-ruler"), LANE_LEFT + 100);
    gone.scope.dispose();
    const ws = await studio("separate");
    const ruler = one(draw(ws).el, "export-timeline-ruler");
    pointer("pointerdown", ruler, LANE_LEFT + LANE_WIDTH / 2);
    pointer("pointerup", ruler, LANE_LEFT + LANE_WIDTH / 2);
    // 14 s of the 28 s cut: the first clip's 19 s
    await vi.waitFor(() => expect(ws.preview.seeks.at(-1)).toBeCloseTo(19, 6));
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
    const ws = await studio("merge", { transition: "dissolve" });
    const m = draw(ws);
    expect(observers).toHaveLength(1);
    expect(observers[0].targets[0]).toBe(m.el);
    // the join's 1 s of a 29 s film is 34.5 px wide on the lane: too narrow for its text
    observers[0].fire();
    expect(NARROW_PX).toBeGreaterThan(35);
    expect(one(m.el, "export-tl-join").classList.contains("is-narrow")).toBe(true);
    expect(all(m.el, "export-tl-clip").some((c) => c.classList.contains("is-narrow"))).toBe(false);
    // a redraw replaces the observer; leaving the studio leaves none connected
    draw(ws);
    expect(observers.map((o) => o.disconnected)).toEqual([true, false]);
    for (const x of mounted) x.scope.dispose();
    expect(observers.every((o) => o.disconnected)).toBe(true);
  });
});
