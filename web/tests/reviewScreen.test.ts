// The review screen: its filters, its keys, trimming the window against the play head, and
// a candidate of another video switching the preview before the seek.
import { afterEach, describe, expect, it } from "vitest";
import type { EventsFile, Json } from "../src/backend/records";
import { mountParts } from "../src/core/parts";
import { createScope } from "../src/core/scope";
import type { Candidate } from "../src/screens/workspace/review/keys";
import { reviewEntry, reviewOf, type ReviewDeps } from "../src/screens/workspace/review/review";
import { ALL_ROWS_UP_TO, markWindow, prepareReviewScreen, reviewKey, ReviewScreen, reviewView, rowRange, screenOf, scrollToShow } from "../src/screens/workspace/review/screen";
import type { ClipWindow, ReviewFilter } from "../src/screens/workspace/review/state";
import { fakeWorkspace, media, type FakeWorkspace } from "./fakeWorkspace";

const goal = (t: number, extra: Candidate = {}): Candidate => ({ video: "D09_a.mp4", t_sec: t, score: 0.9, ...extra });

interface Saved {
  confirmed: string[];
  rejected: string[];
  clips: { [key: string]: { start: number; end: number; goalT: number; trimmed: boolean } };
}

function setup(events: EventsFile[], items = [media("D09_a.mp4")]) {
  const ws = fakeWorkspace({ events, items, mode: "review" });
  const saves: Saved[] = [];
  const deps: ReviewDeps = {
    saveReviewState(payload) {
      saves.push(JSON.parse(JSON.stringify({ confirmed: payload.confirmed, rejected: payload.rejected, clips: payload.clips })) as Saved);
      return Promise.resolve({ ok: true });
    },
    appendHistory: () => Promise.resolve([]),
    toast() {},
    now: () => new Date("2026-05-01T10:00:00Z"),
    random: () => 0.5,
  };
  reviewOf(ws, deps).load(null);
  return { ws, saves, screen: new ReviewScreen(ws), last: () => saves[saves.length - 1]! };
}

/** The screen's whole markup, as its first drawing sets it. */
const markupOf = (ws: FakeWorkspace) => reviewView.layout!(reviewView.parts(ws), ws).html;

const mounted: { el: HTMLElement; dispose: () => void }[] = [];

/** Draws the screen into the page and binds it, as the frame does. */
function mount(ws: FakeWorkspace): HTMLElement {
  const el = document.createElement("div");
  document.body.appendChild(el);
  const scope = createScope("review-test");
  mountParts(el, reviewView, scope).draw(ws);
  mounted.push({ el, dispose: () => scope.dispose() });
  return el;
}

afterEach(() => {
  for (const m of mounted.splice(0)) {
    m.dispose();
    m.el.remove();
  }
});

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("markWindow against the play head", () => {
  const w = (start: number, end: number, goalT = 30): ClipWindow => ({ start, end, goalT, trimmed: true });
  const cases: { name: string; win: ClipWindow; which: "start" | "end"; at: number; bound: number; start: number; end: number }[] = [
    { name: "start inside the window", win: w(20, 40), which: "start", at: 25, bound: 600, start: 25, end: 40 },
    { name: "end inside the window", win: w(20, 40), which: "end", at: 33, bound: 600, start: 20, end: 33 },
    { name: "start beyond the end stops 1 s before it", win: w(20, 40), which: "start", at: 55, bound: 600, start: 39, end: 40 },
    { name: "end before the start goes 1 s after it", win: w(20, 40), which: "end", at: 5, bound: 600, start: 20, end: 21 },
    { name: "start below zero is cut to 0", win: w(20, 40), which: "start", at: -4, bound: 600, start: 0, end: 40 },
    { name: "end beyond the video is cut to its length", win: w(20, 40), which: "end", at: 700, bound: 180, start: 20, end: 180 },
    { name: "end at the video's end keeps 1 s when the start allows", win: w(179.5, 180), which: "end", at: 100, bound: 180, start: 179.5, end: 180 },
    { name: "a window pressed to the end keeps the 0.2 s minimum", win: w(179.95, 180), which: "end", at: 10, bound: 180, start: 179.8, end: 180 },
    { name: "a start near zero with a short end keeps the 0.2 s minimum", win: w(0, 0.1), which: "start", at: 5, bound: 600, start: 0, end: 0.2 },
  ];
  it.each(cases)("$name", ({ win, which, at, bound, start, end }) => {
    const out = markWindow(win, which, at, bound);
    expect(out.start).toBeCloseTo(start, 6);
    expect(out.end).toBeCloseTo(end, 6);
    expect(out.trimmed).toBe(false);
    expect(out.goalT).toBe(win.goalT);
    expect(out.end - out.start).toBeGreaterThanOrEqual(0.2 - 1e-9);
  });
});

describe("review keys", () => {
  const input = document.createElement("input");
  const area = document.createElement("textarea");
  const editable = document.createElement("div");
  editable.setAttribute("contenteditable", "true");
  const button = document.createElement("button");
  const key = (k: string, mods: Partial<KeyboardEvent> = {}): Parameters<typeof reviewKey>[0] => ({
    key: k,
    code: `Key${k.toUpperCase()}`,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    target: button,
    ...mods,
  });
  const cases: { name: string; e: Parameters<typeof reviewKey>[0]; want: "undo" | "redo" | null }[] = [
    { name: "Ctrl+Z undoes", e: key("z", { ctrlKey: true }), want: "undo" },
    { name: "⌘Z undoes", e: key("z", { metaKey: true }), want: "undo" },
    { name: "Ctrl+Shift+Z redoes", e: key("Z", { ctrlKey: true, shiftKey: true }), want: "redo" },
    { name: "⌘⇧Z redoes", e: key("Z", { metaKey: true, shiftKey: true }), want: "redo" },
    { name: "Ctrl+Y redoes", e: key("y", { ctrlKey: true }), want: "redo" },
    { name: "⌘Y does nothing", e: key("y", { metaKey: true }), want: null },
    { name: "Z alone does nothing", e: key("z"), want: null },
    { name: "Ctrl+Alt+Z does nothing", e: key("z", { ctrlKey: true, altKey: true }), want: null },
    { name: "another layout's Z by its code", e: { ...key("я", { ctrlKey: true }), code: "KeyZ" }, want: "undo" },
    { name: "typing in a field", e: key("z", { ctrlKey: true, target: input }), want: null },
    { name: "typing in a text area", e: key("z", { ctrlKey: true, target: area }), want: null },
    { name: "typing in an editable element", e: key("z", { ctrlKey: true, target: editable }), want: null },
  ];
  it.each(cases)("$name", ({ e, want }) => {
    expect(reviewKey(e)).toBe(want);
  });

  it("Ctrl+Z and Ctrl+Shift+Z on the page undo and redo a confirmation, only in the review mode", async () => {
    const { ws, screen, last } = setup([{ file: "events_D09_a.json", items: [goal(12), goal(40)] }]);
    await screen.confirm();
    expect(last().confirmed).toEqual(["D09_a.mp4|t:12.000"]);
    mount(ws);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "z", code: "KeyZ", ctrlKey: true }));
    await settle();
    expect(last().confirmed).toEqual([]);
    expect(screenOf(ws).filter).toBe("active");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Z", code: "KeyZ", ctrlKey: true, shiftKey: true }));
    await settle();
    expect(last().confirmed).toEqual(["D09_a.mp4|t:12.000"]);
    expect(screenOf(ws).filter).toBe("confirmed");
    const count = reviewOf(ws).stack.undo.length;
    ws.state.mode = "edit";
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "z", code: "KeyZ", ctrlKey: true }));
    await settle();
    expect(reviewOf(ws).stack.undo.length).toBe(count);
  });
});

describe("review filters", () => {
  const events: EventsFile[] = [
    {
      file: "events_D09_a.json",
      items: [goal(10), goal(30, { suspect_no_ball: true }), goal(50), goal(70), goal(90, { flag: "疑似没足球" })],
    },
  ];
  it("the chips, the heading and the rows follow the decisions", async () => {
    const { ws, screen } = setup(events);
    const model = reviewOf(ws);
    const cs = model.candidates();
    await model.applyReviewAction("confirm", cs[0]!);
    await model.applyReviewAction("reject", cs[2]!);
    await model.applyReviewAction("reject", cs[4]!);
    const cases: { filter: ReviewFilter; heading: string; rows: number[]; chips: string[] }[] = [
      { filter: "active", heading: "候选 2 · 已藏否决 2", rows: [30, 70], chips: ["待办 2", "无球 2", "确认 1", "否决 2"] },
      { filter: "suspect", heading: "候选 2", rows: [30, 90], chips: ["待办 2", "无球 2", "确认 1", "否决 2"] },
      { filter: "confirmed", heading: "候选 1", rows: [10], chips: ["待办 2", "无球 2", "确认 1", "否决 2"] },
      { filter: "rejected", heading: "候选 2", rows: [50, 90], chips: ["待办 2", "无球 2", "确认 1", "否决 2"] },
    ];
    for (const c of cases) {
      screen.setFilter(c.filter);
      const el = mount(ws);
      expect(el.querySelector('[data-testid="review-heading"]')?.textContent?.trim(), c.filter).toBe(c.heading);
      const keys = [...el.querySelectorAll<HTMLElement>('[data-testid="review-row"]')].map((r) => r.dataset.key);
      expect(keys, c.filter).toEqual(c.rows.map((t) => `D09_a.mp4|t:${t.toFixed(3)}`));
      const chips = [...el.querySelectorAll('[role="tab"]')].map((x) => x.textContent?.replace(/\s+/g, " ").trim());
      expect(chips, c.filter).toEqual(c.chips);
    }
  });

  it("hides the empty 无球 and 否决 chips unless current, and a chip click starts at row 0", () => {
    const { ws } = setup([{ file: "events_D09_a.json", items: [goal(10), goal(20)] }]);
    screenOf(ws).row = 1;
    let el = mount(ws);
    expect([...el.querySelectorAll<HTMLElement>('[role="tab"]')].map((x) => x.dataset.filter)).toEqual(["active", "confirmed"]);
    screenOf(ws).filter = "rejected";
    el = mount(ws);
    expect([...el.querySelectorAll<HTMLElement>('[role="tab"]')].map((x) => x.dataset.filter)).toEqual(["active", "confirmed", "rejected"]);
    expect(el.querySelector('[data-testid="review-empty"]')?.textContent).toContain("没有已否决项");
    el.querySelector<HTMLElement>('[data-act="filter"][data-filter="active"]')!.click();
    expect(screenOf(ws)).toEqual({ filter: "active", row: 0, trimDrag: false });
  });

  it("a row, 下一条 or a chip forgets the stop of a segment playing, so play goes on past it", async () => {
    const { ws } = setup([{ file: "events_D09_a.json", items: [goal(10), goal(20), goal(30)] }]);
    const el = mount(ws);
    el.querySelector<HTMLElement>('[data-testid="review-row"][data-row="1"]')!.click();
    await settle();
    expect(ws.preview.stopsCleared).toBe(1);
    el.querySelector<HTMLElement>('[data-act="next"]')!.click();
    await settle();
    expect(ws.preview.stopsCleared).toBe(2);
    el.querySelector<HTMLElement>('[data-act="filter"][data-filter="confirmed"]')!.click();
    expect(ws.preview.stopsCleared).toBe(3);
  });

  it("names each video whose results could not be read, and lists the other videos' candidates", () => {
    const { ws } = setup(
      [
        { file: "events_D09_a.json", items: [goal(10)] },
        { file: "events_D10_b.json", items: [], error: "EOF while parsing a value at line 1 column 3" },
        { file: "events_gone.json", items: [], error: "<b>x</b>" },
      ],
      [media("D09_a.mp4"), media("D10 b.mp4")],
    );
    const el = mount(ws);
    const notes = [...el.querySelectorAll<HTMLElement>('[data-testid="review-unreadable"] p')].map((p) => p.textContent);
    expect(notes).toEqual([
      "「D10 b.mp4」的扫描结果无法读取（out/events_D10_b.json：EOF while parsing a value at line 1 column 3），它的候选未列出。修复或删除该文件后再扫描。",
      "「events_gone.json」的扫描结果无法读取（out/events_gone.json：<b>x</b>），它的候选未列出。修复或删除该文件后再扫描。",
    ]);
    expect(el.querySelector('[data-testid="review-unreadable"] b')).toBeNull();
    expect([...el.querySelectorAll<HTMLElement>('[data-testid="review-row"]')].map((r) => r.dataset.key)).toEqual(["D09_a.mp4|t:10.000"]);
  });

  it("with every events file unreadable it does not ask for a scan as if there were none", () => {
    const { ws } = setup([{ file: "events_D09_a.json", items: [], error: "stream did not contain valid UTF-8" }]);
    const el = mount(ws);
    expect(el.querySelector('[data-testid="review-unreadable"]')?.textContent).toContain("「D09_a.mp4」的扫描结果无法读取");
    expect(el.querySelector('[data-testid="review-empty"]')?.textContent).toBe("没有可读的候选");
  });

  it("takes the filter the guide's trim step asks for once", () => {
    const { ws } = setup([{ file: "events_D09_a.json", items: [goal(10)] }]);
    reviewEntry(ws).filter = "confirmed";
    mount(ws);
    expect(screenOf(ws).filter).toBe("confirmed");
    screenOf(ws).filter = "active";
    mount(ws);
    expect(screenOf(ws).filter).toBe("active");
  });
});

describe("trimming against the play head", () => {
  it("开始 and 结束 set the window's ends at the play head within the video and save it open again", async () => {
    const { ws, screen, last } = setup([{ file: "events_D09_a.json", items: [goal(100)] }]);
    ws.time(100, 120);
    await screen.confirm();
    await screen.confirmWindow();
    expect(last().clips["D09_a.mp4|t:100.000"]).toEqual({ start: 90, end: 110, goalT: 100, trimmed: true });
    let el = mount(ws);
    ws.time(95.5);
    el.querySelector<HTMLElement>('[data-testid="btn-review-mark-start"]')!.click();
    await settle();
    expect(last().clips["D09_a.mp4|t:100.000"]).toEqual({ start: 95.5, end: 110, goalT: 100, trimmed: false });
    expect(ws.state.playhead).toBe(95.5);
    el = mount(ws);
    ws.time(150);
    el.querySelector<HTMLElement>('[data-testid="btn-review-mark-end"]')!.click();
    await settle();
    expect(last().clips["D09_a.mp4|t:100.000"]).toEqual({ start: 95.5, end: 120, goalT: 100, trimmed: false });
    expect(ws.preview.seeks[ws.preview.seeks.length - 1]).toBe(120);
    el = mount(ws);
    expect(el.querySelector('[data-testid="review-row"] .badge.warn')?.textContent).toBe("待标");
    expect(el.querySelector('[data-testid="btn-review-play-segment"]')).toBeNull();
  });

  it("dragging the start handle beyond the end stops 1 s before it, and the release saves the window open", async () => {
    const { ws, screen, last } = setup([{ file: "events_D09_a.json", items: [goal(100)] }]);
    await screen.confirm();
    await screen.confirmWindow();
    const el = mount(ws);
    const track = el.querySelector<HTMLElement>('[data-testid="review-track"]')!;
    // the view is 70 to 130 s: 20 s of pad around the window 90 to 110 s
    expect([track.dataset.a, track.dataset.b]).toEqual(["70", "130"]);
    track.getBoundingClientRect = () => ({ left: 0, top: 0, width: 600, height: 20, right: 600, bottom: 20, x: 0, y: 0, toJSON: () => ({}) });
    const handle = el.querySelector<HTMLElement>('[data-testid="review-handle-start"]')!;
    handle.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0, clientX: 200 }));
    window.dispatchEvent(new MouseEvent("pointermove", { clientX: 300 }));
    // what a running scan brings meanwhile waits for the release
    expect(screenOf(ws).trimDrag).toBe(true);
    expect(ws.state.playhead).toBe(100);
    expect(el.querySelector('[data-rv-live="range"]')?.textContent).toBe("01:40.0 – 01:50.0");
    window.dispatchEvent(new MouseEvent("pointerup", { clientX: 600 }));
    await settle();
    expect(screenOf(ws).trimDrag).toBe(false);
    expect(last().clips["D09_a.mp4|t:100.000"]).toEqual({ start: 109, end: 110, goalT: 100, trimmed: false });
    expect(ws.preview.seeks[ws.preview.seeks.length - 1]).toBe(109);
  });

  it("marks nothing on a candidate that is not confirmed", async () => {
    const { ws, screen, saves } = setup([{ file: "events_D09_a.json", items: [goal(100)] }]);
    ws.time(95);
    await screen.mark("start");
    expect(saves).toEqual([]);
  });
});

describe("confirming a window says what the counts say", () => {
  // Each case: the goals, which are confirmed, which windows were confirmed before; the toast
  // after 确认本段时间 on the first confirmed goal.
  const cases: { name: string; times: number[]; confirm: number[]; windowsBefore: number[]; toast: string }[] = [
    { name: "the last open window", times: [10, 50, 90], confirm: [10, 50, 90], windowsBefore: [50, 90], toast: "本段时间已确认 · 全部进球时段就绪，可以导出" },
    { name: "the first of three confirmed windows", times: [10, 50, 90], confirm: [10, 50, 90], windowsBefore: [], toast: "本段时间已确认 · 还有 2 段待标" },
    { name: "the only confirmed goal, two candidates still pending", times: [10, 50, 90], confirm: [10], windowsBefore: [], toast: "本段时间已确认 · 已确认的 1 段都已就绪 · 还有 2 条候选待复核" },
  ];
  it.each(cases)("$name", async ({ times, confirm, windowsBefore, toast: want }) => {
    const { ws, screen } = setup([{ file: "events_D09_a.json", items: times.map((t) => goal(t)) }]);
    for (const t of confirm) {
      screen.view.filter = "active";
      screen.view.row = screen.rows().findIndex((c) => c.t_sec === t);
      await screen.confirm();
    }
    for (const t of windowsBefore) {
      screen.view.row = screen.rows().findIndex((c) => c.t_sec === t);
      await screen.confirmWindow();
    }
    screen.view.row = screen.rows().findIndex((c) => c.t_sec === confirm[0]);
    await screen.confirmWindow();
    expect([...document.querySelectorAll('[data-testid="toast"]')].pop()?.textContent).toBe(want);
    expect(ws.state.mode).toBe("review");
  });
});

describe("time reports while playing", () => {
  it("of a time already shown change nothing in the page (the paused preview's poll)", async () => {
    const { ws, screen } = setup([{ file: "events_D09_a.json", items: [goal(10), goal(35)] }]);
    await screen.confirm();
    ws.state.playhead = 12;
    const el = mount(ws);
    ws.time(12);
    const changes: MutationRecord[] = [];
    const seen = new MutationObserver((list) => changes.push(...list));
    seen.observe(el, { subtree: true, childList: true, attributes: true, characterData: true });
    ws.time(12);
    ws.time(12);
    await settle();
    seen.disconnect();
    expect(el.querySelector(".rv-track-head")).not.toBeNull();
    expect(changes.map((m) => `${(m.target as Element).className ?? m.target.nodeName} ${m.attributeName ?? m.type}`)).toEqual([]);
  });

  it("move the cover badge to the row whose window holds the play head, without a render", () => {
    const { ws } = setup([{ file: "events_D09_a.json", items: [goal(10), goal(35)] }]);
    ws.state.playhead = 10;
    const el = mount(ws);
    const covered = () =>
      [...el.querySelectorAll<HTMLElement>('[data-testid="review-row"]')].map((r) => !r.querySelector<HTMLElement>("[data-rv-cover]")!.hidden);
    expect(covered()).toEqual([true, false]);
    const redraws = ws.redraws;
    // the windows are 0–20 s and 25–45 s
    ws.time(28);
    expect(covered()).toEqual([false, true]);
    ws.time(22);
    expect(covered()).toEqual([false, false]);
    ws.time(18);
    expect(covered()).toEqual([true, false]);
    expect(el.querySelector('[data-testid="review-chip-playhead"]')?.textContent).toBe("播放 00:18.0");
    expect(ws.redraws).toBe(redraws);
  });

  it("where windows overlap, the current row covers, else the nearer goal", () => {
    const { ws } = setup([{ file: "events_D09_a.json", items: [goal(10), goal(15), goal(30)] }]);
    const el = mount(ws);
    const covered = () =>
      [...el.querySelectorAll<HTMLElement>('[data-testid="review-row"]')].map((r) => !r.querySelector<HTMLElement>("[data-rv-cover]")!.hidden);
    // row 0 is current: at 16 s it still covers, though the goal at 15 s is nearer
    ws.time(16);
    expect(covered()).toEqual([true, false, false]);
    screenOf(ws).row = 2;
    // the current row's window (20–40 s) does not hold 17 s: the nearer goal (15 s) covers
    ws.time(17);
    expect(covered()).toEqual([false, true, false]);
    ws.time(21);
    expect(covered()).toEqual([false, false, true]);
  });
});

describe("±1 s and ±3 s", () => {
  it("move the play head and its chip in place: no redraw takes the buttons away between presses", async () => {
    const { ws } = setup([{ file: "events_D09_a.json", items: [goal(20)] }]);
    ws.time(20);
    const el = mount(ws);
    const chip = () => el.querySelector('[data-testid="review-chip-playhead"]')?.textContent;
    const redraws = ws.redraws;
    const press = (id: string) => el.querySelector<HTMLElement>(`[data-testid="${id}"]`)!.click();
    const cases: { buttons: string[]; want: string }[] = [
      { buttons: ["btn-review-fwd3"], want: "播放 00:23.0" },
      { buttons: ["btn-review-fwd3", "btn-review-fwd3", "btn-review-fwd3"], want: "播放 00:32.0" },
      { buttons: ["btn-review-back1", "btn-review-back3"], want: "播放 00:28.0" },
    ];
    for (const c of cases) {
      for (const b of c.buttons) press(b);
      await settle();
      expect(chip(), c.buttons.join(" ")).toBe(c.want);
    }
    expect(ws.preview.seeks).toEqual([23, 26, 29, 32, 31, 28]);
    expect(ws.redraws).toBe(redraws);
  });
});

describe("a candidate of another video", () => {
  it("switches the preview to its video before seeking to its goal", async () => {
    const events: EventsFile[] = [
      { file: "events_D09_a.json", items: [goal(10)] },
      { file: "events_D10_b.json", items: [{ video: "D10_b.mp4", t_sec: 42, score: 0.8 } as Json as Candidate] },
    ];
    const { ws, screen } = setup(events, [media("D09_a.mp4"), media("D10_b.mp4")]);
    const order: string[] = [];
    const select = ws.selectMedia.bind(ws);
    ws.selectMedia = (name) => {
      order.push(`select ${name}`);
      select(name);
    };
    const seek = ws.preview.seek.bind(ws.preview);
    ws.preview.seek = (t, play) => {
      order.push(`seek ${t} on ${ws.state.currentMedia}`);
      return seek(t, play);
    };
    await screen.choose(1);
    expect(order).toEqual(["select D10_b.mp4", "seek 42 on D10_b.mp4"]);
    await screen.choose(0);
    expect(order.slice(2)).toEqual(["select D09_a.mp4", "seek 10 on D09_a.mp4"]);
    await screen.choose(0);
    expect(order.slice(4)).toEqual(["seek 10 on D09_a.mp4"]);
  });

  it("a row click draws once, also when it switches the video", async () => {
    const events: EventsFile[] = [
      { file: "events_D09_a.json", items: [goal(10), goal(20)] },
      { file: "events_D10_b.json", items: [{ video: "D10_b.mp4", t_sec: 42, score: 0.8 } as Json as Candidate] },
    ];
    const { ws } = setup(events, [media("D09_a.mp4"), media("D10_b.mp4")]);
    const el = mount(ws);
    const drawsFor = async (row: number) => {
      const before = ws.redraws;
      el.querySelector<HTMLElement>(`[data-testid="review-row"][data-row="${row}"]`)!.click();
      await settle();
      return ws.redraws - before;
    };
    expect([await drawsFor(2), await drawsFor(1), await drawsFor(0)]).toEqual([1, 1, 1]);
    expect(ws.state.currentMedia).toBe("D09_a.mp4");
  });
});

describe("several videos", () => {
  const b = (t: number, extra: Candidate = {}) => ({ video: "D10_b.mp4", t_sec: t, score: 0.8, ...extra }) as Json as Candidate;
  const events: EventsFile[] = [
    { file: "events_D09_a.json", items: [goal(10)] },
    { file: "events_D10_b.json", items: [b(42), b(60)] },
  ];
  const two = () => setup(events, [media("D09_a.mp4"), media("D10_b.mp4")]);

  it("each row names its video by its short label; with one video none does", () => {
    const { ws } = two();
    const tags = (el: HTMLElement) => [...el.querySelectorAll<HTMLElement>('[data-testid="review-row"]')].map((r) => r.querySelector('[data-testid="review-row-video"]')?.textContent ?? "");
    expect(tags(mount(ws))).toEqual(["D09", "D10", "D10"]);
    expect(tags(mount(setup([{ file: "events_D09_a.json", items: [goal(10)] }]).ws))).toEqual([""]);
  });

  it("the preview shows the current row's video after a chip, a restore, an undo and on entering", async () => {
    const { ws, screen } = two();
    const model = reviewOf(ws);
    const [a, b42] = model.candidates();
    await model.applyReviewAction("confirm", b42!);
    await model.applyReviewAction("reject", a!);
    const cases: { what: string; run: () => Promise<void> | void; video: string; playhead: number }[] = [
      { what: "the chip 否决, row 0 of another video", run: () => (ws.selectMedia("D10_b.mp4"), screen.setFilter("rejected")), video: "D09_a.mp4", playhead: 10 },
      { what: "the chip 确认", run: () => screen.setFilter("confirmed"), video: "D10_b.mp4", playhead: 42 },
      { what: "the chip 待办 in the same video keeps the play head", run: () => (ws.time(50), screen.setFilter("active")), video: "D10_b.mp4", playhead: 50 },
      { what: "a restore", run: async () => (await screen.setFilter("rejected"), ws.selectMedia("D10_b.mp4"), await screen.restore()), video: "D09_a.mp4", playhead: 10 },
      { what: "an undo", run: () => (ws.selectMedia("D10_b.mp4"), screen.undo()), video: "D09_a.mp4", playhead: 10 },
      {
        what: "entering the review",
        run: async () => {
          screenOf(ws).filter = "confirmed";
          ws.selectMedia("D09_a.mp4");
          const { enterModeHooks } = await import("../src/screens/workspace/context");
          for (const hook of enterModeHooks("review")) await hook(ws, "edit");
        },
        video: "D10_b.mp4",
        playhead: 42,
      },
    ];
    for (const c of cases) {
      await c.run();
      expect(ws.state.currentMedia, c.what).toBe(c.video);
      expect(ws.state.playhead, c.what).toBe(c.playhead);
    }
  });
});

describe("a long candidate list", () => {
  it("draws all of a short list and, of a long one, the rows near the scroll with some to spare", () => {
    const cases: { count: number; scrollTop: number; want: [number, number] }[] = [
      { count: ALL_ROWS_UP_TO, scrollTop: 5000, want: [0, ALL_ROWS_UP_TO] },
      { count: 2000, scrollTop: 0, want: [0, 34] },
      { count: 2000, scrollTop: 100 * 50, want: [88, 122] },
      { count: 2000, scrollTop: 2000 * 50, want: [1966, 2000] },
      { count: 2000, scrollTop: -40, want: [0, 34] },
    ];
    for (const c of cases) {
      const r = rowRange(c.count, c.scrollTop, 50, 500);
      expect([r.first, r.last], JSON.stringify(c)).toEqual(c.want);
    }
  });

  it("scrolls only as far as it takes to show a row out of view", () => {
    const cases: { row: number; scrollTop: number; want: number }[] = [
      { row: 3, scrollTop: 0, want: 0 },
      { row: 30, scrollTop: 0, want: 31 * 50 - 500 },
      { row: 2, scrollTop: 400, want: 100 },
      { row: 9, scrollTop: 100, want: 100 },
    ];
    for (const c of cases) expect(scrollToShow(c.row, c.scrollTop, 50, 500), JSON.stringify(c)).toBe(c.want);
  });

  const many = (n: number) => [{ file: "events_D09_a.json", items: Array.from({ length: n }, (_, i) => goal(1 + i * 0.5)) }];
  const drawn = (el: HTMLElement) => [...el.querySelectorAll<HTMLElement>('[data-testid="review-row"]')].map((r) => Number(r.dataset.row));

  it("of 2,000 candidates draws a window holding the current row, with the rest as space, and keeps the heading's count", async () => {
    const { ws, screen } = setup(many(2000));
    let el = mount(ws);
    expect(el.querySelector('[data-testid="review-heading"]')?.textContent?.trim()).toBe("候选 2000");
    let rows = drawn(el);
    expect(rows[0]).toBe(0);
    expect(rows.length).toBeLessThan(100);
    expect(el.querySelectorAll(".rv-spacer")).toHaveLength(1);

    // a row far down made current (上一条 / 下一条 do this) is drawn, and a press on it decides it
    await screen.choose(1500);
    el = mount(ws);
    rows = drawn(el);
    expect(rows).toContain(1500);
    expect(rows.length).toBeLessThan(100);
    expect(el.querySelectorAll(".rv-spacer")).toHaveLength(2);
    const row = el.querySelector<HTMLElement>('[data-row="1501"]')!;
    expect(row.dataset.key).toBe(`D09_a.mp4|t:${(1 + 1501 * 0.5).toFixed(3)}`);
    row.click();
    await settle();
    expect(screen.current()?.t_sec).toBe(1 + 1501 * 0.5);
  });

  // Sizes as the window would lay them out: each row `rowPx` high, the list `viewPx` tall.
  function laidOut(rowPx: number, viewPx: number): () => void {
    const proto = HTMLElement.prototype;
    const saved = (["offsetHeight", "clientHeight"] as const).map((name) => [name, Object.getOwnPropertyDescriptor(proto, name)] as const);
    Object.defineProperty(proto, "offsetHeight", { configurable: true, get(this: HTMLElement) { return this.tagName === "LI" && !this.classList.contains("rv-spacer") ? rowPx : 0; } });
    Object.defineProperty(proto, "clientHeight", { configurable: true, get(this: HTMLElement) { return this.classList.contains("rv-list") ? viewPx : 0; } });
    return () => {
      for (const [name, d] of saved) {
        if (d) Object.defineProperty(proto, name, d);
        else Reflect.deleteProperty(proto, name);
      }
    };
  }
  /** Once the frame showing a drawing and the one after it have passed. */
  const nextFrame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))));

  // The first drawing cannot know the row's pitch nor the list's height: it draws the rows in
  // view of its guess only, so that the frame showing the whole screen stays short, and the
  // frame after measures and adds the rows beyond. Drawn again on measured sizes (the mode
  // entered again), the screen draws them all at once, and its next frame keeps them.
  const measured: { name: string; rowPx: number; viewPx: number }[] = [
    { name: "rows a little taller, a shorter list", rowPx: 82, viewPx: 480 },
    { name: "rows a little shorter", rowPx: 70, viewPx: 600 },
    { name: "a list taller than the guess", rowPx: 78, viewPx: 2400 },
  ];
  it.each(measured)("of 2,000 candidates, first the rows in view, then the rest: $name", async ({ rowPx, viewPx }) => {
    const { ws } = setup(many(2000));
    const restore = laidOut(rowPx, viewPx);
    const below = (el: HTMLElement) => el.querySelector<HTMLElement>(".rv-rows")!.lastElementChild as HTMLElement;
    try {
      let el = mount(ws);
      const inView = Math.ceil(720 / 74) + 4;
      expect(drawn(el).length).toBeLessThanOrEqual(inView);
      // the frame that shows the screen adds no rows: it lays out and paints the screen only
      const inFirstFrame = await new Promise<number>((r) => requestAnimationFrame(() => r(drawn(el).length)));
      expect(inFirstFrame).toBeLessThanOrEqual(inView);
      await nextFrame();
      const want = rowRange(2000, 0, rowPx, viewPx);
      expect(drawn(el)).toEqual(Array.from({ length: want.last }, (_, i) => i));
      // the space below the rows is what the rows not drawn take at the measured pitch
      expect(below(el).style.height).toBe(`${(2000 - want.last) * rowPx}px`);

      el = mount(ws);
      const first = [...el.querySelectorAll('[data-testid="review-row"]')];
      expect(first.map((r) => Number((r as HTMLElement).dataset.row))).toEqual(drawn(el));
      expect(first).toHaveLength(want.last);
      await nextFrame();
      const after = [...el.querySelectorAll('[data-testid="review-row"]')];
      expect(after.length === first.length && after.every((r, i) => r === first[i])).toBe(true);
      expect(below(el).style.height).toBe(`${(2000 - want.last) * rowPx}px`);
    } finally {
      restore();
    }
  });

  it("prepared ahead, draws the same screen and changes nothing: the guide's filter is still taken, nothing saved", async () => {
    const events = () => [{ file: "events_D09_a.json", items: [...many(300)[0]!.items, goal(9000, { ball_evidence: false })] }];
    const plain = setup(events());
    const ahead = setup(events());
    for (const { ws, screen } of [plain, ahead]) {
      await screen.choose(2);
      await screen.confirm();
      reviewEntry(ws).filter = "active";
    }
    const saved = ahead.saves.length;
    for (const step of prepareReviewScreen(ahead.ws)) step();
    expect(ahead.saves.length).toBe(saved);
    expect(screenOf(ahead.ws)).toEqual(screenOf(plain.ws));
    expect(markupOf(ahead.ws)).toBe(markupOf(plain.ws));
    expect(screenOf(ahead.ws).filter).toBe("active");
  });

  it("draws the rows that scroll into view, only the list anew", async () => {
    const { ws } = setup(many(2000));
    const el = mount(ws);
    const list = el.querySelector<HTMLElement>(".rv-list")!;
    const heading = el.querySelector('[data-testid="review-heading"]');
    list.scrollTop = 900 * 74;
    list.dispatchEvent(new Event("scroll"));
    await new Promise((r) => setTimeout(r, 50));
    const rows = drawn(el);
    expect(rows).toContain(900);
    expect(rows).not.toContain(0);
    expect(el.querySelector('[data-testid="review-heading"]')).toBe(heading);
  });
});

describe("the running scan's card on the review screen", () => {
  it("follows the job center in place, opens the tasks, and its end redraws the screen", async () => {
    const { clearSessions, sessionOf } = await import("../src/screens/workspace/project/session");
    const { closeJobPanel } = await import("../src/screens/workspace/jobs/panel");
    const { ws } = setup([{ file: "events_D09_a.json", items: [goal(12)] }]);
    const center = sessionOf(ws.state.projectId).jobs;
    const job = { id: "scan_plan_r", title: "全片扫描", status: "running", stage: "scan", progressPct: 10, eventCount: 0, subtasks: [{ id: "seg_0", label: "段 1/2", status: "active", spanSec: 60 }, { id: "seg_1", label: "段 2/2", status: "todo", spanSec: 60 }] };
    center.upsert(job);
    const el = mount(ws);
    const card = el.querySelector<HTMLElement>('[data-testid="task-status-card"]')!;
    expect(card.dataset.context).toBe("review");
    const text = (id: string) => el.querySelector(`[data-testid="${id}"]`)?.textContent;
    expect(text("task-pct")).toBe("10 · 0/2 段");

    center.upsert({ ...job, progressPct: 62.4, eventCount: 3, subtasks: [{ ...job.subtasks[0], status: "done" }, { ...job.subtasks[1], status: "active", detail: "扫描中" }] });
    expect(el.querySelector('[data-testid="task-status-card"]')).toBe(card);
    expect([text("task-pct"), text("task-current"), text("task-events")]).toEqual(["62 · 1/2 段", "段 2/2 · 扫描中", "3"]);
    expect(card.querySelector<HTMLElement>(".kv-job-bar-fill")?.style.width).toBe("62.4%");
    expect(ws.redraws).toBe(0);
    // a card of another form is built anew, and carries what the patch could not
    center.upsert({ id: job.id, eventCount: undefined });
    expect(text("task-events")).toBeUndefined();
    center.upsert({ id: job.id, eventCount: 4 });
    expect(text("task-events")).toBe("4");

    el.querySelector<HTMLButtonElement>('[data-testid="btn-task-open-jobs"]')!.click();
    expect(document.querySelector('[data-testid="job-panel"]')).not.toBeNull();
    closeJobPanel();

    center.upsert({ id: job.id, status: "done", progressPct: 100 });
    expect(ws.redraws).toBe(1);
    clearSessions();
  });
});
