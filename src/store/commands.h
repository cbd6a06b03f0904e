// The project store's command handlers, as the command table names them.
#pragma once

#include "shell/command.h"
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

}  // namespace kv::store
