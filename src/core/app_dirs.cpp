#include "core/app_dirs.h"

#include <cstdlib>

#include "core/settings.h"

namespace kv {
namespace {

// Without HOME the working directory stands in, as for the project store.
fs::path home() { return home_env().value_or("."); }

fs::path xdg(const char* var, const char* below_home) {
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  return home() / below_home;
}

}  // namespace

std::optional<std::string> home_env() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return std::nullopt;
  return std::string(h);
}

fs::path data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }
fs::path cache_home() { return xdg("XDG_CACHE_HOME", ".cache"); }

fs::path data_root() { return data_home() / "Korvane"; }
fs::path app_data_dir() { return data_home() / settings().bundle_id; }
fs::path app_config_dir() { return config_home() / settings().bundle_id; }
fs::path app_cache_dir() { return cache_home() / settings().bundle_id; }

}  // namespace kv
