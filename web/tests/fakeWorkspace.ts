// A workspace for the tools' tests: the frame's state, slices, time listeners and a preview
// that records its seeks, without the frame itself.
import type { EventsFile, MediaItem, Project } from "../src/backend/records";
import { DEFAULT_SETTINGS } from "../src/core/settingsStore";
import { createScope, type Scope } from "../src/core/scope";
import type { FrameState, TimeListener, Workspace, WorkspacePreview } from "../src/screens/workspace/context";

export interface FakePreview extends WorkspacePreview {
  duration: number;
  durationKnown: boolean;
  seeks: number[];
}

export interface FakeWorkspace extends Workspace {
  readonly preview: FakePreview;
  readonly redraws: number;
  /** Runs the time update as the preview's status poll would. */
  time(position: number, duration?: number): void;
}

export function media(name: string): MediaItem {
  return { name, path: `/p/media/${name}`, source: `/src/${name}` };
}

export function project(items: MediaItem[] = [media("D09_a.mp4")]): Project {
  return {
    id: "p_1",
    name: "测试",
    cameraType: "fixed",
    goalSides: "both",
    media: items,
    ballColor: "white",
    frameStep: 2,
    createdAt: "2026-01-01T00:00:00+00:00",
    updatedAt: "2026-01-01T00:00:00+00:00",
    status: { roi: true, mask: false, audio: false, subtitles: false, tested: false },
  };
}

export function fakeWorkspace(opts: { events?: EventsFile[]; items?: MediaItem[]; scope?: Scope } = {}): FakeWorkspace {
  const p = project(opts.items);
  const state: FrameState = {
    projectId: p.id,
    project: p,
    params: {},
    rois: {},
    mode: "edit",
    currentMedia: p.media[0]?.name ?? null,
    events: opts.events ?? [],
    health: null,
    dismissedIssues: new Set(),
    guideDismissed: false,
    playhead: 0,
    settings: { ...DEFAULT_SETTINGS },
  };
  const scope = opts.scope ?? createScope("workspace-test");
  const slices = new Map<string, unknown>();
  const listeners = new Set<TimeListener>();
  let redraws = 0;
  const preview: FakePreview = {
    duration: 600,
    durationKnown: false,
    playing: false,
    ready: true,
    seeks: [],
    async sync() {},
    updateVisibility() {},
    async seek(seconds: number) {
      preview.seeks.push(seconds);
      ws.time(Math.max(0, seconds));
    },
    async togglePlay() {},
    async playSegment() {},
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
    get redraws() {
      return redraws;
    },
    currentItem: () => state.project.media.find((m) => m.name === state.currentMedia) ?? null,
    slice<T>(key: string, init: () => T): T {
      if (!slices.has(key)) slices.set(key, init());
      return slices.get(key) as T;
    },
    redraw: () => {
      redraws += 1;
    },
    setMode(mode) {
      state.mode = mode;
      redraws += 1;
    },
    selectMedia(name) {
      state.currentMedia = name;
      preview.forget();
      redraws += 1;
    },
    async reload() {},
    async runModalTask() {
      return null;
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
