// The command table: every command the interface calls, in the program's order, with its
// arguments, where it runs and its handler.
#include "preview/preview_commands.h"
#include "shell/command.h"
#include "shell/records.h"
#include "shell/shell_commands.h"
#include "store/camera_types.h"

namespace kv {
namespace {

namespace r = records;
using namespace arg;
constexpr Run Main = Run::Main, Async = Run::Async, Pool = Run::Pool;
const auto todo = not_yet_built;

const Command kCommands[] = {
    {"cmd_list_projects",           {},                                                   Main,  todo},
    {"cmd_get_project",             {text("id")},                                         Main,  todo},
    {"cmd_create_project",          {payload(r::CreateProjectInput)},                     Main,  todo},
    {"cmd_camera_types",            {},                                                   Main,  store::camera_types},
    {"cmd_delete_project",          {text("id")},                                         Main,  todo},
    {"cmd_remove_media",            {text("id"), text("name")},                           Main,  todo},
    {"cmd_rename_media",            {text("id"), text("from"), text("to")},               Main,  todo},
    {"cmd_reorder_media",           {text("id"), texts("names")},                         Main,  todo},
    {"cmd_trash_list",              {},                                                   Main,  todo},
    {"cmd_trash_restore",           {text("id")},                                         Main,  todo},
    {"cmd_trash_purge",             {text("id")},                                         Main,  todo},
    {"cmd_trash_empty",             {},                                                   Main,  todo},
    {"cmd_rename_project",          {payload(r::RenameArg)},                              Main,  todo},
    {"cmd_update_project",          {payload(r::UpdateArg)},                              Main,  todo},
    {"cmd_add_media_paths",         {text("id"), texts("paths")},                         Main,  todo},
    {"cmd_open_project_folder",     {app(), text("id")},                                  Main,  todo},
    {"cmd_get_params",              {text("id")},                                         Main,  todo},
    {"cmd_save_params",             {payload(r::SaveParamsArg)},                          Main,  todo},
    {"cmd_get_rois",                {text("id")},                                         Main,  todo},
    {"cmd_save_rois",               {payload(r::SaveRoisArg)},                            Main,  todo},
    {"cmd_save_ignore_mask",        {payload(r::MaskArg)},                                Main,  todo},
    {"cmd_get_ignore_mask",         {text("id")},                                         Main,  todo},
    {"cmd_clear_ignore_mask",       {text("id")},                                         Main,  todo},
    {"cmd_grab_frame",              {payload(r::VideoArg)},                               Main,  todo},
    {"cmd_extract_audio",           {payload(r::VideoArg)},                               Main,  todo},
    {"cmd_recognize_audio",         {payload(r::VideoArg)},                               Main,  todo},
    {"cmd_get_subtitles",           {payload(r::VideoArg)},                               Main,  todo},
    {"cmd_save_subtitles",          {payload(r::VideoArg)},                               Main,  todo},
    {"cmd_run_minute_test",         {payload(r::VideoArg)},                               Main,  todo},
    {"cmd_run_detect",              {payload(r::VideoArg)},                               Main,  todo},
    {"cmd_job_start",               {payload(r::JobStartArg)},                            Main,  todo},
    {"cmd_job_poll",                {text("jobId")},                                      Main,  todo},
    {"cmd_job_cancel",              {text("jobId")},                                      Main,  todo},
    {"cmd_job_list",                {},                                                   Main,  todo},
    {"cmd_list_kits",               {text("id")},                                         Main,  todo},
    {"cmd_list_global_kits",        {},                                                   Main,  todo},
    {"cmd_upsert_global_kit",       {payload_any()},                                      Main,  todo},
    {"cmd_delete_global_kit",       {payload(r::GlobalKitIdArg)},                         Main,  todo},
    {"cmd_global_kit_asset",        {payload(r::GlobalKitAssetArg)},                      Main,  todo},
    {"cmd_apply_kit_payload",       {payload(r::ApplyKitPayloadArg)},                     Main,  todo},
    {"cmd_apply_global_kit",        {payload(r::KitApplyArg)},                            Main,  todo},
    {"cmd_save_kit",                {payload(r::KitSaveArg)},                             Main,  todo},
    {"cmd_update_kit",              {payload(r::KitUpdateArg)},                           Main,  todo},
    {"cmd_delete_kit",              {payload(r::KitIdArg)},                               Main,  todo},
    {"cmd_kit_asset",               {payload(r::KitAssetArg)},                            Main,  todo},
    {"cmd_apply_kit",               {payload(r::KitApplyArg)},                            Main,  todo},
    {"cmd_downloads_dir",           {},                                                   Main,  todo},
    {"cmd_list_history",            {text("id")},                                         Main,  todo},
    {"cmd_append_history",          {payload(r::HistoryAppendArg)},                       Main,  todo},
    {"cmd_list_job_history",        {text("id")},                                         Main,  todo},
    {"cmd_record_job_history",      {payload(r::JobHistoryArg)},                          Main,  todo},
    {"cmd_append_job_log",          {payload(r::JobLogArg)},                              Main,  todo},
    {"cmd_get_job_log",             {payload(r::JobLogArg)},                              Main,  todo},
    {"cmd_save_checkpoint",         {payload(r::SaveCheckpointArg)},                      Main,  todo},
    {"cmd_list_events",             {text("id")},                                         Main,  todo},
    {"cmd_merge_detect_events",     {payload(r::MergeDetectEventsArg)},                   Main,  todo},
    {"cmd_save_confirmed",          {payload(r::VideoArg)},                               Main,  todo},
    {"cmd_get_scan_coverage",       {text("id")},                                         Main,  todo},
    {"cmd_save_scan_coverage",      {payload(r::ScanCoverageArg)},                        Main,  todo},
    {"cmd_get_review_state",        {text("id")},                                         Main,  todo},
    {"cmd_save_review_state",       {payload(r::ReviewStateArg)},                         Main,  todo},
    {"cmd_get_export_draft",        {text("id")},                                         Main,  todo},
    {"cmd_save_export_draft",       {payload(r::ExportDraftArg)},                         Main,  todo},
    {"cmd_export_clips",            {payload(r::VideoArg)},                               Main,  todo},
    {"cmd_reveal_path",             {text("path")},                                       Main,  todo},
    {"open_external_url",           {text("url")},                                        Main,  todo},
    {"open_support_chat_window",    {app(), text("url")},                                 Main,  todo},
    {"close_support_chat_window",   {app()},                                              Main,  todo},
    {"cmd_pick_media",              {app()},                                              Async, todo},
    {"cmd_pick_images",             {app()},                                              Async, todo},
    {"cmd_pick_audio",              {app()},                                              Async, todo},
    {"cmd_save_export_asset",       {payload(r::ExportAssetArg)},                         Main,  todo},
    {"cmd_sample_media_paths",      {},                                                   Main,  todo},
    {"cmd_create_sample_project",   {},                                                   Main,  todo},
    {"cmd_seed_sample_calibration", {text("id")},                                         Main,  todo},
    {"cmd_media_play_url",          {payload(r::MediaPlayArg)},                           Main,  todo},
    {"cmd_preview_open",            {window(), payload(r::PreviewOpenArg)},               Async, preview::open},
    {"cmd_preview_set_frame",       {payload(r::PreviewFrameArg)},                        Main,  preview::set_frame},
    {"cmd_preview_play",            {},                                                   Main,  preview::play},
    {"cmd_preview_pause",           {},                                                   Main,  preview::pause},
    {"cmd_preview_seek",            {f64("seconds")},                                     Main,  preview::seek},
    {"cmd_preview_status",          {},                                                   Main,  preview::status},
    {"cmd_preview_set_visible",     {boolean("visible")},                                 Main,  preview::set_visible},
    {"cmd_preview_set_muted",       {boolean("muted")},                                   Main,  preview::set_muted},
    {"cmd_preview_set_volume",      {f64("volume")},                                      Main,  preview::set_volume},
    {"cmd_preview_close",           {},                                                   Main,  preview::close},
    {"cmd_check_env",               {},                                                   Pool,  todo},
    {"cmd_check_project",           {text("id")},                                         Main,  todo},
    {"http_request",                {text("method"), text("url"), optional(text_map("headers")),
                                     optional(text("body"))},                             Pool,  todo},
    {"http_put_bytes",              {text("url"), optional(text_map("headers")), text("bodyBase64")},
                                                                                          Pool,  todo},
    {"http_post_multipart_chunk",   {text("url"), optional(text_map("headers")), text_map("fields"),
                                     text("fileField"), text("fileName"), text("path"), u64("offset"),
                                     u64("length")},                                      Pool,  todo},
    {"read_file_chunk",             {text("path"), u64("offset"), u64("length")},         Main,  todo},
    {"hash_local_file",             {text("path")},                                       Main,  todo},
    {"stat_local_file",             {text("path")},                                       Main,  todo},
    {"ensure_media_cached",         {app(), text("mediaKey"), text("cdnUrl"), u64("sizeBytes")},
                                                                                          Pool,  todo},
    {"ensure_cover_still",          {app(), text("mediaKey"), text("coverUrl"), text("videoCdnUrl"),
                                     f64("tSec")},                                        Pool,  todo},
    {"cmd_add_cloud_media",         {payload(r::AddCloudMediaArg)},                       Main,  todo},
    {"cmd_promote_deferred_media",  {payload(r::PromoteDeferredArg)},                     Main,  todo},
    {"cmd_read_image_data_url",     {text("path")},                                       Main,  todo},
    {"cmd_set_window_appearance",   {window(), boolean("dark")},                          Main,  shell::set_window_appearance},
};

static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == 100);

}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace kv
