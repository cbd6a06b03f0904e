// A merged export studio with one confirmed clip, drawn into the page and bound as the frame
// does it, for the tests of the studio's picture and cover sections.
import type { EventsFile } from "../src/backend/records";
import { setHtml } from "../src/core/html";
import { createScope, type Scope } from "../src/core/scope";
import { panelHtml, panelsAt } from "../src/screens/workspace/context";
import "../src/screens/workspace/export";
import { live } from "../src/screens/workspace/export/store";
import { reviewOf } from "../src/screens/workspace/review/review";
import { fakeWorkspace, type FakeWorkspace } from "./fakeWorkspace";

const events: EventsFile[] = [{ file: "events_D09_a.json", items: [{ video: "D09_a.mp4", t_sec: 12 }] }];
const K1 = "D09_a.mp4|t:12.000";

const made: FakeWorkspace[] = [];

export function mergedStudio(): FakeWorkspace {
  const ws = fakeWorkspace({ events, mode: "export" });
  made.push(ws);
  reviewOf(ws).load({ confirmed: [K1], rejected: [], clips: { [K1]: { start: 2, end: 20, goalT: 12, trimmed: true } } });
  live(ws, (d) => ({ ...d, exportMode: "merge", selected: [K1], order: [K1] }));
  return ws;
}

let scope: Scope | null = null;

/** The studio's body and the panels inside it drawn anew into the page, each bound as the frame does. */
export function mountStudio(ws: FakeWorkspace): { el: HTMLElement; scope: Scope } {
  unmountStudio();
  scope = createScope("studio-test");
  document.body.innerHTML = "";
  const el = document.createElement("div");
  document.body.appendChild(el);
  // outside the frame's drawing the body's markup carries its panels' markup too
  const body = panelsAt("body", ws)[0]!;
  el.setAttribute("data-panel", body.id);
  setHtml(el, panelHtml(body, ws));
  body.bind?.(ws, el, scope);
  for (const place of ["studio-head", "studio-main", "studio-side"] as const)
    for (const p of panelsAt(place, ws)) {
      const slot = el.querySelector<HTMLElement>(`[data-panel="${p.id}"]`);
      if (slot) p.bind?.(ws, slot, scope.child(p.id));
    }
  return { el, scope };
}

export function unmountStudio(): void {
  scope?.dispose();
  scope = null;
}

/** After a test: the page's studio gone and every studio workspace ended, so no draft save
 * scheduled on its scope fires once the page is torn down. */
export function endStudios(): void {
  unmountStudio();
  for (const ws of made.splice(0)) ws.scope.dispose();
}
