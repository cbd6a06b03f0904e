// A merged export studio with one confirmed clip, drawn into the page and bound as the frame
// does it, for the tests of the studio's picture and cover sections.
import type { EventsFile } from "../src/backend/records";
import { setHtml } from "../src/core/html";
import { createScope, type Scope } from "../src/core/scope";
import { panelsAt } from "../src/screens/workspace/context";
import "../src/screens/workspace/export/picture";
import "../src/screens/workspace/export/coverEditor";
import { exportState } from "../src/screens/workspace/export/studio";
import { reviewOf } from "../src/screens/workspace/review/review";
import { fakeWorkspace, type FakeWorkspace } from "./fakeWorkspace";

const events: EventsFile[] = [{ file: "events_D09_a.json", items: [{ video: "D09_a.mp4", t_sec: 12 }] }];
const K1 = "D09_a.mp4|t:12.000";

const made: FakeWorkspace[] = [];

export function mergedStudio(): FakeWorkspace {
  const ws = fakeWorkspace({ events, mode: "export" });
  made.push(ws);
  reviewOf(ws).load({ confirmed: [K1], rejected: [], clips: { [K1]: { start: 2, end: 20, goalT: 12, trimmed: true } } });
  const st = exportState(ws);
  st.opts = { ...st.opts, exportMode: "merge", selected: [K1], order: [K1] };
  return ws;
}

let scope: Scope | null = null;

/** The studio's body drawn anew into the page on a fresh scope (the last one disposed). */
export function mountStudio(ws: FakeWorkspace): { el: HTMLElement; scope: Scope } {
  unmountStudio();
  scope = createScope("studio-test");
  const panel = panelsAt("body", ws)[0]!;
  document.body.innerHTML = "";
  const el = document.createElement("div");
  document.body.appendChild(el);
  setHtml(el, panel.render(ws));
  panel.bind!(ws, el, scope);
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
