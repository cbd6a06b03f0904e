#pragma once

#include "core/command.h"

namespace kv::store {

// The fixed table of camera types a project can be made for.
Result<json> camera_types(const Args&, Context&);
bool is_camera_type(std::string_view id);

}  // namespace kv::store
