// The editor timeline panel on a fake workspace: where it is drawn, scrubbing, zoom controls,
// following the play head, goal marks, and nothing left behind by its scope.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EventsFile } from "../src/backend/records";
import { mountParts } from "../src/core/parts";
import { createScope, scopeStats, type Scope } from "../src/core/scope";
import { MODES, panelsAt, type Panel } from "../src/screens/workspace/context";
import { reviewOf } from "../src/screens/workspace/review/review";
import { refreshTimeline, timelineHtml, timelineZoom } from "../src/screens/workspace/timeline/editorTimeline";
import { drawPanel, fakeWorkspace, media, type FakeWorkspace } from "./fakeWorkspace";

// lanes are 400 px wide from x = 100
const LANE_LEFT = 100;
const LANE_WIDTH = 400;

const q = (el: ParentNode, id: string) => el.querySelector<HTMLElement>(`[data-testid="${id}"]`)!;
const frames = () => new Promise((r) => setTimeout(r, 40));
const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);

// happy-dom leaves the modifier keys of a WheelEvent's init out
function wheel(init: WheelEventInit): WheelEvent {
  const e = new WheelEvent("wheel", { bubbles: true, cancelable: true, ...init });
  for (const k of ["ctrlKey", "metaKey"] as const) Object.defineProperty(e, k, { value: !!init[k] });
  return e;
}

function pointer(type: string, target: Element, x: number, opts: { id?: number; buttons?: number; button?: number } = {}): void {
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, pointerId: opts.id ?? 1, button: opts.button ?? 0, buttons: opts.buttons ?? (type === "pointerup" ? 0 : 1) }));
}

interface Mounted {
  ws: FakeWorkspace;
  el: HTMLElement;
  scope: Scope;
  /** The workspace's next redraw, as the frame runs it. */
  draw(): void;
}

let mounted: Mounted[] = [];

function mount(events: EventsFile[] = [], opts: { noMedia?: boolean } = {}): Mounted {
  const ws = fakeWorkspace({ events, items: opts.noMedia ? [] : undefined });
  const m = { ws, ...drawPanel(ws, "timeline", "timeline-test") };
  mounted.push(m);
  return m;
}

beforeEach(async () => {
  await import("../src/screens/workspace/timeline/editorTimeline");
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const lane = this.matches("[data-lane]");
    const slider = this.matches('[data-tl="slider"]');
    const left = lane ? LANE_LEFT : slider ? 10 : 0;
    const width = lane ? LANE_WIDTH : slider ? 100 : 0;
    return { left, width, top: 0, height: 20, right: left + width, bottom: 20, x: left, y: 0, toJSON: () => ({}) } as DOMRect;
  });
});

afterEach(() => {
  for (const m of mounted) m.scope.dispose();
  mounted = [];
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

const goals = (...ts: number[]): EventsFile[] => [{ file: "events_D09_a.json", items: ts.map((t) => ({ video: "D09_a.mp4", t_sec: t })) }];

describe("placement", () => {
  it("is the timeline of every mode but the export studio", () => {
    const ws = fakeWorkspace();
    const shown = MODES.filter((mode) => {
      ws.state.mode = mode;
      return panelsAt("timeline", ws).some((p) => p.id === "editor-timeline");
    });
    expect(shown).toEqual(["edit", "roi", "mask", "audio", "scan", "history", "review"]);
  });

  it("markup has no style attributes, and every control a test id", () => {
    const { el } = mount(goals(10, 20));
    const ws = fakeWorkspace({ events: goals(10) });
    const markup = timelineHtml(ws).html;
    expect(markup).not.toContain("style=");
    const bare = [...el.querySelectorAll("button, [role='slider'], [tabindex]")].filter((b) => !b.getAttribute("data-testid"));
    expect(bare).toEqual([]);
  });
});

describe("lanes", () => {
  it("video bar over the whole length, goal marks inside the view with their times", () => {
    const { el } = mount(goals(70, 300));
    expect(q(el, "timeline-video-bar").textContent).toBe("D09_a.mp4 · 10 分");
    expect(q(el, "timeline-video-bar").style.width).toBe("100%");
    const marks = [...el.querySelectorAll<HTMLElement>('[data-testid="timeline-goal"]')];
    expect(marks.map((m) => [m.title, m.style.left])).toEqual([
      ["01:10.0", `${(70 / 600) * 100}%`],
      ["05:00.0", "50%"],
    ]);
    expect(q(el, "timeline-lane-subtitle").textContent).toBe("暂无字幕");
  });

  it("empty texts: no media, no candidates, none inside the view", () => {
    const bare = mount([], { noMedia: true });
    expect(q(bare.el, "timeline-lane-video").textContent).toBe("暂无素材");
    expect(q(bare.el, "timeline-lane-goals").textContent).toBe("暂无进球点");
    const far = mount(goals(500));
    Object.assign(timelineZoom(far.ws), { zoom: 10, anchor: 30 });
    far.ws.time(30);
    q(far.el, "btn-timeline-reset").click();
    expect(q(far.el, "timeline-lane-goals").textContent).not.toBe("视窗外");
    q(far.el, "timeline-zoom-slider").dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true }));
    expect(q(far.el, "timeline-lane-goals").textContent).toBe("视窗外");
  });

  it("with two videos, the goal lane holds the current video's candidates only, with their statuses", async () => {
    const events: EventsFile[] = [
      { file: "events_D09_a.json", items: [{ video: "D09_a.mp4", t_sec: 70 }, { video: "D09_a.mp4", t_sec: 300 }] },
      { file: "events_D14_b.json", items: [{ video: "D14_b.mp4", t_sec: 150 }] },
    ];
    const ws = fakeWorkspace({ events, items: [media("D09_a.mp4"), media("D14_b.mp4")] });
    const m = { ws, ...drawPanel(ws, "timeline", "timeline-test") };
    mounted.push(m);
    const shown = () => [...m.el.querySelectorAll<HTMLElement>('[data-testid="timeline-goal"]')].map((x) => [x.title, x.getAttribute("data-status")]);
    expect(shown()).toEqual([
      ["01:10.0", "pending"],
      ["05:00.0", "pending"],
    ]);
    await reviewOf(ws).applyReviewAction("confirm", reviewOf(ws).candidates().find((c) => c.video === "D14_b.mp4")!);
    ws.selectMedia("D14_b.mp4");
    m.draw();
    expect(shown()).toEqual([["02:30.0", "confirmed"]]);
  });

  it("marks carry the review status", async () => {
    const { ws, el, draw } = mount(goals(10, 20));
    const [a] = reviewOf(ws).candidates();
    reviewOf(ws).load({ confirmed: [], rejected: ["D09_a.mp4|t:20.000"] });
    await reviewOf(ws).applyReviewAction("confirm", a);
    draw();
    expect([...el.querySelectorAll('[data-testid="timeline-goal"]')].map((m) => m.getAttribute("data-status"))).toEqual(["confirmed", "rejected"]);
  });
});

describe("a dense goal lane", () => {
  // 250 goals 0.2 s apart from 200 s: more than the lane draws as buttons
  const dense = () => goals(...Array.from({ length: 250 }, (_, i) => 200 + i * 0.2));
  const xOf = (t: number) => LANE_LEFT + (t / 600) * LANE_WIDTH;

  it("draws its marks on one canvas; a press near a mark seeks to it and says where, one elsewhere scrubs", async () => {
    const { ws, el } = mount(dense());
    expect(el.querySelectorAll('[data-testid="timeline-goal"]')).toHaveLength(0);
    const strip = q(el, "timeline-goal-strip");
    expect(strip.getAttribute("aria-label")).toBe("进球 250 个");
    pointer("pointerdown", strip, xOf(210));
    strip.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: xOf(210) }));
    await frames();
    expect(ws.preview.seeks).toEqual([210]);
    expect(toasts()).toContain("已定位 03:30.0");
    pointer("pointerdown", strip, xOf(450));
    await frames();
    expect(ws.preview.seeks).toEqual([210, 450]);
  });

  /**
   * A 2D context that keeps its fills: a clear takes away the marks reaching into it, and the
   * picture is each mark's last colour (marks are 8 px wide, told apart by their left edge).
   */
  function canvasModel() {
    const ctx = {
      fillStyle: "",
      globalAlpha: 1,
      fills: [] as { colour: string; x: number }[],
      drawn: 0,
      setTransform() {},
      save() {},
      restore() {},
      beginPath() {},
      rect() {},
      clip() {},
      clearRect(x: number, _y: number, w: number) {
        ctx.fills = ctx.fills.filter((f) => f.x + 8 <= x || f.x >= x + w);
      },
      fillRect(x: number) {
        ctx.fills.push({ colour: ctx.fillStyle, x });
        ctx.drawn += 1;
      },
    };
    const picture = () => new Map(ctx.fills.map((f) => [f.x, f.colour]));
    const sorted = (p: Map<number, string>) => [...p].sort((a, b) => a[0] - b[0]);
    const colours = () => [...picture().values()].reduce<Record<string, number>>((n, c) => ({ ...n, [c]: (n[c] ?? 0) + 1 }), {});
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly report: ResizeObserverCallback) {}
        observe(target: Element) {
          this.report([{ target, contentRect: { width: 400, height: 20 } } as unknown as ResizeObserverEntry], this as unknown as ResizeObserver);
        }
        disconnect() {}
      },
    );
    const theme: Record<string, string> = { "--warn": "orange", "--ok": "green", "--faint": "grey" };
    vi.spyOn(window, "getComputedStyle").mockReturnValue({ getPropertyValue: (name: string) => theme[name] ?? "" } as CSSStyleDeclaration);
    return { ctx, picture, sorted, colours, getContext };
  }

  it("the canvas draws every mark in the view in its status's colour, and again after a decision, in place", async () => {
    const { ctx, colours, getContext } = canvasModel();
    try {
      const { ws, el, draw } = mount(dense());
      expect(colours()).toEqual({ orange: 250 });
      expect(ctx.fills[0]!.x).toBeCloseTo((200 / 600) * 400 - 4);
      const lane = q(el, "timeline-goal-strip");
      await reviewOf(ws).applyReviewAction("confirm", reviewOf(ws).candidates()[0]!);
      draw();
      expect(colours()).toEqual({ orange: 249, green: 1 });
      expect(q(el, "timeline-goal-strip")).toBe(lane);
      // a software-backed canvas: an accelerated one's first drawing blocks the page
      expect(getContext.mock.calls.length).toBeGreaterThan(0);
      for (const call of getContext.mock.calls) expect(call).toEqual(["2d", { willReadFrequently: true }]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("after decisions only the changed marks' columns are drawn again, to the picture a whole drawing gives, on a canvas keeping its size", async () => {
    // 250 goals 2 s apart from 50 s: about 1.3 px apart, each 8 px wide
    const { ctx, picture, sorted, colours } = canvasModel();
    try {
      const { ws, el, draw } = mount(goals(...Array.from({ length: 250 }, (_, i) => 50 + i * 2)));
      const strip = q(el, "timeline-goal-strip") as HTMLCanvasElement;
      const sized: string[] = [];
      for (const k of ["width", "height"] as const) {
        const own = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, k)!;
        Object.defineProperty(strip, k, { configurable: true, get: () => own.get!.call(strip), set: (v: number) => void (sized.push(k), own.set!.call(strip, v)) });
      }
      const model = reviewOf(ws);
      const cases: { what: string; act: () => Promise<unknown>; colours: Record<string, number> }[] = [
        { what: "a confirm", act: () => model.applyReviewAction("confirm", model.candidates()[100]!), colours: { orange: 249, green: 1 } },
        { what: "a reject next to it", act: () => model.applyReviewAction("reject", model.candidates()[101]!), colours: { orange: 248, green: 1, grey: 1 } },
        { what: "an undo", act: () => model.undoReviewAction(), colours: { orange: 249, green: 1 } },
        { what: "the first mark", act: () => model.applyReviewAction("confirm", model.candidates()[0]!), colours: { orange: 248, green: 2 } },
      ];
      for (const c of cases) {
        await c.act();
        const before = ctx.drawn;
        draw();
        expect(q(el, "timeline-goal-strip"), c.what).toBe(strip);
        expect(ctx.drawn - before, c.what).toBeGreaterThan(0);
        expect(ctx.drawn - before, c.what).toBeLessThan(40);
        expect(colours(), c.what).toEqual(c.colours);
        const partial = sorted(picture());
        // a theme change draws the canvas whole
        document.documentElement.setAttribute("data-theme", document.documentElement.getAttribute("data-theme") === "light" ? "dark" : "light");
        await frames();
        expect(ctx.drawn - before, c.what).toBeGreaterThan(250);
        expect(sorted(picture()), c.what).toEqual(partial);
      }
      expect(q(el, "timeline-goal-strip")).toBe(strip);
      expect(sized).toEqual([]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("zoomed in until few enough are in view, the marks are buttons again", () => {
    const { ws, el } = mount(dense());
    Object.assign(timelineZoom(ws), { zoom: 64, anchor: 225 });
    refreshTimeline(el, ws, 225);
    const marks = [...el.querySelectorAll<HTMLElement>('[data-testid="timeline-goal"]')];
    expect(marks.length).toBeGreaterThan(0);
    expect(marks.length).toBeLessThanOrEqual(200);
    expect(el.querySelector('[data-testid="timeline-goal-strip"]')).toBeNull();
  });
});

describe("a redraw of the same marks", () => {
  /** The timeline leaving the shell and drawn again: the old scope disposed, the panel mounted anew. */
  function redraw(m: Mounted): HTMLElement {
    const [panel] = panelsAt("timeline", m.ws) as Panel[];
    m.scope.dispose();
    m.scope = createScope("timeline-test");
    mountParts(m.el, panel.view!, m.scope).draw(m.ws);
    return q(m.el, "timeline-lane-goals");
  }

  it("takes over the lane already drawn, and draws it anew once a status, the view or the list changes", async () => {
    const m = mount(goals(70, 300));
    const first = q(m.el, "timeline-lane-goals");
    const cases: { what: string; change: () => Promise<void> | void; kept: boolean; statuses: string[] }[] = [
      { what: "nothing changed", change: () => {}, kept: true, statuses: ["pending", "pending"] },
      { what: "a decision", change: async () => void (await reviewOf(m.ws).applyReviewAction("confirm", reviewOf(m.ws).candidates()[0]!)), kept: false, statuses: ["confirmed", "pending"] },
      { what: "nothing again", change: () => {}, kept: true, statuses: ["confirmed", "pending"] },
      { what: "the view", change: () => void Object.assign(timelineZoom(m.ws), { zoom: 4, anchor: 70 }), kept: false, statuses: ["confirmed"] },
      { what: "the events read again", change: () => void (m.ws.state.events = goals(70, 300)), kept: false, statuses: ["confirmed"] },
    ];
    let before = first;
    for (const c of cases) {
      await c.change();
      const lane = redraw(m);
      expect(lane === before, c.what).toBe(c.kept);
      expect(m.el.contains(lane), c.what).toBe(true);
      const marks = [...lane.querySelectorAll<HTMLElement>('[data-testid="timeline-goal"]')];
      expect(marks.map((x) => x.getAttribute("data-status")), c.what).toEqual(c.statuses);
      expect(marks.every((x) => x.style.left !== ""), c.what).toBe(true);
      before = lane;
    }
  });
});

describe("scrubbing", () => {
  it("a press and moves with the button held seek to the time under the pointer; release ends it", async () => {
    const { ws, el } = mount();
    const ruler = q(el, "timeline-ruler");
    pointer("pointerdown", ruler, LANE_LEFT + LANE_WIDTH / 2);
    expect(q(el, "timeline-playhead").style.left).toBe("50%");
    await frames();
    pointer("pointermove", el, LANE_LEFT + LANE_WIDTH / 4);
    await frames();
    pointer("pointermove", el, LANE_LEFT - 50);
    await frames();
    pointer("pointerup", el, LANE_LEFT - 50);
    pointer("pointermove", el, LANE_LEFT + LANE_WIDTH, { buttons: 0 });
    await frames();
    expect(ws.preview.seeks).toEqual([300, 150, 0]);
  });

  it("moves within one frame make one seek, to the latest time", async () => {
    const { ws, el } = mount();
    const tracks = q(el, "timeline-tracks");
    pointer("pointerdown", tracks, LANE_LEFT);
    for (const x of [150, 200, 250, 300]) pointer("pointermove", el, x);
    await frames();
    expect(ws.preview.seeks).toEqual([300]);
  });

  it("at zoom the pointer maps into the view", async () => {
    const { ws, el } = mount();
    Object.assign(timelineZoom(ws), { zoom: 4, anchor: 300 });
    ws.time(300);
    pointer("pointerdown", q(el, "timeline-ruler"), LANE_LEFT + LANE_WIDTH);
    await frames();
    expect(ws.preview.seeks).toEqual([375]);
  });

  it("not from a goal mark, another button or the tool bar; a goal mark's click seeks and says where", async () => {
    const { ws, el } = mount(goals(70));
    const mark = q(el, "timeline-goal");
    pointer("pointerdown", mark, LANE_LEFT + 10);
    pointer("pointerdown", q(el, "timeline-ruler"), LANE_LEFT + 10, { button: 2, id: 3 });
    pointer("pointerdown", q(el, "timeline-zoom-label"), LANE_LEFT + 10, { id: 4 });
    await frames();
    expect(ws.preview.seeks).toEqual([]);
    mark.click();
    await frames();
    expect(ws.preview.seeks).toEqual([70]);
    expect(toasts()).toContain("已定位 01:10.0");
  });

  it("two pointers pinch the zoom around their middle and do not scrub", async () => {
    const { ws, el } = mount();
    const body = q(el, "timeline-tracks");
    pointer("pointerdown", body, 200, { id: 1 });
    await frames();
    ws.preview.seeks.length = 0;
    pointer("pointerdown", body, 400, { id: 2 });
    pointer("pointermove", el, 500, { id: 2 });
    await frames();
    expect(timelineZoom(ws).zoom).toBe(1.5);
    pointer("pointermove", el, 100, { id: 1 });
    await frames();
    expect(timelineZoom(ws).zoom).toBe(2);
    expect(ws.preview.seeks).toEqual([]);
    // the middle (300 px, 300 s) stays where it was
    const label = q(el, "timeline-zoom-label").textContent;
    expect(label).toBe("×2 · 02:30.0–07:30.0");
  });
});

describe("zoom controls", () => {
  it("Ctrl+wheel over the body zooms at the pointer and keeps the page from scrolling; a plain wheel does nothing", () => {
    const { ws, el } = mount();
    const plain = wheel({ deltaY: -100, clientX: 300 });
    q(el, "timeline-tracks").dispatchEvent(plain);
    expect(plain.defaultPrevented).toBe(false);
    expect(timelineZoom(ws).zoom).toBe(1);
    const zoomIn = wheel({ deltaY: -100, clientX: 300, ctrlKey: true });
    q(el, "timeline-tracks").dispatchEvent(zoomIn);
    expect(zoomIn.defaultPrevented).toBe(true);
    expect(timelineZoom(ws).zoom).toBeCloseTo(1.15);
    q(el, "timeline-ruler").dispatchEvent(wheel({ deltaY: 100, clientX: 300, metaKey: true }));
    expect(timelineZoom(ws).zoom).toBeCloseTo(1);
  });

  it("slider keys, the reset button and the labels", () => {
    const { ws, el } = mount();
    const slider = q(el, "timeline-zoom-slider");
    const key = (k: string) => slider.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
    expect(q(el, "btn-timeline-reset").hasAttribute("disabled")).toBe(true);
    key("ArrowRight");
    expect(timelineZoom(ws).zoom).toBeCloseTo(1.15);
    key("End");
    expect(slider.getAttribute("aria-valuenow")).toBe("64.0");
    expect(slider.getAttribute("aria-valuetext")).toBe("×64");
    expect(q(el, "timeline-zoom-label").textContent).toBe("×64 · 00:00.0–00:09.4");
    expect((q(el, "btn-timeline-reset") as HTMLButtonElement).disabled).toBe(false);
    q(el, "btn-timeline-reset").click();
    expect(timelineZoom(ws).zoom).toBe(1);
    expect(q(el, "timeline-zoom-label").textContent).toBe("全片");
    expect((q(el, "btn-timeline-reset") as HTMLButtonElement).disabled).toBe(true);
  });

  it("pressing and dragging on the slider sets the zoom from the pointer's fraction", () => {
    const { ws, el } = mount();
    const slider = q(el, "timeline-zoom-slider");
    pointer("pointerdown", slider, 60);
    expect(timelineZoom(ws).zoom).toBeCloseTo(8);
    pointer("pointermove", el, 110);
    expect(timelineZoom(ws).zoom).toBeCloseTo(64);
    expect(ws.preview.seeks).toEqual([]);
  });
});

describe("following the play head", () => {
  it("moves only the mark inside the view, and the view when the cursor nears an edge", () => {
    const { ws, el } = mount();
    Object.assign(timelineZoom(ws), { zoom: 4, anchor: 300 });
    refreshTimeline(el, ws, 300);
    ws.time(300);
    const label = q(el, "timeline-zoom-label");
    expect(label.textContent).toBe("×4 · 03:45.0–06:15.0");
    ws.time(320);
    expect(label.textContent).toBe("×4 · 03:45.0–06:15.0");
    expect(q(el, "timeline-playhead").style.left).toBe(`${((320 - 225) / 150) * 100}%`);
    ws.time(370);
    expect(timelineZoom(ws).anchor).toBe(370);
    expect(label.textContent).toBe("×4 · 04:55.0–07:25.0");
    expect(q(el, "timeline-playhead").style.left).toBe("50%");
  });

  it("a video whose length the probe could not tell says so until one is known", () => {
    const ws = fakeWorkspace({ items: [{ ...media("nvr.h264"), durationSec: 0 }] });
    const m = { ws, ...drawPanel(ws, "timeline", "timeline-test") };
    mounted.push(m);
    expect(q(m.el, "timeline-video-bar").textContent).toBe("nvr.h264 · 片长未知");
    ws.time(0, 95);
    expect(q(m.el, "timeline-video-bar").textContent).toBe("nvr.h264 · 1 分 35.0 秒");
  });

  it("a length reported by the preview redraws the lanes", () => {
    const { ws, el } = mount();
    ws.time(0, 95);
    expect(q(el, "timeline-video-bar").textContent).toBe("D09_a.mp4 · 1 分 35.0 秒");
  });

  it("leaves nothing behind when its scope goes", () => {
    const before = scopeStats();
    const { ws, el, scope } = mount();
    expect(scopeStats().listeners).toBeGreaterThan(before.listeners);
    scope.dispose();
    ws.scope.dispose();
    expect(scopeStats()).toEqual(before);
    ws.time(200);
    expect(q(el, "timeline-playhead").style.left).toBe("0%");
  });
});
