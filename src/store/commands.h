// The project store's command handlers, as the command table names them.
#pragma once

#include "core/command.h"
#include "store/camera_types.h"

namespace kv::store {

// Project lifecycle
Result<json> list_projects(const Args&, Context&);
Result<json> get_project(const Args&, Context&);
Result<json> create_project_cmd(const Args&, Context&);
Result<json> delete_project(const Args&, Context&);
Result<json> rename_project(const Args&, Context&);
Result<json> update_project(const Args&, Context&);
Result<json> create_sample_project(const Args&, Context&);

// Media list
Result<json> add_media_paths(const Args&, Context&);
Result<json> remove_media(const Args&, Context&);
Result<json> rename_media(const Args&, Context&);
Result<json> reorder_media(const Args&, Context&);
Result<json> promote_deferred_media(const Args&, Context&);

// Sample folder
Result<json> sample_media_paths(const Args&, Context&);
Result<json> seed_sample_calibration_cmd(const Args&, Context&);

// History
Result<json> list_history(const Args&, Context&);
Result<json> append_history_cmd(const Args&, Context&);
Result<json> save_checkpoint(const Args&, Context&);

// Project check
Result<json> check_project(const Args&, Context&);

// Calibration and subtitles
Result<json> get_params(const Args&, Context&);
Result<json> save_params(const Args&, Context&);
Result<json> get_rois(const Args&, Context&);
Result<json> save_rois(const Args&, Context&);
Result<json> save_ignore_mask(const Args&, Context&);
Result<json> get_ignore_mask(const Args&, Context&);
Result<json> clear_ignore_mask(const Args&, Context&);
Result<json> get_subtitles(const Args&, Context&);
Result<json> save_subtitles(const Args&, Context&);

// Detected events and scan coverage
Result<json> list_events(const Args&, Context&);
Result<json> merge_detect_events_cmd(const Args&, Context&);
Result<json> get_scan_coverage_cmd(const Args&, Context&);
Result<json> save_scan_coverage_cmd(const Args&, Context&);

// Review state, export plan, export draft and assets
Result<json> get_review_state(const Args&, Context&);
Result<json> save_review_state(const Args&, Context&);
Result<json> save_confirmed(const Args&, Context&);
Result<json> get_export_draft(const Args&, Context&);
Result<json> save_export_draft(const Args&, Context&);
Result<json> save_export_asset(const Args&, Context&);
// The file name an export asset is stored under: characters outside ASCII letters, digits,
// "-", "." and "_" become "_", and ".png" is added unless the name ends so (any case).
std::string export_asset_name(std::string_view name);

}  // namespace kv::store
