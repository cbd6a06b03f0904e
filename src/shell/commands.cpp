// The command table: every command the interface calls, in the program's order, with its
// arguments, where it runs and when it answers, whether it holds the files lock, and its handler.
#include "kits/commands.h"
#include "preview/preview_commands.h"
#include "shell/command.h"
#include "jobs/bg_jobs.h"
#include "jobs/engine_commands.h"
#include "jobs/env_check.h"
#include "jobs/job_log.h"
#include "media/cover_still.h"
#include "media/media_cache.h"
#include "media/play_url.h"
#include "relay/cloud_media.h"
#include "relay/http_relay.h"
#include "relay/local_files.h"
#include "shell/records.h"
#include "shell/pickers.h"
#include "shell/shell_commands.h"
#include "shell/support_chat.h"
#include "store/camera_types.h"
#include "store/commands.h"
#include "store/projects.h"
#include "trash/commands.h"

namespace kv {
namespace {

namespace r = records;
using namespace arg;
// Short names for the rows below, private to this file. Main and Later both run in place inside
// dispatch, on the calling thread: a row says Main when its handler returns a Result, and Later
// when it is deferred and keeps the Reply. Async posts a task to the main loop, Pool goes to
// run_blocking and Long to run_long. A slow handler marked Main therefore holds up the dispatcher
// for its whole run, while a handler moved to Pool or Long must no longer rely on being on the
// main thread.
constexpr Run Main = Run::Main, Later = Run::Later, Async = Run::Async, Pool = Run::Pool, Long = Run::Long;
// Files makes run_sync hold store::lock_files() around the handler. The rows that use it are all
// Main rows, so any wait for the lock takes place on the main thread. The lock column is read only
// for synchronous handlers: run_handler calls a deferred one without looking at it, which is why
// the Later and Async rows say None. A row that changes from Main to Later or Async must do any
// locking it needs inside its handler.
constexpr Lock None = Lock::None, Files = Lock::Files;

// The columns follow the order of Command's fields, because each row is initialised member by
// member. Argument keys are the JSON keys the caller sends, matched exactly, so renaming one
// breaks its callers. They are read from left to right, and the first bad one decides the error. A
// payload(...) argument is a single key, "payload", whose inner fields are declared in
// shell/records.cpp. Only the address of that record is taken here, so it does not matter whether
// this file's objects or those records are constructed first.
const Command kCommands[] = {
    {"cmd_list_projects",           {},                                                   Main,  None,  store::list_projects},
    {"cmd_get_project",             {text("id")},                                         Main,  None,  store::get_project},
    {"cmd_create_project",          {payload(r::CreateProjectInput)},                     Main,  None,  store::create_project_cmd},
    {"cmd_camera_types",            {},                                                   Main,  None,  store::camera_types},
    {"cmd_delete_project",          {text("id")},                                         Main,  Files, store::delete_project},
    {"cmd_remove_media",            {text("id"), text("name")},                           Main,  None,  jobs::cmd_remove_media},
    {"cmd_rename_media",            {text("id"), text("from"), text("to")},               Main,  None,  jobs::cmd_rename_media},
    {"cmd_reorder_media",           {text("id"), texts("names")},                         Main,  Files, store::reorder_media},
    {"cmd_trash_list",              {},                                                   Main,  Files, trash::trash_list},
    {"cmd_trash_restore",           {text("id")},                                         Main,  Files, trash::trash_restore},
    {"cmd_trash_purge",             {text("id")},                                         Main,  Files, trash::trash_purge},
    {"cmd_trash_empty",             {},                                                   Main,  Files, trash::trash_empty},
    {"cmd_rename_project",          {payload(r::RenameArg)},                              Main,  Files, store::rename_project},
    {"cmd_update_project",          {payload(r::UpdateArg)},                              Main,  Files, store::update_project},
    {"cmd_add_media_paths",         {text("id"), texts("paths")},                         Main,  Files, store::add_media_paths},
    {"cmd_open_project_folder",     {app(), text("id")},                                  Later, None,  shell::open_project_folder},
    {"cmd_get_params",              {text("id")},                                         Main,  None,  store::get_params},
    {"cmd_save_params",             {payload(r::SaveParamsArg)},                          Main,  None,  store::save_params},
    {"cmd_get_rois",                {text("id")},                                         Main,  None,  store::get_rois},
    {"cmd_save_rois",               {payload(r::SaveRoisArg)},                            Main,  Files, store::save_rois},
    {"cmd_save_ignore_mask",        {payload(r::MaskArg)},                                Main,  Files, store::save_ignore_mask},
    {"cmd_get_ignore_mask",         {text("id")},                                         Main,  Files, store::get_ignore_mask},
    {"cmd_clear_ignore_mask",       {text("id")},                                         Main,  Files, store::clear_ignore_mask},
    {"cmd_grab_frame",              {payload(r::VideoArg)},                               Later, None,  jobs::cmd_grab_frame},
    {"cmd_extract_audio",           {payload(r::VideoArg)},                               Later, None,  jobs::cmd_extract_audio},
    {"cmd_recognize_audio",         {payload(r::VideoArg)},                               Later, None,  jobs::cmd_recognize_audio},
    {"cmd_get_subtitles",           {payload(r::VideoArg)},                               Main,  None,  store::get_subtitles},
    {"cmd_save_subtitles",          {payload(r::VideoArg)},                               Main,  None,  store::save_subtitles},
    {"cmd_run_minute_test",         {payload(r::VideoArg)},                               Later, None,  jobs::cmd_run_minute_test},
    {"cmd_run_detect",              {payload(r::VideoArg)},                               Later, None,  jobs::cmd_run_detect},
    {"cmd_job_start",               {payload(r::JobStartArg)},                            Main,  None,  jobs::cmd_job_start},
    {"cmd_job_poll",                {text("jobId")},                                      Main,  None,  jobs::cmd_job_poll},
    {"cmd_job_cancel",              {text("jobId")},                                      Main,  None,  jobs::cmd_job_cancel},
    {"cmd_job_list",                {},                                                   Main,  None,  jobs::cmd_job_list},
    {"cmd_list_kits",               {text("id")},                                         Main,  None,  kits::list_kits_cmd},
    {"cmd_list_global_kits",        {},                                                   Main,  None,  kits::list_global_kits_cmd},
    {"cmd_upsert_global_kit",       {payload_any()},                                      Main,  Files, kits::upsert_global_kit_cmd},
    {"cmd_delete_global_kit",       {payload(r::GlobalKitIdArg)},                         Main,  Files, kits::delete_global_kit_cmd},
    {"cmd_global_kit_asset",        {payload(r::GlobalKitAssetArg)},                      Main,  None,  kits::global_kit_asset_cmd},
    {"cmd_apply_kit_payload",       {payload(r::ApplyKitPayloadArg)},                     Main,  Files, kits::apply_kit_payload_cmd},
    {"cmd_apply_global_kit",        {payload(r::KitApplyArg)},                            Main,  Files, kits::apply_global_kit_cmd},
    {"cmd_save_kit",                {payload(r::KitSaveArg)},                             Main,  Files, kits::save_kit_cmd},
    {"cmd_update_kit",              {payload(r::KitUpdateArg)},                           Main,  Files, kits::update_kit_cmd},
    {"cmd_delete_kit",              {payload(r::KitIdArg)},                               Main,  Files, kits::delete_kit_cmd},
    {"cmd_kit_asset",               {payload(r::KitAssetArg)},                            Main,  None,  kits::kit_asset_cmd},
    {"cmd_apply_kit",               {payload(r::KitApplyArg)},                            Main,  Files, kits::apply_kit_cmd},
    {"cmd_downloads_dir",           {},                                                   Main,  None,  shell::downloads_dir},
    {"cmd_list_history",            {text("id")},                                         Main,  None,  store::list_history},
    {"cmd_append_history",          {payload(r::HistoryAppendArg)},                       Main,  Files, store::append_history_cmd},
    {"cmd_list_job_history",        {text("id")},                                         Main,  None,  jobs::cmd_list_job_history},
    {"cmd_record_job_history",      {payload(r::JobHistoryArg)},                          Main,  Files, jobs::cmd_record_job_history},
    {"cmd_append_job_log",          {payload(r::JobLogArg)},                              Main,  Files, jobs::cmd_append_job_log},
    {"cmd_get_job_log",             {payload(r::JobLogArg)},                              Main,  None,  jobs::cmd_get_job_log},
    {"cmd_save_checkpoint",         {payload(r::SaveCheckpointArg)},                      Main,  Files, store::save_checkpoint},
    {"cmd_list_events",             {text("id")},                                         Pool,  None,  store::list_events},
    {"cmd_merge_detect_events",     {payload(r::MergeDetectEventsArg)},                   Main,  Files, store::merge_detect_events_cmd},
    {"cmd_save_confirmed",          {payload(r::VideoArg)},                               Main,  None,  store::save_confirmed},
    {"cmd_get_scan_coverage",       {text("id")},                                         Main,  None,  store::get_scan_coverage_cmd},
    {"cmd_save_scan_coverage",      {payload(r::ScanCoverageArg)},                        Main,  Files, store::save_scan_coverage_cmd},
    {"cmd_get_review_state",        {text("id")},                                         Main,  Files, store::get_review_state},
    {"cmd_save_review_state",       {payload(r::ReviewStateArg)},                         Main,  Files, store::save_review_state},
    {"cmd_get_export_draft",        {text("id")},                                         Main,  Files, store::get_export_draft},
    {"cmd_save_export_draft",       {payload(r::ExportDraftArg)},                         Main,  Files, store::save_export_draft},
    {"cmd_export_clips",            {payload(r::VideoArg)},                               Later, None,  jobs::cmd_export_clips},
    {"cmd_reveal_path",             {text("path")},                                       Later, None,  shell::reveal_path},
    {"open_external_url",           {text("url")},                                        Later, None,  shell::open_external_url},
    {"open_support_chat_window",    {app(), text("url")},                                 Main,  None,  shell::open_support_chat_window},
    {"close_support_chat_window",   {app()},                                              Main,  None,  shell::close_support_chat_window},
    {"cmd_pick_media",              {app()},                                              Async, None,  shell::pick_media},
    {"cmd_pick_images",             {app()},                                              Async, None,  shell::pick_images},
    {"cmd_pick_audio",              {app()},                                              Async, None,  shell::pick_audio},
    {"cmd_save_export_asset",       {payload(r::ExportAssetArg)},                         Main,  None,  store::save_export_asset},
    {"cmd_sample_media_paths",      {},                                                   Main,  None,  store::sample_media_paths},
    {"cmd_create_sample_project",   {},                                                   Main,  None,  store::create_sample_project},
    {"cmd_seed_sample_calibration", {text("id")},                                         Main,  Files, store::seed_sample_calibration_cmd},
    {"cmd_media_play_url",          {payload(r::MediaPlayArg)},                           Pool,  None,  media::cmd_media_play_url},
    {"cmd_preview_open",            {window(), payload(r::PreviewOpenArg)},               Async, None,  preview::open},
    {"cmd_preview_set_frame",       {payload(r::PreviewFrameArg)},                        Main,  None,  preview::set_frame},
    {"cmd_preview_play",            {},                                                   Main,  None,  preview::play},
    {"cmd_preview_pause",           {},                                                   Main,  None,  preview::pause},
    {"cmd_preview_seek",            {f64("seconds")},                                     Main,  None,  preview::seek},
    {"cmd_preview_status",          {},                                                   Main,  None,  preview::status},
    {"cmd_preview_set_visible",     {boolean("visible")},                                 Main,  None,  preview::set_visible},
    {"cmd_preview_set_muted",       {boolean("muted")},                                   Main,  None,  preview::set_muted},
    {"cmd_preview_set_volume",      {f64("volume")},                                      Main,  None,  preview::set_volume},
    {"cmd_preview_close",           {},                                                   Main,  None,  preview::close},
    {"cmd_check_env",               {},                                                   Long,  None,  jobs::cmd_check_env},
    {"cmd_check_project",           {text("id")},                                         Main,  None,  store::check_project},
    {"http_request",                {text("method"), text("url"), optional(text_map("headers")),
                                     optional(text("body"))},                             Long,  None,  relay::http_request},
    {"http_put_bytes",              {text("url"), optional(text_map("headers")), text("bodyBase64")},
                                                                                          Long,  None,  relay::http_put_bytes},
    {"http_post_multipart_chunk",   {text("url"), optional(text_map("headers")), text_map("fields"),
                                     text("fileField"), text("fileName"), text("path"), u64("offset"),
                                     u64("length")},                                      Long,  None,  relay::http_post_multipart_chunk},
    {"read_file_chunk",             {text("path"), u64("offset"), u64("length")},         Pool,  None,  relay::read_file_chunk},
    {"hash_local_file",             {text("path")},                                       Long,  None,  relay::hash_local_file},
    {"stat_local_file",             {text("path")},                                       Pool,  None,  relay::stat_local_file},
    {"ensure_media_cached",         {app(), text("mediaKey"), text("cdnUrl"), u64("sizeBytes")},
                                                                                          Long,  None,  media::ensure_media_cached},
    {"ensure_cover_still",          {app(), text("mediaKey"), text("coverUrl"), text("videoCdnUrl"),
                                     f64("tSec")},                                        Long,  None,  media::ensure_cover_still},
    {"cmd_add_cloud_media",         {payload(r::AddCloudMediaArg)},                       Main,  Files, relay::add_cloud_media},
    {"cmd_promote_deferred_media",  {payload(r::PromoteDeferredArg)},                     Main,  Files, store::promote_deferred_media},
    {"cmd_read_image_data_url",     {text("path")},                                       Main,  None,  media::cmd_read_image_data_url},
    {"cmd_set_window_appearance",   {window(), boolean("dark")},                          Main,  None,  shell::set_window_appearance},
};

// Total size divided by the size of one row gives the number of rows at compile time. Adding or
// removing a row without changing this number stops the build, so a row lost in an edit or a merge
// is noticed. Only the count is checked: a repeated name, a misspelt key or one row put in place
// of another still passes.
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == 100);

}  // namespace

// The span views kCommands without copying it. The array lives until the program exits, so the
// Command pointers that find_command returns and that dispatch captures in queued tasks stay
// valid. The rows hold strings and vectors and are built at start-up, in no fixed order relative
// to the globals of other files, so the initialiser of a global elsewhere must not call this: it
// could see rows that are not built yet.
std::span<const Command> command_table() { return kCommands; }

}  // namespace kv
