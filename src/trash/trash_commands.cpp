// The trash commands: list (where entries expire), restore, purge and empty.
#include <algorithm>

#include "core/settings.h"
#include "store/projects.h"
#include "trash/commands.h"
#include "trash/restore.h"

namespace kv::trash {
namespace {

constexpr int kTtlDays = 30;

using Items = std::vector<TrashItem>;

Result<std::size_t> position_of(const Items& items, const std::string& id) {
  const auto it = std::find_if(items.begin(), items.end(), [&](const TrashItem& t) { return t.id == id; });
  if (it == items.end()) return err("回收站条目不存在");
  return static_cast<std::size_t>(it - items.begin());
}

// Puts an entry back at its place after the restore it was taken out for failed.
void put_back(const TrashItem& entry, std::size_t at) {
  auto items = load_index();
  if (items) {
    items->insert(items->begin() + static_cast<std::ptrdiff_t>(std::min(at, items->size())), entry);
    if (save_index(*items)) return;
  }
  log_line("trash: could not put entry " + entry.id + " back into the index");
}

// The index with the expired entries purged; when it cannot be read or rewritten, the index as
// it stands.
Result<Items> unexpired_index() {
  if (auto items = load_index()) {
    const SysTime now = now_time();
    Items kept;
    for (auto& t : *items) {
      if (has_expired(t, now)) purge_bag(t.id);
      else kept.push_back(std::move(t));
    }
    if (save_index(kept)) return kept;
  }
  return load_index();
}

}  // namespace

bool has_expired(const TrashItem& entry, SysTime now) {
  const auto expires = parse_rfc3339(entry.expiresAt);
  return !expires || *expires <= now;
}

Result<json> trash_list(const Args&, Context&) {
  auto lock = store::lock_files();
  KV_TRY(Items items, unexpired_index());
  json out = json::array();
  for (const auto& t : items) out.push_back(serialize(t));
  return json{{"items", std::move(out)}, {"ttlDays", kTtlDays}};
}

Result<json> trash_restore(const Args& a, Context&) {
  const std::string id = a.text("id");
  auto lock = store::lock_files();
  KV_TRY(Items items, load_index());
  KV_TRY(std::size_t at, position_of(items, id));
  const TrashItem entry = items[at];
  KV_TRY(RestorePlan plan, check_restore(entry));
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
  KV_CHECK(save_index(items));
  if (auto restored = restore_item(std::move(plan)); !restored) {
    put_back(entry, at);
    return std::move(restored).take_error();
  }
  return json{{"ok", true}, {"id", id}};
}

Result<json> trash_purge(const Args& a, Context&) {
  const std::string id = a.text("id");
  auto lock = store::lock_files();
  KV_TRY(Items items, load_index());
  KV_TRY(std::size_t at, position_of(items, id));
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
  KV_CHECK(save_index(items));
  purge_bag(id);
  return json{{"ok", true}, {"id", id}};
}

Result<json> trash_empty(const Args&, Context&) {
  auto lock = store::lock_files();
  KV_TRY(Items items, load_index());
  // The index goes first: a trash whose index cannot be written keeps its bags.
  KV_CHECK(save_index({}));
  for (const auto& t : items) purge_bag(t.id);
  return json{{"ok", true}, {"purged", items.size()}};
}

}  // namespace kv::trash
