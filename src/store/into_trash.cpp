#include "store/into_trash.h"

#include "core/files.h"
#include "store/projects.h"

namespace kv::trash {
namespace {

// `steps` put the item and the entry's copy into the bag; the entry then joins the index.
Result<TrashItem> put_away(std::string_view kind, std::string_view name, json meta,
                           const std::function<Status(const TrashItem&, const fs::path& bag)>& steps) {
  auto lock = store::lock_files();
  // A damaged index refuses the delete before anything moves.
  KV_CHECK(load_index());
  const TrashItem entry = new_item(kind, name, std::move(meta));
  KV_TRY(const fs::path bag, bag_dir(entry.id));
  KV_CHECK(make_dirs(bag.parent_path()));
  KV_CHECK(steps(entry, bag));
  // Should this fail, the bag still holds the entry's copy and the next listing takes it in.
  KV_CHECK(push_item(entry));
  // Should this fail, the next listing makes the copy the bag's record.
  (void)keep_record(bag, entry);
  return entry;
}

// The bag with the entry's copy, then the deciding step; the bag goes again when that fails.
Status mark_then(const TrashItem& entry, const fs::path& bag, const std::function<Status()>& decide) {
  KV_CHECK(make_dirs(bag));
  KV_CHECK(write_entry_file(bag, entry));
  if (auto done = decide(); !done) {
    (void)remove_path(bag);
    return done;
  }
  return ok_status();
}

}  // namespace

Result<TrashItem> trash_project(const fs::path& dir, std::string_view name, json meta) {
  return put_away("project", name, std::move(meta), [&](const TrashItem& entry, const fs::path& bag) -> Status {
    KV_CHECK(write_entry_file(dir, entry));
    if (rename_path(dir, bag)) return ok_status();
    // Across file systems: copied whole, then removed. A project left half in place must not
    // be reported as deleted.
    KV_CHECK(copy_dir(dir, bag));
    return remove_path(dir);
  });
}

Result<TrashItem> trash_media(const fs::path& file, std::string_view name, json meta,
                              const std::function<Status()>& save_without) {
  return put_away("media", name, std::move(meta), [&](const TrashItem& entry, const fs::path& bag) -> Status {
    KV_CHECK(mark_then(entry, bag, save_without));
    // Out of the list now; a failure here is finished by the next listing.
    (void)move_media_into_bag(file, bag / fs::path(name));
    return ok_status();
  });
}

Result<TrashItem> trash_kit(std::string_view name, json meta, const std::function<Status()>& save_without) {
  // A kit's images stay in the library's folder; its bag holds only its record, the one copy of
  // the kit besides the index.
  return put_away("kit", name, std::move(meta), [&](const TrashItem& entry, const fs::path& bag) -> Status {
    return mark_then(entry, bag, save_without);
  });
}

}  // namespace kv::trash
