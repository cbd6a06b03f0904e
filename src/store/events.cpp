// Detected events: the events files of a project's out/ folder, shared with the engine's
// detect runs, and the merge of events found by a scan elsewhere.
#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <unordered_set>

#include "core/file_lock.h"
#include "core/files.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "store/commands.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::store {
namespace {

std::string events_stem(std::string_view video) {
  const auto name = last_component(video);
  if (!name) return "media";
  const auto dot = name->rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? *name : name->substr(0, dot);
  return underscore_others(stem, stem_char);
}

// The engine takes the same lock: an exclusive flock on out/.lock_events_<stem> around its
// read-modify-write of the events file, which it replaces by renaming a complete file.
Result<FileLock> take_events_lock(const fs::path& out, const std::string& stem) {
  return FileLock::take(out / (".lock_events_" + stem));
}

double number_or_zero(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

double key_time(const json& e) {
  if (const auto it = e.find("t_sec"); it != e.end() && it->is_number()) return it->get<double>();
  if (const auto it = e.find("t"); it != e.end() && it->is_number()) return it->get<double>();
  return 0.0;
}

double sort_time(const json& e) {
  if (!e.is_object()) return 0.0;
  const auto it = e.find("t_sec");
  return it == e.end() ? 0.0 : number_or_zero(*it);
}

bool has_number_t_sec(const json& e) {
  const auto it = e.find("t_sec");
  return it != e.end() && it->is_number();
}

// "<video>|t:" and the time with three decimals: fixed notation, correctly rounded from the
// float's exact value, in no locale. Made in one string: a merge makes tens of thousands.
std::string dedupe_key(std::string_view video, double t) {
  char buf[400] = "|t:";
  const auto r = std::to_chars(buf + 3, buf + sizeof buf, t, std::chars_format::fixed, 3);
  std::string key;
  key.reserve(video.size() + static_cast<std::size_t>(r.ptr - buf));
  key.append(video).append(buf, r.ptr);
  return key;
}

// The list an events file holds: the value itself, or its "items" or "events" member.
json* events_list_in(json& doc) {
  if (doc.is_array()) return &doc;
  if (!doc.is_object()) return nullptr;
  for (const char* key : {"items", "events"})
    if (const auto it = doc.find(key); it != doc.end() && it->is_array()) return &*it;
  return nullptr;
}

// Stable by sort time, each time taken once rather than at every comparison.
void sort_by_time(json::array_t& list) {
  std::vector<std::pair<double, std::size_t>> order;
  order.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) order.emplace_back(sort_time(list[i]), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::array_t sorted;
  sorted.reserve(list.size());
  for (const auto& [t, i] : order) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

Result<json> read_events_doc(const fs::path& file) {
  KV_TRY(std::string text, read_file(file));
  if (!is_valid_utf8(text)) return err("stream did not contain valid UTF-8");
  return parse_json_value(text);
}

bool is_events_file(const std::string& name) {
  return name.starts_with("events_") && name.ends_with(".json") && name != "events_all.json";
}

}  // namespace

std::string events_file_for(std::string_view video) { return "events_" + events_stem(video) + ".json"; }

std::string event_dedupe_key(const json& event) {
  if (!event.is_object()) return "|t:0.000";
  std::string_view video;
  if (const auto it = event.find("video"); it != event.end() && it->is_string()) video = it->get_ref<const std::string&>();
  return dedupe_key(video, key_time(event));
}

Status copy_events_to_name(std::string_view id, std::string_view from, std::string_view to) {
  const std::string from_stem = events_stem(from), to_stem = events_stem(to);
  if (from_stem == to_stem) return ok_status();
  KV_TRY(fs::path dir, project_dir(id));
  const std::string from_rel = "out/" + events_file_for(from), to_rel = "out/" + events_file_for(to);
  if (!exists_followed(dir / from_rel)) return ok_status();
  auto files = lock_files();
  // Taken in stem order, so that two copies the other way round cannot wait on each other.
  const bool from_first = from_stem < to_stem;
  KV_TRY(FileLock first, take_events_lock(dir / "out", from_first ? from_stem : to_stem));
  KV_TRY(FileLock second, take_events_lock(dir / "out", from_first ? to_stem : from_stem));
  // Events already found under the new name are the newer ones and stay.
  if (exists_followed(dir / to_rel)) return ok_status();
  KV_TRY(json doc, read_json(id, from_rel));
  if (json* list = events_list_in(doc))
    for (auto& e : *list)
      if (e.is_object() && member(e, "video") == json(std::string(from))) e["video"] = std::string(to);
  KV_TRY(json written, write_json(id, to_rel, std::move(doc)));
  (void)written;
  return ok_status();
}

namespace {

// Whether the event is of the media name `video`: labelled with it, or, with `unlabelled`, not
// labelled at all.
bool event_of(const json& e, std::string_view video, bool unlabelled) {
  if (!e.is_object()) return false;
  const auto v = e.find("video");
  if (v == e.end() || !v->is_string()) return unlabelled;
  return v->get_ref<const std::string&>() == video;
}

// The document of an events file and its list; an absent file is an empty list.
struct EventsDoc {
  json doc = json::array();
  json* list() { return events_list_in(doc); }
};

Result<EventsDoc> read_events_file(std::string_view id, const std::string& rel) {
  KV_TRY(json doc, read_json(id, rel));
  EventsDoc out;
  if (!doc.is_null()) out.doc = std::move(doc);
  if (!out.list()) return err(rel + " 不是事件列表");
  return out;
}

}  // namespace

Result<std::map<std::string, std::string>> renamed_event_keys(std::string_view id, std::string_view from,
                                                              std::string_view to, bool unlabelled) {
  const std::string rel = "out/" + events_file_for(from);
  std::map<std::string, std::string> out;
  KV_TRY(fs::path dir, project_dir(id));
  if (!exists_followed(dir / rel)) return out;
  KV_TRY(EventsDoc file, read_events_file(id, rel));
  const json& list = *file.list();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (event_of(list[i], from, unlabelled))
      out[events_file_for(from) + "|" + std::to_string(i)] = dedupe_key(to, key_time(list[i]));
  return out;
}

Status move_events_to_name(std::string_view id, std::string_view from, std::string_view to, bool unlabelled) {
  const std::string from_stem = events_stem(from), to_stem = events_stem(to);
  KV_TRY(fs::path dir, project_dir(id));
  const std::string from_rel = "out/" + events_file_for(from), to_rel = "out/" + events_file_for(to);
  if (!exists_followed(dir / from_rel)) return ok_status();
  auto files = lock_files();
  // Taken in stem order, so that two moves the other way round cannot wait on each other.
  const bool from_first = from_stem <= to_stem;
  KV_TRY(FileLock first, take_events_lock(dir / "out", from_first ? from_stem : to_stem));
  std::optional<FileLock> second;
  if (from_stem != to_stem) {
    KV_TRY(FileLock other, take_events_lock(dir / "out", from_first ? to_stem : from_stem));
    second.emplace(std::move(other));
  }
  KV_TRY(EventsDoc source, read_events_file(id, from_rel));
  json& list = *source.list();
  if (std::none_of(list.begin(), list.end(), [&](const json& e) { return event_of(e, from, unlabelled); })) return ok_status();
  const auto relabelled = [&](json e) {
    e["video"] = std::string(to);
    return e;
  };
  if (from_stem == to_stem) {
    for (auto& e : list)
      if (event_of(e, from, unlabelled)) e = relabelled(std::move(e));
    KV_TRY(json written, write_json(id, from_rel, std::move(source.doc)));
    (void)written;
    return ok_status();
  }
  // The new file first, the old one after: cut short in between, a second run finds the events
  // in both and adds none twice.
  KV_TRY(EventsDoc target, read_events_file(id, to_rel));
  json& into = *target.list();
  std::unordered_set<std::string> seen;
  for (const auto& e : into) seen.insert(event_dedupe_key(e));
  json kept = json::array();
  for (auto& e : list) {
    if (!event_of(e, from, unlabelled)) {
      kept.push_back(std::move(e));
      continue;
    }
    json moved = relabelled(std::move(e));
    if (seen.insert(event_dedupe_key(moved)).second) into.push_back(std::move(moved));
  }
  sort_by_time(*into.get_ptr<json::array_t*>());
  KV_TRY(json written, write_json(id, to_rel, std::move(target.doc)));
  if (kept.empty() && source.doc.is_array()) return remove_path(dir / from_rel);
  list = std::move(kept);
  KV_TRY(written, write_json(id, from_rel, std::move(source.doc)));
  return ok_status();
}

Result<json> merge_detect_events(std::string_view id, std::string_view video, json items) {
  KV_TRY(fs::path dir, ensure_project_tree(id));
  const std::string file = events_file_for(video);
  const std::string rel = "out/" + file;
  json list = json::array();
  std::size_t added = 0;
  {
    auto files = lock_files();
    KV_TRY(FileLock locked, take_events_lock(dir / "out", events_stem(video)));
    KV_TRY(json doc, read_json(id, rel));
    if (json* existing = events_list_in(doc)) list = std::move(*existing);

    std::unordered_set<std::string> seen;
    seen.reserve(list.size() + items.size());
    for (const auto& e : list) seen.insert(event_dedupe_key(e));
    for (auto& item : items) {
      if (!item.is_object()) continue;
      // Decided on the payload's element as it will be stored, completed only when it is taken.
      const auto v = item.find("video");
      const bool own_video = v != item.end() && v->is_string() && !v->get_ref<const std::string&>().empty();
      const auto t = item.find("t");
      const bool t_sec_from_t = !item.contains("t_sec") && t != item.end() && t->is_number();
      std::string key = dedupe_key(own_video ? std::string_view(v->get_ref<const std::string&>()) : video, key_time(item));
      if (key.ends_with("|t:0.000") && !has_number_t_sec(item) && !t_sec_from_t) continue;
      if (!seen.insert(std::move(key)).second) continue;
      if (t_sec_from_t) item["t_sec"] = t->get<double>();
      if (!own_video) item["video"] = std::string(video);
      list.push_back(std::move(item));
      ++added;
    }
    sort_by_time(*list.get_ptr<json::array_t*>());
    KV_TRY(list, write_json(id, rel, std::move(list)));
  }
  const std::size_t total = list.size();
  (void)append_history(id, {{"type", "cloud_detect_merge"},
                            {"label", "云端扫描入库 · " + std::string(video) + " · +" + std::to_string(added)},
                            {"video", std::string(video)},
                            {"added", added},
                            {"total", total}});
  return json{{"ok", true}, {"file", file}, {"added", added}, {"total", total}, {"items", std::move(list)}};
}

Result<json> list_events(const Args& a, Context&) {
  KV_TRY(fs::path dir, existing_project_dir(a.text("id")));
  const fs::path out = dir / "out";
  if (!exists_followed(out)) return json::array();
  json answer = json::array();
  std::error_code ec;
  fs::directory_iterator it(out, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = lossy_utf8(it->path().filename().string());
    if (!is_events_file(name)) continue;
    auto doc = read_events_doc(it->path());
    if (!doc) {
      // One damaged file must not hide the others' events: it is named with its reason.
      answer.push_back({{"error", doc.error()}, {"file", name}, {"items", json::array()}});
      continue;
    }
    json found = json::array();
    if (doc->is_array()) found = std::move(*doc);
    else if (doc->is_object() && doc->contains("items")) found = std::move((*doc)["items"]);
    else if (doc->is_object() && doc->contains("events")) found = std::move((*doc)["events"]);
    answer.push_back({{"file", name}, {"items", std::move(found)}});
  }
  if (ec) return err(error_text(ec));
  return answer;
}

Result<json> merge_detect_events_cmd(const Args& a, Context&) {
  // Taken, not copied: the payload's events become the file's.
  json payload = a.take("payload");
  const Fields in(&payload);
  const std::string id = in.text("id"), video = in.text("video");
  return merge_detect_events(id, video, std::move(payload["items"]));
}

}  // namespace kv::store
