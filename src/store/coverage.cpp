// Scan coverage: which time ranges of each video have been scanned already.
#include <algorithm>

#include "store/commands.h"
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
  auto read = read_json(id, kCoverage);
  // What could not be read is never replaced.
  if (!read) return err("scan_coverage 损坏");
  json doc = normalised(std::move(*read));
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

Result<json> get_scan_coverage_cmd(const Args& a, Context&) { return get_scan_coverage(a.text("id")); }

Result<json> save_scan_coverage_cmd(const Args& a, Context&) {
  const Fields in = a.payload();
  return save_scan_coverage(in.text("id"), in.text("video"), in.get("ranges"), in.boolean("replace"));
}

}  // namespace kv::store
