// The trash commands: list (where entries expire), restore, purge and empty.
#include <algorithm>

#include "core/settings.h"
#include "store/projects.h"
#include "trash/commands.h"
#include "trash/reconcile.h"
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

// The index with what a kill left half-done settled and the expired entries purged; when it
// cannot be rewritten, the index as it stands.
Result<Items> current_index() {
  KV_TRY(Items items, load_index());
  reconcile(items);
  const SysTime now = now_time();
  Items kept, expired;
  for (auto& t : items) (has_expired(t, now) ? expired : kept).push_back(std::move(t));
  // Bags go after the index: a kill in between leaves bags without entries or marks, which no
  // listing takes for entries.
  if (!save_index(kept)) return load_index();
  for (const auto& t : expired) purge_bag(t.id);
  return kept;
}

}  // namespace

bool has_expired(const TrashItem& entry, SysTime now) {
  const auto expires = parse_rfc3339(entry.expiresAt);
  return !expires || *expires <= now;
}

Result<json> trash_list(const Args&, Context&) {
  auto lock = store::lock_files();
  KV_TRY(Items items, current_index());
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
  // The item first, the entry after: a kill in between leaves an entry whose item is back,
  // which the next listing drops.
  KV_CHECK(restore_item(std::move(plan)));
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
  if (save_index(items)) purge_bag(id);
  else log_line("trash: entry " + id + " stays in the index until the next listing");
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
