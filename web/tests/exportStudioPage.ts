// A merged export studio with one confirmed clip, drawn into the page and bound as the frame
// does it, for the tests of the studio's picture and cover sections.
import type { EventsFile } from "../src/backend/records";
import { mountParts, type PartsFrame } from "../src/core/parts";
import { createScope, type Scope } from "../src/core/scope";
import { panelsAt, type Workspace } from "../src/screens/workspace/context";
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

/**
 * The studio's body and the panels inside it drawn into the page part by part, each on a scope of
 * its own, as the frame does it; `draw` brings the panels inside the body up to date again.
 */
export function mountStudio(ws: FakeWorkspace): { el: HTMLElement; scope: Scope; draw(): void } {
  unmountStudio();
  const own = createScope("studio-test");
  scope = own;
  document.body.innerHTML = "";
  const el = document.createElement("div");
  document.body.appendChild(el);
  const body = panelsAt("body", ws)[0]!;
  el.setAttribute("data-panel", body.id);
  mountParts(el, body.view!, own).draw(ws);
  const inside: PartsFrame<Workspace>[] = [];
  for (const place of ["studio-head", "studio-main", "studio-side"] as const)
    for (const p of panelsAt(place, ws)) {
      const slot = el.querySelector<HTMLElement>(`[data-panel="${p.id}"]`);
      if (!slot) continue;
      const frame = mountParts(slot, p.view!, own.child(p.id));
      frame.draw(ws);
      inside.push(frame);
    }
  return { el, scope: own, draw: () => inside.forEach((f) => f.draw(ws)) };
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
