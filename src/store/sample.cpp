// The sample folder: demonstration videos and their calibration, shipped beside the program.
#include <algorithm>

#include "core/files.h"
#include "core/text.h"
#include "store/commands.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::store {
namespace {

// "clip.MP4" passes because the extension is lowered first. ".mp4" has its dot at 0, so it is a
// hidden file without an extension and is refused.
bool is_sample_video(const std::string& file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return to_lower_ascii(file_name.substr(dot + 1)) == "mp4";
}

// Byte for byte, never parsed; written whole so a crash leaves the old calibration or the new.
Status copy_bytes(const fs::path& from, const fs::path& to) {
  KV_TRY(std::string bytes, read_file(from));
  return atomic_write(to, bytes);
}

}  // namespace

Result<std::vector<std::string>> list_sample_videos() {
  const fs::path dir = sample_root();
  std::vector<std::string> out;
  // No sample folder means an empty list, while a folder that cannot be read through is an error.
  if (!is_dir_followed(dir)) return out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A failed increment also turns the iterator into the end one, so `ec` has to be looked at after
  // the loop to tell a failure from a finished listing.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (is_sample_video(it->path().filename().string())) out.push_back(lossy_utf8(it->path().string()));
  if (ec) return err(error_text(ec));
  // Directory order is unspecified; sorting gives the same list on each call.
  std::sort(out.begin(), out.end());
  return out;
}

Result<bool> seed_sample_calibration(std::string_view id) {
  KV_CHECK(existing_project_dir(id));
  const fs::path config = sample_root() / "goal_clip" / "config";
  // Leaves before anything in the project is touched, so false means nothing was changed.
  if (!exists_followed(config / "rois.json")) return false;
  KV_TRY(fs::path dir, ensure_project_tree(id));
  KV_CHECK(settle_calibration(id));
  KV_CHECK(copy_bytes(config / "rois.json", dir / "config" / "rois.json"));
  // params.json is optional: without one in the sample, the project keeps its own.
  if (exists_followed(config / "params.json"))
    KV_CHECK(copy_bytes(config / "params.json", dir / "config" / "params.json"));
  // The project is marked only after the copies succeeded, so a failed copy does not leave `roi`
  // newly set.
  KV_TRY(Project p, read_project(id));
  p.status.roi = true;
  p.updatedAt = now();
  KV_CHECK(write_project(p));
  return true;
}

Result<json> sample_media_paths(const Args&, Context&) {
  KV_TRY(auto paths, list_sample_videos());
  return json(paths);
}

Result<json> seed_sample_calibration_cmd(const Args& a, Context&) {
  const std::string id = a.text("id");
  // A false result is not a failure, so without a sample calibration the answer is simply the
  // project as it stands.
  KV_CHECK(seed_sample_calibration(id));
  KV_TRY(Project p, read_project(id));
  return to_json(p);
}

}  // namespace kv::store
