// The workspace frame over the in-browser imitation of the back end: the load sequence, the
// redraw that keeps what the user was doing, modal tasks, saving, the guide's rulings and
// leaving.
import { afterEach, describe, expect, it, vi } from "vitest";
import { api, previewGeneration } from "../src/backend/bridge";
import type { Project, ReviewState } from "../src/backend/records";
import { html, raw } from "../src/core/html";
import { createScope, scopeStats, type Scope } from "../src/core/scope";
import { clearWorkspaceRegistry, onEnterMode, onWorkspaceLoad, prepareAhead, registerAction, registerPanel, setReviewSource, type ReviewSummary, type Workspace } from "../src/screens/workspace/context";
import { previewStageHtml } from "../src/screens/workspace/stage";
import { historyOf } from "../src/screens/workspace/history/state";
import { markNoAudioTrack, markTestedAfterTryScan } from "../src/screens/workspace/guide";
import { renderWorkspace } from "../src/screens/workspace/load";

const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent);
const q = <T extends HTMLElement = HTMLElement>(sel: string) => document.querySelector<T>(sel);

let scope: Scope | null = null;

afterEach(() => {
  scope?.dispose();
  scope = null;
  clearWorkspaceRegistry();
  localStorage.clear();
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

async function project(media: string[] = ["/v/D14_a.mp4", "/v/d09_b.mp4"], status: Partial<Project["status"]> = {}): Promise<Project> {
  const p = await api.createProject({ name: "周日夜场", cameraType: "fixed", mediaPaths: media });
  return (await api.updateProject({ id: p.id, patch: { status } })) ?? p;
}

/** Opens the workspace; answers the `Workspace` a probe panel was bound with. */
async function open(p: Project, opts: { summary?: ReviewSummary } = {}) {
  let ws: Workspace | null = null;
  registerPanel({
    id: "probe",
    place: "right",
    modes: ["edit", "history"],
    render: () => html`<input data-testid="probe-input" name="q"><div class="probe-list" data-keep-scroll="probe-list"><p>1</p><p>2</p></div>`,
    bind: (w) => {
      ws = w;
    },
  });
  if (opts.summary) {
    const summary = opts.summary;
    setReviewSource({ load: vi.fn(), summary: () => summary });
  }
  const stage = document.createElement("div");
  document.body.appendChild(stage);
  const navigate = vi.fn(async () => {});
  scope = createScope("workspace");
  await renderWorkspace(stage, navigate, { projectId: p.id }, scope);
  return { ws: ws as unknown as Workspace, navigate, stage };
}

describe("load sequence", () => {
  it("hands the review state to the review source, runs the load hooks, and opens on the D09_ item", async () => {
    const p = await project();
    const review: ReviewState = { confirmed: [{ key: "a" }], rejected: [] };
    vi.spyOn(api, "getReviewState").mockResolvedValue(review);
    const load = vi.fn();
    setReviewSource({ load, summary: () => ({ detected: 0, confirmed: 0, readyForExport: 0 }) });
    const hook = vi.fn();
    onWorkspaceLoad(hook);
    const { ws } = await open(p);
    expect(load).toHaveBeenCalledWith(ws, review);
    expect(hook).toHaveBeenCalledWith(ws);
    expect(ws.state.currentMedia).toBe("d09_b.mp4");
    expect(q('[data-testid="ws-chip-media"]')?.textContent).toBe("d09_b.mp4");
    expect(q('[data-testid="expect-page"]')).toBeNull();
  });

  it("a panel that fails to draw sends the user home with the message", async () => {
    registerPanel({
      id: "broken",
      place: "right",
      modes: ["edit"],
      render: () => {
        throw new Error("坏面板");
      },
    });
    const p = await project();
    const stage = document.createElement("div");
    document.body.appendChild(stage);
    const navigate = vi.fn(async () => {});
    scope = createScope("workspace");
    await renderWorkspace(stage, navigate, { projectId: p.id }, scope);
    expect(toasts()).toContain("工作台渲染失败：坏面板");
    expect(navigate).toHaveBeenCalledWith("home");
    expect(stage.querySelector('[data-testid="expect-page"]')).toBeNull();
  });

  it("a failed review read loads an empty review", async () => {
    const p = await project();
    vi.spyOn(api, "getReviewState").mockRejectedValue(new Error("坏文件"));
    const load = vi.fn();
    setReviewSource({ load, summary: () => ({ detected: 0, confirmed: 0, readyForExport: 0 }) });
    const { ws } = await open(p);
    expect(load).toHaveBeenCalledWith(ws, null);
  });

  it("a project that is gone goes home with 项目不存在", async () => {
    const stage = document.createElement("div");
    document.body.appendChild(stage);
    const navigate = vi.fn(async () => {});
    scope = createScope("workspace");
    await renderWorkspace(stage, navigate, { projectId: "nope" }, scope);
    expect(toasts()).toContain("项目不存在");
    expect(navigate).toHaveBeenCalledWith("home");
  });

  it("the export buttons follow the review summary; the trim hint counts the open windows", async () => {
    const p = await project(["/v/a.mp4"], { roi: true, tested: true, audio: true });
    await open(p, { summary: { detected: 5, confirmed: 3, readyForExport: 1 } });
    expect(q<HTMLButtonElement>('[data-testid="btn-mode-export"]')?.disabled).toBe(false);
    const guide = q('[data-testid="ws-tip"][data-tip-id="guide"]');
    expect(guide?.textContent).toContain("默认 T-10s～T+10s，可拖动微调；还剩 2 段未确认");
    expect(guide?.querySelector('[data-testid="btn-tip-next"]')?.textContent).toBe("确认进球时段");
  });

  // On a long list the counts take a good part of a frame: worked out in the first drawing, they
  // would hold the frame that shows the workspace.
  it("works out the review counts while the progress page shows, before the first drawing", async () => {
    const p = await project();
    const seen: { page: boolean; shell: boolean }[] = [];
    const summary = vi.fn(() => {
      seen.push({ page: !!q('[data-testid="expect-page"]'), shell: !!q('[data-testid="screen-workspace"]') });
      return { detected: 0, confirmed: 0, readyForExport: 0 };
    });
    setReviewSource({ load: vi.fn(), summary });
    await open(p);
    expect(seen[0]).toEqual({ page: true, shell: false });
    expect(q('[data-testid="screen-workspace"]')).not.toBeNull();
  });

  // A face's first use looks it up and loads it: the timeline's ticks are text in a face the
  // screens before the workspace do not show.
  it("lays out the timeline's tick face unseen beside the progress page; the workspace once shown keeps none of it", async () => {
    const p = await project();
    let during: { ticks: number; hidden: boolean } | null = null;
    vi.spyOn(api, "listEvents").mockImplementation(async () => {
      const ticks = [...document.querySelectorAll(".tl-tick")];
      during = { ticks: ticks.length, hidden: ticks.every((t) => t.closest('[aria-hidden="true"]') !== null) };
      return [];
    });
    const { stage } = await open(p);
    expect(during).toEqual({ ticks: 1, hidden: true });
    expect(stage.querySelector('[data-testid="screen-workspace"]')).not.toBeNull();
    expect([...stage.querySelectorAll(".tl-tick")].every((t) => t.closest('[data-testid="editor-timeline"]'))).toBe(true);
  });

  it("without a review source nothing is ready for export", async () => {
    await open(await project());
    expect(q<HTMLButtonElement>('[data-testid="btn-mode-export"]')?.disabled).toBe(true);
  });
});

describe("redraw", () => {
  it("keeps the focused field's value, focus and caret, and a list's scroll", async () => {
    const { ws } = await open(await project());
    const input = q<HTMLInputElement>('[data-testid="probe-input"]')!;
    input.focus();
    input.value = "门框左";
    input.setSelectionRange(1, 2);
    q('[data-keep-scroll="probe-list"]')!.scrollTop = 40;
    ws.redraw();
    const again = q<HTMLInputElement>('[data-testid="probe-input"]')!;
    expect(again).not.toBe(input); // the shell was rebuilt
    expect(document.activeElement).toBe(again);
    expect([again.value, again.selectionStart, again.selectionEnd]).toEqual(["门框左", 1, 2]);
    expect(q('[data-keep-scroll="probe-list"]')!.scrollTop).toBe(40);
  });

  // the focused control is found again by code's own handles; its test id only where none tells it apart
  const refocus: { what: string; markup: (n: number) => string; focused: string }[] = [
    { what: "a field by its name, its test id changed", markup: (n) => `<input name="note" data-testid="note-${n}"><input name="other">`, focused: 'input[name="note"]' },
    { what: "a radio of a group, by its test id", markup: () => `<input type="radio" name="side" data-testid="side-a"><input type="radio" name="side" data-testid="side-b">`, focused: '[data-testid="side-b"]' },
  ];
  it.each(refocus)("keeps the focus on $what", async ({ markup, focused }) => {
    let drawings = 0;
    registerPanel({ id: "focus", place: "right", modes: ["edit"], render: () => raw(markup(++drawings)) });
    const { ws } = await open(await project());
    const before = q(focused)!;
    before.focus();
    ws.redraw();
    expect(q(focused)).not.toBe(before);
    expect(document.activeElement).toBe(q(focused));
  });

  it("binds each panel again on a scope disposed before the next redraw", async () => {
    const { ws } = await open(await project());
    const hits = vi.fn();
    registerPanel({
      id: "keys",
      place: "right",
      modes: ["edit"],
      render: () => html`<span></span>`,
      bind: (_w, _el, s) => void s.listen(window, "keyup", hits),
    });
    ws.redraw();
    ws.redraw();
    window.dispatchEvent(new KeyboardEvent("keyup", { key: "z" }));
    expect(hits).toHaveBeenCalledTimes(1);
    ws.setMode("scan");
    window.dispatchEvent(new KeyboardEvent("keyup", { key: "z" }));
    expect(hits).toHaveBeenCalledTimes(1);
  });
});

describe("panels drawn part by part", () => {
  it("a part whose markup is unchanged keeps its element and binding; only a changed part is drawn anew, and a panel without parts is drawn anew every time", async () => {
    clearWorkspaceRegistry();
    let text = "一";
    let liveText = "a";
    const binds: string[] = [];
    let drawnCalls = 0;
    const hits = vi.fn();
    registerPanel({
      id: "outer",
      place: "body",
      modes: ["review"],
      view: {
        parts: () => ({ text: html`<p data-part="text" data-testid="outer-text">${text}</p>` }),
        layout: (p, w) => html`${p.text}${previewStageHtml(w)}`,
        bind: (_part, _el, s) => {
          binds.push("outer");
          s.listen(window, "keyup", hits);
        },
      },
    });
    registerPanel({ id: "inner", place: "hud", modes: ["review"], render: () => html`<i data-testid="inner"></i>`, bind: () => void binds.push("inner") });
    registerPanel({
      id: "live",
      place: "timeline",
      modes: ["review"],
      view: {
        parts: () => ({ head: html`<b data-part="head" data-testid="live">${liveText}</b>`, tail: html`<i data-part="tail" data-testid="live-tail"></i>` }),
        bind: (part) => void binds.push(`live.${part}`),
        // after every draw, also one that changed nothing: what follows state beside the markup
        drawn: () => void (drawnCalls += 1),
      },
    });
    const { ws } = await open(await project());
    ws.setMode("review");
    const steps: { what: string; change: () => void; binds: string[]; outerKept: boolean; liveKept: boolean }[] = [
      { what: "nothing changed", change: () => {}, binds: ["inner"], outerKept: true, liveKept: true },
      { what: "the outer panel's part", change: () => void (text = "二"), binds: ["outer", "inner"], outerKept: false, liveKept: true },
      { what: "one part of the live panel", change: () => void (liveText = "b"), binds: ["live.head", "inner"], outerKept: true, liveKept: false },
    ];
    // parts bind as they are drawn; a panel drawn by render and bind once every element is in place
    expect(binds.splice(0)).toEqual(["outer", "live.head", "live.tail", "inner"]);
    for (const step of steps) {
      const outer = q('[data-testid="outer-text"]');
      const stage = q('[data-panel="outer"] [data-testid="preview-stage"]');
      const live = q('[data-testid="live"]');
      const tail = q('[data-testid="live-tail"]');
      const toolbar = q('[data-testid="ws-toolbar"]');
      const drawnBefore = drawnCalls;
      step.change();
      ws.redraw();
      expect(binds.splice(0), step.what).toEqual(step.binds);
      expect(q('[data-testid="outer-text"]') === outer, step.what).toBe(step.outerKept);
      expect(q('[data-testid="live"]') === live, step.what).toBe(step.liveKept);
      expect(q('[data-testid="outer-text"]')?.textContent, step.what).toBe(text);
      expect(q('[data-testid="live"]')?.textContent, step.what).toBe(liveText);
      // what did not change stays: the layout around the parts, the other part, the shell
      expect(q('[data-panel="outer"] [data-testid="preview-stage"]'), step.what).toBe(stage);
      expect(q('[data-testid="live-tail"]'), step.what).toBe(tail);
      expect(q('[data-testid="ws-toolbar"]'), step.what).toBe(toolbar);
      expect(drawnCalls - drawnBefore, step.what).toBe(1);
    }
    // one binding of the outer panel is live: the one of its last drawing
    window.dispatchEvent(new KeyboardEvent("keyup", { key: "z" }));
    expect(hits).toHaveBeenCalledTimes(1);
    ws.setMode("edit");
    window.dispatchEvent(new KeyboardEvent("keyup", { key: "z" }));
    expect(hits).toHaveBeenCalledTimes(1);
  });
});

describe("screens prepared ahead", () => {
  // every step has run once the last one has, a task after the other
  const settled = (ran: { step: string }[], last: string) => vi.waitFor(() => expect(ran.map((r) => r.step)).toContain(last), { timeout: 2000 });

  function panels() {
    const ran: { step: string; task: number }[] = [];
    const drawn: string[] = [];
    // a task counter: steps run in one task share its number
    let task = 0;
    const tick = () => {
      task += 1;
      if (task < 2000) setTimeout(tick, 0);
    };
    const panel = (id: string, modes: ("edit" | "review" | "export")[]) => {
      registerPanel({
        id,
        place: "body",
        modes,
        render: () => {
          drawn.push(id);
          return html`<p data-testid="${id}"></p>`;
        },
      });
      prepareAhead({ id, modes, steps: (w) => [1, 2].map((n) => () => void ran.push({ step: `${id}.${n}:${w.state.mode}`, task })) });
    };
    panel("review-like", ["review"]);
    panel("export-like", ["export"]);
    panel("edit-like", ["edit"]);
    return { ran, drawn, tick };
  }

  it("once the workspace shows, the other modes' panels prepare their first drawing, a step a task; the shown mode's do not", async () => {
    const { ran, drawn, tick } = panels();
    const { ws } = await open(await project());
    tick();
    // not in the draw that shows the workspace: that frame stays as short as before
    expect(ran).toEqual([]);
    await settled(ran, "export-like.2:edit");
    expect(ran.map((r) => r.step)).toEqual(["review-like.1:edit", "review-like.2:edit", "export-like.1:edit", "export-like.2:edit"]);
    expect(new Set(ran.map((r) => r.task)).size).toBe(ran.length);
    // preparing draws nothing and changes no mode
    expect(drawn).not.toContain("review-like");
    expect(ws.state.mode).toBe("edit");
  });

  it("drops a panel's steps once its mode is entered; the other panels' still run", async () => {
    const { ran } = panels();
    const { ws } = await open(await project());
    // entered once the steps are lined up, before the first runs
    await new Promise<void>((r) => requestAnimationFrame(() => r(ws.setMode("review"))));
    await settled(ran, "export-like.2:review");
    expect(ran.map((r) => r.step)).toEqual(["export-like.1:review", "export-like.2:review"]);
  });
});

describe("modes and keys", () => {
  it("a mode button runs the mode's hooks with the mode left, then draws the mode", async () => {
    const { ws } = await open(await project());
    const hook = vi.fn();
    onEnterMode("roi", hook);
    q('[data-testid="btn-mode-roi"]')!.click();
    expect(hook).toHaveBeenCalledWith(ws, "edit");
    expect(q('[data-testid="screen-workspace"]')?.getAttribute("data-mode")).toBe("roi");
    expect(q('[data-testid="btn-mode-roi"]')?.classList.contains("on")).toBe(true);
    expect(q('[data-testid="ws-guide-panel"]')).toBeNull();
  });

  it("the brand mark leads back to editing from any mode", async () => {
    const { ws } = await open(await project());
    for (const id of ["btn-mode-roi", "btn-mode-scan", "btn-mode-history"]) {
      q(`[data-testid="${id}"]`)!.click();
      await vi.waitFor(() => expect(ws.state.mode).not.toBe("edit"));
      q('[data-testid="btn-ws-brand"]')!.click();
      await vi.waitFor(() => expect(ws.state.mode).toBe("edit"));
      expect(q('[data-testid="ws-guide-panel"]')).not.toBeNull();
    }
  });

  it("历史 reads the history into its slice", async () => {
    const { ws } = await open(await project());
    vi.spyOn(api, "listHistory").mockResolvedValue([{ type: "checkpoint", label: "a" }]);
    q('[data-testid="btn-mode-history"]')!.click();
    await vi.waitFor(() => expect(ws.state.mode).toBe("history"));
    expect(historyOf(ws).items).toEqual([{ type: "checkpoint", label: "a" }]);
  });

  it("the space bar plays and pauses, but not while typing", async () => {
    await open(await project());
    const pause = vi.spyOn(api, "previewPause");
    const play = vi.spyOn(api, "previewPlay");
    // the player reports what it was last told
    vi.spyOn(api, "previewStatus").mockImplementation(async () => ({ ok: true, open: true, playing: play.mock.calls.length > pause.mock.calls.length, t: 0, duration: 600 }));
    const input = q<HTMLInputElement>('[data-testid="probe-input"]')!;
    input.dispatchEvent(new KeyboardEvent("keydown", { key: " ", code: "Space", bubbles: true }));
    expect(play).not.toHaveBeenCalled();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: " ", code: "Space" }));
    await vi.waitFor(() => expect(play).toHaveBeenCalledTimes(1));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: " ", code: "Space" }));
    await vi.waitFor(() => expect(pause).toHaveBeenCalledTimes(1));
  });

  // Where the focus is when Space comes: a button pressed a moment ago does not take it.
  const spaceTargets: { name: string; markup: string; init?: KeyboardEventInit; plays: boolean }[] = [
    { name: "a button just clicked", markup: '<button type="button">下一条</button>', plays: true },
    { name: "a check box", markup: '<input type="checkbox">', plays: true },
    { name: "a switch", markup: '<span role="switch" tabindex="0"></span>', plays: true },
    { name: "a text field", markup: '<input type="search">', plays: false },
    { name: "a text area", markup: "<textarea></textarea>", plays: false },
    { name: "a selector", markup: "<select><option>a</option></select>", plays: false },
    { name: "editable content", markup: '<div contenteditable="true"><b>x</b></div>', plays: false },
    { name: "a dialog's button", markup: '<div role="dialog"><button type="button">确定</button></div>', plays: false },
    { name: "a button, with Shift", markup: '<button type="button">b</button>', init: { shiftKey: true }, plays: false },
    { name: "a button, held down", markup: '<button type="button">b</button>', init: { repeat: true }, plays: false },
  ];
  it.each(spaceTargets)("Space on $name: plays $plays", async ({ markup, init, plays }) => {
    await open(await project());
    const play = vi.spyOn(api, "previewPlay");
    vi.spyOn(api, "previewStatus").mockResolvedValue({ ok: true, open: true, playing: false, t: 0, duration: 600 });
    const holder = document.body.appendChild(document.createElement("div"));
    holder.innerHTML = markup;
    const target = holder.querySelector<HTMLElement>("button, input, span, textarea, select, b")!;
    const clicked = vi.fn();
    target.addEventListener("click", clicked);
    const down = new KeyboardEvent("keydown", { key: " ", code: "Space", bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(down);
    const up = new KeyboardEvent("keyup", { key: " ", code: "Space", bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(up);
    // a busy machine may take longer than the default second to reach the player
    if (plays) await vi.waitFor(() => expect(play).toHaveBeenCalledTimes(1), { timeout: 5000 });
    else await new Promise((r) => setTimeout(r, 20));
    expect(play).toHaveBeenCalledTimes(plays ? 1 : 0);
    // taken by the page, the key press and its release are kept from the button
    expect([down.defaultPrevented, up.defaultPrevented]).toEqual([plays, plays]);
    holder.remove();
  });
});

describe("splitter", () => {
  it("a drag hides the player, follows the pointer within the clamps and saves the height on release", async () => {
    await open(await project());
    const visible = vi.spyOn(api, "previewSetVisible");
    const bar = q('[data-testid="ws-splitter"]')!;
    const layout = q('[data-testid="ws-layout"]')!;
    const room = Math.max(120, Math.floor(window.innerHeight - 240));
    bar.dispatchEvent(new PointerEvent("pointerdown", { button: 0, clientY: 500, bubbles: true }));
    expect(visible).toHaveBeenLastCalledWith(false);
    window.dispatchEvent(new PointerEvent("pointermove", { clientY: 400 }));
    expect(layout.style.getPropertyValue("--tl-h")).toBe("300px");
    window.dispatchEvent(new PointerEvent("pointermove", { clientY: -2000 }));
    expect(layout.style.getPropertyValue("--tl-h")).toBe(`${Math.min(560, room)}px`);
    window.dispatchEvent(new PointerEvent("pointerup", { clientY: -2000 }));
    expect(JSON.parse(localStorage.getItem("korvane.editorSettings.v1") ?? "{}").timelineHeightPx).toBe(Math.min(560, room));
    // released: moving the pointer changes nothing more
    window.dispatchEvent(new PointerEvent("pointermove", { clientY: 900 }));
    expect(layout.style.getPropertyValue("--tl-h")).toBe(`${Math.min(560, room)}px`);
  });
});

describe("modal tasks", () => {
  it("a second task while one runs only says so; the first ends in one toast", async () => {
    const { ws } = await open(await project());
    let finish!: (v: { ok: boolean; count: number }) => void;
    const first = ws.runModalTask("fullDetect", () => new Promise<{ ok: boolean; count: number }>((r) => (finish = r)));
    const second = vi.fn(async () => ({ ok: true }));
    expect(await ws.runModalTask("fullDetect", second)).toBeNull();
    expect(second).not.toHaveBeenCalled();
    expect(toasts()).toContain("已有任务在跑，请稍候");
    finish({ ok: true, count: 3 });
    expect(await first).toEqual({ ok: true, count: 3 });
    expect(toasts().some((t) => /完成 · 候选 3$/.test(t ?? ""))).toBe(true);
    expect(q('[data-testid="expect-overlay"]')).toBeNull();
  });

  it("without media: 请先导入素材", async () => {
    const { ws } = await open(await project([]));
    expect(await ws.runModalTask("grab", async () => ({ ok: true }))).toBeNull();
    expect(toasts()).toContain("请先导入素材");
  });
});

describe("tool bar", () => {
  it("保存 without media writes the note 无素材 and shows the history", async () => {
    const { ws } = await open(await project([]));
    const save = vi.spyOn(api, "saveCheckpoint");
    q('[data-testid="btn-ws-save"]')!.click();
    await vi.waitFor(() => expect(toasts()).toContain("项目已保存"));
    expect(save).toHaveBeenCalledWith({ id: ws.state.projectId, note: "无素材" });
    expect(ws.state.mode).toBe("history");
    expect(q('[data-testid="ws-empty-media"]')?.textContent).toContain("还没有素材");
  });

  it("the stage's import buttons run their actions, also where a panel draws the stage", async () => {
    const add = vi.fn();
    registerAction("addMedia", add);
    registerPanel({ id: "review-body", place: "body", modes: ["review"], render: (w) => previewStageHtml(w) });
    const { ws } = await open(await project([]));
    q('[data-testid="btn-ws-import-local"]')!.click();
    ws.setMode("review");
    expect(q('[data-panel="review-body"] [data-testid="preview-stage"]')).not.toBeNull();
    q('[data-panel="review-body"] [data-testid="btn-ws-import-local"]')!.click();
    expect(add).toHaveBeenCalledTimes(2);
    q('[data-testid="btn-ws-cloud-library"]')!.click();
    expect(toasts()).toContain("工具未加载：openCloudLibrary");
  });

  it("an action no loaded tool provides says which one is missing", async () => {
    await open(await project());
    q('[data-testid="btn-ws-kits"]')!.click();
    expect(toasts()).toContain("工具未加载：openKits");
  });
});

describe("guide rulings", () => {
  it("a finished one-minute try scan marks the project tested and the guide moves on", async () => {
    const p = await project(["/v/a.mp4"], { roi: true });
    const { ws } = await open(p);
    expect(q('[data-tip-id="guide"] .ws-tip-title')?.textContent).toBe("下一步：1 分钟测试");
    const update = vi.spyOn(api, "updateProject");
    await markTestedAfterTryScan(ws);
    expect(update).toHaveBeenCalledWith({ id: p.id, patch: { status: { tested: true } } });
    expect(q('[data-tip-id="guide"] .ws-tip-title')?.textContent).toBe("下一步：抽音轨 / 识别");
  });

  it("a video without an audio track lets the guide past the audio step, also after reopening", async () => {
    const p = await project(["/v/a.mp4"], { roi: true, tested: true });
    const { ws } = await open(p);
    markNoAudioTrack(ws);
    expect(q('[data-tip-id="guide"] .ws-tip-title')?.textContent).toBe("下一步：扫描");
    expect((await api.getProject(p.id))?.status.audio).toBe(false);
    scope?.dispose();
    document.body.innerHTML = "";
    await open(p);
    expect(q('[data-tip-id="guide"] .ws-tip-title')?.textContent).toBe("下一步：扫描");
  });
});

describe("leaving", () => {
  it("disposing the screen stops everything, bumps the preview generation and hides the preview", async () => {
    const before = scopeStats();
    const { navigate } = await open(await project());
    const visible = vi.spyOn(api, "previewSetVisible");
    const gen = previewGeneration.token();
    q('[data-testid="btn-ws-home"]')!.click();
    expect(navigate).toHaveBeenCalledWith("home");
    expect(previewGeneration.token()).toBeGreaterThan(gen);
    expect(visible.mock.calls.at(-1)).toEqual([false]);
    scope?.dispose(); // the router's part
    expect(scopeStats()).toEqual(before);
    const toggle = vi.spyOn(api, "previewPlay");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: " ", code: "Space" }));
    expect(toggle).not.toHaveBeenCalled();
  });
});
