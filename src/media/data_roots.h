// Where the application keeps its data on this machine: the XDG data folder, the application's
// own data root and the bundle-id folder that holds the media cache.
#pragma once

#include <filesystem>
#include <vector>

#include "core/result.h"

namespace kv::media {

namespace fs = std::filesystem;

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
Result<fs::path> user_data_home();

// $XDG_DATA_HOME/<bundle id>, the per-application data folder named by the bundle id.
Result<fs::path> bundle_data_dir();

// Every data root of the application: the project store's ("Korvane") and the bundle-id folder.
std::vector<fs::path> data_roots();

}  // namespace kv::media
