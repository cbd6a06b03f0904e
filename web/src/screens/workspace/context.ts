// The workspace's shared shape: the frame's state, the slices the tools keep beside it,
// and the contract a panel keeps. The frame (workspace.ts) owns one `Workspace` per opened
// project; every tool reads and changes state through it and ends with `redraw()`.
//
// A panel is a view of named parts (core/parts.ts): each redraw sets again only the parts whose
// markup changed, each bound on a scope of its own, and a part left as it was keeps its elements,
// its listeners and what the user does in it. A small panel may instead answer `render` (markup
// from state, starting nothing) and `bind`, and is then drawn anew at every redraw on a fresh
// scope. Every scope is disposed when its part or panel is drawn anew, when the panel leaves the
// shell and when the screen goes, so a redraw never doubles a listener and leaving never leaves
// one behind.

import { errorText } from "../../core/applog";
import { html, type SafeHtml } from "../../core/html";
import type { PartsView } from "../../core/parts";
import type { Navigate } from "../../core/screen";
import type { Scope } from "../../core/scope";
import type { EditorSettings } from "../../core/settingsStore";
import type { EventsFile, JsonObject, MediaItem, Project, ProjectCheck, ReviewState } from "../../backend/records";
import type { ExpectHandle } from "../../ui/expect/expect";
import { toast } from "../../ui/toast";

export type Mode = "edit" | "roi" | "mask" | "audio" | "scan" | "history" | "review" | "export";

export const MODES: readonly Mode[] = ["edit", "roi", "mask", "audio", "scan", "history", "review", "export"];

/** The frame's own state; the tools keep theirs in slices. */
export interface FrameState {
  projectId: string;
  project: Project;
  params: JsonObject;
  rois: JsonObject;
  mode: Mode;
  /** Name of the media item being shown; null without media. */
  currentMedia: string | null;
  /** The project session's (project/session.ts), which background scans write. */
  events: EventsFile[];
  health: ProjectCheck | null;
  /** Seconds. */
  playhead: number;
  /** Re-read from storage at every redraw. */
  settings: EditorSettings;
}

/** What the workspace side of the native preview offers the tools. */
export interface WorkspacePreview {
  /** Opens or re-shows the preview for the current video; the frame runs it after every draw. */
  sync(force?: boolean): Promise<void>;
  updateVisibility(hide?: boolean): void;
  seek(seconds: number, play?: boolean): Promise<void>;
  togglePlay(): Promise<void>;
  /** Pauses the player (also a segment playing); failures are silent. */
  pause(): Promise<void>;
  /** Plays [start, end] of a confirmed window and pauses at its end. */
  playSegment(start: number, end: number): Promise<void>;
  /** Forgets where a segment's playing was to pause: play goes on past it. */
  clearStopAt(): void;
  applyAudio(muted: boolean, volume: number): void;
  placeSoon(): void;
  placeBurst(): void;
  /** Seconds: the current video's probed length, else the player's, else 600. */
  readonly duration: number;
  /** True once a real length is known (not the placeholder). */
  readonly durationKnown: boolean;
  /** The sentence shown in place of a video that cannot be previewed; "" otherwise. */
  readonly failure?: string;
  readonly playing: boolean;
  readonly ready: boolean;
  /** Forgets the opened path, so that the next sync opens the current video anew. */
  forget(): void;
}

/** Registered by a tool to hear the play head move (time updates of the preview). */
export type TimeListener = (position: number, duration: number) => void;

export interface Workspace {
  readonly state: FrameState;
  /** The screen's scope: lives until the user leaves the workspace. */
  readonly scope: Scope;
  readonly navigate: Navigate;
  readonly preview: WorkspacePreview;
  /** The current media item, or null. */
  currentItem(): MediaItem | null;
  /**
   * A tool's own state, created on first use and kept for the life of the screen (`key` is the
   * tool's name, e.g. "review", "roi", "scan"). Tools reach it through their `defineSlice`.
   */
  slice<T>(key: string, init: () => T): T;
  /** Rebuilds the shell from state, keeping focus, caret and list scroll positions. */
  redraw(): void;
  /** Changes the mode and redraws. */
  setMode(mode: Mode): void;
  /** Chooses another media item (clears the preview's opened path) and redraws. */
  selectMedia(name: string): void;
  /** Reads the project (and the events when asked) again, then redraws. */
  reload(what?: { events?: boolean }): Promise<void>;
  /** Runs one short engine task behind the modal progress card; null without a result. */
  runModalTask<R extends ModalTaskResult>(profile: string, task: (card: ExpectHandle) => Promise<R>): Promise<R | null>;
  /** Time updates of the preview (status poll and seeks); the listener goes with `scope`. */
  onTime(listener: TimeListener, scope: Scope): void;
}

/**
 * A slice declared once, by the tool that owns it: its key, its type and its first value live
 * in the answer, and every use (the owner's and other tools') goes through it.
 */
export function defineSlice<T, A extends unknown[] = []>(key: string, init: (ws: Workspace, ...args: A) => T): (ws: Workspace, ...args: A) => T {
  return (ws, ...args) => ws.slice(key, () => init(ws, ...args));
}

/** What a modal task may answer; the frame turns it into one toast. */
export interface ModalTaskResult {
  ok?: boolean;
  error?: string;
  note?: string;
  toast?: string;
  count?: number;
}

/** The one toast after a modal task. */
export function modalOutcome(title: string, r: ModalTaskResult): string {
  if (r.ok === false) return r.error || r.note || `${title}未完成`;
  if (r.toast) return r.toast;
  if (typeof r.count === "number") return `${title}完成 · 候选 ${r.count}`;
  return `${title}完成`;
}

/** Where in the shell a panel is drawn. */
export type Place =
  | "left" // beside the preview, "edit" only (media panel)
  | "right" // the mode's right-hand panel
  | "body" // replaces the whole body ("review", "export")
  | "hud" // chips in the preview's heads-up row
  | "overlay" // over the player host (calibration canvas)
  | "tools" // under the player (calibration tools)
  | "subtitle" // the subtitle line under the player
  | "timeline" // replaces the timeline ("export" timeline, editor timeline)
  | "drawer" // over the workspace (kits drawer)
  | "toolbar" // a slot in the tool bar (job center)
  | "studio-head" // the export studio's head row
  | "studio-main" // the export studio's main column (picture, clips)
  | "studio-side"; // the export studio's side column (options, cover, watermarks)

export interface Panel {
  /** Unique; also the `data-panel` attribute of the element the frame places it in. */
  readonly id: string;
  readonly place: Place;
  /** Modes in which the panel is drawn. */
  readonly modes: readonly Mode[];
  /** A further condition (e.g. the drawer is open); drawn when absent. */
  shown?(ws: Workspace): boolean;
  /**
   * A panel drawn part by part (core/parts.ts): mounted once in its element, then every redraw
   * sets again only the parts whose markup changed, each bound on a scope of its own.
   */
  readonly view?: PartsView<Workspace>;
  /** Markup from state; starts nothing. Without a `view`: drawn anew at every redraw. */
  render?(ws: Workspace): SafeHtml;
  /** Binds the panel's controls inside `el`; everything started goes on `scope`. */
  bind?(ws: Workspace, el: HTMLElement, scope: Scope): void;
}

const panels: Panel[] = [];

/** A panel's whole markup from state, as its first drawing sets it. */
export function panelHtml(panel: Panel, ws: Workspace): SafeHtml {
  const view = panel.view;
  if (!view) return panel.render?.(ws) ?? html``;
  const parts = view.parts(ws);
  return view.layout ? view.layout(parts, ws) : html`${Object.values(parts)}`;
}

/** Adds a panel; a second panel with the same id replaces the first. */
export function registerPanel(panel: Panel): void {
  const at = panels.findIndex((p) => p.id === panel.id);
  if (at >= 0) panels[at] = panel;
  else panels.push(panel);
}


/** The panels of a place that are drawn now, in registration order. */
export function panelsAt(place: Place, ws: Workspace): Panel[] {
  return panels.filter((p) => p.place === place && p.modes.includes(ws.state.mode) && (p.shown ? p.shown(ws) : true));
}


/**
 * Work that a mode's screen does ahead: once the workspace shows, while it stands in another mode,
 * the steps work out what the screen's first drawing reads, changing nothing anyone shows, so
 * that entering the mode draws it without that work in the same frame. The frame runs them one
 * task each, so that none holds a frame, and drops the rest once one of `modes` is entered.
 */
export interface Ahead {
  readonly id: string;
  readonly modes: readonly Mode[];
  steps(ws: Workspace): readonly (() => void)[];
}

const aheads: Ahead[] = [];

export function prepareAhead(ahead: Ahead): void {
  const at = aheads.findIndex((a) => a.id === ahead.id);
  if (at >= 0) aheads[at] = ahead;
  else aheads.push(ahead);
}

/** The work ahead of the modes the workspace is not in. */
export function aheadToPrepare(ws: Workspace): Ahead[] {
  return aheads.filter((a) => !a.modes.includes(ws.state.mode));
}

// --- what the frame asks of the tools ---

/** Counts the next-step guide and the tool bar read; the review model answers them. */
export interface ReviewSummary {
  /** Detected events over all events files. */
  detected: number;
  /** Confirmed and not rejected. */
  confirmed: number;
  /** Confirmed, not rejected, with a confirmed clip window: ready for export. */
  readyForExport: number;
  /** Neither confirmed nor rejected yet (0 when not told). */
  pending?: number;
}

/** The review model's side of the frame's load sequence and guide. */
export interface ReviewSource {
  /** Takes the answer of `cmd_get_review_state` (null after a failure: an empty review). */
  load(ws: Workspace, state: ReviewState | null): void;
  summary(ws: Workspace): ReviewSummary;
  /** The event keys of the candidates ready for export. */
  readyKeys?(ws: Workspace): string[];
}

let reviewSource: ReviewSource | null = null;

export function setReviewSource(source: ReviewSource): void {
  reviewSource = source;
}

export function getReviewSource(): ReviewSource | null {
  return reviewSource;
}

/**
 * A mode that plays something of its own answers the play button and the space bar (the export
 * studio plays its cut); the others play the current video.
 */
export type PlayToggle = (ws: Workspace) => void | Promise<void>;

const playToggles = new Map<Mode, PlayToggle>();

export function registerPlayToggle(mode: Mode, toggle: PlayToggle): void {
  playToggles.set(mode, toggle);
}

export function playToggleOf(mode: Mode): PlayToggle | null {
  return playToggles.get(mode) ?? null;
}

/** A tool that shows its own picture where the player lies (the studio's still under its overlays). */
export type PreviewCover = (ws: Workspace) => boolean;

const previewCovers: PreviewCover[] = [];

export function registerPreviewCover(cover: PreviewCover): void {
  previewCovers.push(cover);
}

/** The player stays hidden (not closed) while a tool shows its own picture in its place. */
export function previewCovered(ws: Workspace): boolean {
  return previewCovers.some((c) => c(ws));
}

/**
 * Named actions the frame's buttons, tips and guide run, provided by the tool that owns them
 * (e.g. "seedCalibration" by the calibration editor, "addMedia" by the media panel,
 * "openCloudLibrary", "openExport", "startExport").
 */
export type WorkspaceAction = (ws: Workspace) => void | Promise<void>;

const actions = new Map<string, WorkspaceAction>();

export function registerAction(name: string, action: WorkspaceAction): void {
  actions.set(name, action);
}

export function getAction(name: string): WorkspaceAction | null {
  return actions.get(name) ?? null;
}

/** A named action that no loaded tool provides: a build without that tool's module. */
const toolMissingText = (name: string): string => `工具未加载：${name}`;

/** Runs a named action; a missing tool or a failure is told in a toast. Answers whether it ran. */
export async function runAction(ws: Workspace, name: string): Promise<boolean> {
  const action = getAction(name);
  if (!action) {
    toast(toolMissingText(name), { kind: "error" });
    return false;
  }
  try {
    await action(ws);
    return true;
  } catch (err) {
    toast(errorText(err), { kind: "error" });
    return false;
  }
}

/**
 * Runs when the workspace enters a mode, before the redraw (`from` is the mode left), e.g. the
 * calibration editor reloading the saved points when "roi" is entered from another mode.
 */
export type ModeHook = (ws: Workspace, from: Mode) => void | Promise<void>;

const modeHooks = new Map<Mode, ModeHook[]>();

export function onEnterMode(mode: Mode, hook: ModeHook): void {
  const list = modeHooks.get(mode) ?? [];
  list.push(hook);
  modeHooks.set(mode, list);
}

export function enterModeHooks(mode: Mode): readonly ModeHook[] {
  return modeHooks.get(mode) ?? [];
}

/**
 * Runs once per opened workspace during the load sequence, after the frame's state is set up
 * (e.g. the job center creating itself and loading the job history); what it starts goes on
 * `ws.scope` unless it must outlive the screen.
 */
export type LoadHook = (ws: Workspace) => void | Promise<void>;

const loadHooks: LoadHook[] = [];

export function onWorkspaceLoad(hook: LoadHook): void {
  loadHooks.push(hook);
}

export function workspaceLoadHooks(): readonly LoadHook[] {
  return loadHooks;
}

/** For tests: forgets every registration. */
export function clearWorkspaceRegistry(): void {
  panels.length = 0;
  aheads.length = 0;
  reviewSource = null;
  playToggles.clear();
  previewCovers.length = 0;
  actions.clear();
  modeHooks.clear();
  loadHooks.length = 0;
}
