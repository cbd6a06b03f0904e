// The media list commands: add, remove, rename, reorder and promote deferred items.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/files.h"
#include "core/text.h"
#include "store/camera_ids.h"
#include "store/commands.h"
#include "store/path_checks.h"
#include "store/projects.h"
#include "store/into_trash.h"

namespace kv::store {
namespace {

Result<json> save(Project& p) {
  p.updatedAt = now();
  KV_TRY(Project written, write_project(p));
  return to_json(written);
}

std::vector<MediaItem>::iterator find_named(std::vector<MediaItem>& media, const std::string& name) {
  return std::find_if(media.begin(), media.end(), [&](const MediaItem& m) { return m.name == name; });
}

// A path whose file name the project already has for another file is refused before any link
// is made: linking it would re-point (or, for a copy, delete) the existing item's file. An item
// that leads to no file any more holds its name for nobody: the file added under it mends it.
Status check_new_names(const Project& p, const std::vector<std::string>& paths) {
  std::map<std::string, std::string> sources;
  for (const auto& m : p.media)
    if (media_item_readable(m)) sources.try_emplace(m.name, m.source);
  for (const auto& path : paths) {
    const auto name = path.find('\0') == std::string::npos ? last_component(path) : std::nullopt;
    if (!name) return err("无效文件名");
    const std::string source = canonical_text(path);
    const auto [it, fresh] = sources.try_emplace(lossy_utf8(*name), source);
    if (!fresh && it->second != source) return err("已有同名素材：" + it->first);
  }
  return ok_status();
}

// A review key names its video ("<video>|t:…") or its events file ("<file>|<index>").
std::optional<std::string> renamed_key(const std::string& key, const std::string& from, const std::string& to) {
  for (const auto& [old_prefix, new_prefix] :
       {std::pair{from + "|", to + "|"}, std::pair{events_file_for(from) + "|", events_file_for(to) + "|"}})
    if (key.starts_with(old_prefix)) return new_prefix + key.substr(old_prefix.size());
  return std::nullopt;
}

Status carry_review_keys(std::string_view id, const std::string& from, const std::string& to) {
  auto doc = read_json(id, "out/review_state.json");
  if (!doc || !doc->is_object()) return ok_status();  // nothing usable to carry
  bool changed = false;
  if (auto clips = doc->find("clips"); clips != doc->end() && clips->is_object()) {
    json added = json::object();
    for (const auto& [k, v] : clips->items())
      if (const auto nk = renamed_key(k, from, to); nk && !clips->contains(*nk)) added[*nk] = v;
    changed = changed || !added.empty();
    clips->update(added);
  }
  for (const char* list : {"confirmed", "rejected"}) {
    const auto it = doc->find(list);
    if (it == doc->end() || !it->is_array()) continue;
    json extra = json::array();
    for (const auto& k : *it)
      if (k.is_string())
        if (const auto nk = renamed_key(k.get<std::string>(), from, to);
            nk && std::find(it->begin(), it->end(), json(*nk)) == it->end())
          extra.push_back(*nk);
    changed = changed || !extra.empty();
    for (auto& k : extra) it->push_back(std::move(k));
  }
  if (!changed) return ok_status();
  KV_TRY(json written, write_json(id, "out/review_state.json", std::move(*doc)));
  (void)written;
  return ok_status();
}

// Calibration, coverage, events and review decisions are keyed by the media name (or the camera
// id taken from it). When a promotion renames the item they are copied under the new name
// before the record is written; the old entries stay, so a stop halfway loses nothing.
Status carry_keyed_data(std::string_view id, const std::string& from, const std::string& to) {
  if (from == to) return ok_status();
  auto lock = lock_files();
  const std::string cam_from = camera_id_of(from), cam_to = camera_id_of(to);
  KV_TRY(json rois, read_json(id, "config/rois.json"));
  if (cam_from != cam_to && rois.is_object() && rois.contains(cam_from) && !rois.contains(cam_to)) {
    rois[cam_to] = rois[cam_from];
    KV_TRY(json written, write_json(id, "config/rois.json", std::move(rois)));
    (void)written;
  }
  if (auto cov = read_json(id, "out/scan_coverage.json"); cov && cov->is_object()) {
    json& videos = (*cov)["videos"];
    if (videos.is_object() && videos.contains(from) && !videos.contains(to)) {
      videos[to] = videos[from];
      KV_TRY(json written, write_json(id, "out/scan_coverage.json", std::move(*cov)));
      (void)written;
    }
  }
  KV_CHECK(copy_events_to_name(id, from, to));
  return carry_review_keys(id, from, to);
}

}  // namespace

Result<json> add_media_paths(const Args& a, Context&) {
  const std::string id = a.text("id");
  settle_media_rename_or_log(id);
  KV_TRY(Project p, read_project(id));
  KV_CHECK(ensure_project_tree(id));
  // What is not a readable video stays out, named in the answer; the rest goes in.
  KV_TRY(VideoPaths sorted, sort_video_paths(a.texts("paths")));
  const std::vector<std::string>& paths = sorted.videos;
  KV_CHECK(check_new_names(p, paths));
  // Told apart before linking, which makes a broken item's name lead somewhere again.
  std::set<std::string> broken;
  for (const auto& m : p.media)
    if (!media_item_readable(m)) broken.insert(m.name);
  for (const auto& path : paths) {
    // The same file again, its item leading to it: nothing to link.
    if (const auto own = last_component(path)) {
      const auto same = find_named(p.media, lossy_utf8(*own));
      if (same != p.media.end() && !broken.contains(same->name) && media_path_readable(same->path) &&
          canonical_text(same->path) == canonical_text(path))
        continue;
    }
    KV_TRY(MediaItem item, link_media(id, path, p.media));
    const auto same = find_named(p.media, item.name);
    if (same == p.media.end()) {
      p.media.push_back(std::move(item));
    } else if (broken.erase(item.name)) {
      // Re-linked where it stands: its cloud and capture fields stay.
      same->path = std::move(item.path);
      same->source = std::move(item.source);
    }
  }
  KV_TRY(json saved, save(p));
  if (!sorted.refused.empty()) saved["refused"] = sorted.refused;
  return saved;
}

Result<json> remove_media(const Args& a, Context&) {
  const std::string id = a.text("id");
  const std::string name = a.text("name");
  settle_media_rename_or_log(id);
  KV_TRY(Project p, read_project(id));
  const auto it = find_named(p.media, name);
  if (it == p.media.end() || !is_one_component(name)) return err("素材不在项目中");
  const MediaItem item = *it;
  p.media.erase(it);
  json saved;
  const auto save_without = [&]() -> Status {
    KV_TRY(saved, save(p));
    return ok_status();
  };
  KV_CHECK(trash::trash_media(item.path, item.name, {{"projectId", id}, {"media", to_json(item)}}, save_without));
  return saved;
}

Result<json> reorder_media(const Args& a, Context&) {
  settle_media_rename_or_log(a.text("id"));
  KV_TRY(Project p, read_project(a.text("id")));
  std::vector<MediaItem> rest = std::move(p.media), ordered;
  for (const auto& name : a.texts("names")) {
    const auto it = find_named(rest, name);
    if (it == rest.end()) continue;
    ordered.push_back(std::move(*it));
    rest.erase(it);
  }
  for (auto& m : rest) ordered.push_back(std::move(m));
  p.media = std::move(ordered);
  return save(p);
}

Result<json> promote_deferred_media(const Args& a, Context&) {
  const Fields in = a.payload();
  const std::string id = in.text("id");
  const std::string video = in.text("videoPath");
  settle_media_rename_or_log(id);
  KV_TRY(Project p, read_project(id));
  const std::string key = trim(in.text("cloudMediaKey"));
  if (key.empty()) return err("cloudMediaKey 为空");
  if (!is_regular_followed(video)) return err("视频不存在：" + video);
  const auto it = std::find_if(p.media.begin(), p.media.end(), [&](const MediaItem& m) {
    return m.cloudMediaKey == key || m.name.find(key) != std::string::npos;
  });
  if (it == p.media.end()) return err("未找到素材 " + key);
  // The video is linked under its own name: another item of that name would have its link
  // re-pointed and share its name with the promoted one.
  if (const auto own = last_component(video))
    for (const auto& m : p.media)
      if (&m != &*it && m.name == lossy_utf8(*own)) return err("已有同名素材：" + m.name);
  std::vector<MediaItem> others;
  for (const auto& m : p.media)
    if (&m != &*it) others.push_back(m);
  KV_TRY(MediaItem fresh, link_media(id, video, others));
  KV_CHECK(carry_keyed_data(id, it->name, fresh.name));
  MediaItem merged = fresh;
  merged.cloudMediaKey = it->cloudMediaKey ? it->cloudMediaKey : key;
  merged.coverStillPath = it->coverStillPath;
  merged.cdnUrl = it->cdnUrl;
  merged.venueComplexId = it->venueComplexId;
  merged.unitId = it->unitId;
  merged.capturedAt = it->capturedAt;
  merged.capturedAtSource = it->capturedAtSource;
  merged.videoDeferred = false;
  *it = std::move(merged);
  return save(p);
}

}  // namespace kv::store
