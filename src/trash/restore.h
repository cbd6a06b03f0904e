// Putting a trash entry's item back where it came from, by kind: a project folder into the
// projects root, a media item into its project, a kit into the global kit library.
#pragma once

#include <variant>

#include "core/result.h"
#include "store/projects.h"
#include "store/trash_index.h"

namespace kv::trash {

struct ProjectPlan {
  fs::path bag, target;
};

struct MediaPlan {
  store::Project project;
  store::MediaItem item;  // its path rebuilt inside the project
  fs::path bag, in_bag, target;
  bool file_in_bag = false;
};

struct KitPlan {
  json kit;
  fs::path bag;
};

// What a restore will do; none for a kind that is none of the three (nothing to put back).
using RestorePlan = std::variant<std::monostate, ProjectPlan, MediaPlan, KitPlan>;

// Works out, changing nothing, how the entry can be put back as things stand now.
Result<RestorePlan> check_restore(const TrashItem& entry);

// Carries out a plan of check_restore, made under the same file lock. The item is in place once
// it answers success; the entry and what is left of the bag are the caller's to drop. A failure
// leaves the item in the bag.
Status restore_item(RestorePlan plan);

// A media item's file back from its bag into media/, or its link made again when the bag holds
// no file (the item was a link); nothing when the target is there already.
Status put_media_back(const fs::path& in_bag, const fs::path& target, const std::string& source);

// Removes the bag's record and the entry's copy from a project folder that came back.
void drop_records(const fs::path& project);

// The project folder named by an entry's projectId.
Result<fs::path> project_dir_of(const TrashItem& entry);

}  // namespace kv::trash
