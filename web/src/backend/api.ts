// The back-end command table: every method of `api` with the command it calls and
// the argument shape it sends. Read as one page.
import { previewGeneration } from "./previewGeneration";

/* eslint-disable @typescript-eslint/no-explicit-any */
export type Answer = Promise<any>;
export type Invoke = (cmd: string, args?: Record<string, unknown>) => Answer;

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
  const none = (cmd: string) => (): Answer => call(cmd);
  const byId = (cmd: string) => (id: string): Answer => call(cmd, { id });
  const byPayload = (cmd: string) => (payload: unknown): Answer => call(cmd, { payload });
  const byJob = (cmd: string) => (jobId: string): Answer => call(cmd, { jobId });

  return {
    // no arguments
    cameraTypes: none("cmd_camera_types"),
    listProjects: none("cmd_list_projects"),
    listTrash: none("cmd_trash_list"),
    emptyTrash: none("cmd_trash_empty"),
    pickMediaForCreate: none("cmd_pick_media"),
    sampleMediaPaths: none("cmd_sample_media_paths"),
    createSampleProject: none("cmd_create_sample_project"),
    jobList: none("cmd_job_list"),
    listGlobalKits: none("cmd_list_global_kits"),
    downloadsDir: none("cmd_downloads_dir"),
    pickImages: none("cmd_pick_images"),
    pickAudio: none("cmd_pick_audio"),
    previewPlay: none("cmd_preview_play"),
    previewPause: none("cmd_preview_pause"),
    previewStatus: none("cmd_preview_status"),
    checkEnv: none("cmd_check_env"),

    // {id}
    getProject: byId("cmd_get_project"),
    deleteProject: byId("cmd_delete_project"),
    restoreTrash: byId("cmd_trash_restore"),
    purgeTrash: byId("cmd_trash_purge"),
    seedSampleCalibration: byId("cmd_seed_sample_calibration"),
    openProjectFolder: byId("cmd_open_project_folder"),
    getParams: byId("cmd_get_params"),
    getRois: byId("cmd_get_rois"),
    getIgnoreMask: byId("cmd_get_ignore_mask"),
    clearIgnoreMask: byId("cmd_clear_ignore_mask"),
    listJobHistory: byId("cmd_list_job_history"),
    listKits: byId("cmd_list_kits"),
    listHistory: byId("cmd_list_history"),
    listEvents: byId("cmd_list_events"),
    getReviewState: byId("cmd_get_review_state"),
    getExportDraft: byId("cmd_get_export_draft"),
    getScanCoverage: byId("cmd_get_scan_coverage"),
    checkProject: byId("cmd_check_project"),

    // {payload}
    createProject: byPayload("cmd_create_project"),
    renameProject: byPayload("cmd_rename_project"),
    updateProject: byPayload("cmd_update_project"),
    saveParams: byPayload("cmd_save_params"),
    saveRois: byPayload("cmd_save_rois"),
    saveIgnoreMask: byPayload("cmd_save_ignore_mask"),
    grabFrame: byPayload("cmd_grab_frame"),
    extractAudio: byPayload("cmd_extract_audio"),
    recognizeAudio: byPayload("cmd_recognize_audio"),
    getSubtitles: byPayload("cmd_get_subtitles"),
    saveSubtitles: byPayload("cmd_save_subtitles"),
    runMinuteTest: byPayload("cmd_run_minute_test"),
    runDetect: byPayload("cmd_run_detect"),
    jobStart: byPayload("cmd_job_start"),
    recordJobHistory: byPayload("cmd_record_job_history"),
    appendJobLog: byPayload("cmd_append_job_log"),
    getJobLog: byPayload("cmd_get_job_log"),
    upsertGlobalKit: byPayload("cmd_upsert_global_kit"),
    globalKitAsset: byPayload("cmd_global_kit_asset"),
    saveKit: byPayload("cmd_save_kit"),
    updateKit: byPayload("cmd_update_kit"),
    deleteKit: byPayload("cmd_delete_kit"),
    kitAsset: byPayload("cmd_kit_asset"),
    applyKit: byPayload("cmd_apply_kit"),
    applyGlobalKit: byPayload("cmd_apply_global_kit"),
    applyKitPayload: byPayload("cmd_apply_kit_payload"),
    appendHistory: byPayload("cmd_append_history"),
    saveCheckpoint: byPayload("cmd_save_checkpoint"),
    mergeDetectEvents: byPayload("cmd_merge_detect_events"),
    saveConfirmed: byPayload("cmd_save_confirmed"),
    saveReviewState: byPayload("cmd_save_review_state"),
    saveExportDraft: byPayload("cmd_save_export_draft"),
    saveScanCoverage: byPayload("cmd_save_scan_coverage"),
    exportClips: byPayload("cmd_export_clips"),
    saveExportAsset: byPayload("cmd_save_export_asset"),
    previewOpen: byPayload("cmd_preview_open"),
    previewSetFrame: byPayload("cmd_preview_set_frame"),

    // {jobId}
    jobPoll: byJob("cmd_job_poll"),
    jobCancel: byJob("cmd_job_cancel"),

    // shapes of their own
    async addMedia({ id }: { id: string }): Answer {
      const paths = await call("cmd_pick_media");
      if (Array.isArray(paths) && paths.length > 0) return call("cmd_add_media_paths", { id, paths });
      return call("cmd_get_project", { id });
    },
    addMediaPaths: ({ id, paths }: MediaArg): Answer => call("cmd_add_media_paths", { id, paths }),
    removeMedia: ({ id, name }: MediaArg): Answer => call("cmd_remove_media", { id, name }),
    renameMedia: ({ id, from, to }: MediaArg): Answer => call("cmd_rename_media", { id, from, to }),
    reorderMedia: ({ id, names }: MediaArg): Answer => call("cmd_reorder_media", { id, names }),
    ensureMediaCached: ({ mediaKey, cdnUrl, sizeBytes }: CachedArg = {}): Answer =>
      call("ensure_media_cached", { mediaKey, cdnUrl, sizeBytes: numberOr(sizeBytes, 0) }),
    ensureCoverStill: ({ mediaKey, coverUrl, videoCdnUrl, tSec }: CoverArg = {}): Answer =>
      call("ensure_cover_still", {
        mediaKey,
        coverUrl: coverUrl ?? "",
        videoCdnUrl: videoCdnUrl ?? "",
        tSec: numberOr(tSec, 1),
      }),
    addCloudMedia: ({ id, entries }: { id: string; entries: unknown[] }): Answer =>
      call("cmd_add_cloud_media", { payload: { id, entries } }),
    promoteDeferredMedia: ({ id, cloudMediaKey, videoPath }: { id: string; cloudMediaKey: string; videoPath: string }): Answer =>
      call("cmd_promote_deferred_media", { payload: { id, cloudMediaKey, videoPath } }),
    readImageDataUrl: (arg?: string | { path?: string }): Answer => call("cmd_read_image_data_url", { path: pathOf(arg) }),
    deleteGlobalKit: (kitId: string): Answer => call("cmd_delete_global_kit", { payload: { kitId } }),
    revealPath: (path: string): Answer => call("cmd_reveal_path", { path }),
    mediaPlayUrl(arg: string | PlayArg): Answer {
      const o: PlayArg = arg && typeof arg === "object" ? arg : {};
      const path = arg && typeof arg === "object" ? arg.path : arg;
      return call("cmd_media_play_url", { payload: { path, mode: o.mode || "auto", transcode: o.transcode } });
    },
    previewSeek: (seconds: number): Answer => call("cmd_preview_seek", { seconds }),
    previewSetVisible: (visible: boolean): Answer => call("cmd_preview_set_visible", { visible }),
    previewSetMuted: (muted: unknown): Answer => call("cmd_preview_set_muted", { muted: !!muted }),
    previewSetVolume: (volume: unknown): Answer => call("cmd_preview_set_volume", { volume: clamp01(volume) }),
    previewClose(): Answer {
      previewGeneration.bump();
      return call("cmd_preview_close");
    },
  };
}

export type Api = ReturnType<typeof createApi>;
