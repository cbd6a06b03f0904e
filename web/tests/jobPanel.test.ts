// The job panel's place and size: under the 任务 button or where it was dragged, the three
// resize handles with their saved sizes, and placing again on a scroll.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createScope } from "../src/core/scope";
import { loadSettings, saveSettings } from "../src/core/settingsStore";
import type { Workspace } from "../src/screens/workspace/context";
import { clearSessions, sessionOf } from "../src/screens/workspace/project/session";
import { closeJobPanel, JOB_PANEL_POS_KEY, openJobPanel } from "../src/screens/workspace/jobs/panel";
import { clampMoved, placeJobPanel, resizedTo, type PlaceInput } from "../src/screens/workspace/jobs/placement";

const WIN = { width: 1280, height: 800 };

describe("placement", () => {
  const base: PlaceInput = { window: WIN, buttonRight: 1100, toolbarBottom: 48, savedWidth: 0, savedHeight: 0, stored: null };
  const cases: { name: string; over: Partial<PlaceInput>; want: Partial<ReturnType<typeof placeJobPanel>> }[] = [
    { name: "automatic: 420 wide, right edge at the button's, 8 px under the tool bar", over: {}, want: { left: 680, top: 56, width: 420, height: 0, maxHeight: 732 } },
    { name: "a saved size, clamped to the room", over: { savedWidth: 2000, savedHeight: 5000 }, want: { width: 720, height: 732, left: 380 } },
    { name: "a button near the window's edge keeps 12 px", over: { buttonRight: 1279 }, want: { left: 1280 - 12 - 420 } },
    { name: "a window that reports no size counts as 1200 × 800", over: { window: { width: 0, height: 0 }, buttonRight: null }, want: { left: 768, width: 420 } },
    { name: "a stored place off screen is pulled back", over: { stored: { left: 5000, top: 5000 } }, want: { left: 1280 - 420 - 8, top: 720, maxHeight: 160 } },
    { name: "a stored place above and left of the window", over: { stored: { left: -40, top: -3 } }, want: { left: 8, top: 8 } },
  ];
  it.each(cases)("$name", ({ over, want }) => expect(placeJobPanel({ ...base, ...over })).toMatchObject(want));

  it("a drag keeps 8 px from the edges and 80 px above the bottom", () => {
    expect(clampMoved({ left: 1300, top: 790 }, WIN, 420)).toEqual({ left: 852, top: 720 });
    expect(clampMoved({ left: 100.4, top: 99.6 }, WIN, 420)).toEqual({ left: 100, top: 100 });
  });

  const sizes: { name: string; edge: "bottom" | "right" | "corner"; dx: number; dy: number; want: { width: number; height: number } }[] = [
    { name: "the bottom edge changes the height only", edge: "bottom", dx: 50, dy: 40, want: { width: 420, height: 340 } },
    { name: "the right edge changes the width only", edge: "right", dx: 50, dy: 40, want: { width: 470, height: 300 } },
    { name: "the corner changes both", edge: "corner", dx: 50, dy: 40, want: { width: 470, height: 340 } },
    { name: "past the top: the smallest height, not automatic", edge: "bottom", dx: 0, dy: -900, want: { width: 420, height: 160 } },
    { name: "past the limits: the limits", edge: "corner", dx: 2000, dy: 2000, want: { width: 720, height: 600 } },
  ];
  it.each(sizes)("$name", ({ edge, dx, dy, want }) => expect(resizedTo(edge, { width: 420, height: 300 }, dx, dy, { width: 1256, height: 600 })).toEqual(want));
});

describe("the panel in the page", () => {
  const rects = new Map<string, DOMRect>();
  const rect = (left: number, top: number, width: number, height: number) => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
  let ws: Workspace;

  beforeEach(() => {
    localStorage.clear();
    Object.assign(window, { innerWidth: WIN.width, innerHeight: WIN.height });
    document.body.innerHTML =
      '<div class="ws"><header class="ws-toolbar" data-part="toolbar" data-testid="ws-toolbar"><span data-panel="jobs"><button class="kv-jobs-btn" data-part="button" data-testid="btn-jobs"></button></span></header></div>';
    rects.set("ws-toolbar", rect(0, 0, 1280, 48));
    rects.set("btn-jobs", rect(1040, 8, 60, 32));
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const id = this.dataset.testid ?? "";
      if (id === "job-panel") return rect(parseFloat(this.style.left) || 0, parseFloat(this.style.top) || 0, parseFloat(this.style.width) || 0, parseFloat(this.style.height) || 300);
      return rects.get(id) ?? rect(0, 0, 0, 0);
    });
    ws = { state: { projectId: "p_1" }, scope: createScope("ws") } as unknown as Workspace;
  });
  afterEach(() => {
    closeJobPanel();
    clearSessions();
    ws.scope.dispose();
    vi.restoreAllMocks();
  });

  const panel = () => document.querySelector<HTMLElement>('[data-testid="job-panel"]')!;
  const grip = (edge: string) => document.querySelector<HTMLElement>(`[data-testid="job-resize-${edge}"]`)!;
  const pointer = (type: string, target: EventTarget, x: number, y: number) =>
    target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, pointerId: 1 }));

  describe("the question before 终止", () => {
    const dialog = () => document.querySelector('[data-testid="confirm-dialog"]');
    const click = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`)!.click();
    const settle = () => new Promise((r) => setTimeout(r, 0));
    // Each case: what happens while the question stands, whether the job is stopped, and
    // whether the panel is still open after.
    const cases: { name: string; meanwhile: (c: ReturnType<typeof sessionOf>["jobs"]) => void; stopped: boolean; panel: boolean }[] = [
      { name: "确定 stops the job and leaves the panel open", meanwhile: () => click("btn-confirm-ok"), stopped: true, panel: true },
      { name: "取消 leaves the job running", meanwhile: () => click("btn-confirm-cancel"), stopped: false, panel: true },
      { name: "a job that ends on its own takes the question with it", meanwhile: (c) => c.upsert({ id: "scan_plan_q", status: "done", cancelable: false }), stopped: false, panel: true },
    ];
    it.each(cases)("$name", async ({ meanwhile, stopped, panel: open }) => {
      const c = sessionOf("p_1").jobs;
      const onCancel = vi.fn();
      c.upsert({ id: "scan_plan_q", title: "全片扫描", status: "running", stage: "scan", cancelable: true, onCancel });
      openJobPanel(ws);
      click("btn-job-cancel");
      await settle();
      expect(dialog()?.textContent).toContain("确定终止「全片扫描」？未完成的段不会继续。");
      // a press on the question's button is no press outside the panel
      pointer("pointerdown", document.querySelector('[data-testid="btn-confirm-ok"]')!, 10, 10);
      meanwhile(c);
      await settle();
      expect([dialog(), onCancel.mock.calls.length > 0, !!document.querySelector('[data-testid="job-panel"]')]).toEqual([null, stopped, open]);
      c.destroy();
    });
  });

  it("offers three handles with their tooltips", () => {
    openJobPanel(ws);
    expect(["bottom", "right", "corner"].map((e) => grip(e).title)).toEqual(["拖动调整高度 · 双击恢复自适应", "拖动调整宽度", "拖动调整宽高"]);
  });

  it("a corner drag sizes the panel, keeps its right edge at the button, saves both and a double click forgets them", () => {
    openJobPanel(ws);
    pointer("pointerdown", grip("corner"), 1100, 356);
    pointer("pointermove", window, 1160, 456);
    expect([panel().style.width, panel().style.height, panel().style.left]).toEqual(["480px", "400px", `${1100 - 480}px`]);
    // a press outside during the drag does not close the panel
    pointer("pointerdown", document.body, 10, 10);
    expect(document.querySelector('[data-testid="job-panel"]')).not.toBeNull();
    pointer("pointerup", window, 1160, 456);
    expect([loadSettings().jobPanelWidthPx, loadSettings().jobPanelHeightPx]).toEqual([480, 400]);
    grip("right").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    expect([loadSettings().jobPanelWidthPx, loadSettings().jobPanelHeightPx]).toEqual([0, 400]);
    expect(panel().style.width).toBe("420px");
    grip("bottom").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    expect(loadSettings().jobPanelHeightPx).toBe(0);
    expect(panel().style.height).toBe("");
  });

  it("is placed again when something scrolls, and a moved panel keeps its place", () => {
    saveSettings({ jobPanelWidthPx: 500 });
    openJobPanel(ws);
    expect(panel().style.left).toBe(`${1100 - 500}px`);
    rects.set("btn-jobs", rect(900, 8, 60, 32));
    document.querySelector('[data-testid="ws-toolbar"]')!.dispatchEvent(new Event("scroll"));
    expect(panel().style.left).toBe(`${960 - 500}px`);
    localStorage.setItem(JOB_PANEL_POS_KEY, JSON.stringify({ left: 40, top: 900 }));
    window.dispatchEvent(new Event("resize"));
    expect([panel().style.left, panel().style.top]).toEqual(["40px", "720px"]);
  });

  it("a head drag starts at 4 px, not on its close button", () => {
    openJobPanel(ws);
    const head = document.querySelector<HTMLElement>('[data-testid="job-panel-head"]')!;
    const before = panel().style.left;
    pointer("pointerdown", head, 700, 70);
    pointer("pointermove", head, 703, 70);
    expect(panel().style.left).toBe(before);
    pointer("pointermove", head, 704, 70);
    expect(panel().style.left).toBe(`${parseFloat(before) + 4}px`);
    pointer("pointerup", head, 704, 70);
    expect(JSON.parse(localStorage.getItem(JOB_PANEL_POS_KEY) ?? "null")).toMatchObject({ left: parseFloat(before) + 4 });
    const close = document.querySelector<HTMLElement>('[data-testid="btn-job-panel-close"]')!;
    pointer("pointerdown", close, 710, 70);
    pointer("pointermove", close, 760, 70);
    expect(panel().style.left).toBe(`${parseFloat(before) + 4}px`);
  });
});
