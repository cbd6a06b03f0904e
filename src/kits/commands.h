// The kit library's command handlers, as the command table names them.
#pragma once

#include "core/command.h"

namespace kv::kits {

// The project library
Result<json> list_kits_cmd(const Args&, Context&);
Result<json> save_kit_cmd(const Args&, Context&);
Result<json> update_kit_cmd(const Args&, Context&);
Result<json> delete_kit_cmd(const Args&, Context&);
Result<json> kit_asset_cmd(const Args&, Context&);

// Applying
Result<json> apply_kit_cmd(const Args&, Context&);
Result<json> apply_global_kit_cmd(const Args&, Context&);
Result<json> apply_kit_payload_cmd(const Args&, Context&);

// The global library
Result<json> list_global_kits_cmd(const Args&, Context&);
Result<json> upsert_global_kit_cmd(const Args&, Context&);
Result<json> delete_global_kit_cmd(const Args&, Context&);
Result<json> global_kit_asset_cmd(const Args&, Context&);

}  // namespace kv::kits
