// Project history: appends from commands and job threads, the list, and checkpoints.
#include "core/ids.h"
#include "core/text.h"
#include "store/commands.h"
#include "store/projects.h"

namespace kv::store {
namespace {

// Keeps a project's history as one JSON array, newest entry first. Additions go through
// append_history, which rewrites the whole list; a checkpoint saves the project record and then
// logs itself there.
constexpr const char* kHistory = "config/history.json";
constexpr std::size_t kHistoryCap = 200;

}  // namespace

Result<json> append_history(std::string_view id, json entry) {
  // Held from the read to the write, so that two appends cannot start from the same list and lose
  // one entry.
  auto lock = lock_files();
  KV_CHECK(ensure_project_tree(id));
  auto read = read_json(id, kHistory);
  json list = read ? std::move(*read) : json::array();
  if (!list.is_array()) return err("history 损坏");
  if (entry.is_object()) {
    // A time or id the caller already set is kept; an entry that is not an object is stored
    // unstamped.
    if (!entry.contains("at")) entry["at"] = now();
    if (!entry.contains("id")) entry["id"] = millis_id("h_");
  }
  auto& items = *list.get_ptr<json::array_t*>();
  items.insert(items.begin(), std::move(entry));
  // With 200 stored, the insert makes 201 and this drops the last, the oldest.
  if (items.size() > kHistoryCap) items.resize(kHistoryCap);
  return write_json(id, kHistory, std::move(list));
}

Result<json> list_history(const Args& a, Context&) {
  const std::string id = a.text("id");
  KV_CHECK(ensure_project_tree(id));
  auto read = read_json(id, kHistory);
  return read ? std::move(*read) : json::array();
}

Result<json> append_history_cmd(const Args& a, Context&) {
  const Fields p = a.payload();
  return append_history(p.text("id"), p.get("entry"));
}

Result<json> save_checkpoint(const Args& a, Context&) {
  const Fields in = a.payload();
  const std::string id = in.text("id");
  const std::string note = in.text("note");
  KV_CHECK(within_chars(note, kTextMaxChars, "备注"));
  KV_TRY(Project p, read_project(id));
  p.updatedAt = now();
  // Written before the history entry, so a failed save is not logged as done.
  KV_TRY(Project written, write_project(p));
  const std::string label = note.empty() ? "手动保存" : "保存：" + note;
  KV_CHECK(append_history(id, json{{"type", "save"}, {"label", label}}));
  return json{{"ok", true}, {"project", to_json(written)}};
}

}  // namespace kv::store
