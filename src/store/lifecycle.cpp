// Project lifecycle: list, open, create, rename, update, delete, and the sample project.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "core/clock.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/text.h"
#include "store/commands.h"
#include "store/path_checks.h"
#include "store/projects.h"
#include "store/into_trash.h"

namespace kv::store {
namespace {

struct CreateInput {
  std::optional<std::string> name;
  std::string cameraType;
  std::optional<std::string> goalSides;
  std::vector<std::string> mediaPaths;
  bool seedSample = false;
};

// Inside the configured sample folder by canonical path: a folder that is only named like it,
// or a path that merely passes through it, does not count.
bool wants_sample_calibration(const CreateInput& in) {
  if (in.seedSample) return true;
  std::error_code ec;
  const fs::path folder = fs::canonical(sample_root(), ec);
  if (ec) return false;
  return std::any_of(in.mediaPaths.begin(), in.mediaPaths.end(), [&](const std::string& p) {
    std::error_code ec;
    const fs::path real = fs::canonical(p, ec);
    if (ec) return false;
    const auto [f, r] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
    return f == folder.end() && r != real.end();
  });
}

// A fresh id that names no folder yet, also when another process created one a moment ago.
std::string new_project_id() {
  for (;;) {
    std::string id = fine_id("p_");
    if (!exists_entry(projects_root() / id)) return id;
  }
}

Status check_name(std::string_view name) { return within_chars(trim(name), kNameMaxChars, "项目名称"); }

Result<Project> create_project(const CreateInput& in) {
  if (!is_camera_type(in.cameraType)) return err("未知镜头类型");
  if (in.name) KV_CHECK(check_name(*in.name));
  Project p;
  p.id = new_project_id();
  p.createdAt = p.updatedAt = now();
  KV_CHECK(make_dirs(projects_root() / p.id));
  KV_CHECK(ensure_project_tree(p.id));
  for (const auto& path : in.mediaPaths) {
    // Two files of one name are both kept, the later under the next free name; one file given
    // twice is one item.
    KV_TRY(MediaItem item, link_media(p.id, path, p.media));
    if (std::none_of(p.media.begin(), p.media.end(), [&](const MediaItem& m) { return m.name == item.name; }))
      p.media.push_back(std::move(item));
  }
  p.name = in.name && !trim(*in.name).empty() ? *in.name : "未命名项目";
  p.cameraType = in.cameraType;
  p.goalSides = in.goalSides == "single" ? "single" : "both";
  KV_TRY(Project written, write_project(p));
  if (!wants_sample_calibration(in)) return written;
  KV_CHECK(seed_sample_calibration(p.id));
  return read_project(p.id);
}

// ---- Patch rules of cmd_update_project ----

// What one patch value decides for an optional field: nothing (look further or keep), remove
// (an empty optional) or store a value.
template <class T>
using Decision = std::optional<std::optional<T>>;

template <class T>
Decision<T> remove() {
  return Decision<T>(std::in_place, std::nullopt);
}
template <class T>
Decision<T> store(T v) {
  return Decision<T>(std::in_place, std::move(v));
}

template <class T>
void take(const Decision<T>& d, std::optional<T>& field) {
  if (d) field = *d;
}

Decision<std::string> trimmed_text(const json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string t = trim(v.get_ref<const std::string&>());
  if (t.empty()) return remove<std::string>();
  return store(std::move(t));
}

Decision<std::string> text_or_null(const json& v) {
  if (v.is_null()) return remove<std::string>();
  return trimmed_text(v);
}

std::optional<std::int64_t> parse_decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// A venue id: kept only when it is a whole number above 0; a value that cannot be one removes it.
Decision<std::int64_t> venue_number(const json& v) {
  const auto positive = [](std::optional<std::int64_t> n) {
    return n && *n > 0 ? store<std::int64_t>(*n) : remove<std::int64_t>();
  };
  if (v.is_null()) return remove<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return remove<std::int64_t>();
    return positive(static_cast<std::int64_t>(u));
  }
  if (v.is_number_integer()) return positive(v.get<std::int64_t>());
  if (v.is_string()) return positive(parse_decimal(trim(v.get_ref<const std::string&>())));
  return std::nullopt;
}

// The camelCase key decides when it holds a value of its kind (null included); otherwise the
// snake_case key does.
template <class T>
void apply_pair(const json& patch, const char* camel, const char* snake, Decision<T> (*rule)(const json&),
                std::optional<T>& field) {
  if (patch.contains(camel))
    if (auto d = rule(patch[camel])) return take(d, field);
  if (patch.contains(snake)) take(rule(patch[snake]), field);
}

void patch_media(const json& list, std::vector<MediaItem>& media) {
  for (const auto& el : list) {
    if (!el.is_object() || !el.contains("name") || !el["name"].is_string()) continue;
    const std::string name = trim(el["name"].get_ref<const std::string&>());
    if (name.empty()) continue;
    const auto it = std::find_if(media.begin(), media.end(), [&](const MediaItem& m) { return m.name == name; });
    if (it == media.end()) continue;
    take(trimmed_text(member(el, "cloudMediaKey")), it->cloudMediaKey);
    take(trimmed_text(member(el, "cdnUrl")), it->cdnUrl);
    apply_pair(el, "venueComplexId", "venue_complex_id", venue_number, it->venueComplexId);
    apply_pair(el, "unitId", "unit_id", text_or_null, it->unitId);
    apply_pair(el, "capturedAt", "captured_at", text_or_null, it->capturedAt);
    apply_pair(el, "capturedAtCamera", "captured_at_camera", text_or_null, it->capturedAtCamera);
    apply_pair(el, "capturedAtSource", "captured_at_source", text_or_null, it->capturedAtSource);
    // the length a scan found of a video whose length ffprobe could not tell
    if (const json& v = member(el, "durationSec"); v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() > 0)
      it->durationSec = v.get<double>();
  }
}

void patch_project(const json& patch, Project& p) {
  if (const json& v = member(patch, "name"); v.is_string()) p.name = v.get<std::string>();
  if (const json& v = member(patch, "ballColor"); v.is_string()) p.ballColor = v.get<std::string>();
  if (const json& v = member(patch, "frameStep"); v.is_number_integer()) {
    const bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                             : v.get<std::int64_t>() >= 0 &&
                                                   v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (fits) p.frameStep = v.get<std::uint32_t>();
  }
  if (const json& v = member(patch, "goalSides"); v.is_string()) p.goalSides = v.get<std::string>();
  take(trimmed_text(member(patch, "cloudProjectKey")), p.cloudProjectKey);
  take(trimmed_text(member(patch, "cloudLinkedAt")), p.cloudLinkedAt);
  take(trimmed_text(member(patch, "note")), p.note);
  apply_pair(patch, "venueComplexId", "venue_complex_id", venue_number, p.venueComplexId);
  apply_pair(patch, "unitId", "unit_id", text_or_null, p.unitId);
  apply_pair(patch, "venueName", "venue_name", text_or_null, p.venueName);
  apply_pair(patch, "notifyUrl", "notify_url", text_or_null, p.notifyUrl);
  apply_pair(patch, "capturedAt", "captured_at", text_or_null, p.capturedAt);
  if (const json& v = member(patch, "media"); v.is_array()) patch_media(v, p.media);
  if (const json& v = member(patch, "status"); v.is_object()) {
    const std::pair<const char*, bool*> flags[] = {{"roi", &p.status.roi},
                                                   {"mask", &p.status.mask},
                                                   {"audio", &p.status.audio},
                                                   {"subtitles", &p.status.subtitles},
                                                   {"tested", &p.status.tested}};
    for (const auto& [key, flag] : flags)
      if (const json& b = member(v, key); b.is_boolean()) *flag = b.get<bool>();
  }
}

Result<json> answer(Result<Project> p) {
  if (!p) return std::move(p).take_error();
  return to_json(*p);
}

// Why a project.json that is there cannot be read as a project. The record reader answers
// "项目不存在" for a file it cannot read at all; the library names the real cause.
std::string damage_of(const fs::path& file, const std::string& read_error) {
  auto text = read_file(file);
  if (!text) return text.error();
  if (!is_valid_utf8(*text)) return "stream did not contain valid UTF-8";
  return read_error;
}

// A folder whose project.json is there but unusable: listed under the folder's name, with the
// reason and the file's own time, so that the user can delete it or put an earlier copy back.
json damaged_entry(const std::string& id, const fs::path& file, const std::string& read_error) {
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  SysTime at{};
  if (!ec) at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(written));
  return json{{"damaged", damage_of(file, read_error)}, {"id", id}, {"name", id}, {"updatedAt", rfc3339(at)}};
}

}  // namespace

Result<json> list_projects(const Args&, Context&) {
  const fs::path root = projects_root();
  // The folder is read through its descriptor, each project.json opened from it and each id
  // written over in place: no path or string is made and dropped for a project, which costs
  // time here and leaves gaps between the records that the answer's caller frees later.
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(root.c_str()), ::closedir);
  if (!folder) return err(os_error_text(errno));
  const int from = ::dirfd(folder.get());
  std::string relative;
  json::array_t found;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(folder.get());
    if (!e) {
      if (errno != 0) return err(os_error_text(errno));
      break;
    }
    const std::string_view name = e->d_name;
    // A name that is not UTF-8 would name another folder once repaired, which holds no project.
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    relative.assign(name).append("/project.json");
    if (auto p = read_project_json(from, relative.c_str())) {
      // As read_project reads it: a copied folder is a project of its own.
      p->at("id").get_ref<std::string&>().assign(name);
      found.push_back(std::move(*p));
    } else if (const fs::path file = root / name / "project.json"; exists_entry(file)) {
      found.push_back(damaged_entry(std::string(name), file, p.error()));
    }
  }
  // Newest first, each time looked up once rather than at every comparison.
  std::vector<std::pair<const std::string*, std::size_t>> order;
  order.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i)
    order.emplace_back(&found[i].at("updatedAt").get_ref<const std::string&>(), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return *a.first > *b.first; });
  json::array_t sorted;
  sorted.reserve(found.size());
  for (const auto& [at, i] : order) sorted.push_back(std::move(found[i]));
  return json(std::move(sorted));
}

Result<json> get_project(const Args& a, Context&) {
  const std::string id = a.text("id");
  auto repaired = repair_broken_media_links(id);
  if (!repaired) return answer(read_project(id));
  // A project from before lengths were kept gets them once, on its first opening.
  auto measured = fill_media_lengths(id);
  return answer(measured ? std::move(measured) : std::move(repaired));
}

Result<json> create_project_cmd(const Args& a, Context&) {
  const Fields in = a.payload();
  KV_TRY(VideoPaths sorted, sort_video_paths(in.texts("mediaPaths")));
  KV_TRY(json created, answer(create_project(
      {in.opt_text("name"), in.text("cameraType"), in.opt_text("goalSides"), sorted.videos, in.boolean("seedSample")})));
  if (!sorted.refused.empty()) created["refused"] = sorted.refused;
  return created;
}

Result<json> create_sample_project(const Args&, Context&) {
  KV_TRY(auto videos, list_sample_videos());
  if (videos.empty()) return err("未找到 video/sample 下的 mp4");
  return answer(create_project({"演示样例", "fixed", "both", videos, true}));
}

Result<json> delete_project(const Args& a, Context&) {
  const std::string id = a.text("id");
  auto p = read_project(id);
  KV_TRY(fs::path dir, project_dir(id));
  json meta;
  std::string name = id;
  if (p) {
    meta = {{"projectId", p->id}, {"project", to_json(*p)}};
    name = p->name;
  } else if (exists_entry(dir / "project.json")) {
    // A damaged project goes to the trash whole, as listed: under its folder's name.
    meta = {{"projectId", id}, {"damaged", damage_of(dir / "project.json", p.error())}};
  } else {
    return std::move(p).take_error();
  }
  KV_TRY(trash::TrashItem entry, trash::trash_project(dir, name, std::move(meta)));
  return trash::serialize(entry);
}

Result<json> rename_project(const Args& a, Context&) {
  const Fields in = a.payload();
  KV_CHECK(check_name(in.text("name")));
  KV_TRY(Project p, read_project(in.text("id")));
  if (std::string name = trim(in.text("name")); !name.empty()) p.name = std::move(name);
  p.updatedAt = now();
  return answer(write_project(p));
}

Result<json> update_project(const Args& a, Context&) {
  const Fields in = a.payload();
  const json& patch = in.get("patch");
  if (const json& name = member(patch, "name"); name.is_string()) KV_CHECK(check_name(name.get_ref<const std::string&>()));
  if (const json& note = member(patch, "note"); note.is_string())
    KV_CHECK(within_chars(trim(note.get_ref<const std::string&>()), kTextMaxChars, "备注"));
  KV_TRY(Project p, read_project(in.text("id")));
  if (patch.is_object()) patch_project(patch, p);
  p.updatedAt = now();
  return answer(write_project(p));
}

}  // namespace kv::store
