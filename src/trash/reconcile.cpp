#include "trash/reconcile.h"

#include <algorithm>

#include "core/clock.h"
#include "core/files.h"
#include "core/settings.h"
#include "core/text.h"
#include "kits/kits.h"
#include "store/path_checks.h"
#include "store/projects.h"
#include "trash/restore.h"

namespace kv::trash {
namespace {

using Items = std::vector<TrashItem>;

std::optional<std::string> text_member(const json& v, const char* key) {
  const json& m = member(v, key);
  if (!m.is_string()) return std::nullopt;
  return m.get<std::string>();
}

bool project_in_place(const TrashItem& e) {
  auto dir = project_dir_of(e);
  return dir && store::exists_followed(*dir / "project.json");
}

struct MediaPlace {
  store::MediaItem item;
  fs::path file;   // media/<name> in its project
  bool listed;     // the project's media list has an item of that name
};

std::optional<MediaPlace> media_place(const TrashItem& e) {
  auto dir = project_dir_of(e);
  auto item = store::media_item_from_json(member(e.meta, "media"));
  if (!dir || !item || !is_one_component(item->name)) return std::nullopt;
  MediaPlace place{*item, *dir / "media" / item->name, false};
  const fs::path record = *dir / "project.json";
  if (!store::exists_followed(record)) return place;  // the project went too
  // A record that cannot be read says nothing about the item: leave its files alone.
  auto p = store::read_project_file(record);
  if (!p) return std::nullopt;
  place.listed = std::any_of(p->media.begin(), p->media.end(), [&](const store::MediaItem& m) { return m.name == item->name; });
  return place;
}

bool kit_in_library(const TrashItem& e) {
  auto id = text_member(e.meta, "kitId");
  if (!id) id = text_member(member(e.meta, "kit"), "id");
  auto library = kits::list_global_kits();
  return id && library && kits::find_kit(*library, *id);
}

// A restore marked the bag: true when it got as far as putting the item back, whose file then
// goes into place.
bool finish_restore(const TrashItem& e, const fs::path& bag) {
  if (e.kind == "kit") return kit_in_library(e);
  if (e.kind != "media") return false;
  const auto place = media_place(e);
  if (!place || !place->listed) return false;
  (void)put_media_back(bag / place->item.name, place->file, place->item.source);
  return true;
}

// A bag whose entry never reached the index. True when its delete never took the item out
// of its place: the bag is then dropped (its file, were it there, goes back first).
bool delete_undone(const TrashItem& e, const fs::path& bag) {
  if (e.kind == "kit") return kit_in_library(e);
  if (e.kind != "media") return false;  // a project bag is always the whole project
  const auto place = media_place(e);
  if (!place) return false;
  const fs::path in_bag = bag / place->item.name;
  if (!place->listed) {
    // Out of the list: the file follows it into the bag.
    if (!store::exists_entry(in_bag)) (void)move_media_into_bag(place->file, in_bag);
    return false;
  }
  if (!store::exists_entry(in_bag)) return true;
  if (store::exists_entry(place->file)) return false;  // both copies there: keep the bag's
  return bool(rename_path(in_bag, place->file));
}

// An entry whose item a restore cut short had put back already; its bag goes too.
bool item_back_in_place(const TrashItem& e) {
  auto bag = bag_dir(e.id);
  if (!bag) return false;
  if (e.kind == "project" && !store::exists_entry(*bag) && project_in_place(e)) {
    drop_records(*project_dir_of(e));
    return true;
  }
  if (!store::exists_entry(*bag / kRestoringFile)) return false;
  if (finish_restore(e, *bag)) {
    purge_bag(e.id);
    return true;
  }
  (void)remove_path(*bag / kRestoringFile);
  return false;
}

// A bag a delete was killed in before its entry's copy was written, or a restore before its
// bag went: nothing in it but the restore's mark and temporaries.
bool holds_nothing(const fs::path& bag) {
  remove_stale_temp_files(bag);
  (void)remove_path(bag / kRestoringFile);
  std::error_code ec;
  return fs::is_empty(bag, ec) && !ec;
}

bool has_entry(const Items& items, std::string_view id) {
  return std::any_of(items.begin(), items.end(), [&](const TrashItem& t) { return t.id == id; });
}

// Newest first, as the index keeps its entries: before the first entry deleted earlier.
void insert_by_time(Items& items, TrashItem entry) {
  const auto at = parse_rfc3339(entry.deletedAt);
  const auto later = std::find_if(items.begin(), items.end(), [&](const TrashItem& t) {
    const auto other = parse_rfc3339(t.deletedAt);
    return !other || (at && *other < *at);
  });
  items.insert(later, std::move(entry));
}

// Bags made before they kept their record, and records a kill kept from being written: every
// entry's bag gets one, so that an index lost later loses nothing.
void keep_records(const Items& items) {
  for (const auto& t : items) {
    auto bag = bag_dir(t.id);
    if (!bag) continue;
    if (!store::is_dir_followed(*bag)) {
      // A kit's record is the only other copy of the kit; a project without a bag has none.
      if (t.kind != "kit" || !make_dirs(*bag)) continue;
    }
    if (!store::exists_entry(*bag / kRecordFile)) (void)keep_record(*bag, t);
  }
}

// A bag whose entry is not in the index. Its record names the entry (the index was lost, or a
// kill came between the two writes of a restore or a delete), and the entry comes back, unless
// the restore it was marked by or the delete its entry's copy was left by is settled otherwise.
// A bag with neither is left alone.
void take_back(Items& items, const fs::path& bag, const std::string& id) {
  const bool filed = store::exists_entry(bag / kRecordFile);
  if (!filed && !store::exists_entry(bag / kEntryFile)) {
    if (!holds_nothing(bag)) {
      log_line("trash: bag " + id + " holds files but no record of its entry; left as it is");
      return;
    }
    (void)remove_path(bag);
    return;
  }
  auto entry = read_entry_file(bag, filed ? kRecordFile : kEntryFile);
  if (!entry || entry->id != id) {
    log_line("trash: the record in bag " + id + " cannot be used (" + (entry ? "another id" : entry.error()) +
             "); left as it is");
    return;
  }
  const bool restored = store::exists_entry(bag / kRestoringFile);
  if (restored ? finish_restore(*entry, bag) : !filed && delete_undone(*entry, bag)) {
    purge_bag(id);
    return;
  }
  (void)remove_path(bag / kRestoringFile);
  if (!filed) (void)keep_record(bag, *entry);
  else log_line("trash: entry " + id + " taken back into the index from its bag's record");
  insert_by_time(items, std::move(*entry));
}

}  // namespace

bool reconcile(Items& items) {
  const fs::path bags = trash_root() / "bags";
  bool changed = false;
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(bags, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    folders.push_back(it->path());

  // Purges cut short: the entry was going too.
  for (const auto& f : folders) {
    const std::string name = f.filename().string();
    if (!name.starts_with(kPurgePrefix)) continue;
    const std::string id = name.substr(std::string_view(kPurgePrefix).size());
    changed |= std::erase_if(items, [&](const TrashItem& t) { return t.id == id; }) > 0;
    (void)remove_path(f);
  }

  changed |= std::erase_if(items, item_back_in_place) > 0;

  for (const auto& f : folders) {
    const std::string id = f.filename().string();
    if (!is_trash_id(id) || has_entry(items, id)) continue;
    const std::size_t before = items.size();
    take_back(items, f, id);
    changed |= items.size() != before;
  }
  keep_records(items);
  return changed;
}

}  // namespace kv::trash
