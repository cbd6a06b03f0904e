// The shared pieces: toast stack, modal with confirm and prompt, drawer, floating panel.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createScope, scopeStats, type Scope } from "../src/core/scope";
import { confirmAsync, promptAsync } from "../src/ui/dialogs";
import { bindDrawer } from "../src/ui/drawer";
import { nextFocusIndex } from "../src/ui/focus";
import { openModal } from "../src/ui/modal";
import { clampPosition, clampSize, makeDraggable, makeResizable, type Size } from "../src/ui/panel";
import { keepClearOfToasts, toast, TOAST_BAND_PX, TOAST_MAX, TOAST_MS, toastSpot } from "../src/ui/toast";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const idle = () => Object.values(scopeStats()).every((n) => n === 0);
const byTestId = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
const key = (k: string, opts: KeyboardEventInit = {}) => window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...opts }));
const parked = () => document.documentElement.getAttribute("data-native-preview-parked");

function rect(el: Element, r: { left?: number; top?: number; width?: number; height?: number }): void {
  const { left = 0, top = 0, width = 0, height = 0 } = r;
  (el as HTMLElement).getBoundingClientRect = () => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
}

beforeEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// --- toast stack ---

/** A rule's declarations, its comments left out. */
const rule = (css: string, selector: string) =>
  (new RegExp(`(^|\\n)${selector.replace(".", "\\.")} \\{([^}]*)\\}`).exec(css)?.[2] ?? "").replace(/\/\*[\s\S]*?\*\//g, "");

describe("toast stack", () => {
  const shownTexts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);

  it("lays the toasts out in one box, the newest lowest, also after the oldest goes", () => {
    vi.useFakeTimers();
    for (const text of ["消息 0", "消息 1", "消息 2"]) {
      toast(text);
      vi.advanceTimersByTime(500);
    }
    const boxes = document.querySelectorAll(".toast-stack");
    expect(boxes).toHaveLength(1);
    expect([...boxes[0].children].map((t) => t.textContent)).toEqual(["消息 0", "消息 1", "消息 2"]);
    vi.advanceTimersByTime(TOAST_MS - 1500); // the first one's time is up
    expect(shownTexts()).toEqual(["消息 1", "消息 2"]);
    toast("最新");
    expect(shownTexts()).toEqual(["消息 1", "消息 2", "最新"]);
    // no toast is placed by script: where each one sits is the box's layout
    expect([...document.querySelectorAll<HTMLElement>('[data-testid="toast"]')].every((t) => t.getAttribute("style") === null)).toBe(true);
  });

  it("finds its box again after the page body is rewritten underneath", () => {
    toast("之前");
    document.body.innerHTML = "";
    toast("之后");
    expect(document.querySelectorAll(".toast-stack")).toHaveLength(1);
    expect(shownTexts()).toEqual(["之后"]);
  });

  it("is one fixed box that stacks without overlap and without a transform, and lets clicks through", () => {
    // a transformed toast with a shadow has the web view repaint the whole window as it goes;
    // a toast of its own fixed position is a layer of its own, made anew for every toast
    const styles = readFileSync(resolve(__dirname, "../src/ui/styles.css"), "utf8");
    const box = rule(styles, ".toast-stack");
    expect(box).toMatch(/position: fixed;/);
    expect(box).toMatch(/display: flex;[\s\S]*flex-direction: column;/);
    expect(box).toMatch(/gap: \d+px;/);
    expect(box).toMatch(/pointer-events: none;/);
    const one = rule(styles, ".toast");
    expect(one).toContain("box-shadow");
    expect(one).not.toMatch(/position:|transform:/);
    expect(box).not.toMatch(/transform:/);
  });

  it("a run of the same kind replaces the last one instead of piling up", () => {
    for (let i = 0; i < 17; i++) toast("已否决 · 可撤回 · 默认列表已隐藏");
    expect(shownTexts()).toEqual(["已否决 · 可撤回 · 默认列表已隐藏"]);
    // one kind named by its caller: the review's decisions, each saying something else
    toast("已确认进球 · 可撤回", { group: "review" });
    toast("已撤回：确认进球 · 00:20.0", { group: "review" });
    toast("蒙层已保存");
    toast("已重做：确认进球 · 00:20.0", { group: "review" });
    expect(shownTexts()).toEqual(["已否决 · 可撤回 · 默认列表已隐藏", "蒙层已保存", "已重做：确认进球 · 00:20.0"]);
    // the same words as an error are another kind
    toast("蒙层已保存", { kind: "error" });
    expect(shownTexts()).toHaveLength(4);
  });

  it("a toast that replaces another keeps the time of its own", () => {
    vi.useFakeTimers();
    toast("复核已保存");
    vi.advanceTimersByTime(TOAST_MS - 100);
    toast("复核已保存");
    vi.advanceTimersByTime(200);
    expect(shownTexts()).toEqual(["复核已保存"]);
    vi.advanceTimersByTime(TOAST_MS);
    expect(shownTexts()).toEqual([]);
  });

  describe("where the stack stands", () => {
    const WIN = { width: 1280, height: 840 };
    const BAND = TOAST_BAND_PX;
    const box = (left: number, top: number, right: number, bottom: number) => ({ left, top, right, bottom });
    // the review as it is laid out above the band: tool bar, tips, the player, the transport strip, the timeline
    const REVIEW = [box(0, 0, 1280, 41), box(0, 41, 1280, 94), box(305, 179, 955, 562), box(305, 568, 955, 617), box(0, 640, 1280, 796)];
    const cases: { name: string; areas: ReturnType<typeof box>[]; heights: number[]; width?: number; want: { bottom: number; left: number | null; shown: number } }[] = [
      { name: "nothing named: the stack rises from the band", areas: [], heights: [38, 38], want: { bottom: 3, left: null, shown: 2 } },
      { name: "the review: the newest in the band under the timeline", areas: REVIEW, heights: [38], want: { bottom: 3, left: null, shown: 1 } },
      { name: "older toasts would cross the timeline: only the newest stays", areas: REVIEW, heights: [38, 38, 38], want: { bottom: 3, left: null, shown: 1 } },
      { name: "older toasts stand above the newest where nothing is named", areas: [box(0, 0, 1280, 600)], heights: [38, 38, 38], want: { bottom: 3, left: null, shown: 3 } },
      { name: "controls beside the stack in the band do not move it", areas: [box(1200, 780, 1270, 830)], heights: [38], want: { bottom: 3, left: null, shown: 1 } },
      { name: "a floating panel in the band's middle: beside it, nearest the centre", areas: [box(500, 700, 800, 840)], heights: [38], want: { bottom: 3, left: 192, shown: 1 } },
      { name: "a toast taller than the band: the lowest free band that holds it", areas: REVIEW, heights: [60], want: { bottom: 840 - 171, left: null, shown: 1 } },
      { name: "taller than the band with no room elsewhere: in the band", areas: [box(0, 0, 1280, 796)], heights: [60], want: { bottom: 3, left: null, shown: 1 } },
    ];
    it.each(cases)("$name", ({ areas, heights, width = 300, want }) => expect(toastSpot(WIN, width, heights, areas, BAND)).toEqual(want));

    it("the band is the one every screen leaves free at the window's foot", () => {
      const styles = readFileSync(resolve(__dirname, "../src/ui/styles.css"), "utf8");
      expect(styles).toContain(`--toast-band: ${BAND}px;`);
      expect(rule(styles, "#app")).toMatch(/height: calc\(100% - var\(--toast-band\)\);/);
    });

    it("moves beside what a screen names in the band while that screen shows", async () => {
      const size = { innerWidth: window.innerWidth, innerHeight: window.innerHeight };
      Object.assign(window, { innerWidth: 1280, innerHeight: 840 });
      const panel = document.createElement("div");
      document.body.appendChild(panel);
      const rect = (left: number, top: number, width: number, height: number) => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
      vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
        if (this === panel) return rect(440, 780, 400, 60);
        if (this.classList.contains("toast-stack")) return rect(490, 799, 300, 38);
        if (this.classList.contains("toast")) return rect(490, 799, 300, 38);
        return rect(0, 0, 0, 0);
      });
      const scope = createScope("screen");
      keepClearOfToasts(() => [panel], scope);
      toast("已否决");
      await new Promise((r) => requestAnimationFrame(() => r(null)));
      const stack = document.querySelector<HTMLElement>(".toast-stack")!;
      expect([stack.style.left, stack.style.bottom, stack.classList.contains("toast-stack-aside")]).toEqual(["132px", "3px", true]);
      scope.dispose();
      toast("已确认");
      await new Promise((r) => requestAnimationFrame(() => r(null)));
      expect([stack.style.left, stack.classList.contains("toast-stack-aside")]).toEqual(["", false]);
      panel.remove();
      Object.assign(window, size);
    });
  });

  it(`keeps only the newest ${TOAST_MAX} of a flood`, () => {
    for (let i = 0; i < TOAST_MAX + 3; i++) toast(`t${i}`);
    const shown = [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);
    expect(shown).toHaveLength(TOAST_MAX);
    expect(shown[shown.length - 1]).toBe(`t${TOAST_MAX + 2}`);
  });
});

// --- modal, confirm, prompt ---

type Outcome<T> = { name: string; act: (scope: Scope) => void; want: T };

describe("confirm", () => {
  const outcomes: Outcome<boolean>[] = [
    { name: "OK", act: () => byTestId("btn-confirm-ok")!.click(), want: true },
    { name: "cancel", act: () => byTestId("btn-confirm-cancel")!.click(), want: false },
    { name: "Escape", act: () => key("Escape"), want: false },
    { name: "a click on the backdrop", act: () => byTestId("modal-backdrop")!.click(), want: false },
    { name: "the close button", act: () => byTestId("btn-modal-close")!.click(), want: false },
    { name: "leaving the screen", act: (scope) => scope.dispose(), want: false },
  ];
  for (const o of outcomes) {
    it(`${o.name} answers ${o.want} and leaves nothing behind`, async () => {
      const screen = createScope("screen");
      const before = document.createElement("button");
      document.body.appendChild(before);
      before.focus();
      const answer = confirmAsync("删除后进入本机回收站，30 天内可还原。确定？", { scope: screen });
      expect(byTestId("confirm-dialog")?.textContent).toContain("30 天内可还原");
      expect(parked()).toBe("1");
      expect(document.activeElement).toBe(byTestId("btn-confirm-ok"));
      o.act(screen);
      await expect(answer).resolves.toBe(o.want);
      expect(byTestId("confirm-dialog")).toBeNull();
      expect(parked()).toBeNull();
      expect(document.activeElement).toBe(before);
      screen.dispose();
      expect(idle()).toBe(true);
    });
  }

  it("asked from a screen already left, answers false at once and draws nothing", async () => {
    const screen = createScope("left");
    screen.dispose();
    await expect(confirmAsync("确定？", { scope: screen })).resolves.toBe(false);
    expect(byTestId("modal-backdrop")).toBeNull();
    expect(parked()).toBeNull();
    expect(idle()).toBe(true);
  });

  it("inside the shell waits for the native dialog's promise", async () => {
    vi.resetModules();
    window.__KV_SHELL__ = { invoke: async () => ({}) } as unknown as KvShell;
    try {
      const dialogs = await import("../src/ui/dialogs");
      const native = vi.spyOn(window, "confirm").mockReturnValue(Promise.resolve(true) as unknown as boolean);
      await expect(dialogs.confirmAsync("确定？")).resolves.toBe(true);
      expect(native).toHaveBeenCalledWith("确定？");
      expect(byTestId("confirm-dialog")).toBeNull();
    } finally {
      delete window.__KV_SHELL__;
      vi.resetModules();
    }
  });
});

describe("prompt", () => {
  const type = (v: string) => {
    const input = byTestId("prompt-input") as HTMLInputElement;
    input.value = v;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const outcomes: { name: string; act: () => void; want: string | null }[] = [
    { name: "OK takes the trimmed text", act: () => (type("  第二场  "), byTestId("btn-prompt-ok")!.click()), want: "第二场" },
    { name: "Enter takes the text", act: () => (type("A"), byTestId("prompt-input")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }))), want: "A" },
    { name: "cancel answers null", act: () => (type("A"), byTestId("btn-prompt-cancel")!.click()), want: null },
    { name: "Escape answers null", act: () => key("Escape"), want: null },
    { name: "the default value is kept", act: () => byTestId("btn-prompt-ok")!.click(), want: "旧名" },
  ];
  for (const o of outcomes) {
    it(o.name, async () => {
      const answer = promptAsync("新的名称", { value: "旧名" });
      expect(document.activeElement).toBe(byTestId("prompt-input"));
      o.act();
      await expect(answer).resolves.toBe(o.want);
      expect(byTestId("prompt-dialog")).toBeNull();
      expect(idle()).toBe(true);
    });
  }

  it("a refused value keeps the dialog open with the reason", async () => {
    const answer = promptAsync("名称", { validate: (v) => (v ? null : "请填写名称") });
    byTestId("btn-prompt-ok")!.click();
    await Promise.resolve();
    expect(byTestId("prompt-dialog")).not.toBeNull();
    expect(byTestId("prompt-error")!.hidden).toBe(false);
    expect(byTestId("prompt-error")!.textContent).toBe("请填写名称");
    type("ok");
    expect(byTestId("prompt-error")!.hidden).toBe(true);
    byTestId("btn-prompt-ok")!.click();
    await expect(answer).resolves.toBe("ok");
  });

  it("markup in the message and the value stays text", async () => {
    const answer = promptAsync("<b>x</b>", { value: '"><img src=x>' });
    expect(document.querySelector(".modal b, .modal img")).toBeNull();
    expect((byTestId("prompt-input") as HTMLInputElement).value).toBe('"><img src=x>');
    key("Escape");
    await answer;
  });
});

describe("focus stays inside the dialog", () => {
  const cases: [number, number, boolean, number][] = [
    [3, 2, false, 0], // Tab on the last goes to the first
    [3, 0, true, 2], // Shift+Tab on the first goes to the last
    [3, 1, false, 2],
    [3, -1, false, 0], // focus outside comes in at the first
    [3, -1, true, 2],
    [0, -1, false, -1],
  ];
  for (const [count, index, back, want] of cases) {
    it(`${count} controls, at ${index}, ${back ? "Shift+" : ""}Tab → ${want}`, () => expect(nextFocusIndex(count, index, back)).toBe(want));
  }

  it("Tab wraps within the open dialog and a dialog over a drawer takes Escape first", async () => {
    const scope = createScope();
    document.body.insertAdjacentHTML("beforeend", '<div id="d"><section id="p"><input id="q"></section><div id="b" hidden></div></div>');
    const drawer = bindDrawer({ scope, root: document.getElementById("d")!, panel: document.getElementById("p")!, backdrop: document.getElementById("b")!, parkId: "t" });
    drawer.open();
    const modal = openModal({ title: "t", actions: [{ label: "a", value: 1, testid: "m-a" }, { label: "b", value: 2, testid: "m-b", kind: "primary" }], dismiss: 0 });
    expect(document.activeElement).toBe(byTestId("m-b"));
    key("Tab");
    expect(document.activeElement).toBe(byTestId("btn-modal-close"));
    key("Tab", { shiftKey: true });
    expect(document.activeElement).toBe(byTestId("m-b"));
    key("Escape");
    await expect(modal.result).resolves.toBe(0);
    expect(drawer.isOpen).toBe(true);
    key("Escape");
    expect(drawer.isOpen).toBe(false);
    expect(document.getElementById("b")!.hidden).toBe(true);
    scope.dispose();
    expect(idle()).toBe(true);
  });
});

// --- floating panel ---

function pointer(target: HTMLElement, type: string, x: number, y: number): void {
  const e = new MouseEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true });
  Object.defineProperty(e, "pointerId", { value: 1 });
  target.dispatchEvent(e);
}

describe("floating panel", () => {
  const win: Size = { width: 1024, height: 768 };
  const box: Size = { width: 300, height: 200 };
  const positions: [string, { left: number; top: number }, { left: number; top: number }][] = [
    ["inside stays", { left: 100.4, top: 50.6 }, { left: 100, top: 51 }],
    ["past the right and bottom", { left: 5000, top: 5000 }, { left: 716, top: 560 }],
    ["past the left and top", { left: -40, top: -3 }, { left: 8, top: 8 }],
  ];
  for (const [name, pos, want] of positions) it(`position: ${name}`, () => expect(clampPosition(pos, win, box)).toEqual(want));
  it("position: a window smaller than the panel keeps the margin", () => expect(clampPosition({ left: 50, top: 50 }, { width: 100, height: 80 }, box)).toEqual({ left: 8, top: 8 }));

  const min: Size = { width: 240, height: 160 };
  const max: Size = { width: 800, height: 600 };
  const sizes: [string, Size, Size, { left: number; top: number } | undefined][] = [
    ["within the bounds", { width: 400, height: 300 }, { width: 400, height: 300 }, undefined],
    ["below the minimum", { width: 10, height: -5 }, min, undefined],
    ["above the maximum", { width: 2000, height: 2000 }, max, undefined],
    ["past the window's edge from where it stands", { width: 700, height: 500 }, { width: 516, height: 360 }, { left: 500, top: 400 }],
    ["the minimum wins over the edge", { width: 700, height: 500 }, min, { left: 900, top: 700 }],
  ];
  for (const [name, size, want, origin] of sizes) it(`size: ${name}`, () => expect(clampSize(size, min, max, origin, origin ? win : undefined)).toEqual(want));

  it("drags by the handle, clamps, remembers, and a short press is a tap", () => {
    const scope = createScope();
    const el = document.createElement("div");
    document.body.appendChild(el);
    rect(el, { left: 100, top: 100, ...box });
    const onTap = vi.fn();
    makeDraggable(el, { scope, storageKey: "t.pos", onTap });
    pointer(el, "pointerdown", 10, 10);
    pointer(el, "pointermove", 13, 10);
    pointer(el, "pointerup", 13, 10);
    expect(onTap).toHaveBeenCalledTimes(1);
    expect(el.style.left).toBe("");
    pointer(el, "pointerdown", 10, 10);
    pointer(el, "pointermove", 3000, 10);
    expect(el.classList.contains("is-dragging")).toBe(true);
    pointer(el, "pointerup", 3000, 10);
    expect(onTap).toHaveBeenCalledTimes(1);
    expect([el.style.left, el.style.top]).toEqual(["716px", "100px"]);
    expect(JSON.parse(localStorage.getItem("t.pos")!)).toEqual({ left: 716, top: 100 });
    scope.dispose();
    pointer(el, "pointerdown", 10, 10);
    pointer(el, "pointermove", 500, 500);
    pointer(el, "pointerup", 500, 500);
    expect(el.style.left).toBe("716px");
    expect(idle()).toBe(true);
  });

  it("a stored place outside a smaller window comes back inside", () => {
    localStorage.setItem("t.pos", JSON.stringify({ left: 4000, top: -50 }));
    const scope = createScope();
    const el = document.createElement("div");
    rect(el, box);
    makeDraggable(el, { scope, storageKey: "t.pos" });
    expect([el.style.left, el.style.top]).toEqual(["716px", "8px"]);
    scope.dispose();
  });

  it("resizes by the grip within its bounds and does not also drag", () => {
    const scope = createScope();
    const el = document.createElement("div");
    const grip = document.createElement("div");
    el.appendChild(grip);
    document.body.appendChild(el);
    rect(el, { left: 500, top: 400, ...box });
    const moved = vi.fn();
    makeDraggable(el, { scope, onTap: moved });
    makeResizable(el, { scope, handle: grip, min, max, storageKey: "t.size" });
    pointer(grip, "pointerdown", 800, 600);
    pointer(grip, "pointermove", 1400, 1400);
    expect([el.style.width, el.style.height]).toEqual(["516px", "360px"]);
    pointer(grip, "pointermove", 0, 0);
    expect([el.style.width, el.style.height]).toEqual(["240px", "160px"]);
    pointer(grip, "pointerup", 0, 0);
    expect(moved).not.toHaveBeenCalled();
    expect(el.style.left).toBe("");
    expect(localStorage.getItem("t.size")).not.toBeNull();
    scope.dispose();
    expect(idle()).toBe(true);
  });
});
