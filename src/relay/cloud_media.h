// Cloud media in projects: files brought down from the cloud library join a project as
// ordinary media items that remember their cloud key, delivery address and cover still.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "core/command.h"

namespace kv::relay {

// payload AddCloudMediaArg {id, entries}: links each entry's file into the project, under the
// entry's name when it gives one, and answers the saved project.
Result<json> add_cloud_media(const Args& a, Context& cx);

}  // namespace kv::relay
