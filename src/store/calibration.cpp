// Calibration and subtitle files: engine parameters, goal regions, the ignore mask and the
// subtitles of a video. Their content belongs to the interface and the engine; the store keeps
// the roi and mask flags in step with them.
#include "core/base64.h"
#include "core/files.h"
#include "core/json_reader.h"
#include "store/camera_ids.h"
#include "store/commands.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::store {
namespace {

constexpr const char* kParams = "config/params.json";
constexpr const char* kRois = "config/rois.json";

Result<fs::path> mask_path(std::string_view id) {
  KV_TRY(fs::path dir, existing_project_dir(id));
  return dir / "config" / "ignore_mask.png";
}

// Brings status.mask in line with the mask file; a failure is left for the next read.
void follow_mask_file(std::string_view id, bool exists) {
  auto p = read_project(id);
  if (!p || p->status.mask == exists) return;
  p->status.mask = exists;
  p->updatedAt = now();
  (void)write_project(*p);
}

// audio/<stem>.subtitles.json; the stem stays one file name.
Result<std::string> subtitles_file(const Fields& in) {
  const std::string stem = in.text("stem");
  if (stem.find('/') != std::string::npos || stem.find('\0') != std::string::npos) return err("无效的 stem：" + stem);
  return "audio/" + stem + ".subtitles.json";
}

constexpr const char* kStaging = "config/.calibration";
constexpr const char* kReady = "ready.json";

// Moves a ready change into place. Each step may have been done already by a run that was cut
// short: a staged file that is gone has been moved.
Result<Project> finish_calibration(std::string_view id, const fs::path& dir) {
  const fs::path staging = dir / kStaging;
  KV_TRY(std::string text, read_file(staging / kReady));
  KV_TRY(json ready, parse_json_value(text));
  const bool mask = member(ready, "mask") == true;
  if (exists_entry(staging / "rois.json")) KV_CHECK(rename_path(staging / "rois.json", dir / kRois));
  const fs::path dest = dir / "config" / "ignore_mask.png";
  if (!mask) KV_CHECK(remove_path(dest));
  else if (exists_entry(staging / "ignore_mask.png")) KV_CHECK(rename_path(staging / "ignore_mask.png", dest));
  KV_TRY(Project p, read_project(id));
  p.status.roi = member(ready, "roi") == true;
  p.status.mask = mask;
  p.updatedAt = now();
  KV_TRY(Project written, write_project(p));
  KV_CHECK(remove_path(staging));
  return written;
}

}  // namespace

Status settle_calibration(std::string_view id) {
  KV_TRY(fs::path dir, existing_project_dir(id));
  if (!exists_entry(dir / kStaging)) return ok_status();
  auto lock = lock_files();
  if (!exists_entry(dir / kStaging)) return ok_status();
  if (!exists_entry(dir / kStaging / kReady)) return remove_path(dir / kStaging);
  KV_CHECK(finish_calibration(id, dir));
  return ok_status();
}

Result<Project> write_calibration(std::string_view id, const CalibrationChange& change) {
  auto lock = lock_files();
  KV_CHECK(settle_calibration(id));
  KV_TRY(fs::path dir, ensure_project_tree(id));
  const fs::path staging = dir / kStaging;
  KV_CHECK(make_dirs(staging));
  KV_CHECK(atomic_write(staging / "rois.json", dump_pretty(change.rois)));
  if (change.mask) KV_CHECK(atomic_write(staging / "ignore_mask.png", *change.mask));
  // From here on the change happens whole, whatever cuts this run short.
  KV_CHECK(atomic_write(staging / kReady, json{{"mask", change.mask.has_value()}, {"roi", change.roi}}.dump()));
  return finish_calibration(id, dir);
}

Result<json> get_params(const Args& a, Context&) { return read_json(a.text("id"), kParams); }

Result<json> save_params(const Args& a, Context&) {
  const Fields in = a.payload();
  return write_json(in.text("id"), kParams, in.get("params"));
}

Result<json> get_rois(const Args& a, Context&) {
  const std::string id = a.text("id");
  KV_CHECK(settle_calibration(id));
  KV_TRY(json rois, read_json(id, kRois));
  if (rois.is_null()) return json::object();
  // The interface looks a video's calibration up by its camera id alone.
  auto p = read_project(id);
  if (!p) return rois;
  std::vector<std::string> names;
  for (const auto& m : p->media) names.push_back(m.name);
  return rois_as_seen(std::move(rois), names);
}

Result<json> save_rois(const Args& a, Context&) {
  const Fields in = a.payload();
  const std::string id = in.text("id");
  KV_CHECK(settle_calibration(id));
  KV_TRY(json rois, write_json(id, kRois, in.get("rois")));
  KV_TRY(Project p, read_project(id));
  p.status.roi = rois.is_object() && !rois.empty();
  p.updatedAt = now();
  KV_CHECK(write_project(p));
  return rois;
}

Result<json> save_ignore_mask(const Args& a, Context&) {
  const Fields in = a.payload();
  const std::string id = in.text("id");
  KV_TRY(std::string png, base64_decode(after_last_comma(in.text("pngBase64"))));
  KV_CHECK(settle_calibration(id));
  KV_TRY(fs::path path, mask_path(id));
  KV_CHECK(make_dirs(path.parent_path()));
  KV_CHECK(atomic_write(path, png));
  KV_TRY(Project p, read_project(id));
  p.status.mask = true;
  p.updatedAt = now();
  KV_CHECK(write_project(p));
  return json{{"ok", true}, {"path", path.string()}};
}

Result<json> get_ignore_mask(const Args& a, Context&) {
  const std::string id = a.text("id");
  KV_CHECK(ensure_project_tree(id));
  KV_CHECK(settle_calibration(id));
  KV_TRY(fs::path path, mask_path(id));
  const bool exists = exists_followed(path);
  json answer{{"ok", true}, {"exists", exists}};
  if (exists) {
    KV_TRY(std::string png, read_file(path));
    answer["path"] = path.string();
    answer["dataUrl"] = "data:image/png;base64," + base64_encode(png);
  }
  // The flag follows the file, also when the file was removed or put there by hand.
  follow_mask_file(id, exists);
  return answer;
}

Result<json> clear_ignore_mask(const Args& a, Context&) {
  const std::string id = a.text("id");
  KV_CHECK(settle_calibration(id));
  KV_TRY(fs::path path, mask_path(id));
  if (exists_followed(path)) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return err(error_text(ec));
  }
  KV_TRY(Project p, read_project(id));
  p.status.mask = false;
  p.updatedAt = now();
  KV_CHECK(write_project(p));
  return json{{"ok", true}};
}

Result<json> get_subtitles(const Args& a, Context&) {
  const Fields in = a.payload();
  KV_TRY(std::string rel, subtitles_file(in));
  return read_json(in.text("id"), rel);
}

Result<json> save_subtitles(const Args& a, Context&) {
  const Fields in = a.payload();
  KV_TRY(std::string rel, subtitles_file(in));
  const json& data = in.get("data");
  return write_json(in.text("id"), rel, data.is_null() ? json::object() : data);
}

}  // namespace kv::store
