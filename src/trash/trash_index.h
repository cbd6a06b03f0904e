// The trash: an index of deleted items (newest first) in trash/index.json under the data root,
// and one bag folder per entry under trash/bags holding the item's files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kv::trash {

namespace fs = std::filesystem;

struct TrashItem {
  std::string id;    // "t_<unix ms>_<nanoseconds hex>", also the name of its bag
  std::string kind;  // "project", "media" or "kit"
  std::string name;
  std::string deletedAt;
  std::string expiresAt;  // deletedAt + 30 days
  json meta;              // what the deleting command stored; null when absent
};

// The trash folder; creates trash/bags on every call, ignoring a failure.
fs::path trash_root();
// True for ids of the form the trash makes ("t_", digits, "_", lower-case hex digits).
bool is_trash_id(std::string_view id);
// <trash root>/bags/<id>; nothing is created. An id of another form reads as "回收站条目不存在".
Result<fs::path> bag_dir(std::string_view id);

// The index, newest first. A missing index is empty; an unreadable or malformed one fails with
// the system's or the reader's text, and one bad entry fails the whole load.
Result<std::vector<TrashItem>> load_index();
Status save_index(const std::vector<TrashItem>& items);
// Adds a new entry in front of the index; callers push before they move any file.
Result<TrashItem> push_item(std::string_view kind, std::string_view name, json meta);
// Removes an entry's bag with everything in it; failures are ignored.
void purge_bag(std::string_view id);
// Copies a folder recursively, following links, except a link that leads back into a folder
// being copied, which is copied as a link.
Status copy_dir(const fs::path& from, const fs::path& to);
// The answer form: the six fields and daysLeft (whole days until expiresAt, never below 0).
json serialize(const TrashItem& item);

}  // namespace kv::trash
