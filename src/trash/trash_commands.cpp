// The trash commands: list (where entries expire), restore, purge and empty.
#include <algorithm>

#include "core/files.h"
#include "core/settings.h"
#include "core/text.h"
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

// Drops the `doomed` entries, the index becoming `kept`. Their bags are marked first: a kill
// at any step leaves either the entries with their bags or marked bags that the next listing
// removes with their entries, never a bag that no entry names. An index that cannot be
// written keeps its entries and their bags.
Status purge_entries(const Items& doomed, const Items& kept) {
  Items unmarked;
  for (const auto& t : doomed)
    if (!mark_bag_for_purge(t.id)) unmarked.push_back(t);
  if (auto saved = save_index(kept); !saved) {
    for (const auto& t : doomed) unmark_bag(t.id);
    return saved;
  }
  for (const auto& t : doomed) remove_marked_bag(t.id);
  // A bag that could not be marked would be taken back from its record: it goes as it stands.
  for (const auto& t : unmarked)
    if (auto bag = bag_dir(t.id)) (void)remove_path(*bag);
  return ok_status();
}

// The index with what a kill left half-done settled and the entries of bags it lacks taken
// back, as every trash command sees it. `set_aside` gets where a damaged index went.
Result<Items> settled_index(std::optional<fs::path>* set_aside = nullptr) {
  KV_TRY(Items items, open_index(set_aside));
  reconcile(items);
  return items;
}

// The settled index with the expired entries purged; when it cannot be rewritten, the index as
// it stands.
Result<Items> current_index(std::optional<fs::path>* set_aside) {
  KV_TRY(Items items, settled_index(set_aside));
  const SysTime now = now_time();
  Items kept, expired;
  for (auto& t : items) (has_expired(t, now) ? expired : kept).push_back(std::move(t));
  if (!purge_entries(expired, kept)) return load_index();
  return kept;
}

}  // namespace

bool has_expired(const TrashItem& entry, SysTime now) {
  const auto expires = parse_rfc3339(entry.expiresAt);
  return !expires || *expires <= now;
}

Result<json> trash_list(const Args&, Context&) {
  std::optional<fs::path> set_aside;
  KV_TRY(Items items, current_index(&set_aside));
  json out = json::array();
  for (const auto& t : items) out.push_back(serialize(t));
  json answer{{"items", std::move(out)}, {"ttlDays", kTtlDays}};
  if (set_aside)
    answer["setAside"] = "回收站索引已损坏，已另存为 trash/" + lossy_utf8(set_aside->filename().string()) +
                         "，回收站里的条目已按各自的记录找回";
  return answer;
}

Result<json> trash_restore(const Args& a, Context&) {
  const std::string id = a.text("id");
  KV_TRY(Items items, settled_index());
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
  KV_TRY(Items items, settled_index());
  KV_TRY(std::size_t at, position_of(items, id));
  const Items doomed{items[at]};
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
  KV_CHECK(purge_entries(doomed, items));
  return json{{"ok", true}, {"id", id}};
}

Result<json> trash_empty(const Args&, Context&) {
  KV_TRY(Items items, settled_index());
  KV_CHECK(purge_entries(items, {}));
  return json{{"ok", true}, {"purged", items.size()}};
}

}  // namespace kv::trash
