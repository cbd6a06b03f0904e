// Putting a trash entry's item back where it came from, by kind: a project folder into the
// projects root, a media item into its project, a kit into the global kit library.
#pragma once

#include "core/result.h"
#include "trash/trash_index.h"

namespace kv::trash {

// Checks, changing nothing, that the entry can be put back as things stand now.
Status check_restore(const TrashItem& entry);

// Each checks first and fails without a change when the check fails. A failure after the check
// leaves the bag in place.
Status restore_project(const TrashItem& entry);
Status restore_media(const TrashItem& entry);
Status restore_kit(const TrashItem& entry);
// By kind; a kind that is none of the three has nothing to put back.
Status restore_item(const TrashItem& entry);

}  // namespace kv::trash
