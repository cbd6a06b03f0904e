// What the back end answers and what it takes: one type per record, with the field names
// the commands really send. `api` and `browserMock` are both typed by these, so the page's
// imitation cannot drift from the real answers without the type check noticing.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

// --- projects and media ---

export interface MediaItem {
  name: string;
  path: string;
  source: string;
  cloudMediaKey?: string;
  coverStillPath?: string;
  /** Present (true) only for a cloud video not downloaded yet. */
  videoDeferred?: boolean;
  cdnUrl?: string;
  venueComplexId?: number;
  unitId?: string;
  capturedAt?: string;
  capturedAtCamera?: string;
  capturedAtSource?: string;
  /** Seconds, as ffprobe read the file when it was added; 0 when it could tell none. */
  durationSec?: number;
}

export interface ProjectStatus {
  roi: boolean;
  mask: boolean;
  audio: boolean;
  subtitles: boolean;
  tested: boolean;
}

export interface Project {
  id: string;
  name: string;
  cameraType: string;
  goalSides: string;
  media: MediaItem[];
  ballColor: string;
  frameStep: number;
  createdAt: string;
  updatedAt: string;
  status: ProjectStatus;
  cloudProjectKey?: string;
  cloudLinkedAt?: string;
  note?: string;
  venueComplexId?: number;
  unitId?: string;
  venueName?: string;
  notifyUrl?: string;
  capturedAt?: string;
  /**
   * Set on a library entry whose project.json is there but cannot be read: why. Such an entry
   * carries only its folder's name as id and name, and the file's time.
   */
  damaged?: string;
}

/** An import's answer: the project, and a text naming each file left out as no readable video. */
export type ImportedProject = Project & { refused?: string[] };

/** The texts of the files an import left out, taken off its answer: what is held is the record alone. */
export function takeRefused(answer: ImportedProject | null): string[] {
  if (!answer || !("refused" in answer)) return [];
  const refused = Array.isArray(answer.refused) ? answer.refused.filter((t): t is string => typeof t === "string") : [];
  delete answer.refused;
  return refused;
}

export interface CameraType {
  id: string;
  label: string;
  ready: boolean;
}

export interface ProjectIssue {
  id: string;
  level: "block" | "warn" | string;
  title: string;
  detail: string;
  action?: string;
  mediaName?: string;
}

export interface ProjectCheck {
  ok: boolean;
  blockers: number;
  projectId?: string;
  issues: ProjectIssue[];
}

export interface EnvCheckItem {
  id: string;
  ok: boolean;
  level: string;
  label: string;
  detail: string;
  action?: string;
}

export interface EnvCheck {
  ok: boolean;
  blockers: number;
  checks: EnvCheckItem[];
}

// --- events, review, export, coverage, history ---

/** A detected event of the engine; `t_sec` is its time, the rest is the engine's. */
export interface DetectEvent {
  t_sec?: number;
  t?: number;
  video?: string;
  score?: number;
  reason?: string;
  [key: string]: Json | undefined;
}

/** One events file of the project's out/ folder. */
export interface EventsFile {
  file: string;
  items: DetectEvent[];
  /** Set when the file could not be read or parsed: why (its items are then empty). */
  error?: string;
}

export interface MergeEventsAnswer {
  ok: boolean;
  file?: string;
  added: number;
  total: number;
  items: DetectEvent[];
}

export interface ReviewState {
  confirmed: Json[];
  rejected: Json[];
  clips?: JsonObject;
  updatedAt?: string;
}

/** The export studio's draft: the studio's own fields, stamped by the back end. */
export type ExportDraft = JsonObject & { updatedAt?: string };

export interface ScanCoverage {
  videos: { [video: string]: { ranges: [number, number][]; updatedAt?: string } };
}

export interface HistoryEntry {
  type?: string;
  label?: string;
  at?: string;
  id?: string;
  [key: string]: Json | undefined;
}

// --- jobs ---

export type JobStatus = "running" | "done" | "failed" | "cancelled" | "missing" | string;

export interface JobSubtask {
  id: string;
  label: string;
  status: string;
  detail?: string;
}

export interface ExportFile {
  name: string;
  path: string;
  role?: string;
  /** The name asked for, where a file of that name was already there. */
  renamedFrom?: string;
}

/** What an export run answers (inside a job's `result`, or from `exportClips`). */
export interface ExportResult {
  ok: boolean;
  outDir: string;
  exportMode: string;
  merged: string | null;
  files: (ExportFile | string)[];
  fileCount: number;
  transition?: string;
  transitionDur?: number;
  transitionBlur?: string;
  error?: string;
}

/** A job's snapshot from `jobPoll` and `jobList`. */
export interface Job {
  ok: boolean;
  jobId?: string;
  command?: string;
  status: JobStatus;
  stage?: string;
  detail?: string;
  elapsedMs?: number;
  progress?: Json;
  progressPct?: number | null;
  result?: Json | ExportResult | null;
  error?: string | null;
  subtasks?: JobSubtask[];
  note?: string;
}

export interface JobStarted {
  ok: boolean;
  jobId: string;
  command: string;
  status: JobStatus;
}

export interface JobHistoryEntry {
  jobId: string;
  at: string;
  command?: string;
  label?: string;
  status?: JobStatus;
  stage?: string;
  detail?: string;
  error?: string | null;
  elapsedMs?: number;
  progressPct?: number | null;
  source?: string;
  [key: string]: Json | undefined;
}

export interface JobHistory {
  ok: boolean;
  items: JobHistoryEntry[];
}

export interface JobLog {
  ok: boolean;
  jobId: string;
  path?: string;
  lines: Json[];
}

// --- kits ---

export interface KitContent {
  id: string;
  label: string;
}

export interface Kit {
  id: string;
  name: string;
  summary?: string;
  description?: string;
  contents?: KitContent[];
  cameraId?: string;
  sourceMedia?: Json;
  roi?: Json;
  maskPath?: string | null;
  stillPath?: string | null;
  scope?: string;
  stillDataUrl?: string;
  maskDataUrl?: string;
  createdAt?: string;
  updatedAt?: string;
}

export interface KitList {
  items: Kit[];
}

export interface KitApplied {
  ok: boolean;
  rois?: JsonObject;
  project?: Project;
  kit?: Kit;
}

export interface KitImage {
  ok: boolean;
  kitId?: string;
  kind?: string;
  dataUrl: string;
}

// --- trash ---

export type TrashKind = "project" | "media" | "kit" | string;

export interface TrashEntry {
  id: string;
  kind: TrashKind;
  name: string;
  deletedAt: string;
  expiresAt: string;
  daysLeft: number;
  meta: JsonObject | null;
}

export interface TrashList {
  items: TrashEntry[];
  ttlDays: number;
  /** Said when the listing found the index damaged and kept it aside. */
  setAside?: string;
}

// --- files, stills, preview, relay ---

/** A plain acknowledgement; commands may add fields of their own. */
export interface Ok {
  ok: boolean;
}

export interface PathAnswer {
  ok: boolean;
  path: string;
  label?: string;
}

export interface AudioFile {
  path: string;
  name: string;
  duration: number | null;
}

export interface ImageAnswer {
  ok: boolean;
  dataUrl: string;
  path?: string;
  width?: number | null;
  height?: number | null;
}

export interface CoverStill {
  path: string;
  dataUrl?: string;
  skipped: boolean;
  source?: string;
}

export interface CachedMedia {
  path: string;
  skipped: boolean;
  reason?: string;
  cdnUrl?: string;
}

export interface ExportAsset {
  ok: boolean;
  path: string;
  name: string;
  rel: string;
}

export interface MediaPlayUrl {
  ok: boolean;
  url: string;
  path?: string;
  codec: string;
  proxy: boolean;
  transcode: boolean;
  mode: "direct" | "proxy" | string;
  note: string;
}

export interface PreviewOpened {
  ok: boolean;
  engine: string;
  path: string;
  duration: number;
  hw: boolean;
  remuxed?: boolean;
  /** How the file is shown: as it is, from a stream copy, or from an H.264 transcode. */
  way?: "direct" | "remux" | "transcode";
  /** False when the preview was closed or replaced before its first frame. */
  ready?: boolean;
  sourceFormat?: string;
  note?: string;
}

/** A copy for the preview under way. */
export interface PreviewPreparing {
  path: string;
  way: string;
  /** 0 to 100; null while unknown. */
  pct: number | null;
}

export interface PreviewStatus {
  ok: boolean;
  open: boolean;
  playing: boolean;
  t: number;
  duration: number;
  path?: string;
  engine?: string;
  preparing?: PreviewPreparing[];
}

/** What the relay answers for an HTTP request: the status whatever it is, and the body as text. */
export interface HttpResponse {
  status: number;
  body: string;
  etag?: string;
}

/** An engine run's answer (audio, subtitles, tests, detection): `ok` and the run's own fields. */
export interface EngineAnswer {
  ok: boolean;
  [key: string]: Json | undefined;
}

// --- what the commands take ---

export interface CreateProjectInput {
  name?: string;
  cameraType: string;
  goalSides?: string;
  mediaPaths?: string[];
  seedSample?: boolean;
}

export interface UpdateProjectInput {
  id: string;
  /** Each element of `media` patches the item of its name. */
  patch: Partial<Omit<Project, "status" | "id" | "media">> & { status?: Partial<ProjectStatus>; media?: (Partial<MediaItem> & { name: string })[] };
}

/** The fields of the engine and export commands; each command reads the ones it needs. */
export interface VideoInput {
  id: string;
  videoPath?: string;
  startSec?: number;
  maxSec?: number;
  t?: number;
  stem?: string;
  data?: Json;
  eventsFile?: string;
  indices?: Json;
  clips?: Json;
  outDir?: string;
  exportMode?: string;
  transition?: string;
  transitionDur?: number;
  transitionBlur?: string;
  coverSec?: number;
  coverIntroSec?: number;
  watermarks?: Json;
  coverTitle?: Json;
  coverTitlePng?: string;
  audios?: Json;
  muteOriginalAudio?: boolean;
  originalAudioVolume?: number;
  mergedOutputName?: string;
  outputNames?: Json;
}

export interface JobStartInput {
  id: string;
  command: string;
  videoPath?: string;
  startSec?: number;
  maxSec?: number;
  eventsFile?: string;
  outDir?: string;
  exportMode?: string;
  transition?: string;
  transitionDur?: number;
  transitionBlur?: string;
}

export interface KitSaveInput {
  id: string;
  name?: string;
  cameraId: string;
  sourceMedia?: string;
  summary?: string;
  description?: string;
  stillDataUrl?: string;
  contents?: Json;
}

export interface KitUpdateInput {
  id: string;
  kitId: string;
  name?: string;
  summary?: string;
  description?: string;
  stillDataUrl?: string;
}

export interface PreviewFrameInput {
  x: number;
  y: number;
  w: number;
  h: number;
  ignoreMouse?: boolean;
  viewportH?: number;
}

export interface CloudMediaInput {
  path: string;
  name?: string;
  cloudMediaKey?: string;
  coverStillPath?: string;
  videoDeferred?: boolean;
  cdnUrl?: string;
}

// --- narrowing at the edge ---
// Cheap checks of the outer shape only, where the screens already say how a wrong one
// reads: a list that is not a list reads as empty, a record that is not one as null.

export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function listOr<T>(v: unknown): T[] {
  return Array.isArray(v) ? (v as T[]) : [];
}

/** The library's list: whole records, and each damaged one as an empty record with its reason. */
export function projectList(v: unknown): Project[] {
  return listOr<unknown>(v).map((p) => {
    if (!isObject(p) || typeof p.damaged !== "string") return p as Project;
    const id = typeof p.id === "string" ? p.id : "";
    return {
      id,
      name: typeof p.name === "string" ? p.name : id,
      cameraType: "",
      goalSides: "",
      media: [],
      ballColor: "",
      frameStep: 0,
      createdAt: "",
      updatedAt: typeof p.updatedAt === "string" ? p.updatedAt : "",
      status: { roi: false, mask: false, audio: false, subtitles: false, tested: false },
      damaged: p.damaged,
    };
  });
}

export function recordOrNull<T>(v: unknown): T | null {
  return isObject(v) ? (v as T) : null;
}

/** An answer {items: [...]} whose items are a list, else an empty one; other fields kept. */
export function withItems<T extends { items: unknown[] }>(v: unknown): T {
  const o = isObject(v) ? v : {};
  return { ...o, items: listOr(o.items) } as T;
}
