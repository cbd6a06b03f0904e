// The back-end command table: every method of `api` with the command it calls and
// the argument shape it sends. Read as one page.
import { previewGeneration } from "./previewGeneration";

import {
  listOr,
  projectList,
  recordOrNull,
  withItems,
  type AudioFile,
  type CachedMedia,
  type CameraType,
  type CloudMediaInput,
  type CoverStill,
  type CreateProjectInput,
  type DetectEvent,
  type EngineAnswer,
  type EnvCheck,
  type EventsFile,
  type ExportAsset,
  type ExportDraft,
  type ExportResult,
  type HistoryEntry,
  type ImportedProject,
  type ImageAnswer,
  type Job,
  type JobHistory,
  type JobHistoryEntry,
  type JobLog,
  type JobStarted,
  type Json,
  type JsonObject,
  type Kit,
  type KitApplied,
  type KitImage,
  type KitList,
  type KitSaveInput,
  type KitUpdateInput,
  type MediaPlayUrl,
  type MergeEventsAnswer,
  type Ok,
  type PathAnswer,
  type PreviewFrameInput,
  type PreviewOpened,
  type PreviewStatus,
  type Project,
  type ProjectCheck,
  type ReviewState,
  type ScanCoverage,
  type TrashList,
  type UpdateProjectInput,
  type VideoInput,
  type JobStartInput,
} from "./records";

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

/** A number from a loose value: `absent` when missing, 0 when it is not a number. */
export function numberOr(value: unknown, absent: number): number {
  if (value === undefined || value === null) return absent;
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

export function clamp01(value: unknown): number {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0;
}

function pathOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (value && typeof value === "object" && typeof (value as { path?: unknown }).path === "string") {
    return (value as { path: string }).path;
  }
  return "";
}

interface MediaArg {
  id: string;
  name?: string;
  paths?: string[];
  from?: string;
  to?: string;
  names?: string[];
}
interface CachedArg {
  mediaKey?: string;
  cdnUrl?: string;
  sizeBytes?: unknown;
}
interface CoverArg {
  mediaKey?: string;
  coverUrl?: string;
  videoCdnUrl?: string;
  tSec?: unknown;
}
interface PlayArg {
  path?: string;
  mode?: string;
  transcode?: boolean;
}

export function createApi(call: Invoke) {
  // The answer's type is the command's promise; lists and nullable records are narrowed.
  const none = <T>(cmd: string, read: (v: unknown) => T = (v) => v as T) => async (): Promise<T> => read(await call(cmd));
  const byId = <T>(cmd: string, read: (v: unknown) => T = (v) => v as T) => async (id: string): Promise<T> => read(await call(cmd, { id }));
  const byPayload = <I, T>(cmd: string, read: (v: unknown) => T = (v) => v as T) => async (payload: I): Promise<T> => read(await call(cmd, { payload }));
  const byJob = <T>(cmd: string) => async (jobId: string): Promise<T> => (await call(cmd, { jobId })) as T;
  const project = (v: unknown) => recordOrNull<Project>(v);

  return {
    // no arguments
    cameraTypes: none("cmd_camera_types", listOr<CameraType>),
    listProjects: none("cmd_list_projects", projectList),
    listTrash: none("cmd_trash_list", withItems<TrashList>),
    emptyTrash: none<Ok & { purged: number }>("cmd_trash_empty"),
    pickMediaForCreate: none("cmd_pick_media", listOr<string>),
    sampleMediaPaths: none("cmd_sample_media_paths", listOr<string>),
    createSampleProject: none<Project>("cmd_create_sample_project"),
    jobList: none("cmd_job_list", withItems<{ ok: boolean; items: Job[] }>),
    listGlobalKits: none("cmd_list_global_kits", withItems<KitList>),
    downloadsDir: none<PathAnswer>("cmd_downloads_dir"),
    pickImages: none("cmd_pick_images", listOr<string>),
    pickAudio: none("cmd_pick_audio", listOr<AudioFile>),
    previewPlay: none<Ok & { playing?: boolean }>("cmd_preview_play"),
    previewPause: none<Ok & { playing?: boolean }>("cmd_preview_pause"),
    previewStatus: none<PreviewStatus>("cmd_preview_status"),
    checkEnv: none<EnvCheck>("cmd_check_env"),

    // {id}
    getProject: byId("cmd_get_project", project),
    deleteProject: byId<boolean | Ok>("cmd_delete_project"),
    restoreTrash: byId<Ok>("cmd_trash_restore"),
    purgeTrash: byId<Ok>("cmd_trash_purge"),
    seedSampleCalibration: byId("cmd_seed_sample_calibration", project),
    openProjectFolder: byId<boolean | Ok>("cmd_open_project_folder"),
    getParams: byId<JsonObject>("cmd_get_params"),
    getRois: byId<JsonObject>("cmd_get_rois"),
    getIgnoreMask: byId<Ok & { exists: boolean; path?: string; dataUrl?: string }>("cmd_get_ignore_mask"),
    clearIgnoreMask: byId<Ok>("cmd_clear_ignore_mask"),
    listJobHistory: byId("cmd_list_job_history", withItems<JobHistory>),
    listKits: byId("cmd_list_kits", withItems<KitList>),
    listHistory: byId("cmd_list_history", listOr<HistoryEntry>),
    listEvents: byId("cmd_list_events", listOr<EventsFile>),
    getReviewState: byId<ReviewState>("cmd_get_review_state"),
    getExportDraft: byId("cmd_get_export_draft", (v) => recordOrNull<ExportDraft>(v)),
    getScanCoverage: byId<ScanCoverage>("cmd_get_scan_coverage"),
    checkProject: byId<ProjectCheck>("cmd_check_project"),

    // {payload}
    createProject: byPayload<CreateProjectInput, ImportedProject>("cmd_create_project"),
    renameProject: byPayload<{ id: string; name: string }, Project | null>("cmd_rename_project"),
    updateProject: byPayload<UpdateProjectInput, Project | null>("cmd_update_project"),
    saveParams: byPayload<{ id: string; params: Json }, Json>("cmd_save_params"),
    saveRois: byPayload<{ id: string; rois: Json }, Json>("cmd_save_rois"),
    saveIgnoreMask: byPayload<{ id: string; pngBase64: string }, Ok>("cmd_save_ignore_mask"),
    grabFrame: byPayload<VideoInput, ImageAnswer>("cmd_grab_frame"),
    extractAudio: byPayload<VideoInput, EngineAnswer>("cmd_extract_audio"),
    recognizeAudio: byPayload<VideoInput, EngineAnswer>("cmd_recognize_audio"),
    getSubtitles: byPayload<VideoInput, Json>("cmd_get_subtitles"),
    saveSubtitles: byPayload<VideoInput, Json>("cmd_save_subtitles"),
    runMinuteTest: byPayload<VideoInput, EngineAnswer>("cmd_run_minute_test"),
    runDetect: byPayload<VideoInput, EngineAnswer>("cmd_run_detect"),
    jobStart: byPayload<JobStartInput, JobStarted>("cmd_job_start"),
    recordJobHistory: byPayload<{ id: string; entry: Partial<JobHistoryEntry> }, JobHistory>("cmd_record_job_history"),
    appendJobLog: byPayload<{ id: string; jobId: string; entry?: Json }, Ok>("cmd_append_job_log"),
    getJobLog: byPayload<{ id: string; jobId: string; limit?: number }, JobLog>("cmd_get_job_log"),
    upsertGlobalKit: byPayload<Partial<Kit>, Kit>("cmd_upsert_global_kit"),
    globalKitAsset: byPayload<{ kitId: string; kind?: string }, KitImage>("cmd_global_kit_asset"),
    saveKit: byPayload<KitSaveInput, Kit>("cmd_save_kit"),
    updateKit: byPayload<KitUpdateInput, Kit>("cmd_update_kit"),
    deleteKit: byPayload<{ id: string; kitId: string }, Ok>("cmd_delete_kit"),
    kitAsset: byPayload<{ id: string; kitId: string; kind?: string }, KitImage>("cmd_kit_asset"),
    applyKit: byPayload<{ id: string; kitId: string; targetCameraId: string }, KitApplied>("cmd_apply_kit"),
    applyGlobalKit: byPayload<{ id: string; kitId: string; targetCameraId: string }, KitApplied>("cmd_apply_global_kit"),
    applyKitPayload: byPayload<{ id: string; kit: Json; targetCameraId: string }, KitApplied>("cmd_apply_kit_payload"),
    appendHistory: byPayload<{ id: string; entry: Json }, HistoryEntry[]>("cmd_append_history"),
    saveCheckpoint: byPayload<{ id: string; note?: string }, Ok & { project?: Project }>("cmd_save_checkpoint"),
    mergeDetectEvents: byPayload<{ id: string; video: string; items: DetectEvent[] }, MergeEventsAnswer>("cmd_merge_detect_events"),
    saveConfirmed: byPayload<VideoInput, Ok>("cmd_save_confirmed"),
    saveReviewState: byPayload<{ id: string; confirmed?: Json; rejected?: Json; clips?: Json; changed?: string[] }, Ok & { state?: ReviewState; setAside?: string }>(
      "cmd_save_review_state",
    ),
    saveExportDraft: byPayload<{ id: string; draft?: JsonObject }, Ok & { draft: ExportDraft; setAside?: string }>("cmd_save_export_draft"),
    saveScanCoverage: byPayload<{ id: string; video: string; ranges?: Json; replace?: boolean }, Ok & { coverage: ScanCoverage }>("cmd_save_scan_coverage"),
    exportClips: byPayload<VideoInput, ExportResult>("cmd_export_clips"),
    saveExportAsset: byPayload<{ id: string; name: string; dataUrl: string }, ExportAsset>("cmd_save_export_asset"),
    previewOpen: byPayload<PreviewFrameInput & { path: string }, PreviewOpened>("cmd_preview_open"),
    previewSetFrame: byPayload<PreviewFrameInput, Ok>("cmd_preview_set_frame"),

    // {jobId}
    jobPoll: byJob<Job>("cmd_job_poll"),
    jobCancel: byJob<Job>("cmd_job_cancel"),

    // shapes of their own
    async addMedia({ id }: { id: string }): Promise<ImportedProject | null> {
      const paths = await call("cmd_pick_media");
      if (Array.isArray(paths) && paths.length > 0) return project(await call("cmd_add_media_paths", { id, paths }));
      return project(await call("cmd_get_project", { id }));
    },
    addMediaPaths: async ({ id, paths }: MediaArg): Promise<ImportedProject | null> => project(await call("cmd_add_media_paths", { id, paths })),
    removeMedia: async ({ id, name }: MediaArg) => project(await call("cmd_remove_media", { id, name })),
    renameMedia: async ({ id, from, to }: MediaArg) => project(await call("cmd_rename_media", { id, from, to })),
    reorderMedia: async ({ id, names }: MediaArg) => project(await call("cmd_reorder_media", { id, names })),
    ensureMediaCached: ({ mediaKey, cdnUrl, sizeBytes }: CachedArg = {}) =>
      call("ensure_media_cached", { mediaKey, cdnUrl, sizeBytes: numberOr(sizeBytes, 0) }) as Promise<CachedMedia>,
    ensureCoverStill: ({ mediaKey, coverUrl, videoCdnUrl, tSec }: CoverArg = {}) =>
      call("ensure_cover_still", {
        mediaKey,
        coverUrl: coverUrl ?? "",
        videoCdnUrl: videoCdnUrl ?? "",
        tSec: numberOr(tSec, 1),
      }) as Promise<CoverStill>,
    addCloudMedia: async ({ id, entries }: { id: string; entries: CloudMediaInput[] }) =>
      project(await call("cmd_add_cloud_media", { payload: { id, entries } })),
    promoteDeferredMedia: async ({ id, cloudMediaKey, videoPath }: { id: string; cloudMediaKey: string; videoPath: string }) =>
      project(await call("cmd_promote_deferred_media", { payload: { id, cloudMediaKey, videoPath } })),
    readImageDataUrl: (arg?: string | { path?: string }) => call("cmd_read_image_data_url", { path: pathOf(arg) }) as Promise<ImageAnswer>,
    deleteGlobalKit: (kitId: string) => call("cmd_delete_global_kit", { payload: { kitId } }) as Promise<Ok>,
    revealPath: (path: string) => call("cmd_reveal_path", { path }) as Promise<Ok>,
    mediaPlayUrl(arg: string | PlayArg): Promise<MediaPlayUrl> {
      const o: PlayArg = arg && typeof arg === "object" ? arg : {};
      const path = arg && typeof arg === "object" ? arg.path : arg;
      return call("cmd_media_play_url", { payload: { path, mode: o.mode || "auto", transcode: o.transcode } }) as Promise<MediaPlayUrl>;
    },
    previewSeek: (seconds: number) => call("cmd_preview_seek", { seconds }) as Promise<Ok>,
    previewSetVisible: (visible: boolean) => call("cmd_preview_set_visible", { visible }) as Promise<Ok>,
    previewSetMuted: (muted: unknown) => call("cmd_preview_set_muted", { muted: !!muted }) as Promise<Ok>,
    previewSetVolume: (volume: unknown) => call("cmd_preview_set_volume", { volume: clamp01(volume) }) as Promise<Ok>,
    previewClose(): Promise<Ok> {
      previewGeneration.bump();
      return call("cmd_preview_close") as Promise<Ok>;
    },
  };
}

export type Api = ReturnType<typeof createApi>;
