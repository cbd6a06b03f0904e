// The studio's picture bound into a page: pressing and dragging a watermark or the title moves it
// in place, snapped to the centre lines, and commits once on release; the listeners go with the
// scope they were bound on; a guide pulled from the ruler and dropped back onto it is deleted.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EventsFile } from "../src/backend/records";
import { setHtml } from "../src/core/html";
import { createScope, type Scope } from "../src/core/scope";
import { panelsAt } from "../src/screens/workspace/context";
import { coverOf, coverSlice, guidesOf, setWatermarks, watermarksOf } from "../src/screens/workspace/export/editing";
import "../src/screens/workspace/export/picture";
import "../src/screens/workspace/export/coverEditor";
import { exportState } from "../src/screens/workspace/export/studio";
import { reviewOf } from "../src/screens/workspace/review/review";
import { toast } from "../src/ui/toast";
import { fakeWorkspace, type FakeWorkspace } from "./fakeWorkspace";

vi.mock("../src/ui/toast", () => ({ toast: vi.fn() }));

const events: EventsFile[] = [{ file: "events_D09_a.json", items: [{ video: "D09_a.mp4", t_sec: 12 }] }];
const K1 = "D09_a.mp4|t:12.000";

let scope: Scope;
let host: HTMLElement;

function studio(): FakeWorkspace {
  const ws = fakeWorkspace({ events, mode: "export" });
  reviewOf(ws).load({ confirmed: [K1], rejected: [], clips: { [K1]: { start: 2, end: 20, goalT: 12, trimmed: true } } });
  const st = exportState(ws);
  st.opts = { ...st.opts, exportMode: "merge", selected: [K1], order: [K1] };
  setWatermarks(ws, [{ id: "wm_a", path: "/img/a.png", name: "a.png", previewSrc: "", x: 0.82, y: 0.08, opacity: 0.55, scale: 1, mode: "full", randomSec: 3 }]);
  return ws;
}

/** Draws the studio's body into the page and binds it, as the frame does. */
function mount(ws: FakeWorkspace): HTMLElement {
  scope?.dispose();
  scope = createScope("studio-test");
  const panel = panelsAt("body", ws)[0]!;
  host.innerHTML = "";
  const el = document.createElement("div");
  host.appendChild(el);
  setHtml(el, panel.render(ws));
  panel.bind!(ws, el, scope);
  return el;
}

const at = (x: number, y: number): PointerEventInit => ({ clientX: x, clientY: y, button: 0, pointerId: 1, bubbles: true });

// the frame before any fit is 640 × 360 px at the box's corner (the page here lays nothing out)
function drag(node: Element, to: [number, number][]): void {
  node.dispatchEvent(new PointerEvent("pointerdown", at(600, 30)));
  for (const [x, y] of to) window.dispatchEvent(new PointerEvent("pointermove", at(x, y)));
  window.dispatchEvent(new PointerEvent("pointerup", at(...to[to.length - 1]!)));
}

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  vi.spyOn(api, "grabFrame").mockResolvedValue({ ok: true, dataUrl: "data:image/jpeg;base64,AA", width: 1920, height: 1080 });
  vi.spyOn(api, "readImageDataUrl").mockResolvedValue({ ok: true, dataUrl: "data:image/png;base64,AA" });
});

afterEach(() => {
  scope?.dispose();
  vi.restoreAllMocks();
  vi.mocked(toast).mockClear();
  document.body.innerHTML = "";
});

describe("dragging over the picture", () => {
  it("moves a watermark under the pointer, snaps it to the centre line and commits once on release", () => {
    const ws = studio();
    const el = mount(ws);
    const before = ws.redraws;
    // 3 px right of the centre line: within 6 px, so x snaps to 0.5; y 0.3 + 2 px is no line
    drag(el.querySelector('[data-testid="overlay-wm"]')!, [
      [500, 100],
      [323, 0.3 * 360 + 2],
    ]);
    const w = watermarksOf(ws)[0]!;
    expect([w.x, +w.y.toFixed(4)]).toEqual([0.5, +((0.3 * 360 + 2) / 360).toFixed(4)]);
    expect(coverSlice(ws).wmId).toBe("wm_a");
    expect(ws.redraws - before).toBe(1);
    expect(exportState(ws).pending).not.toBeNull();
  });

  it("moves the title by the pointer's travel, and a move beyond 6 px stays where it is", () => {
    const ws = studio();
    const el = mount(ws);
    const title = el.querySelector('[data-testid="overlay-el"][data-role="title"]')!;
    // from (600, 30) by (-20, +30): x 0.5 - 20/640, y 0.46 + 30/360
    drag(title, [[580, 60]]);
    const e = coverOf(ws).elements.find((x) => x.role === "title")!;
    expect([+e.x.toFixed(4), +e.y.toFixed(4)]).toEqual([+(0.5 - 20 / 640).toFixed(4), +(0.46 + 30 / 360).toFixed(4)]);
    expect(coverSlice(ws).elId).toBe(e.id);
  });

  it("hears nothing once its scope is gone", () => {
    const ws = studio();
    const el = mount(ws);
    scope.dispose();
    drag(el.querySelector('[data-testid="overlay-wm"]')!, [[323, 182]]);
    expect(watermarksOf(ws)[0]!.x).toBe(0.82);
  });

  it.each([
    { name: "dropped inside the frame keeps a guide", to: [[200, 100], [200, 182]] as [number, number][], kept: [0.5], told: [] as string[] },
    { name: "dropped back onto the ruler deletes it", to: [[200, 100], [200, -20]] as [number, number][], kept: [], told: ["已删除参考线"] },
  ])("a guide from the top ruler $name", ({ to, kept, told }) => {
    const ws = studio();
    const el = mount(ws);
    drag(el.querySelector('[data-testid="export-ruler-h"]')!, to);
    expect(guidesOf(ws).map((g) => [g.axis, g.pos])).toEqual(kept.map((p) => ["h", p]));
    expect(vi.mocked(toast).mock.calls.map((c) => c[0])).toEqual(told);
  });

  it("nudges the selected watermark with the arrow keys and commits once after the last press", async () => {
    vi.useFakeTimers();
    try {
      const ws = studio();
      coverSlice(ws).wmId = "wm_a";
      mount(ws);
      const before = ws.redraws;
      for (let i = 0; i < 10; i++) document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true }));
      expect(ws.redraws).toBe(before);
      vi.advanceTimersByTime(300);
      expect(ws.redraws - before).toBe(1);
      expect(+watermarksOf(ws)[0]!.x.toFixed(3)).toBe(0.78);
    } finally {
      vi.useRealTimers();
    }
  });
});
