/*
 * Holds the camera types in one constant table that serves both the listing for the interface and
 * the check of an id.
 */
#include "store/camera_types.h"

namespace kv::store {
namespace {

struct CameraType {
  const char* id;
  const char* label;
  bool ready;
};

constexpr CameraType kCameraTypes[] = {
    {"fixed", "固定监控", true},
    {"fisheye", "360 鱼眼", false},
    {"bodycam", "人体挂件", false},
    {"tracking", "主动跟踪", false},
};

}  // namespace

Result<json> camera_types(const Args&, Context&) {
  json out = json::array();
  for (const auto& t : kCameraTypes) out.push_back({{"id", t.id}, {"label", t.label}, {"ready", t.ready}});
  return out;
}

bool is_camera_type(std::string_view id) {
  // Compares the text exactly and ignores `ready`, so "fisheye" passes although it is listed as
  // not ready.
  for (const auto& t : kCameraTypes)
    if (id == t.id) return true;
  return false;
}

}  // namespace kv::store
