// Settling what a kill left half-done in the trash. Deletes and restores order their steps so
// that one record decides where the item is (the project folder's place, the project's media
// list, the kit library); a listing reads that record and finishes or undoes the rest:
// - a bag holding its entry's copy but missing from the index becomes an entry again, unless
//   the delete never reached its deciding step (then the bag goes and the item stays);
// - an entry whose item is back in place (a project folder renamed home, a bag marked by a
//   restore whose item is in the list or library) is dropped with its bag;
// - a bag renamed for purging is removed, and its entry with it;
// - a bag whose record names an entry the index lacks (the index was lost, emptied or set
//   aside as damaged) becomes that entry again, with the times of its record;
// - a bag that neither an entry nor a record names is left alone unless it holds nothing;
// - every entry's bag gets its record where it lacks one.
#pragma once

#include <vector>

#include "store/trash_index.h"

namespace kv::trash {

// Works on `items` (the index as loaded) and the bags; run under the files lock. True when
// `items` changed.
bool reconcile(std::vector<TrashItem>& items);

}  // namespace kv::trash
