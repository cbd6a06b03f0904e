// The workspace: the screen on which one project is worked. This is its frame: the state and
// modes, the shell (shell.ts) with the tools' panels at their places, the time reports, short
// modal engine tasks, and the clean-up on every way out. The load sequence (load.ts) makes it.
import { api } from "../../backend/bridge";
import type { MediaItem } from "../../backend/records";
import { errorText } from "../../core/applog";
import { delegate } from "../../core/delegate";
import { html, setHtml } from "../../core/html";
import { mountParts, type PartsFrame, type PartsView } from "../../core/parts";
import type { Scope } from "../../core/scope";
import type { Navigate } from "../../core/screen";
import { loadSettings } from "../../core/settingsStore";
import { EXPECT_PROFILES, runExpect, type ExpectHandle, type ExpectProfile, type ExpectProfileName } from "../../ui/expect/expect";
import { bindPlayPauseKey } from "../../ui/keys";
import { toast } from "../../ui/toast";
import {
  enterModeHooks,
  getAction,
  modalOutcome,
  panelHtml,
  panelsAt,
  playToggleOf,
  previewCovered,
  type FrameState,
  type ModalTaskResult,
  type Mode,
  type Panel,
  type TimeListener,
  type Workspace,
} from "./context";
import { captureKept, restoreKept } from "./keep";
import { createWorkspacePreview } from "./preview";
import { applyTimelineHeight, shellView, showTime, type ShellHost } from "./shell";
import { placePanels, runStageAction } from "./stage";
import "./panels";
import "./workspace.css";

/** Builds the frame of one project's workspace in `stage`; the load sequence draws it first. */
export function createFrame(stage: HTMLElement, navigate: Navigate, scope: Scope, initial: FrameState): Workspace {
  const state = initial;
  const slices = new Map<string, unknown>();
  const timeListeners = new Set<TimeListener>();
  let drawScope: Scope | null = null;
  let modalRunning = false;
  let shell: HTMLElement | null = null;
  let shellFrame: PartsFrame<Workspace> | null = null;

  const ws: Workspace = {
    state,
    scope,
    navigate,
    get preview() {
      return preview;
    },
    currentItem: () => state.project.media.find((m: MediaItem) => m.name === state.currentMedia) ?? null,
    slice<T>(key: string, init: () => T): T {
      if (!slices.has(key)) slices.set(key, init());
      return slices.get(key) as T;
    },
    redraw,
    setMode,
    selectMedia(name: string) {
      state.currentMedia = name;
      preview.forget();
      redraw();
    },
    reload,
    runModalTask,
    onTime(listener, owner) {
      timeListeners.add(listener);
      owner.onDispose(() => timeListeners.delete(listener));
    },
  };

  const preview = createWorkspacePreview({
    scope,
    element: () => shell,
    mode: () => state.mode,
    currentItem: () => ws.currentItem(),
    playhead: () => state.playhead,
    blockedByScreen: () => panelsAt("drawer", ws).length > 0,
    overlayEditing: () => previewCovered(ws),
    timeUpdate,
    async grabStill() {
      const action = getAction("grabStill");
      if (!action) return false;
      await action(ws);
      return true;
    },
    setMode,
    redraw,
  });

  function timeUpdate(position: number, duration: number): void {
    state.playhead = position;
    if (shell) showTime(shell, position, duration, preview.durationKnown);
    for (const listener of [...timeListeners]) {
      try {
        listener(position, duration);
      } catch (err) {
        console.error("[workspace] time listener failed", err);
      }
    }
  }

  // --- leaving: every way out ---
  let gone = false;
  function leave(): void {
    if (gone) return;
    gone = true;
    drawScope?.dispose();
    drawScope = null;
    for (const d of drawn.values()) d.scope.dispose();
    drawn.clear();
    shellScope?.dispose();
    shellScope = null;
    preview.leave();
  }
  scope.onDispose(leave);

  // the space bar plays and pauses, outside text fields
  bindPlayPauseKey(scope, () => void togglePlay());

  /** The play button and the space bar: the mode's own playback, else the current video's. */
  function togglePlay(): Promise<void> | void {
    const own = playToggleOf(state.mode);
    return own ? own(ws) : preview.togglePlay();
  }

  const stageActs = { action: (el: HTMLElement) => runStageAction(ws, el) };

  const host: ShellHost = {
    ws,
    preview,
    leaveTo(route) {
      leave();
      void (route === "settings" ? navigate(route, { projectId: state.projectId }) : navigate(route));
    },
    togglePlay: () => togglePlay(),
  };

  // --- drawing ---

  /** A panel as last drawn: its element and the scope it is bound on. */
  interface Drawn {
    el: HTMLElement;
    scope: Scope;
    /** A panel drawn part by part: its renderer. */
    frame?: PartsFrame<Workspace>;
  }
  const drawn = new Map<string, Drawn>();
  /** The scope the shell is mounted on. */
  let shellScope: Scope | null = null;

  function redraw(): void {
    if (scope.disposed) return;
    if (!shell || !shell.isConnected || !shellFrame) {
      stage.replaceChildren();
      shell = document.createElement("div");
      shell.className = "ws";
      shell.setAttribute("data-testid", "screen-workspace");
      stage.appendChild(shell);
      shellScope?.dispose();
      shellScope = scope.child("workspace/shell");
      shellFrame = mountParts(shell, shellView(host), shellScope);
    }
    const root = shell;
    const frame = shellFrame;
    const kept = captureKept(root);
    drawScope?.dispose();
    preview.unbind();
    state.settings = loadSettings();
    if (root.getAttribute("data-mode") !== state.mode) root.setAttribute("data-mode", state.mode);
    // the shell sets again only its parts whose markup changed; the panels kept below move
    // into their places in it
    const placed = placePanels(() => {
      frame.draw(ws);
      return html``;
    });
    const shown = new Set<string>();
    const toBind: { panel: Panel; el: HTMLElement; scope: Scope }[] = [];
    fillPanels(root, placed.panels, shown, toBind);
    for (const [id, d] of drawn) {
      if (shown.has(id)) continue;
      d.scope.dispose();
      drawn.delete(id);
    }
    // every element in place before any panel binds, as a full rebuild would have it; the
    // stage's buttons act in whichever panel draws the stage
    for (const b of toBind) {
      delegate(b.el, b.scope, stageActs);
      b.panel.bind?.(ws, b.el, b.scope);
    }
    drawScope = scope.child("workspace/draw");
    restoreKept(root, kept);
    applyTimelineHeight(host, root, drawScope);
    void preview.sync();
  }

  /**
   * Puts each panel into its element in `root`: a panel of parts brought up to date part by part,
   * any other drawn anew and queued to be bound on a fresh scope. Panels inside a panel follow it.
   */
  function fillPanels(root: HTMLElement, panels: readonly Panel[], shown: Set<string>, toBind: { panel: Panel; el: HTMLElement; scope: Scope }[]): void {
    for (const panel of panels) {
      if (shown.has(panel.id)) continue;
      const slot = root.querySelector<HTMLElement>(`[data-panel="${CSS.escape(panel.id)}"]`);
      if (!slot) continue;
      shown.add(panel.id);
      const before = drawn.get(panel.id);
      if (panel.view) {
        fillView(root, panel, panel.view, slot, before, shown, toBind);
        continue;
      }
      const made = placePanels(() => panelHtml(panel, ws));
      before?.scope.dispose();
      setHtml(slot, made.markup);
      const bindScope = scope.child(`panel/${panel.id}`);
      drawn.set(panel.id, { el: slot, scope: bindScope });
      toBind.push({ panel, el: slot, scope: bindScope });
      fillPanels(root, made.panels, shown, toBind);
    }
  }

  /**
   * A panel drawn part by part: mounted in its element the first time, then kept there (moved
   * into its place when the shell was set anew) and brought up to date part by part.
   */
  function fillView(root: HTMLElement, panel: Panel, view: PartsView<Workspace>, slot: HTMLElement, before: Drawn | undefined, shown: Set<string>, toBind: { panel: Panel; el: HTMLElement; scope: Scope }[]): void {
    let frame = before?.frame;
    if (before && frame) {
      if (slot !== before.el) slot.replaceWith(before.el);
    } else {
      before?.scope.dispose();
      const bindScope = scope.child(`panel/${panel.id}`);
      delegate(slot, bindScope, stageActs);
      frame = mountParts(slot, view, bindScope);
      drawn.set(panel.id, { el: slot, scope: bindScope, frame });
    }
    const mounted = frame;
    const made = placePanels(() => {
      mounted.draw(ws);
      return html``;
    });
    fillPanels(root, made.panels, shown, toBind);
  }

  function setMode(mode: Mode): void {
    const from = state.mode;
    state.mode = mode;
    const waits: Promise<unknown>[] = [];
    for (const hook of enterModeHooks(mode)) {
      try {
        const answer = hook(ws, from);
        if (answer instanceof Promise) waits.push(answer.catch((err: unknown) => toast(errorText(err), { kind: "error" })));
      } catch (err) {
        toast(errorText(err), { kind: "error" });
      }
    }
    if (waits.length === 0) return redraw();
    void Promise.all(waits).then(() => {
      if (state.mode === mode) redraw();
    });
  }

  async function reload(what: { events?: boolean } = {}): Promise<void> {
    try {
      const project = await api.getProject(state.projectId);
      if (project) state.project = project;
      if (what.events) state.events = (await api.listEvents(state.projectId)) ?? state.events;
    } catch (err) {
      toast(errorText(err), { kind: "error" });
    }
    redraw();
  }

  async function runModalTask<R extends ModalTaskResult>(profile: string, task: (card: ExpectHandle) => Promise<R>): Promise<R | null> {
    if (!ws.currentItem()) {
      toast("请先导入素材");
      return null;
    }
    if (modalRunning) {
      toast("已有任务在跑，请稍候");
      return null;
    }
    modalRunning = true;
    const prof = (EXPECT_PROFILES as Record<string, ExpectProfile>)[profile as ExpectProfileName] ?? { title: profile, expectMs: 8000, expectLabel: "", steps: [] };
    preview.updateVisibility(true);
    // beside the shell, so that a redraw while the task runs keeps the card
    const card = runExpect(stage, prof, { mode: "modal", scope });
    const locked = [...document.querySelectorAll<HTMLButtonElement>("[data-task-lock]")];
    for (const b of locked) b.disabled = true;
    let result: R;
    try {
      result = await task(card);
    } catch (err) {
      card.stop();
      modalRunning = false;
      toast(errorText(err), { kind: "error" });
      redraw();
      return null;
    }
    card.stop();
    modalRunning = false;
    try {
      const project = await api.getProject(state.projectId);
      if (project) state.project = project;
      const events = await api.listEvents(state.projectId);
      if (events) state.events = events;
    } catch (err) {
      toast(errorText(err), { kind: "error" });
    }
    toast(modalOutcome(prof.title, result ?? {}), { kind: result?.ok === false ? "error" : "info" });
    redraw();
    return result ?? null;
  }

  return ws;
}
