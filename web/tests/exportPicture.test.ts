// The studio's picture bound into a page: pressing and dragging a watermark or the title moves it
// in place, snapped to the centre lines, and commits once on release, also across a redraw that
// draws the picture anew; the listeners go with the scope they were bound on; a guide pulled from
// the ruler and dropped back onto it is deleted.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { Scope } from "../src/core/scope";
import { docOf, exportStore, live, setHead } from "../src/screens/workspace/export/store";
import { renderTracks } from "../src/screens/workspace/export/timeline";
import { normalizeWatermarks } from "../src/screens/workspace/export/watermark";
import { coverSlice } from "../src/screens/workspace/export/editing";
import { toast } from "../src/ui/toast";
import type { FakeWorkspace } from "./fakeWorkspace";
import { endStudios, mergedStudio, mountStudio } from "./exportStudioPage";

vi.mock("../src/ui/toast", () => ({ toast: vi.fn() }));

function studio(): FakeWorkspace {
  const ws = mergedStudio();
  live(ws, (d) => ({ ...d, watermarks: normalizeWatermarks([{ id: "wm_a", path: "/img/a.png", name: "a.png", previewSrc: "", x: 0.82, y: 0.08, opacity: 0.55, scale: 1, mode: "full", randomSec: 3 }]) }));
  return ws;
}

let scope: Scope;
const mount = (ws: FakeWorkspace): HTMLElement => {
  const m = mountStudio(ws);
  scope = m.scope;
  return m.el;
};

const at = (x: number, y: number): PointerEventInit => ({ clientX: x, clientY: y, button: 0, pointerId: 1, bubbles: true });

// the frame before any fit is 640 × 360 px at the box's corner (the page here lays nothing out)
function drag(node: Element, to: [number, number][]): void {
  node.dispatchEvent(new PointerEvent("pointerdown", at(600, 30)));
  for (const [x, y] of to) window.dispatchEvent(new PointerEvent("pointermove", at(x, y)));
  window.dispatchEvent(new PointerEvent("pointerup", at(...to[to.length - 1]!)));
}

beforeEach(() => {
  vi.spyOn(api, "grabFrame").mockResolvedValue({ ok: true, dataUrl: "data:image/jpeg;base64,AA", width: 1920, height: 1080 });
  vi.spyOn(api, "readImageDataUrl").mockResolvedValue({ ok: true, dataUrl: "data:image/png;base64,AA" });
});

afterEach(() => {
  endStudios();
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
    const w = docOf(ws).watermarks[0]!;
    expect([w.x, +w.y.toFixed(4)]).toEqual([0.5, +((0.3 * 360 + 2) / 360).toFixed(4)]);
    expect(exportStore(ws).sel.wmId).toBe("wm_a");
    expect(ws.redraws - before).toBe(1);
    expect(exportStore(ws).saveTimer).not.toBeNull();
  });

  it("draws nothing mid-drag; a redraw meanwhile draws the picture anew without cutting the drag off, and the release commits once", () => {
    const ws = studio();
    const m = mountStudio(ws);
    scope = m.scope;
    const before = ws.redraws;
    const first = m.el.querySelector('[data-testid="overlay-wm"]')!;
    first.dispatchEvent(new PointerEvent("pointerdown", at(600, 30)));
    window.dispatchEvent(new PointerEvent("pointermove", at(500, 100)));
    expect(ws.redraws).toBe(before);
    // a still arriving meanwhile: the frame draws the studio again, the picture with the selection
    ws.redraw();
    m.draw();
    const mid = ws.redraws;
    const again = m.el.querySelector<HTMLElement>('[data-testid="overlay-wm"]')!;
    expect(again).not.toBe(first);
    expect(again.classList.contains("on")).toBe(true);
    window.dispatchEvent(new PointerEvent("pointermove", at(323, 0.3 * 360 + 2)));
    window.dispatchEvent(new PointerEvent("pointerup", at(323, 0.3 * 360 + 2)));
    expect(docOf(ws).watermarks[0]!.x).toBe(0.5);
    // the node on the page now followed the pointer to the end: its box centred on the line
    expect(again.isConnected).toBe(true);
    expect(parseFloat(again.style.left) + parseFloat(again.style.width) / 2).toBeCloseTo(50, 6);
    expect(ws.redraws - mid).toBe(1);
    expect(exportStore(ws).history.undo.length).toBe(1);
  });

  it("moves the title by the pointer's travel, and a move beyond 6 px stays where it is", () => {
    const ws = studio();
    const el = mount(ws);
    const title = el.querySelector('[data-testid="overlay-el"][data-role="title"]')!;
    // from (600, 30) by (-20, +30): x 0.5 - 20/640, y 0.46 + 30/360
    drag(title, [[580, 60]]);
    const e = docOf(ws).coverTitle.elements.find((x) => x.role === "title")!;
    expect([+e.x.toFixed(4), +e.y.toFixed(4)]).toEqual([+(0.5 - 20 / 640).toFixed(4), +(0.46 + 30 / 360).toFixed(4)]);
    expect(exportStore(ws).sel.elId).toBe(e.id);
  });

  it.each([
    { name: "a release away from the last move lands where the pointer was let go", up: [323, 182] as const, want: [0.5, 0.5] },
    { name: "a click without travel leaves it in place", up: [600, 30] as const, want: [0.82, 0.08] },
  ])("$name", ({ up, want }) => {
    const ws = studio();
    const el = mount(ws);
    const node = el.querySelector('[data-testid="overlay-wm"]')!;
    node.dispatchEvent(new PointerEvent("pointerdown", at(600, 30)));
    if (up[0] !== 600) window.dispatchEvent(new PointerEvent("pointermove", at(500, 100)));
    window.dispatchEvent(new PointerEvent("pointerup", at(up[0], up[1])));
    const w = docOf(ws).watermarks[0]!;
    expect([w.x, w.y]).toEqual(want);
  });

  it("keeps a watermark dragged past the picture's corner inside it, where the film will draw it", () => {
    // a picture 150 × 200 px on the 1920 × 1080 still: 11.98 % of the width, 28.4 % of the height
    vi.spyOn(HTMLImageElement.prototype, "naturalWidth", "get").mockReturnValue(150);
    vi.spyOn(HTMLImageElement.prototype, "naturalHeight", "get").mockReturnValue(200);
    const ws = studio();
    coverSlice(ws).wmSrc.set("/img/a.png", "data:image/png;base64,AA");
    const el = mount(ws);
    drag(el.querySelector('[data-testid="overlay-wm"]')!, [
      [500, 100],
      [700, -50],
    ]);
    const w = docOf(ws).watermarks[0]!;
    expect([+w.x.toFixed(4), +w.y.toFixed(4)]).toEqual([+(1 - 230 / 1920 / 2).toFixed(4), +(((230 / 1920) * (16 / 9) * (4 / 3)) / 2).toFixed(4)]);
    const node = el.querySelector<HTMLElement>('[data-testid="overlay-wm"]')!;
    expect([parseFloat(node.style.top), parseFloat(node.style.left) + parseFloat(node.style.width)].map((v) => +v.toFixed(4))).toEqual([0, 100]);
  });

  it("hears nothing once its scope is gone", () => {
    const ws = studio();
    const el = mount(ws);
    scope.dispose();
    drag(el.querySelector('[data-testid="overlay-wm"]')!, [[323, 182]]);
    expect(docOf(ws).watermarks[0]!.x).toBe(0.82);
  });

  it.each([
    { name: "dropped inside the frame keeps a guide", to: [[200, 100], [200, 182]] as [number, number][], kept: [0.5], told: [] as string[] },
    { name: "dropped back onto the ruler deletes it", to: [[200, 100], [200, -20]] as [number, number][], kept: [], told: ["已删除参考线"] },
  ])("a guide from the top ruler $name", ({ to, kept, told }) => {
    const ws = studio();
    const el = mount(ws);
    drag(el.querySelector('[data-testid="export-ruler-h"]')!, to);
    expect(docOf(ws).guides.map((g) => [g.axis, g.pos])).toEqual(kept.map((p) => ["h", p]));
    expect(vi.mocked(toast).mock.calls.map((c) => c[0])).toEqual(told);
  });

  it("nudges the selected watermark with the arrow keys and commits once after the last press", async () => {
    vi.useFakeTimers();
    try {
      const ws = studio();
      exportStore(ws).sel.wmId = "wm_a";
      mount(ws);
      const before = ws.redraws;
      for (let i = 0; i < 10; i++) document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true }));
      expect(ws.redraws).toBe(before);
      vi.advanceTimersByTime(300);
      expect(ws.redraws - before).toBe(1);
      expect(+docOf(ws).watermarks[0]!.x.toFixed(3)).toBe(0.78);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the cover frame in the play head's seconds", () => {
  // one clip of 18 s after the film's 2 s intro: the film lasts 20 s
  it.each([
    { name: "set in the cut", head: 7.4, before: 0, cut: 5.4, shown: "00:07.4" },
    { name: "set at the film's end", head: 20, before: 0, cut: 18, shown: "00:20.0" },
    // the intro already shows the cover frame: setting it there keeps that frame
    { name: "set inside the intro", head: 1, before: 5.4, cut: 5.4, shown: "00:07.4" },
  ])("$name: the toast, the chip, the row and the track's mark read the play head's time", ({ head, before, cut, shown }) => {
    const ws = mergedStudio();
    live(ws, (d) => ({ ...d, coverSec: before }));
    const m = mountStudio(ws);
    scope = m.scope;
    setHead(ws, head);
    m.el.querySelector<HTMLElement>('[data-testid="btn-export-set-cover"]')!.click();
    m.draw();
    // the engine is told the second of the cut; everything shown counts the intro as the play head does
    expect(docOf(ws).coverSec).toBeCloseTo(cut, 6);
    expect(vi.mocked(toast).mock.calls.map((c) => c[0])).toContain(`已设封面帧 ${shown}`);
    expect(m.el.querySelector('[data-testid="export-chip-cover"]')!.textContent).toBe(`封面 ${shown}`);
    expect(m.el.querySelector('[data-testid="export-cover-frame-row"]')!.textContent).toBe(`2s@${shown}`);
    const tracks = document.createElement("div");
    tracks.innerHTML = renderTracks(ws).html;
    expect(tracks.querySelector('[data-testid="export-tl-cover-mark"]')!.getAttribute("title")).toBe(`取帧点 ${shown}`);
  });
});
