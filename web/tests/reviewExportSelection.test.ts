// The review's export selection: in the confirmed list each confirmed window carries 加入导出,
// a tick changes the selection and the export buttons' counts at once without drawing the screen,
// 全选已标 ticks every confirmed window, and the studio opens with exactly the ticked ones.
import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EventsFile } from "../src/backend/records";
import { mountParts } from "../src/core/parts";
import { createScope, type Scope } from "../src/core/scope";
import { registerAction } from "../src/screens/workspace/context";
import { openExport } from "../src/screens/workspace/export/studio";
import { docOf, exportSelection } from "../src/screens/workspace/export/store";
import { reviewOf } from "../src/screens/workspace/review/review";
import { reviewView, screenOf } from "../src/screens/workspace/review/screen";
import { fakeWorkspace } from "./fakeWorkspace";

const events: EventsFile[] = [{ file: "events_D09_a.json", items: [12, 30, 45, 60].map((t) => ({ video: "D09_a.mp4", t_sec: t })) }];
const [K1, K2, K3, K4] = ["12.000", "30.000", "45.000", "60.000"].map((t) => `D09_a.mp4|t:${t}`);
const win = (start: number, trimmed = true) => ({ start, end: start + 10, goalT: start + 5, trimmed });

let scope: Scope | null = null;
afterEach(() => {
  scope?.dispose();
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

function confirmedList() {
  const ws = fakeWorkspace({ events, mode: "review" });
  // three windows confirmed, the fourth goal confirmed with its window still open
  reviewOf(ws).load({ confirmed: [K1, K2, K3, K4], rejected: [], clips: { [K1]: win(7), [K2]: win(25), [K3]: win(40), [K4]: win(55, false) } });
  screenOf(ws).filter = "confirmed";
  return ws;
}

function mount(ws: ReturnType<typeof fakeWorkspace>): HTMLElement {
  scope = createScope("review-selection");
  const el = document.createElement("div");
  document.body.appendChild(el);
  mountParts(el, reviewView, scope).draw(ws);
  return el;
}

const q = (el: ParentNode, id: string) => [...el.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
function tick(box: HTMLElement, on: boolean): void {
  (box as HTMLInputElement).checked = on;
  box.dispatchEvent(new Event("change", { bubbles: true }));
}

describe("the review's export selection", () => {
  it("ticks change the selection and the counts in place; 全选已标 ticks every confirmed window", () => {
    const ws = confirmedList();
    const el = mount(ws);
    const boxes = q(el, "review-row-pick");
    expect(boxes.map((b) => b.getAttribute("data-key"))).toEqual([K1, K2, K3]);
    expect(boxes.every((b) => b.closest("label")!.title === "加入导出")).toBe(true);
    const selected = () => q(el, "btn-review-export-selected")[0] as HTMLButtonElement;
    expect([selected().textContent, selected().disabled, q(el, "btn-review-export")[0]!.textContent]).toEqual(["用所选导出 · 0", true, "导出已标时段"]);

    const before = ws.redraws;
    tick(boxes[2]!, true);
    tick(boxes[0]!, true);
    expect(exportSelection(ws)).toEqual([K3, K1]);
    expect(docOf(ws).order).toEqual([K3, K1]);
    expect([selected().textContent, selected().disabled, q(el, "btn-review-export")[0]!.textContent]).toEqual(["用所选导出 · 2", false, "用所选导出 · 2"]);
    tick(boxes[2]!, false);
    expect([exportSelection(ws), docOf(ws).order]).toEqual([[K1], [K1]]);
    expect(ws.redraws).toBe(before);

    q(el, "btn-review-select-all")[0]!.click();
    expect(exportSelection(ws)).toEqual([K1, K2, K3]);
    expect(docOf(ws).order).toEqual([K1, K2, K3]);
    expect(ws.redraws).toBe(before + 1);
  });

  it("用所选导出 opens the studio with exactly the ticked windows, in the order they were ticked", async () => {
    const ws = confirmedList();
    vi.spyOn(api, "getExportDraft").mockResolvedValue({ exportMode: "merge", order: [K1, K2, K3] });
    registerAction("openExport", (w) => openExport(w));
    const el = mount(ws);
    const boxes = q(el, "review-row-pick");
    tick(boxes[2]!, true);
    tick(boxes[1]!, true);
    q(el, "btn-review-export-selected")[0]!.click();
    await vi.waitFor(() => expect(ws.modes).toEqual(["export"]));
    // the draft's mode and its order of the ticked ones; nothing that was not ticked
    expect([docOf(ws).exportMode, docOf(ws).selected, docOf(ws).order]).toEqual(["merge", [K3, K2], [K2, K3]]);
    ws.scope.dispose();
  });
});
