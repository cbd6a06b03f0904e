// Deletes into the trash, each in an order that a kill at any step leaves the item whole in one
// place: the entry's copy goes with the item first, then the one step that takes the item out of
// its place, then the index. What a listing makes of a delete cut short is in trash/reconcile.h.
#pragma once

#include <functional>

#include "store/trash_index.h"

namespace kv::trash {

// Renames the project folder into a new bag.
Result<TrashItem> trash_project(const fs::path& dir, std::string_view name, json meta);
// `save_without` writes the project record without the item; then its file (media/<name>, or
// the link there) goes into the bag.
Result<TrashItem> trash_media(const fs::path& file, std::string_view name, json meta,
                              const std::function<Status()>& save_without);
// `save_without` writes the library without the kit.
Result<TrashItem> trash_kit(std::string_view name, json meta, const std::function<Status()>& save_without);

}  // namespace kv::trash
