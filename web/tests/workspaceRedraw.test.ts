// The workspace's redraw with the real panels over the in-browser imitation of the back end, on
// a long candidate list: a decision and a filter re-make only what they change, the rest of the
// shell (tool bar, timeline and its marks) stays the elements the user sees.
import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../src/backend/bridge";
import type { EventsFile } from "../src/backend/records";
import { createScope, type Scope } from "../src/core/scope";
import { renderWorkspace } from "../src/screens/workspace/load";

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

async function openReview(status: Record<string, boolean> = {}): Promise<{ saves: { confirmed?: unknown }[] }> {
  const p = await api.createProject({ name: "长名单", cameraType: "fixed", mediaPaths: ["/v/D09_a.mp4"] });
  await api.updateProject({ id: p.id, patch: { status } });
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
    q<HTMLElement>(`${id("review-row")}[data-row="1"]`)!.click();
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

  it("a decision re-makes only the parts of the review it changes: the preview stage and its player stay, the new trim track is bound", async () => {
    const { saves } = await openReview();
    q<HTMLElement>(`${id("review-row")}[data-row="1"]`)!.click();
    await settle();
    const kept = [q(id("preview-stage")), q(id("ws-player"))];
    const detail = q(id("review-detail"));
    q(id("btn-review-confirm"))!.click();
    await settle();
    expect(q(".rv-row.on")?.dataset.status).toBe("confirmed");
    expect(q(id("preview-stage"))).toBe(kept[0]);
    expect(q(id("ws-player"))).toBe(kept[1]);
    expect(q(id("review-detail"))).not.toBe(detail);
    expect(q(id("review-trim"))).not.toBeNull();
    expect(q(id("btn-review-reject"))).not.toBeNull();
    expect(q(id("review-latest"))?.textContent).toContain("最近：确认进球");
    // the new trim track is bound: the end handle dragged to the track's left edge stops 1 s
    // after the start, and the release saves that window
    const handle = q(id("review-handle-end"))!;
    handle.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0, clientX: 0 }));
    window.dispatchEvent(new MouseEvent("pointerup", { clientX: 0 }));
    await settle();
    const clips = Object.values((saves.at(-1) as { clips: Record<string, { start: number; end: number }> }).clips);
    expect(clips).toHaveLength(1);
    expect(clips[0]!.end - clips[0]!.start).toBeCloseTo(1, 6);
  });

  // The web view lays out and repaints a box whole when its children change: the parts are
  // drawn anew inside holders that stay, so the repaint is the parts' and not the screen's.
  it("a decision draws its parts anew inside holders that stay: the screen's columns, the centre and its strips", async () => {
    await openReview();
    q<HTMLElement>(`${id("review-row")}[data-row="1"]`)!.click();
    await settle();
    const screen = q(id("review-screen"))!;
    const holders = () => [...screen.children, ...screen.querySelectorAll(".rv-centre > *, .rv-strip")];
    const before = holders();
    const names = ["review-list", "review-hud", "review-transport", "review-latest", "review-detail"];
    const parts = names.map((t) => q(id(t)));
    q(id("btn-review-confirm"))!.click();
    await settle();
    expect(q(".rv-row.on")?.dataset.status).toBe("confirmed");
    expect(q(id("review-screen"))).toBe(screen);
    expect(holders()).toEqual(before);
    names.forEach((t, k) => {
      const now = q(id(t))!;
      expect(now, t).not.toBe(parts[k]);
      expect(before, t).toContain(now.parentElement);
    });
  });

  it("a decision writes nothing outside the review's changed parts, its timeline mark and the toasts", async () => {
    await openReview();
    q<HTMLElement>(`${id("review-row")}[data-row="1"]`)!.click();
    await settle();
    const key = q(".rv-row.on")!.dataset.key!;
    const screen = q(id("review-screen"))!;
    const mark = [...document.querySelectorAll<HTMLElement>(id("timeline-goal"))].find((m) => m.dataset.key === key)!;
    const toast = (n: Node) => n instanceof Element && (n.matches(id("toast")) || n.matches(".toast-stack"));
    const written: string[] = [];
    const watch = new MutationObserver((records) => {
      for (const r of records) {
        const at = r.target instanceof Element ? r.target : r.target.parentElement;
        if (!at || screen.contains(at) || at === mark || toast(at)) continue;
        const nodes = [...r.addedNodes, ...r.removedNodes];
        if (r.type === "childList" && (at === document.body || at.matches(".toast-stack")) && nodes.every(toast)) continue;
        written.push(`${r.type} ${r.attributeName ?? ""} on ${at.closest("[data-testid]")?.getAttribute("data-testid") ?? at.tagName}`);
      }
    });
    watch.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
    q(id("btn-review-confirm"))!.click();
    await settle();
    watch.disconnect();
    expect(q(".rv-row.on")?.dataset.status).toBe("confirmed");
    expect(mark.dataset.status).toBe("confirmed");
    expect(written).toEqual([]);
  });

  it("decisions that change the guide's tip set the tips bar alone: the tool bar stays, bound, and the new tip closes", async () => {
    await openReview({ roi: true, tested: true, audio: true });
    const tip = () => q(`${id("ws-tip")}[data-tip-id="guide"]`)?.textContent?.replace(/\s+/g, " ").trim();
    expect(tip()).toContain("下一步：复核候选");
    const toolbar = q(id("ws-toolbar"));
    const layout = q(id("ws-layout"));
    for (const [row, open] of [[1, 1], [3, 2]] as const) {
      q(id("review-filter-active"))!.click();
      await settle();
      q<HTMLElement>(`${id("review-row")}[data-row="${row}"]`)!.click();
      await settle();
      q(id("btn-review-confirm"))!.click();
      await settle();
      expect(q(".rv-row.on")?.dataset.status).toBe("confirmed");
      expect(tip()).toContain(`下一步：确认进球时段默认 T-10s～T+10s，可拖动微调；还剩 ${open} 段未确认`);
      expect(document.querySelectorAll(id("ws-tips"))).toHaveLength(1);
      expect(q(id("ws-toolbar"))).toBe(toolbar);
      expect(q(id("ws-layout"))).toBe(layout);
      expect(q(id("ws-toolbar"))?.nextElementSibling).toBe(q(id("ws-tips")));
    }
    // the tip set anew is answered: closing it takes the bar away, and a redraw leaves it away
    q(`${id("ws-tip")}[data-tip-id="guide"] ${id("btn-tip-close")}`)!.click();
    expect(q(id("ws-tips"))).toBeNull();
    q(id("review-filter-active"))!.click();
    await settle();
    expect(q(id("ws-tips"))).toBeNull();
    expect(q(id("ws-toolbar"))).toBe(toolbar);
    // the tool bar's own binding stands: the theme switch still switches
    const theme = document.documentElement.getAttribute("data-theme");
    q(id("btn-ws-theme"))!.click();
    expect(document.documentElement.getAttribute("data-theme")).not.toBe(theme);
  });

  it("a redraw that leaves the job button as it was keeps the button; opening and closing its panel show on it", async () => {
    await openReview();
    const redraw = (filter: string) => () => q(id(`review-filter-${filter}`))!.click();
    // opening and closing set the button themselves; the redraw after each draws it once more
    const cases: { what: string; act: () => void; open: boolean; kept: boolean }[] = [
      { what: "a redraw", act: redraw("confirmed"), open: false, kept: true },
      { what: "opened", act: () => q(id("btn-jobs"))!.click(), open: true, kept: false },
      { what: "a redraw while open", act: redraw("active"), open: true, kept: false },
      { what: "another redraw while open", act: redraw("confirmed"), open: true, kept: true },
      { what: "closed", act: () => q(id("btn-jobs"))!.click(), open: false, kept: false },
      { what: "a redraw while closed", act: redraw("active"), open: false, kept: false },
      { what: "another redraw while closed", act: redraw("confirmed"), open: false, kept: true },
    ];
    for (const c of cases) {
      const before = q(id("btn-jobs"));
      c.act();
      await settle();
      const button = q(id("btn-jobs"))!;
      if (c.kept) expect(button, c.what).toBe(before);
      expect(button.getAttribute("aria-expanded"), c.what).toBe(c.open ? "true" : "false");
      expect(button.classList.contains("active"), c.what).toBe(c.open);
    }
  });

  it("a filter re-makes the list it changes and keeps the rest; the same filter again changes nothing", async () => {
    await openReview();
    const toolbar = q(id("ws-toolbar"));
    const timeline = q(id("editor-timeline"));
    const screen = q(id("review-screen"));
    const list = q(id("review-list"));
    const stage = q(id("preview-stage"));
    q(id("review-filter-active"))!.click();
    await settle();
    expect(q(id("review-screen"))).toBe(screen);
    expect(q(id("review-list"))).toBe(list);
    q(id("review-filter-confirmed"))!.click();
    await settle();
    // the list is made anew in place; the preview stage beside it stays
    expect(q(id("review-list"))).not.toBe(list);
    expect(q(id("preview-stage"))).toBe(stage);
    expect(q(id("review-empty"))).not.toBeNull();
    expect(q(id("ws-toolbar"))).toBe(toolbar);
    expect(q(id("editor-timeline"))).toBe(timeline);
    // the list kept is still bound: its rows still choose
    q(id("review-filter-active"))!.click();
    await settle();
    q<HTMLElement>(`${id("review-row")}[data-row="2"]`)!.click();
    await settle();
    expect(q(".rv-row.on")?.dataset.row).toBe("2");
  });

  // Taken out of the page and put back, the timeline is styled, laid out and painted anew, its
  // canvas drawn again, all in the frame that shows the new mode.
  it("a mode entered and left keeps the timeline in the page, never taken out; the parts beside it follow the mode", async () => {
    await openReview();
    const timeline = q(id("ws-timeline"))!;
    const panel = q(id("editor-timeline"));
    const height = q(id("ws-layout"))!.style.getPropertyValue("--tl-h");
    const out: Node[] = [];
    const watch = new MutationObserver((records) => {
      for (const r of records) out.push(...r.removedNodes);
    });
    watch.observe(document.body, { childList: true, subtree: true });
    const steps: { press: string; body: string; on: string }[] = [
      { press: "btn-ws-brand", body: "ws-guide-panel", on: "" },
      { press: "btn-mode-review", body: "review-screen", on: "btn-mode-review" },
      { press: "btn-mode-roi", body: "preview-stage", on: "btn-mode-roi" },
    ];
    for (const step of steps) {
      q(id(step.press))!.click();
      await settle();
      expect(q(id(step.body)), step.press).not.toBeNull();
      expect(document.querySelectorAll(`${id("ws-toolbar")} .ws-mode.on`).length, step.press).toBe(step.on ? 1 : 0);
      if (step.on) expect(q(id(step.on))?.classList.contains("on")).toBe(true);
      expect(document.querySelectorAll(id("ws-body"))).toHaveLength(1);
      expect(q(id("ws-layout"))?.lastElementChild).toBe(timeline);
    }
    watch.disconnect();
    expect(out.filter((n) => n.contains(timeline))).toEqual([]);
    expect(q(id("editor-timeline"))).toBe(panel);
    expect(q(id("ws-layout"))!.style.getPropertyValue("--tl-h")).toBe(height);
  });
});
