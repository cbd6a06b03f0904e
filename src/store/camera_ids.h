// Camera ids: the key under which a video's goal calibration stands in config/rois.json, taken
// from its media name by one rule that the engine (engine/project.py) and the interface
// (calib/geometry.ts) share, tested against one table (tests/fixtures/camera_ids.json).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kv::store {

// "D09_2024.mp4" gives "D09" (the files of one camera share it); otherwise the name without its
// extension, each run of ASCII characters other than letters and digits made one "_" and every
// other character kept, so that 东门 and 西门 are two cameras. A name with no letter or digit
// gets "CAM_" and a tag of its own (six hex digits of the FNV-1a hash of its stem), one of more
// than 32 characters its first 25 and "_" and the tag, an empty one "CAM". Names that differ
// only in the ASCII signs between their words ("match 1", "match_1") share one.
std::string camera_id_of(std::string_view name);
// The id calibrations were saved under before: characters outside ASCII dropped as well.
std::string legacy_camera_id_of(std::string_view name);
// The key of `rois` that holds the calibration of the media name among the project's media
// names: its camera id, else the id it had before when no other name of the project shares that
// one (a calibration saved under an id two videos shared cannot tell whose it was). None when
// neither holds an object.
std::optional<std::string> calibration_key(const json& rois, std::string_view name, const std::vector<std::string>& names);
// `rois` as the project's videos see it: a calibration found under a video's former id is also
// under its camera id.
json rois_as_seen(json rois, const std::vector<std::string>& names);

}  // namespace kv::store
