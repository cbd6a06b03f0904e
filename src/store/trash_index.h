// The trash as the store keeps it: an index of deleted items (newest first) in trash/index.json
// under the data root, and one bag folder per entry under trash/bags holding the item's files.
// Deletes of projects, media and kits put items here (store/into_trash.h); the trash module
// reads it to list, restore, purge and empty.
#pragma once

#include <filesystem>
#include <optional>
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
// The index for a trash command that goes on to rewrite it, under store::lock_files(): as load_index,
// except that an index that does not parse (or holds no valid list) is set aside as
// index.json.damaged-<ms> first and reads as empty, `set_aside` (when given) getting its new
// path. Nothing is lost with it: every bag keeps its entry's record, from which a listing takes
// the entries back. An index that cannot be read at all still fails.
Result<std::vector<TrashItem>> open_index(std::optional<fs::path>* set_aside = nullptr);
Status save_index(const std::vector<TrashItem>& items);
// A new entry, not yet in the index: its id and times made now.
TrashItem new_item(std::string_view kind, std::string_view name, json meta);
// Adds an entry in front of the index; the second form makes it first.
Status push_item(const TrashItem& item);
Result<TrashItem> push_item(std::string_view kind, std::string_view name, json meta);
// Removes an entry's bag with everything in it; failures are ignored. The bag is first renamed
// out of the way, so that a kill halfway leaves no bag a listing would take for an entry.
void purge_bag(std::string_view id);
// The two halves of purge_bag, for purges that drop entries from the index in between: a bag
// marked (renamed to kPurgePrefix and its id) before the index goes is finished by the next
// listing, whatever a kill interrupts; unmark_bag puts it back when the index was not written.
// False when the bag is there but could not be marked.
bool mark_bag_for_purge(std::string_view id);
void unmark_bag(std::string_view id);
void remove_marked_bag(std::string_view id);

// ---- Changes that a kill may cut short ----
// A delete records its entry inside what goes into the bag (the project folder, or the bag
// itself) before it moves anything, and adds it to the index last; a restore marks the bag as
// being restored before it puts anything back, and drops the entry once the item is in place.
// Listing the trash finishes or undoes what a kill left half-done (see reconcile.h).
//
// Once its entry is in the index, a bag keeps the entry as its own record beside what it holds
// (kits, which have no files, get a bag for it too): an index that is lost, emptied or damaged
// loses no entry, and only a bag marked for purging is ever removed.

// The name of the entry's copy that a delete under way leaves in what goes into the bag.
inline constexpr const char* kEntryFile = ".trash_entry.json";
// The name of a bag's record once its entry has joined the index.
inline constexpr const char* kRecordFile = ".trash_record.json";
// The name of the mark a restore leaves in a bag.
inline constexpr const char* kRestoringFile = ".restoring";
// A bag being purged is first renamed to this prefix and its id.
inline constexpr const char* kPurgePrefix = ".purge-";
Status write_entry_file(const fs::path& folder, const TrashItem& item);
// The entry's copy (kEntryFile) or the bag's record (kRecordFile) in `folder`.
Result<TrashItem> read_entry_file(const fs::path& folder, const char* file = kEntryFile);
// Makes the entry's copy in `folder` the bag's record, or writes the record where there is no copy.
Status keep_record(const fs::path& folder, const TrashItem& item);
// Moves a media file into a bag: a link is removed (the item comes back as a link to its
// source), a file is renamed, or copied and removed across volumes.
Status move_media_into_bag(const fs::path& file, const fs::path& in_bag);
// Copies a folder recursively, following links, except a link that leads back into a folder
// being copied, which is copied as a link.
Status copy_dir(const fs::path& from, const fs::path& to);
// The answer form: the six fields and daysLeft (whole days until expiresAt, never below 0).
json serialize(const TrashItem& item);

}  // namespace kv::trash
