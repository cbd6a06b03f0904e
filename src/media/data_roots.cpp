/*
 * Works out the data folders from the environment and the configured bundle id, each function
 * building on the one before; no folder is created here.
 */
#include "media/data_roots.h"

#include <cstdlib>

#include "core/settings.h"
#include "core/text.h"

namespace kv::media {

Result<fs::path> user_data_home() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return fs::path(x);
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "share";
  return err("HOME is not set");
}

Result<fs::path> bundle_data_dir() {
  KV_TRY(auto home, user_data_home());
  const std::string& id = settings().bundle_id;
  if (!is_one_component(id)) return err("invalid bundle id: " + id);
  return home / id;
}

std::vector<fs::path> data_roots() {
  // A root that cannot be worked out is left out, so the list may be empty.
  std::vector<fs::path> roots;
  if (auto home = user_data_home()) roots.push_back(*home / "Korvane");
  if (auto bundle = bundle_data_dir()) roots.push_back(*bundle);
  return roots;
}

}  // namespace kv::media
