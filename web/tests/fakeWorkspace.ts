// A workspace for the tools' tests: the frame's state, slices, time listeners and a preview
// that records its seeks, without the frame's drawing.
import type { EventsFile, JsonObject, MediaItem, Project } from "../src/backend/records";
import { DEFAULT_SETTINGS } from "../src/core/settingsStore";
import { mountParts } from "../src/core/parts";
import { createScope, type Scope } from "../src/core/scope";
import { panelHtml, panelsAt, type FrameState, type Mode, type ModalTaskResult, type Place, type TimeListener, type Workspace, type WorkspacePreview } from "../src/screens/workspace/context";
import { setHtml } from "../src/core/html";
import type { ExpectHandle } from "../src/ui/expect/expect";

export interface FakePreview extends WorkspacePreview {
  duration: number;
  durationKnown: boolean;
  seeks: number[];
  /** How often a tool forgot a segment's stop. */
  stopsCleared: number;
}

export interface FakeWorkspace extends Workspace {
  readonly preview: FakePreview;
  readonly redraws: number;
  /** Every mode entered through setMode, in order. */
  readonly modes: Mode[];
  /** Runs the time update as the preview's status poll would. */
  time(position: number, duration?: number): void;
}

export function media(name: string): MediaItem {
  return { name, path: `/p/media/${name}`, source: `/src/${name}` };
}

/** A calibration-less project with one camera's video. */
export function project(over: Partial<Project> = {}): Project {
  return {
    id: "p_1",
    name: "测试",
    cameraType: "fixed",
    goalSides: "both",
    media: [{ name: "D01_20240601.mp4", path: "/m/D01_20240601.mp4", source: "/s/D01_20240601.mp4" }],
    ballColor: "white",
    frameStep: 2,
    createdAt: "2026-01-01T00:00:00+00:00",
    updatedAt: "2026-01-01T00:00:00+00:00",
    status: { roi: false, mask: false, audio: false, subtitles: false, tested: false },
    ...over,
  };
}

const stubCard: ExpectHandle = { setStep() {}, setDetail() {}, stop() {}, elapsedMs: 0, stopped: false };

export interface FakeOptions {
  /** The project; without it, a calibrated one holding `items` (one "D09_a.mp4" by default). */
  project?: Project;
  items?: MediaItem[];
  rois?: JsonObject;
  mode?: Mode;
  events?: EventsFile[];
  scope?: Scope;
}

// The scopes of fake workspaces still open; the setup disposes them after each test, as leaving a
// workspace would, so a timer of one test never fires into the next or after the page is gone.
const openScopes = new Set<Scope>();

export function disposeFakeWorkspaces(): void {
  for (const scope of openScopes) scope.dispose();
  openScopes.clear();
}

export function fakeWorkspace(opts: FakeOptions = {}): FakeWorkspace {
  const p =
    opts.project ??
    project({ media: opts.items ?? [media("D09_a.mp4")], status: { roi: true, mask: false, audio: false, subtitles: false, tested: false } });
  const state: FrameState = {
    projectId: p.id,
    project: p,
    params: {},
    rois: opts.rois ?? {},
    mode: opts.mode ?? "edit",
    currentMedia: p.media[0]?.name ?? null,
    events: opts.events ?? [],
    health: null,
    playhead: 0,
    settings: { ...DEFAULT_SETTINGS },
  };
  const scope = opts.scope ?? createScope("workspace-test");
  if (!opts.scope) openScopes.add(scope);
  const slices = new Map<string, unknown>();
  const listeners = new Set<TimeListener>();
  const modes: Mode[] = [];
  let redraws = 0;
  const preview: FakePreview = {
    duration: 600,
    durationKnown: false,
    playing: false,
    ready: true,
    seeks: [],
    stopsCleared: 0,
    async sync() {},
    updateVisibility() {},
    async seek(seconds: number) {
      preview.seeks.push(seconds);
      ws.time(Math.max(0, seconds));
    },
    async togglePlay() {},
    async pause() {},
    async playSegment() {},
    clearStopAt() {
      preview.stopsCleared += 1;
    },
    applyAudio() {},
    placeSoon() {},
    placeBurst() {},
    forget() {
      preview.duration = 600;
      preview.durationKnown = false;
    },
  };
  const ws: FakeWorkspace = {
    state,
    scope,
    navigate: async () => {},
    preview,
    modes,
    get redraws() {
      return redraws;
    },
    currentItem: () => state.project.media.find((m) => m.name === state.currentMedia) ?? null,
    slice<T>(key: string, init: () => T): T {
      if (!slices.has(key)) slices.set(key, init());
      return slices.get(key) as T;
    },
    redraw: () => void (redraws += 1),
    setMode(mode) {
      state.mode = mode;
      modes.push(mode);
    },
    selectMedia(name) {
      state.currentMedia = name;
      preview.forget();
      redraws += 1;
    },
    async reload() {},
    async runModalTask<R extends ModalTaskResult>(_profile: string, task: (card: ExpectHandle) => Promise<R>): Promise<R | null> {
      return task(stubCard);
    },
    onTime(listener, owner) {
      listeners.add(listener);
      owner.onDispose(() => listeners.delete(listener));
    },
    time(position, duration) {
      state.playhead = position;
      if (duration !== undefined && duration > 0) {
        preview.duration = duration;
        preview.durationKnown = true;
      }
      for (const l of [...listeners]) l(position, preview.duration);
    },
  };
  return ws;
}

/** The calibration tools' workspace: in "roi" on `p`, with the saved rois. */
export function calibWorkspace(p: Project = project(), rois: JsonObject = {}): FakeWorkspace {
  return fakeWorkspace({ project: p, rois, mode: "roi" });
}

/**
 * The first panel drawn at `place`, as the frame draws it: a panel of parts mounted (`draw` is the
 * frame's next redraw), else markup, then binding on a scope of its own (`draw` draws it anew).
 */
export function drawPanel(ws: Workspace, place: Place, scopeName = "panel-test"): { el: HTMLElement; scope: Scope; draw(): void } {
  const [panel] = panelsAt(place, ws);
  const el = document.createElement("div");
  el.setAttribute("data-panel", panel.id);
  document.body.append(el);
  const scope = createScope(scopeName);
  if (panel.view) {
    const frame = mountParts(el, panel.view, scope);
    frame.draw(ws);
    return { el, scope, draw: () => frame.draw(ws) };
  }
  let own = scope.child(panel.id);
  const draw = () => {
    own.dispose();
    own = scope.child(panel.id);
    setHtml(el, panelHtml(panel, ws));
    panel.bind?.(ws, el, own);
  };
  draw();
  return { el, scope, draw };
}
