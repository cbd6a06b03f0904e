// Scan coverage: which time ranges of each video have been scanned already.
#include <algorithm>

#include "core/files.h"
#include "core/json_reader.h"
#include "store/commands.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::store {
namespace {

constexpr const char* kCoverage = "out/scan_coverage.json";
constexpr double kTolerance = 1e-6;

struct Range {
  double start, end;
};

json normalised(json doc) {
  if (!doc.is_object()) return json{{"videos", json::object()}};
  if (!doc.contains("videos") || !doc["videos"].is_object()) doc["videos"] = json::object();
  return doc;
}

// What a save keeps whole: an object whose "videos", when it has one, is an object.
bool holds_coverage(const json& doc) {
  if (!doc.is_object()) return false;
  const auto videos = doc.find("videos");
  return videos == doc.end() || videos->is_object();
}

// The document a save starts from. A file that does not parse, or holds what the save would
// drop, is set aside first, so that nothing is lost and the project records coverage again; a
// file that cannot be read at all stays and fails the save.
Result<json> coverage_for_save(std::string_view id) {
  KV_TRY(fs::path dir, existing_project_dir(id));
  const fs::path file = dir / kCoverage;
  if (!exists_followed(file)) return normalised(json());
  auto text = read_file(file);
  if (!text) return err("scan_coverage 损坏");
  auto doc = parse_json_value(*text);
  if (doc && holds_coverage(*doc)) return normalised(std::move(*doc));
  KV_CHECK(set_aside_damaged(file, "scan coverage", doc ? "not a coverage document" : doc.error()));
  return normalised(doc ? std::move(*doc) : json());
}

// Valid pairs of `list` (an array, else nothing), appended to `out`.
void collect(const json& list, std::vector<Range>& out) {
  if (!list.is_array()) return;
  for (const auto& e : list) {
    if (!e.is_array() || e.size() < 2) continue;
    const double start = e[0].is_number() ? e[0].get<double>() : 0.0;
    const double end = e[1].is_number() ? e[1].get<double>() : 0.0;
    if (end > start) out.push_back({start, end});
  }
}

std::vector<Range> merged(std::vector<Range> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  std::vector<Range> out;
  for (const auto& r : ranges) {
    if (!out.empty() && r.start <= out.back().end + kTolerance) out.back().end = std::max(out.back().end, r.end);
    else out.push_back(r);
  }
  return out;
}

}  // namespace

Result<json> get_scan_coverage(std::string_view id) {
  KV_CHECK(ensure_project_tree(id));
  auto doc = read_json(id, kCoverage);
  return normalised(doc ? std::move(*doc) : json());
}

Result<json> save_scan_coverage(std::string_view id, std::string_view video, const json& ranges, bool replace) {
  KV_CHECK(ensure_project_tree(id));
  auto lock = lock_files();
  KV_TRY(json doc, coverage_for_save(id));
  json& videos = doc["videos"];
  const std::string key(video);

  std::vector<Range> all;
  if (!replace)
    if (const auto it = videos.find(key); it != videos.end() && it->is_object() && it->contains("ranges"))
      collect((*it)["ranges"], all);
  collect(ranges, all);

  json pairs = json::array();
  for (const auto& r : merged(std::move(all))) pairs.push_back({r.start, r.end});
  videos[key] = {{"ranges", std::move(pairs)}, {"updatedAt", now()}};
  KV_TRY(json written, write_json(id, kCoverage, std::move(doc)));
  return json{{"ok", true}, {"coverage", std::move(written)}};
}

Status move_coverage_to_name(std::string_view id, std::string_view from, std::string_view to) {
  auto lock = lock_files();
  KV_TRY(json doc, coverage_for_save(id));
  json& videos = doc["videos"];
  const auto it = videos.find(std::string(from));
  if (it == videos.end()) return ok_status();
  // What stands under the new name belongs to no video of the project.
  videos[std::string(to)] = std::move(*it);
  videos.erase(std::string(from));
  KV_TRY(json written, write_json(id, kCoverage, std::move(doc)));
  (void)written;
  return ok_status();
}

Result<json> get_scan_coverage_cmd(const Args& a, Context&) { return get_scan_coverage(a.text("id")); }

Result<json> save_scan_coverage_cmd(const Args& a, Context&) {
  const Fields in = a.payload();
  return save_scan_coverage(in.text("id"), in.text("video"), in.get("ranges"), in.boolean("replace"));
}

}  // namespace kv::store
