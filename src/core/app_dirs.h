// The folders of the application on Linux (XDG base directories), read from the environment:
// GLib caches its own answers for the whole process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kv {

namespace fs = std::filesystem;

// $HOME when set and not empty.
std::optional<std::string> home_env();

fs::path data_home();    // $XDG_DATA_HOME, else ~/.local/share
fs::path config_home();  // $XDG_CONFIG_HOME, else ~/.config
fs::path cache_home();   // $XDG_CACHE_HOME, else ~/.cache

// The application data root: data_home()/"Korvane".
fs::path data_root();
// Why the application cannot start on the data root `root`, which failed with `errnum`: one
// sentence that names the folder, what is wrong with it and what to do.
std::string data_root_unusable(const fs::path& root, int errnum);
// The bundle-identifier folders (media cache and the like).
fs::path app_data_dir();
fs::path app_config_dir();
fs::path app_cache_dir();

}  // namespace kv
