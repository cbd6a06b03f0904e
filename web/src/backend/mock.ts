// In-memory imitation of the back end, used when the page runs in a plain browser,
// so that every screen can be opened and clicked through. State is lost on reload.
import { clamp01, numberOr, type Api } from "./api";
import { previewGeneration } from "./previewGeneration";
import type { CloudMediaInput, CreateProjectInput, ExportDraft, HistoryEntry, JobHistoryEntry, Json, JsonObject, Kit, MediaItem, Project, ScanCoverage, TrashEntry } from "./records";

const TRASH_TTL_DAYS = 30;
const DAY_MS = 86_400_000;

let projects: Project[] = [];
let drafts = new Map<string, ExportDraft>();
let trash: TrashEntry[] = [];
let globalKits: Kit[] | undefined;
let jobHistory: JobHistoryEntry[] | undefined;
let history: HistoryEntry[] | undefined;
let coverage: ScanCoverage = { videos: {} };
let lastMs = 0;

/** Forgets everything, as a reload would. */
export function resetBrowserMock(): void {
  projects = [];
  drafts = new Map();
  trash = [];
  globalKits = undefined;
  jobHistory = undefined;
  history = undefined;
  coverage = { videos: {} };
}

// Millisecond stamps for generated ids, nudged forward so two ids made in the same
// millisecond still differ.
function stampMs(): number {
  lastMs = Math.max(Date.now(), lastMs + 1);
  return lastMs;
}

function nowIso(): string {
  return new Date().toISOString();
}

function clone<T>(value: T): T {
  return value === undefined ? value : JSON.parse(JSON.stringify(value));
}

function answer<T>(value: T): Promise<T> {
  return Promise.resolve(clone(value));
}

function lastSegment(path: string): string {
  const parts = String(path ?? "").split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

function randomBase36(n: number): string {
  let s = "";
  while (s.length < n) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

export function svgPlaceholder(width: number, height: number, label: string): string {
  const size = width >= 640 ? 14 : 12;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
    `<rect width="100%" height="100%" fill="#1a1e1b"/>` +
    `<text x="12" y="${12 + size}" fill="#8a9188" font-family="sans-serif" font-size="${size}">${label}</text></svg>`;
  return "data:image/svg+xml," + encodeURIComponent(svg);
}

// the records put into trash meta are plain JSON
const asJson = <T>(value: T): Json => clone(value) as unknown as Json;

function pushTrash(kind: string, name: string, meta: JsonObject): void {
  const at = stampMs();
  trash.unshift({
    id: `t_${at}`,
    kind,
    name,
    deletedAt: new Date(at).toISOString(),
    expiresAt: new Date(at + TRASH_TTL_DAYS * DAY_MS).toISOString(),
    daysLeft: TRASH_TTL_DAYS,
    meta,
  });
}

function findProject(id: string): Project | undefined {
  return projects.find((p) => p.id === id);
}

// A change to one project's media: null for an unknown id, else the changed project.
function withProject(id: string, change: (p: Project) => void): Promise<Project | null> {
  const p = findProject(id);
  if (!p) return answer(null);
  change(p);
  p.updatedAt = nowIso();
  return answer(p);
}

type Rec = Record<string, unknown>;

// The store's rule for an optional text under two spellings: the camelCase key decides when it
// holds null or text; null or a blank text removes the field.
function patchText(target: Rec, field: string, patch: Rec, snake: string): void {
  for (const key of [field, snake]) {
    if (!(key in patch)) continue;
    const v = patch[key];
    if (v === null || typeof v === "string") {
      const t = typeof v === "string" ? v.trim() : "";
      if (t) target[field] = t;
      else delete target[field];
      return;
    }
  }
}

// A venue id: a whole number above 0 (also as decimal text) is kept; null, 0, negative or
// unreadable removes it; a fraction, a flag or a list under the camelCase key defers to snake_case.
function patchVenueId(target: Rec, patch: Rec): void {
  for (const key of ["venueComplexId", "venue_complex_id"]) {
    if (!(key in patch)) continue;
    const v = patch[key];
    let n: number | null = null;
    if (v === null) n = 0;
    else if (typeof v === "number" && Number.isInteger(v)) n = v;
    else if (typeof v === "string") n = /^[+-]?\d+$/.test(v.trim()) ? Number(v.trim()) : 0;
    if (n === null) continue;
    if (n > 0 && Number.isSafeInteger(n)) target.venueComplexId = n;
    else delete target.venueComplexId;
    return;
  }
}

// Each element names one item and patches it; membership, order, names and files stay.
function patchMedia(media: MediaItem[], elements: unknown[]): void {
  for (const el of elements) {
    if (!el || typeof el !== "object" || Array.isArray(el)) continue;
    const e = el as Rec;
    const name = typeof e.name === "string" ? e.name.trim() : "";
    const item = name ? (media.find((m) => m.name === name) as unknown as Rec | undefined) : undefined;
    if (!item) continue;
    for (const key of ["cloudMediaKey", "cdnUrl"]) {
      const v = e[key];
      if (typeof v !== "string") continue;
      if (v.trim()) item[key] = v.trim();
      else delete item[key];
    }
    patchVenueId(item, e);
    patchText(item, "unitId", e, "unit_id");
    patchText(item, "capturedAt", e, "captured_at");
    patchText(item, "capturedAtCamera", e, "captured_at_camera");
    patchText(item, "capturedAtSource", e, "captured_at_source");
    // a length a scan found: a positive number of seconds, else the item keeps its own
    if (typeof e.durationSec === "number" && Number.isFinite(e.durationSec) && e.durationSec > 0) item.durationSec = e.durationSec;
  }
}

// The back end's patch table: only the listed fields change, each by its own rule.
function applyProjectPatch(project: Project, patch: Rec): void {
  const p = project as unknown as Rec;
  for (const key of ["name", "ballColor", "goalSides"]) if (typeof patch[key] === "string") p[key] = patch[key];
  if (typeof patch.frameStep === "number" && Number.isInteger(patch.frameStep) && patch.frameStep >= 0) p.frameStep = patch.frameStep;
  for (const key of ["cloudProjectKey", "cloudLinkedAt", "note"]) {
    const v = patch[key];
    if (typeof v !== "string") continue;
    if (v.trim()) p[key] = v.trim();
    else delete p[key];
  }
  patchVenueId(p, patch);
  patchText(p, "unitId", patch, "unit_id");
  patchText(p, "venueName", patch, "venue_name");
  patchText(p, "notifyUrl", patch, "notify_url");
  patchText(p, "capturedAt", patch, "captured_at");
  if (Array.isArray(patch.media)) patchMedia(project.media, patch.media);
  const status = patch.status;
  if (status && typeof status === "object" && !Array.isArray(status)) {
    for (const flag of ["roi", "mask", "audio", "subtitles", "tested"] as const) {
      const v = (status as Rec)[flag];
      if (typeof v === "boolean") project.status[flag] = v;
    }
  }
}

function mediaItem(path: string): MediaItem {
  return { name: lastSegment(path), path, source: path };
}

function newProject(input: Partial<CreateProjectInput> = {}): Project {
  const now = nowIso();
  const paths: string[] = Array.isArray(input.mediaPaths) ? input.mediaPaths : [];
  const project: Project = {
    id: `p_${Date.now().toString(36)}_${randomBase36(6)}`,
    name: input.name || "未命名项目",
    cameraType: input.cameraType || "fixed",
    goalSides: input.goalSides || "both",
    media: paths.map(mediaItem),
    ballColor: "white",
    frameStep: 2,
    createdAt: now,
    updatedAt: now,
    status: { roi: false, mask: false, audio: false, subtitles: false, tested: false },
  };
  projects.unshift(project);
  return project;
}

function kits(): Kit[] {
  return (globalKits ??= []);
}

const SUBTASKS: [string, string][] = [
  ["prep", "准备清单"],
  ["cut", "裁剪片段"],
  ["merge", "合并 / 转场"],
  ["finish", "写入导出目录"],
  ["done", "完成"],
];

export const browserMock: Api = {
  // camera types
  cameraTypes: () =>
    answer([
      { id: "fixed", label: "固定监控", ready: true },
      { id: "fisheye", label: "360 鱼眼", ready: false },
      { id: "bodycam", label: "人体挂件", ready: false },
      { id: "tracking", label: "主动跟踪", ready: false },
    ]),

  // projects
  listProjects: () =>
    answer([...projects].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0))),
  createProject: (input) => answer(newProject(input ?? {})),
  getProject: (id) => answer(findProject(id) ?? null),
  deleteProject(id) {
    const p = findProject(id);
    if (!p) return answer(true);  // nothing to remove; the imitation never fails
    projects = projects.filter((x) => x !== p);
    pushTrash("project", p.name, { projectId: p.id, project: asJson(p) });
    return answer(true);
  },
  renameProject: ({ id, name }) =>
    withProject(id, (p) => {
      p.name = name;
    }),
  updateProject: ({ id, patch }) =>
    withProject(id, (p) => {
      if (patch && typeof patch === "object" && !Array.isArray(patch)) applyProjectPatch(p, clone(patch) as Rec);
    }),
  createSampleProject() {
    const p = newProject({ name: "演示样例", cameraType: "fixed", goalSides: "both" });
    p.status.roi = true;
    return answer(p);
  },
  seedSampleCalibration: (id) =>
    withProject(id, (p) => {
      p.status.roi = true;
    }),
  openProjectFolder: () => answer(true),
  checkProject: () => answer({ ok: true, blockers: 0, issues: [] }),

  // media
  addMedia: ({ id }) => answer(findProject(id) ?? null),
  addMediaPaths: ({ id, paths }) =>
    withProject(id, (p) => {
      for (const path of paths ?? []) {
        if (!p.media.some((m) => m.name === lastSegment(path))) p.media.push(mediaItem(path));
      }
    }),
  removeMedia: ({ id, name }) =>
    withProject(id, (p) => {
      const item = p.media.find((m) => m.name === name);
      if (!item) return;
      p.media = p.media.filter((m) => m !== item);
      pushTrash("media", item.name, { projectId: p.id, media: asJson(item) });
    }),
  renameMedia: ({ id, from, to }) =>
    withProject(id, (p) => {
      const item = p.media.find((m) => m.name === from);
      if (item && to !== undefined) item.name = to;
    }),
  reorderMedia: ({ id, names }) =>
    withProject(id, (p) => {
      const rest = [...p.media];
      const first: MediaItem[] = [];
      for (const name of names ?? []) {
        const i = rest.findIndex((m) => m.name === name);
        if (i >= 0) first.push(...rest.splice(i, 1));
      }
      p.media = [...first, ...rest];
    }),
  addCloudMedia: ({ id, entries }) =>
    withProject(id, (p) => {
      for (const e of (entries ?? []) as CloudMediaInput[]) {
        const name = e.name || lastSegment(e.path);
        if (p.media.some((m) => m.name === name)) continue;
        p.media.push({
          name,
          path: e.path,
          source: e.path,
          cloudMediaKey: e.cloudMediaKey,
          coverStillPath: e.coverStillPath || e.path,
          videoDeferred: !!e.videoDeferred,
          cdnUrl: e.cdnUrl,
        });
      }
    }),
  promoteDeferredMedia: ({ id, cloudMediaKey, videoPath }) =>
    withProject(id, (p) => {
      const item = p.media.find((m) => m.cloudMediaKey === cloudMediaKey);
      if (!item) return;
      item.path = videoPath;
      item.source = videoPath;
      item.videoDeferred = false;
      item.name = lastSegment(videoPath);
    }),

  // trash
  listTrash: () => answer({ items: trash, ttlDays: TRASH_TTL_DAYS }),
  restoreTrash(id) {
    const entry = trash.find((t) => t.id === id);
    if (entry) {
      trash = trash.filter((t) => t !== entry);
      // the meta holds the records as they were put in
      const meta = (entry.meta ?? {}) as { project?: Project; media?: MediaItem; projectId?: string; kit?: Kit };
      if (entry.kind === "project" && meta.project) projects.unshift(meta.project);
      if (entry.kind === "media" && meta.media) findProject(meta.projectId ?? "")?.media.push(meta.media);
      if (entry.kind === "kit" && meta.kit) kits().unshift(meta.kit);
    }
    return answer({ ok: true });
  },
  purgeTrash(id) {
    trash = trash.filter((t) => t.id !== id);
    return answer({ ok: true });
  },
  emptyTrash() {
    const purged = trash.length;
    trash = [];
    return answer({ ok: true, purged });
  },

  // files and stills
  ensureMediaCached: ({ mediaKey, cdnUrl } = {}) =>
    answer({ path: `/mock/cache/${mediaKey || "x"}.mp4`, skipped: true, reason: "browser mock", cdnUrl }),
  ensureCoverStill: ({ mediaKey } = {}) =>
    answer({
      path: `/mock/cache/${mediaKey || "x"}.cover.jpg`,
      dataUrl: svgPlaceholder(640, 360, "mock cover"),
      skipped: true,
      source: "mock",
    }),
  readImageDataUrl: () => answer({ ok: true, dataUrl: svgPlaceholder(640, 360, "mock still") }),
  grabFrame: (arg) =>
    answer({
      ok: true,
      path: `/mock/frame_${numberOr(arg?.t, 0)}.jpg`,
      dataUrl: svgPlaceholder(640, 360, "mock still"),
      width: 640,
      height: 360,
    }),
  pickMediaForCreate: () => answer([]),
  sampleMediaPaths: () => answer([]),
  pickImages: () => answer([]),
  pickAudio: () => answer([{ path: "/mock/bgm.mp3", name: "bgm.mp3", duration: 45 }]),
  downloadsDir: () => answer({ ok: true, path: "/Users/mock/Downloads", label: "我的下载" }),
  revealPath: (path) => answer({ ok: true, path }),
  saveExportAsset(arg) {
    const name = arg?.name || "asset.png";
    return answer({ ok: true, path: `/mock/export_assets/${name}`, name, rel: `out/export_assets/${name}` });
  },

  // calibration
  getParams: () =>
    answer({
      frame_step: 2,
      fps_process: 12.5,
      clip_before_sec: 10,
      clip_after_sec: 10,
      ball: {},
      score: {},
      net_flow: {},
      preview: {},
    }),
  saveParams: (arg) => answer(arg?.params),
  saveRois: (arg) => answer(arg?.rois),
  getRois: () => answer({}),
  saveIgnoreMask: () => answer({ ok: true }),
  clearIgnoreMask: () => answer({ ok: true }),
  getIgnoreMask: () => answer({ ok: true, exists: false }),

  // engine
  extractAudio: () => answer({ ok: true, wav: "/mock/audio.wav", note: "browser mock" }),
  recognizeAudio: () =>
    answer({
      ok: true,
      subtitles: { cues: [], hits: [], keywords: ["进球", "好球", "球进了"], engine: "mock", note: "browser mock" },
    }),
  getSubtitles: () => answer(null),
  saveSubtitles: (arg) => answer(arg?.data ?? null),
  runMinuteTest: () => answer({ ok: true, count: 0, items: [], events: "events_mock.json" }),
  runDetect: () => answer({ ok: true, count: 0, items: [] }),
  exportClips(arg) {
    const exportMode = arg?.exportMode || "merge";
    const separate = exportMode === "separate";
    return answer({
      ok: true,
      outDir: "/Users/mock/Downloads",
      exportMode,
      merged: separate ? null : "/Users/mock/Downloads/goals_merged.mp4",
      files: [separate ? "000_studio_000_00-00-10.mp4" : "goals_merged.mp4"],
      fileCount: 1,
    });
  },
  checkEnv: () =>
    answer({
      ok: true,
      blockers: 0,
      checks: [{ id: "mock", ok: true, level: "ok", label: "浏览器 mock", detail: "页面不在桌面外壳中运行，后端由浏览器 mock 代答" }],
    }),

  // jobs
  jobStart: (arg) => answer({ ok: true, jobId: `mock_${stampMs()}`, command: arg?.command, status: "running" }),
  jobPoll: () => {
    const merged = "/mock/Downloads/goals_merged.mp4";
    return answer({
      ok: true,
      status: "done",
      result: {
        ok: true,
        outDir: "/mock/Downloads",
        exportMode: "merge",
        files: [{ name: "goals_merged.mp4", path: merged, role: "primary" }],
        fileCount: 1,
        merged,
      },
      elapsedMs: 1200,
      progressPct: 100,
      stage: "done",
      detail: "导出完成",
      subtasks: SUBTASKS.map(([id, label]) => ({ id, label, status: "done" })),
    });
  },
  jobCancel: () => answer({ ok: true, status: "cancelled" }),
  jobList: () => answer({ ok: true, items: [] }),
  listJobHistory: () => answer({ ok: true, items: (jobHistory ??= []) }),
  recordJobHistory(arg) {
    const entry = arg?.entry ?? {};
    const jobId = entry.jobId || `job_${stampMs()}`;
    const list = (jobHistory ??= []).filter((e) => e.jobId !== jobId);
    list.unshift({ ...clone(entry), at: nowIso(), jobId });
    jobHistory = list.slice(0, 100);
    return answer({ ok: true, items: jobHistory });
  },
  appendJobLog: () => answer({ ok: true }),
  getJobLog: (arg) => answer({ ok: true, jobId: arg?.jobId, lines: [] }),

  // history and review
  listHistory: () => answer((history ??= [])),
  appendHistory(arg) {
    const list = (history ??= []);
    const entry = arg?.entry;
    list.unshift({ ...(entry && typeof entry === "object" && !Array.isArray(entry) ? clone(entry) : {}), at: nowIso(), id: `h_${stampMs()}` });
    history = list.slice(0, 200);
    return answer(history);
  },
  saveCheckpoint: () => answer({ ok: true }),
  saveConfirmed: () => answer({ ok: true }),
  saveReviewState: () => answer({ ok: true }),
  listEvents: () => answer([]),
  mergeDetectEvents(arg) {
    const items = Array.isArray(arg?.items) ? arg.items : [];
    return answer({ ok: true, added: items.length, total: items.length, items });
  },
  getReviewState: () => answer({ confirmed: [], rejected: [] }),
  getExportDraft: (id) => answer(drafts.get(id) ?? null),
  saveExportDraft(arg) {
    const draft: ExportDraft = { ...clone(arg?.draft ?? {}), updatedAt: nowIso() };
    drafts.set(arg?.id, draft);
    return answer({ ok: true, draft });
  },
  getScanCoverage: () => answer(coverage),
  saveScanCoverage(arg) {
    const video = arg?.video || "mock";
    const ranges = (Array.isArray(arg?.ranges) ? clone(arg.ranges) : []) as [number, number][];
    const old = coverage.videos[video]?.ranges ?? [];
    coverage.videos[video] = { ranges: arg?.replace ? ranges : [...old, ...ranges], updatedAt: nowIso() };
    return answer({ ok: true, coverage });
  },

  // kits
  listKits: () => answer({ items: [] }),
  listGlobalKits: () => answer({ items: kits() }),
  upsertGlobalKit(kit) {
    const stored: Kit = { name: "", ...clone(kit ?? {}), id: kit?.id || `kit_${stampMs()}` };
    globalKits = [stored, ...kits().filter((k) => k.id !== stored.id)];
    return answer(stored);
  },
  deleteGlobalKit(kitId) {
    const kit = kits().find((k) => k.id === kitId);
    if (kit) {
      globalKits = kits().filter((k) => k !== kit);
      pushTrash("kit", kit.name || kit.id, { kitId, kit: asJson(kit) });
    }
    return answer({ ok: true, id: kitId });
  },
  kitAsset: () => answer({ ok: true, dataUrl: svgPlaceholder(320, 180, "kit still") }),
  globalKitAsset: () => answer({ ok: true, dataUrl: svgPlaceholder(320, 180, "kit still") }),
  saveKit: (arg) =>
    answer({
      id: "kit_mock",
      name: arg?.name || "CAM · 近端球门",
      summary: "近端球门 ROI · 蒙层（检测时屏蔽）",
      contents: [
        { id: "roi", label: "近端球门 ROI（4 点）" },
        { id: "mask", label: "蒙层（检测时屏蔽）" },
      ],
    }),
  updateKit: (arg) => answer({ name: "", ...(arg ?? {}), id: arg?.kitId }),
  deleteKit: () => answer({ ok: true }),
  applyKit: () => answer({ ok: true }),
  applyGlobalKit: () => answer({ ok: true }),
  applyKitPayload: () => answer({ ok: true }),

  // preview
  mediaPlayUrl(arg) {
    const o = arg && typeof arg === "object" ? arg : {};
    const path = String((arg && typeof arg === "object" ? arg.path : arg) ?? "");
    const proxy = o.transcode !== undefined ? !!o.transcode : o.mode === "proxy";
    return answer({
      ok: true,
      url: path.startsWith("http") ? path : `file://${path}`,
      codec: "mock",
      proxy,
      transcode: proxy,
      mode: proxy ? "proxy" : "direct",
      note: "browser mock",
    });
  },
  previewOpen: (arg) => answer({ ok: true, engine: "mock", path: arg?.path, duration: 600, hw: false }),
  previewSetFrame: () => answer({ ok: true }),
  previewPlay: () => answer({ ok: true, playing: true }),
  previewPause: () => answer({ ok: true, playing: false }),
  previewSeek: (seconds) => answer({ ok: true, t: seconds }),
  previewStatus: () => answer({ ok: true, open: true, playing: false, t: 0, duration: 600, engine: "mock" }),
  previewSetVisible: (visible) => answer({ ok: true, visible }),
  previewSetMuted: (muted) => answer({ ok: true, muted: !!muted }),
  previewSetVolume: (volume) => answer({ ok: true, volume: clamp01(volume) }),
  previewClose() {
    previewGeneration.bump();
    return answer({ ok: true });
  },
};
