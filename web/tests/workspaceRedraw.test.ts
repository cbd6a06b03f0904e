// The workspace's redraw with the real panels over the in-browser imitation of the back end, on
// a long candidate list: a decision and a filter re-make only what they change, the rest of the
// shell (tool bar, timeline and its marks) stays the elements the user sees.
import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EventsFile } from "../src/backend/records";
import { createScope, type Scope } from "../src/core/scope";
import { renderWorkspace } from "../src/screens/workspace/workspace";

const q = <T extends HTMLElement = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const id = (name: string) => `[data-testid="${name}"]`;
const settle = () => new Promise((r) => setTimeout(r, 20));

let scope: Scope | null = null;

afterEach(() => {
  scope?.dispose();
  scope = null;
  localStorage.clear();
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

// a windowed list, and few enough marks in the view for the timeline to draw each as a button
const COUNT = 150;

async function openReview(): Promise<{ saves: { confirmed?: unknown }[] }> {
  const p = await api.createProject({ name: "长名单", cameraType: "fixed", mediaPaths: ["/v/D09_a.mp4"] });
  const items = Array.from({ length: COUNT }, (_, i) => ({ video: "D09_a.mp4", t_sec: 1 + i * 0.5, score: 0.9, reason: "net_z=3.1 crossed" }));
  const events: EventsFile[] = [{ file: "events_D09_a.json", items }];
  vi.spyOn(api, "listEvents").mockResolvedValue(events);
  vi.spyOn(api, "getReviewState").mockResolvedValue({ confirmed: [], rejected: [] });
  const saves: { confirmed?: unknown }[] = [];
  vi.spyOn(api, "saveReviewState").mockImplementation(async (payload) => {
    saves.push(JSON.parse(JSON.stringify(payload)) as { confirmed?: unknown });
    return { ok: true };
  });
  vi.spyOn(api, "appendHistory").mockResolvedValue([]);
  const stage = document.createElement("div");
  document.body.appendChild(stage);
  scope = createScope("workspace");
  await renderWorkspace(stage, vi.fn(async () => {}), { projectId: p.id }, scope);
  q(id("btn-mode-review"))!.click();
  await settle();
  expect(q(id("review-heading"))?.textContent?.trim()).toBe(`候选 ${COUNT}`);
  return { saves };
}

describe("a redraw on a long list", () => {
  it("a decision saves, shows the candidate confirmed and re-makes neither the tool bar nor the timeline; its mark takes the status in place", async () => {
    const { saves } = await openReview();
    q<HTMLElement>(`${id("review-row")}[data-rv-row="1"]`)!.click();
    await settle();
    const key = q(".rv-row.on")!.dataset.key!;
    const toolbar = q(id("ws-toolbar"));
    const timeline = q(id("editor-timeline"));
    const marks = [...document.querySelectorAll<HTMLElement>(id("timeline-goal"))];
    expect(marks).toHaveLength(COUNT);
    const mark = marks.find((m) => m.dataset.key === key)!;
    expect(mark.dataset.status).toBe("pending");

    q(id("btn-review-confirm"))!.click();
    await settle();
    expect(saves.at(-1)?.confirmed).toEqual([key]);
    expect(q(".rv-row.on")?.dataset.key).toBe(key);
    expect(q(".rv-row.on")?.dataset.status).toBe("confirmed");
    expect(q(id("review-filter-confirmed"))?.classList.contains("on")).toBe(true);
    expect(q(id("ws-toolbar"))).toBe(toolbar);
    expect(q(id("editor-timeline"))).toBe(timeline);
    expect(document.querySelectorAll(id("timeline-goal"))[1]).toBe(mark);
    expect(mark.dataset.status).toBe("confirmed");
    expect(document.querySelectorAll(`${id("timeline-goal")}[data-status="confirmed"]`)).toHaveLength(1);
  });

  it("a filter re-makes the list it changes and keeps the rest; the same filter again changes nothing", async () => {
    await openReview();
    const toolbar = q(id("ws-toolbar"));
    const timeline = q(id("editor-timeline"));
    const screen = q(id("review-screen"));
    q(id("review-filter-active"))!.click();
    await settle();
    expect(q(id("review-screen"))).toBe(screen);
    q(id("review-filter-confirmed"))!.click();
    await settle();
    expect(q(id("review-screen"))).not.toBe(screen);
    expect(q(id("review-empty"))).not.toBeNull();
    expect(q(id("ws-toolbar"))).toBe(toolbar);
    expect(q(id("editor-timeline"))).toBe(timeline);
    // the list kept is still bound: its rows still choose
    q(id("review-filter-active"))!.click();
    await settle();
    q<HTMLElement>(`${id("review-row")}[data-rv-row="2"]`)!.click();
    await settle();
    expect(q(".rv-row.on")?.dataset.rvRow).toBe("2");
  });
});
