// A workspace with the frame's state and nothing of its drawing, for the tools' tests.
import type { MediaItem, Project, JsonObject } from "../src/backend/records";
import { createScope } from "../src/core/scope";
import { DEFAULT_SETTINGS } from "../src/core/settingsStore";
import type { FrameState, Mode, ModalTaskResult, Workspace } from "../src/screens/workspace/context";

export function project(over: Partial<Project> = {}): Project {
  return {
    id: "p_1",
    name: "t",
    cameraType: "fixed",
    goalSides: "both",
    media: [{ name: "D01_20240601.mp4", path: "/m/D01_20240601.mp4", source: "/s/D01_20240601.mp4" }],
    ballColor: "white",
    frameStep: 2,
    createdAt: "",
    updatedAt: "",
    status: { roi: false, mask: false, audio: false, subtitles: false, tested: false },
    ...over,
  };
}

export interface FakeWorkspace extends Workspace {
  redraws: number;
  modes: Mode[];
}

export function fakeWorkspace(p: Project = project(), rois: JsonObject = {}): FakeWorkspace {
  const slices = new Map<string, unknown>();
  const state: FrameState = {
    projectId: p.id,
    project: p,
    params: {},
    rois,
    mode: "roi",
    currentMedia: p.media[0]?.name ?? null,
    events: [],
    health: null,
    dismissedIssues: new Set(),
    guideDismissed: false,
    playhead: 0,
    settings: { ...DEFAULT_SETTINGS },
  };
  const ws: FakeWorkspace = {
    state,
    scope: createScope("test-ws"),
    navigate: async () => {},
    redraws: 0,
    modes: [],
    preview: {} as Workspace["preview"],
    currentItem: (): MediaItem | null => p.media.find((m) => m.name === state.currentMedia) ?? null,
    slice<T>(key: string, init: () => T): T {
      if (!slices.has(key)) slices.set(key, init());
      return slices.get(key) as T;
    },
    redraw() {
      ws.redraws++;
    },
    setMode(mode: Mode) {
      state.mode = mode;
      ws.modes.push(mode);
    },
    selectMedia(name: string) {
      state.currentMedia = name;
    },
    reload: async () => {},
    async runModalTask<R extends ModalTaskResult>(_profile: string, task: (card: never) => Promise<R>): Promise<R | null> {
      return task({ setStep() {}, setDetail() {}, stop() {}, elapsedMs: 0 } as never);
    },
    onTime: () => {},
  };
  return ws;
}

