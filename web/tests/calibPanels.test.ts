import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setHtml, type SafeHtml } from "../src/core/html";
import { createScope, type Scope } from "../src/core/scope";
import { commitPoints, roiState, setFrame } from "../src/screens/workspace/calib/editor";
import { currentMask } from "../src/screens/workspace/calib/mask";
import { fillRing } from "../src/screens/workspace/calib/maskRaster";
import type { Point } from "../src/screens/workspace/calib/geometry";
import { bindOverlay, renderOverlay } from "../src/screens/workspace/calib/overlay";
import { bindActs, renderMaskPanel, renderRoiPanel, renderTools } from "../src/screens/workspace/calib/panels";
import { calibWorkspace, project, type FakeWorkspace } from "./fakeWorkspace";

const tri: Point[] = [
  [10, 10],
  [50, 10],
  [30, 40],
];
const box: Point[] = [
  [10, 10],
  [50, 10],
  [50, 40],
  [10, 40],
];

const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);

let scope: Scope;
beforeEach(() => {
  document.body.innerHTML = "";
  scope = createScope("calib-test");
});
afterEach(() => {
  scope.dispose();
  vi.restoreAllMocks();
});

/** A panel drawn and bound as the frame does it. */
function mount(ws: FakeWorkspace, render: (ws: FakeWorkspace) => SafeHtml, bind: (ws: FakeWorkspace, el: HTMLElement, scope: Scope) => void): HTMLElement {
  const el = document.createElement("div");
  document.body.append(el);
  setHtml(el, render(ws));
  bind(ws, el, scope);
  return el;
}
const mountOverlay = (ws: FakeWorkspace) => mount(ws, renderOverlay, bindOverlay);

describe("undo and redo keys", () => {
  type Case = { name: string; init: KeyboardEventInit; target?: "input" | "slider"; want: "undo" | "redo" | "none" };
  const cases: Case[] = [
    { name: "Ctrl+Z", init: { key: "z", ctrlKey: true }, want: "undo" },
    { name: "Meta+Z", init: { key: "z", metaKey: true }, want: "undo" },
    { name: "Ctrl+Shift+Z", init: { key: "Z", ctrlKey: true, shiftKey: true }, want: "redo" },
    { name: "Ctrl+Y", init: { key: "y", ctrlKey: true }, want: "redo" },
    { name: "Z alone", init: { key: "z" }, want: "none" },
    { name: "Ctrl+Z in a text field", init: { key: "z", ctrlKey: true }, target: "input", want: "none" },
    { name: "Ctrl+Z on the brush slider", init: { key: "z", ctrlKey: true }, target: "slider", want: "undo" },
  ];
  it.each(cases)("$name → $want", (c) => {
    const ws = calibWorkspace();
    commitPoints(ws, tri);
    commitPoints(ws, box);
    roiState(ws).history.undo();
    roiState(ws).points = tri.map(([x, y]) => [x, y]);
    mountOverlay(ws);
    const target = document.createElement("input");
    if (c.target === "slider") target.type = "range";
    document.body.append(target);
    const e = new KeyboardEvent("keydown", { ...c.init, bubbles: true, cancelable: true });
    (c.target ? target : window).dispatchEvent(e);
    const want = { undo: [], redo: box, none: tri }[c.want];
    expect(roiState(ws).points).toEqual(want);
    expect(e.defaultPrevented).toBe(c.want !== "none");
  });
  it("the keys go with the scope", () => {
    const ws = calibWorkspace();
    commitPoints(ws, tri);
    mountOverlay(ws);
    scope.dispose();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "z", ctrlKey: true }));
    expect(roiState(ws).points).toEqual(tri);
  });
  it("Shift switches the eraser and the labels at once, and back on release", () => {
    const ws = calibWorkspace();
    roiState(ws).tool = "lasso";
    const chip = document.createElement("span");
    chip.className = "chip calib-chip";
    chip.dataset.testid = "calib-chip";
    document.body.append(chip);
    mountOverlay(ws);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Shift", shiftKey: true }));
    expect(roiState(ws).erase).toBe(true);
    expect(chip.textContent).toBe("橡皮擦 · 松 Shift 回套索");
    window.dispatchEvent(new KeyboardEvent("keyup", { key: "Shift" }));
    expect(roiState(ws).erase).toBe(false);
    expect(chip.textContent).toBe("磁性套索 · 拖回起点闭合");
  });
});

describe("the goal panel", () => {
  const mountPanel = (ws: FakeWorkspace) => mount(ws, renderRoiPanel, bindActs);
  const rows = (el: HTMLElement) => [...el.querySelectorAll('[data-testid="roi-point"] span')].map((s) => s.textContent);
  it("names the corners of a box and marks unsaved points", () => {
    const ws = calibWorkspace();
    commitPoints(ws, box);
    const el = mountPanel(ws);
    expect(rows(el)).toEqual(["左上 · 10, 10", "右上 · 50, 10", "右下 · 50, 40", "左下 · 10, 40"]);
    expect(el.querySelector('[data-testid="roi-dirty"]')?.textContent).toBe("未保存");
    expect(el.querySelector<HTMLButtonElement>('[data-testid="btn-roi-reload"]')?.disabled).toBe(true);
  });
  it("deleting a corner of a box leaves a triangle named P1..P3", () => {
    const ws = calibWorkspace();
    commitPoints(ws, box);
    const el = mountPanel(ws);
    el.querySelectorAll<HTMLButtonElement>('[data-testid="btn-roi-point-delete"]')[1].click();
    expect(roiState(ws).points).toEqual([box[0], box[2], box[3]]);
    expect(ws.redraws).toBe(1);
    expect(roiState(ws).selected).toBeNull();
    setHtml(el, renderRoiPanel(ws));
    expect(rows(el)).toEqual(["P1 · 10, 10", "P2 · 50, 40", "P3 · 10, 40"]);
  });
  it("a camera name from the media list is shown as text", () => {
    const ws = calibWorkspace(project({ media: [{ name: "<img src=x onerror=1>.mp4", path: "/m", source: "/s" }] }));
    const el = mountPanel(ws);
    expect(el.querySelector("img")).toBeNull();
    expect(el.querySelector('[data-testid="roi-camera"]')?.textContent).toBe("_img_src_x_onerror_1_");
  });
  it("undo and redo stay pressable and say when there is nothing to step to", () => {
    const ws = calibWorkspace();
    const el = mount(ws, renderTools, bindActs);
    const press = (id: string) => el.querySelector<HTMLButtonElement>(`[data-testid="${id}"]`)!;
    expect(press("btn-calib-undo").disabled).toBe(false);
    expect(press("btn-calib-redo").disabled).toBe(false);
    press("btn-calib-undo").click();
    press("btn-calib-redo").click();
    expect(toasts()).toEqual(["没有可撤销的操作", "没有可重做的操作"]);
    expect(ws.redraws).toBe(0);
    commitPoints(ws, tri);
    press("btn-calib-undo").click();
    expect(roiState(ws).points).toEqual([]);
    expect(ws.redraws).toBe(1);
  });
});

describe("the still in the overlay", () => {
  const cases: { still: string; shown: boolean }[] = [
    { still: "data:image/jpeg;base64,AAAA", shown: true },
    { still: "data:image/png;base64,AAAA", shown: true },
    { still: "javascript:alert(1)", shown: false },
    { still: "http://example.com/x.jpg", shown: false },
    { still: "", shown: false },
  ];
  it.each(cases)("$still → shown $shown", ({ still, shown }) => {
    const ws = calibWorkspace();
    roiState(ws).still = still;
    roiState(ws).stillFor = ws.state.currentMedia;
    const el = document.createElement("div");
    setHtml(el, renderOverlay(ws));
    expect(!!el.querySelector('[data-testid="calib-still"]')).toBe(shown);
    expect(el.querySelector("canvas")?.width).toBe(1920);
  });
});

describe("the mask over every video's goal area", () => {
  // two cameras; the mask is painted on D01's 192 × 108 still, D02's goal was drawn at twice that
  const media = ["D01_20240601.mp4", "D02_20240601.mp4"].map((name) => ({ name, path: `/m/${name}`, source: `/s/${name}` }));
  const rois = {
    D01: { resolution: [192, 108], goals: [{ id: "near", polygon: [[10, 10], [50, 10], [50, 50], [10, 50]] }] },
    D02: { resolution: [384, 216], goals: [{ id: "near", polygon: [[280, 20], [360, 20], [360, 100], [280, 100]] }] },
  };
  function painted() {
    const ws = calibWorkspace(project({ media }), rois);
    ws.state.mode = "mask";
    setFrame(ws, 192, 108);
    // the right edge of D01's picture, where D02's goal half lies
    fillRing(currentMask(ws), [[160, 0], [192, 0], [192, 108], [160, 108]], true);
    return ws;
  }
  const texts = (el: HTMLElement, id: string) => [...el.querySelectorAll(`[data-testid="${id}"]`)].map((e) => e.textContent);

  it("the panel says the mask is the project's and names the goal area it hides", () => {
    const el = mount(painted(), renderMaskPanel, bindActs);
    expect(texts(el, "mask-scope")).toEqual(["蒙层对本项目的全部视频生效（共 2 个），不只当前机位。"]);
    expect(texts(el, "mask-goal-legend")).toEqual(["绿框：机位 D01 的球门区"]);
    expect(texts(el, "mask-goal-warning")).toEqual(["蒙层盖住了机位 D02 球门区的 50%，那里的进球可能扫不到。"]);
  });

  it("a camera without a goal says so, and a clean mask warns of nothing", () => {
    const ws = calibWorkspace(project({ media }), { D02: rois.D02 });
    ws.state.mode = "mask";
    setFrame(ws, 192, 108);
    currentMask(ws);
    const el = mount(ws, renderMaskPanel, bindActs);
    // D02's is the only calibration, so a scan of D01 would look at it too
    expect(texts(el, "mask-goal-legend")).toEqual(["绿框：机位 D02 的球门区"]);
    expect(texts(el, "mask-goal-warning")).toEqual([]);
    const bare = calibWorkspace(project({ media }), {});
    bare.state.mode = "mask";
    expect(texts(mount(bare, renderMaskPanel, bindActs), "mask-goal-legend")).toEqual(["机位 D01 还没有球门标定"]);
  });

  it("the overlay draws the camera's goal under the brush, scaled to the still, and only in the mask mode", () => {
    const calls = new Map<HTMLCanvasElement, [string, unknown[]][]>();
    vi.stubGlobal("ImageData", class { constructor(public data: unknown, public width: number, public height: number) {} });
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
      const log: [string, unknown[]][] = [];
      calls.set(this, log);
      return new Proxy({}, { get: (_t, name) => (...args: unknown[]) => log.push([String(name), args]), set: () => true }) as never;
    });
    const ws = calibWorkspace(project({ media }), rois);
    ws.selectMedia("D02_20240601.mp4");
    ws.state.mode = "mask";
    setFrame(ws, 192, 108);
    const el = mountOverlay(ws);
    const goals = el.querySelector<HTMLCanvasElement>('[data-testid="calib-goals"]')!;
    // under the mask canvas, at the still's size
    expect(goals.nextElementSibling?.getAttribute("data-testid")).toBe("calib-canvas");
    expect([goals.width, goals.height]).toEqual([192, 108]);
    const path = (calls.get(goals) ?? []).filter(([n]) => n === "moveTo" || n === "lineTo").map(([, a]) => a);
    expect(path).toEqual([[140, 10], [180, 10], [180, 50], [140, 50]]);
    vi.unstubAllGlobals();
    ws.state.mode = "roi";
    expect(mountOverlay(ws).querySelector('[data-testid="calib-goals"]')).toBeNull();
  });
});
