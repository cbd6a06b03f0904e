/*
 * Works out the folders from the environment at each call, keeping nothing, so a changed variable
 * shows in the next answer. The XDG bases share one lookup with a fallback below the home folder,
 * and the application folders append a fixed name or the bundle identifier to a base.
 */
#include "core/app_dirs.h"

#include <cerrno>
#include <cstdlib>

#include "core/settings.h"

namespace kv {
namespace {

// Without HOME the working directory stands in, as for the project store.
fs::path home() { return home_env().value_or("."); }

fs::path xdg(const char* var, const char* below_home) {
  // Only an absolute value counts. Unset, empty or relative falls through to the home folder:
  // XDG_CACHE_HOME=tmp still gives ~/.cache.
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  return home() / below_home;
}

}  // namespace

std::optional<std::string> home_env() {
  const char* h = std::getenv("HOME");
  // An empty HOME counts as unset, so callers need test only the optional.
  if (!h || !*h) return std::nullopt;
  return std::string(h);
}

fs::path data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }
fs::path cache_home() { return xdg("XDG_CACHE_HOME", ".cache"); }

fs::path data_root() { return data_home() / "Korvane"; }

std::string data_root_unusable(const fs::path& root, int errnum) {
  const std::string r = root.string();
  const std::string head = "Korvane 无法启动：";
  switch (errnum) {
    case EROFS:
      return head + "资料目录 " + r + " 在只读的磁盘上，请换一个可写的位置（设置 XDG_DATA_HOME）后再启动。";
    case ENOENT:
    case ENOTDIR:
      return head + "资料目录 " + r + " 不存在，也无法创建，请确认它所在的磁盘已接上，或换一个位置（设置 XDG_DATA_HOME）后再启动。";
    case EACCES:
    case EPERM:
      return head + "没有写入资料目录 " + r + " 的权限，请检查该目录的权限后再启动。";
    case ENOSPC:
    case EDQUOT:
      return head + "资料目录 " + r + " 所在的磁盘已满，请清理磁盘空间后再启动。";
    default:
      return head + "资料目录 " + r + " 无法使用，请检查该目录后再启动。";
  }
}
fs::path app_data_dir() { return data_home() / settings().bundle_id; }
fs::path app_config_dir() { return config_home() / settings().bundle_id; }
fs::path app_cache_dir() { return cache_home() / settings().bundle_id; }

}  // namespace kv
