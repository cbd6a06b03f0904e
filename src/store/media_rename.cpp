// Renaming a media item. Everything the project keeps under the item's name goes with it: the
// file in media/, the camera's calibration, the scan coverage, the events (and their "video"),
// the review's decisions and windows, the export draft's clips. The whole change is written down
// first (config/.media_rename.json) and then carried out step by step, each step one that may be
// done again; whatever cuts it short, the next media command (or opening the project) carries
// out the rest, so the project is never left partly under one name and partly under the other.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "core/files.h"
#include "core/json_reader.h"
#include "core/settings.h"
#include "core/text.h"
#include "store/camera_ids.h"
#include "store/commands.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::store {
namespace {

constexpr const char* kJournal = "config/.media_rename.json";
constexpr const char* kRois = "config/rois.json";
constexpr const char* kReview = "out/review_state.json";
constexpr const char* kDraft = "out/export_draft.json";

struct RenamePlan {
  std::string from, to;
  std::string current, target;  // the item's file now and after; target empty: no file step
  // The calibration entry that goes from one key to the other; `keep` leaves the old one for the
  // other videos of its camera.
  std::optional<std::string> rois_from, rois_to;
  bool rois_keep = false;
  // The events file of the name holds no other video's: its unlabelled events go along.
  bool unlabelled = false;
};

json plan_json(const RenamePlan& r) {
  json out{{"from", r.from}, {"to", r.to}, {"current", r.current}, {"target", r.target},
           {"roisKeep", r.rois_keep}, {"unlabelled", r.unlabelled}};
  out["roisFrom"] = r.rois_from ? json(*r.rois_from) : json(nullptr);
  out["roisTo"] = r.rois_to ? json(*r.rois_to) : json(nullptr);
  return out;
}

Result<RenamePlan> plan_from(const json& j) {
  const auto text = [&](const char* key) -> Result<std::string> {
    const json& v = member(j, key);
    if (!v.is_string()) return err(std::string("改名记录缺少 ") + key);
    return v.get<std::string>();
  };
  RenamePlan r;
  KV_TRY(r.from, text("from"));
  KV_TRY(r.to, text("to"));
  KV_TRY(r.current, text("current"));
  KV_TRY(r.target, text("target"));
  if (member(j, "roisFrom").is_string()) r.rois_from = member(j, "roisFrom").get<std::string>();
  if (member(j, "roisTo").is_string()) r.rois_to = member(j, "roisTo").get<std::string>();
  r.rois_keep = member(j, "roisKeep") == true;
  r.unlabelled = member(j, "unlabelled") == true;
  return r;
}

// A review or draft key of the old name under the new one: "<video>|…" keys by name, and the
// "<events file>|<index>" keys of the events that move.
struct KeyMap {
  std::string from_prefix, to_prefix;
  std::map<std::string, std::string> by_index;

  std::optional<std::string> operator()(const std::string& key) const {
    if (key.starts_with(from_prefix)) return to_prefix + key.substr(from_prefix.size());
    if (const auto it = by_index.find(key); it != by_index.end()) return it->second;
    return std::nullopt;
  }
};

// An object's members under their new keys; a member already under a new key gives way.
bool rename_members(json& obj, const KeyMap& renamed) {
  if (!obj.is_object()) return false;
  json out = json::object();
  bool changed = false;
  for (auto& [k, v] : obj.items())
    if (!renamed(k)) out[k] = v;
  for (auto& [k, v] : obj.items())
    if (const auto nk = renamed(k)) {
      out[*nk] = v;
      changed = true;
    }
  if (changed) obj = std::move(out);
  return changed;
}

// A list's texts under their new keys, each once, in their places.
bool rename_elements(json& list, const KeyMap& renamed) {
  if (!list.is_array()) return false;
  json out = json::array();
  bool changed = false;
  for (const auto& e : list) {
    json k = e;
    if (e.is_string())
      if (const auto nk = renamed(e.get<std::string>())) {
        k = *nk;
        changed = true;
      }
    if (!k.is_string() || std::find(out.begin(), out.end(), k) == out.end()) out.push_back(std::move(k));
  }
  if (changed) list = std::move(out);
  return changed;
}

// A file of the project rewritten by `change` when it says it changed something; one that cannot
// be read as JSON holds nothing to carry over.
Status rewrite(std::string_view id, const char* rel, const std::function<bool(json&)>& change) {
  auto doc = read_json(id, rel);
  if (!doc || !doc->is_object() || !change(*doc)) return ok_status();
  KV_TRY(json written, write_json(id, rel, std::move(*doc)));
  (void)written;
  return ok_status();
}

Status carry_decisions(std::string_view id, const RenamePlan& r) {
  KeyMap renamed{r.from + "|", r.to + "|", {}};
  KV_TRY(renamed.by_index, renamed_event_keys(id, r.from, r.to, r.unlabelled));
  KV_CHECK(rewrite(id, kReview, [&](json& doc) {
    bool changed = false;
    if (auto it = doc.find("clips"); it != doc.end()) changed |= rename_members(*it, renamed);
    for (const char* list : {"confirmed", "rejected"})
      if (auto it = doc.find(list); it != doc.end()) changed |= rename_elements(*it, renamed);
    return changed;
  }));
  return rewrite(id, kDraft, [&](json& doc) {
    bool changed = false;
    for (const char* list : {"selected", "order"})
      if (auto it = doc.find(list); it != doc.end()) changed |= rename_elements(*it, renamed);
    for (const char* by_key : {"clipWindows", "sourceLocks", "outputNames"})
      if (auto it = doc.find(by_key); it != doc.end()) changed |= rename_members(*it, renamed);
    return changed;
  });
}

Status carry_calibration(std::string_view id, const RenamePlan& r) {
  if (!r.rois_from || !r.rois_to) return ok_status();
  KV_CHECK(settle_calibration(id));
  return rewrite(id, kRois, [&](json& rois) {
    const auto it = rois.find(*r.rois_from);
    if (it == rois.end()) return false;
    json entry = *it;
    if (!r.rois_keep) rois.erase(*r.rois_from);
    rois[*r.rois_to] = std::move(entry);
    return true;
  });
}

Status rename_record(std::string_view id, const RenamePlan& r) {
  KV_TRY(Project p, read_project(id));
  const auto it = std::find_if(p.media.begin(), p.media.end(), [&](const MediaItem& m) { return m.name == r.from; });
  if (it == p.media.end()) return ok_status();  // done already
  it->name = r.to;
  if (!r.target.empty()) it->path = r.target;
  p.updatedAt = now();
  KV_TRY(Project written, write_project(p));
  (void)written;
  return ok_status();
}

// Each step may have been done by a run that was cut short.
Status carry_out(std::string_view id, const RenamePlan& r) {
  const fs::path current = r.current, target = r.target;
  if (!r.target.empty() && exists_entry(current)) KV_CHECK(second_media_name(current, target));
  // The decisions before the events: their keys by index are read from the events file as it stands.
  KV_CHECK(carry_decisions(id, r));
  KV_CHECK(move_events_to_name(id, r.from, r.to, r.unlabelled));
  KV_CHECK(move_coverage_to_name(id, r.from, r.to));
  KV_CHECK(carry_calibration(id, r));
  KV_CHECK(rename_record(id, r));
  if (!r.target.empty() && exists_entry(current) && exists_entry(target)) KV_CHECK(remove_path(current));
  KV_TRY(fs::path dir, project_dir(id));
  return remove_path(dir / kJournal);
}

RenamePlan plan_rename(const Project& p, const MediaItem& item, const std::string& to, const fs::path& target, const json& rois) {
  RenamePlan r{item.name, to, item.path, "", std::nullopt, std::nullopt, false, false};
  const fs::path current = item.path;
  if (current != target && exists_entry(current)) r.target = lossy_utf8(target.string());
  std::vector<std::string> names, others;
  for (const auto& m : p.media) {
    names.push_back(m.name);
    if (m.name != item.name) others.push_back(m.name);
  }
  const auto others_have = [&](const std::string& id, bool also_former) {
    return std::any_of(others.begin(), others.end(), [&](const std::string& n) {
      return camera_id_of(n) == id || (also_former && legacy_camera_id_of(n) == id);
    });
  };
  // The video joins a camera another video has already: that one's calibration stands.
  const std::string cam_to = camera_id_of(to);
  if (const auto key = calibration_key(rois, item.name, names); key && *key != cam_to && !others_have(cam_to, false)) {
    r.rois_from = *key;
    r.rois_to = cam_to;
    r.rois_keep = others_have(*key, true);
  }
  r.unlabelled = std::none_of(others.begin(), others.end(),
                              [&](const std::string& n) { return events_file_for(n) == events_file_for(item.name); });
  return r;
}

// The events files the rename rewrites must be readable before anything is written.
Status check_events_files(std::string_view id, const std::string& from, const std::string& to) {
  for (const auto& name : {from, to}) {
    const std::string rel = "out/" + events_file_for(name);
    auto doc = read_json(id, rel);
    if (!doc) {
      log_line("rename media: " + rel + " cannot be read (" + doc.error() + ")");
      return err("检测结果文件 " + rel + " 无法读取，素材未改名；请先修复或移走该文件");
    }
  }
  return ok_status();
}

}  // namespace

Status settle_media_rename(std::string_view id) {
  KV_TRY(fs::path dir, existing_project_dir(id));
  if (!exists_entry(dir / kJournal)) return ok_status();
  auto lock = lock_files();
  if (!exists_entry(dir / kJournal)) return ok_status();
  KV_TRY(std::string text, read_file(dir / kJournal));
  auto plan = parse_json_value(text);
  auto r = plan ? plan_from(*plan) : Result<RenamePlan>(err(plan.error()));
  if (!r) {
    KV_CHECK(set_aside_damaged(dir / kJournal, "media rename", r.error()));
    return ok_status();
  }
  return carry_out(id, *r);
}

void settle_media_rename_or_log(std::string_view id) {
  if (auto settled = settle_media_rename(id); !settled)
    log_line("rename media: an earlier rename in " + std::string(id) + " is not finished: " + settled.error());
}

Result<json> rename_media(const Args& a, Context&) {
  const std::string id = a.text("id");
  const std::string from = a.text("from");
  KV_CHECK(settle_media_rename(id));
  KV_TRY(Project p, read_project(id));
  const std::string to = trim(a.text("to"));
  if (to.empty()) return err("名称不能为空");
  if (to.find('/') != std::string::npos || to.find('\\') != std::string::npos) return err("名称不能包含路径分隔符");
  if (!is_one_component(to)) return err("无效文件名");
  // A file name holds at most 255 bytes.
  if (to.size() > 255) return err("素材名称过长（最多 255 字节）");
  if (std::any_of(p.media.begin(), p.media.end(), [&](const MediaItem& m) { return m.name == to && m.name != from; }))
    return err("已有同名素材");
  const auto it = std::find_if(p.media.begin(), p.media.end(), [&](const MediaItem& m) { return m.name == from; });
  if (it == p.media.end()) return err("素材不存在");
  KV_TRY(fs::path dir, project_dir(id));
  const fs::path target = dir / "media" / to;
  if (to == from) {
    p.updatedAt = now();
    KV_TRY(Project written, write_project(p));
    return to_json(written);
  }
  const fs::path current = it->path;
  if (current != target && exists_entry(current) && exists_entry(target) && !fs::equivalent(current, target))
    return err("目标文件已存在");
  KV_CHECK(check_events_files(id, from, to));
  KV_CHECK(settle_calibration(id));
  auto rois = read_json(id, kRois);
  const RenamePlan plan = plan_rename(p, *it, to, target, rois ? *rois : json());
  // From here on the rename happens whole, whatever cuts this run short.
  KV_CHECK(atomic_write(dir / kJournal, dump_pretty(plan_json(plan))));
  KV_CHECK(carry_out(id, plan));
  KV_TRY(Project written, read_project(id));
  return to_json(written);
}

}  // namespace kv::store
