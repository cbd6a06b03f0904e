// The expectation panel: bar, elapsed text, step states, and the runner's tickers and overlay.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createScope, scopeStats } from "../src/core/scope";
import {
  autoStepIndex,
  elapsedLabel,
  EXPECT_PROFILES,
  expectedPct,
  runExpect,
  stepState,
  type ExpectProfile,
} from "../src/ui/expect/expect";

const idle = () => Object.values(scopeStats()).every((n) => n === 0);
const all = (root: ParentNode, id: string) => [...root.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const one = (root: ParentNode, id: string) => root.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const states = (root: ParentNode) => Object.fromEntries(all(root, "expect-step").map((el) => [el.dataset.stepId, el.dataset.state]));

beforeEach(() => {
  document.body.innerHTML = "";
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("expectedPct", () => {
  const cases: { elapsed: number | undefined; expect: number | undefined; want: number }[] = [
    { elapsed: 0, expect: 4000, want: 0 },
    { elapsed: 4000, expect: 4000, want: 75 },
    { elapsed: 1000, expect: 4000, want: 30 },
    { elapsed: 1e9, expect: 4000, want: 92 },
    { elapsed: -500, expect: 4000, want: 0 },
    { elapsed: undefined, expect: 4000, want: 0 },
    // without an expectation the bar fills almost at once, and still stops at 92
    { elapsed: 50, expect: undefined, want: 92 },
    { elapsed: 1, expect: 0, want: 75 },
    { elapsed: 1, expect: -10, want: 75 },
  ];
  it.each(cases)("($elapsed, $expect) → $want", ({ elapsed, expect: e, want }) => {
    expect(expectedPct(elapsed, e)).toBe(want);
  });
});

describe("elapsedLabel", () => {
  const cases: [number, string][] = [
    [0, "0 秒"],
    [999, "0 秒"],
    [59_999, "59 秒"],
    [60_000, "1:00"],
    [605_000, "10:05"],
    [3_600_000, "60:00"],
  ];
  it.each(cases)("%d ms → %s", (ms, want) => {
    expect(elapsedLabel(ms)).toBe(want);
  });
});

describe("step states", () => {
  const steps = EXPECT_PROFILES.openProject.steps;
  const cases: { name: string; active: string | null; done: string[]; want: string[] }[] = [
    { name: "events active", active: "events", done: [], want: ["done", "done", "active", "todo"] },
    { name: "first active", active: "project", done: [], want: ["active", "todo", "todo", "todo"] },
    { name: "a done id wins over position", active: "project", done: ["preview"], want: ["active", "todo", "todo", "done"] },
    { name: "done id that is also active", active: "config", done: ["config"], want: ["done", "done", "todo", "todo"] },
    { name: "unknown active id marks nothing done", active: "nope", done: [], want: ["todo", "todo", "todo", "todo"] },
    { name: "no active id", active: null, done: ["project"], want: ["done", "todo", "todo", "todo"] },
  ];
  it.each(cases)("$name", ({ active, done, want }) => {
    const set = new Set(done);
    expect(steps.map((s) => stepState(steps, active, set, s.id))).toEqual(want);
  });

  const auto: { name: string; elapsed: number; profile: Pick<ExpectProfile, "expectMs" | "steps">; want: number }[] = [
    { name: "early", elapsed: 20_000, profile: EXPECT_PROFILES.importLibrary, want: 0 },
    { name: "past 0.35", elapsed: 22_000, profile: EXPECT_PROFILES.importLibrary, want: 1 },
    { name: "past 0.75 jumps to the last", elapsed: 46_000, profile: EXPECT_PROFILES.importLibrary, want: 3 },
    { name: "no expectation never advances", elapsed: 1e9, profile: EXPECT_PROFILES.fullDetect, want: -1 },
    { name: "one step never advances", elapsed: 1e9, profile: EXPECT_PROFILES.grab, want: -1 },
  ];
  it.each(auto)("auto-advance: $name", ({ elapsed, profile, want }) => {
    expect(autoStepIndex(elapsed, profile)).toBe(want);
  });
});

describe("runExpect", () => {
  it("page mode replaces the container and setStep moves the states", () => {
    const stage = document.createElement("div");
    stage.innerHTML = "<p>old</p>";
    document.body.appendChild(stage);
    const panel = runExpect(stage, EXPECT_PROFILES.openProject);
    expect(stage.textContent).not.toContain("old");
    expect(one(stage, "expect-page")).not.toBeNull();
    expect(one(stage, "expect-title")!.textContent).toBe("打开项目");
    expect(one(stage, "expect-detail")!.textContent).toBe("读取项目信息");
    expect(one(stage, "expect-hint")!.textContent).toBe("通常几秒内完成");

    panel.setStep("events");
    expect(states(stage)).toEqual({ project: "done", config: "done", events: "active", preview: "todo" });
    expect(one(stage, "expect-detail")!.textContent).toBe("读取检测结果与复核标记");
    panel.setStep("missing", "ignored");
    expect(states(stage).events).toBe("active");
    expect(one(stage, "expect-detail")!.textContent).toBe("读取检测结果与复核标记");

    // page mode does not advance by itself; the refresh keeps the clock and the bar
    vi.advanceTimersByTime(4000);
    expect(states(stage).events).toBe("active");
    expect(one(stage, "expect-elapsed")!.textContent).toBe("已用 4 秒");
    expect(one(stage, "expect-bar-fill")!.style.width).toBe("75%");
    panel.stop();
    expect(one(stage, "expect-page")).not.toBeNull();
    expect(idle()).toBe(true);
  });

  it("shows caller text as text and a stepless profile changes only the detail", () => {
    const box = document.createElement("div");
    const panel = runExpect(box, { title: "", expectLabel: "", steps: [] }, { mode: "inline", detail: "<b>x</b>" });
    expect(one(box, "expect-title")!.textContent).toBe("请稍候");
    expect(one(box, "expect-detail")!.textContent).toBe("<b>x</b>");
    expect(box.querySelector("b")).toBeNull();
    expect(one(box, "expect-bar-fill")!.style.width).toBe("4%");
    panel.setStep("any", "换个说法");
    expect(one(box, "expect-detail")!.textContent).toBe("换个说法");
    panel.setDetail("<i>y</i>");
    expect(one(box, "expect-detail")!.textContent).toBe("<i>y</i>");
    panel.stop();
  });

  it("a modal panel advances with time, and never takes a step back", () => {
    const panel = runExpect(document.body, EXPECT_PROFILES.importLibrary, { mode: "modal" });
    vi.advanceTimersByTime(22_000);
    expect(states(document.body)).toMatchObject({ fetch: "done", cover: "active", download: "todo" });
    expect(one(document.body, "expect-detail")!.textContent).toBe("截取封面帧");
    vi.advanceTimersByTime(24_000);
    expect(states(document.body)).toMatchObject({ download: "done", link: "active" });
    panel.stop();

    const driven = runExpect(document.body, EXPECT_PROFILES.extractAudio, { mode: "modal" });
    driven.setStep("save", "写入中");
    vi.advanceTimersByTime(20_000);
    expect(states(document.body)).toEqual({ probe: "done", extract: "done", save: "active" });
    expect(one(document.body, "expect-detail")!.textContent).toBe("写入中");
    driven.stop();
  });

  it("two modal panels share one overlay, removed only when the last one stops", () => {
    const a = runExpect(document.body, EXPECT_PROFILES.grab, { mode: "modal" });
    const b = runExpect(document.body, EXPECT_PROFILES.openProject, { mode: "modal" });
    expect(all(document.body, "expect-overlay")).toHaveLength(1);
    expect(all(document.body, "expect-card")).toHaveLength(2);

    a.stop();
    a.stop();
    expect(all(document.body, "expect-overlay")).toHaveLength(1);
    expect(all(document.body, "expect-title").map((el) => el.textContent)).toEqual(["打开项目"]);

    b.stop();
    expect(all(document.body, "expect-overlay")).toHaveLength(0);
    expect(idle()).toBe(true);
  });

  it("the owner's scope going away stops the tickers and takes a modal panel down", () => {
    const screen = createScope("screen");
    const stage = document.createElement("div");
    const page = runExpect(stage, EXPECT_PROFILES.openProject, { scope: screen });
    const modal = runExpect(document.body, EXPECT_PROFILES.importLibrary, { mode: "modal", scope: screen });
    const other = runExpect(document.body, EXPECT_PROFILES.grab, { mode: "modal" });
    expect(scopeStats().intervals).toBe(4);

    screen.dispose();
    expect(scopeStats().intervals).toBe(1);
    expect(page.stopped && modal.stopped).toBe(true);
    // the other panel still holds the shared overlay
    expect(all(document.body, "expect-overlay")).toHaveLength(1);
    expect(all(document.body, "expect-card")).toHaveLength(1);

    const before = one(stage, "expect-elapsed")!.textContent;
    vi.advanceTimersByTime(5000);
    expect(one(stage, "expect-elapsed")!.textContent).toBe(before);
    page.setStep("events");
    expect(states(stage).events).toBe("todo");

    other.stop();
    expect(all(document.body, "expect-overlay")).toHaveLength(0);
    expect(idle()).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("started on a scope already gone, it starts nothing", () => {
    const gone = createScope("gone");
    gone.dispose();
    const panel = runExpect(document.body, EXPECT_PROFILES.grab, { mode: "modal", scope: gone });
    expect(panel.stopped).toBe(true);
    expect(all(document.body, "expect-overlay")).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});
