#include "core/user_dirs.h"

#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>

#include "core/app_dirs.h"
#include "core/files.h"
#include "core/text.h"

namespace kv {
namespace {

bool is_dir(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs, read the way the desktop reads it: a quoted value that
// is "$HOME" or starts with "$HOME/" or "/", backslash escaping the next character.
std::optional<std::string> xdg_download_dir(const std::string& home) {
  auto text = read_file(config_home() / "user-dirs.dirs");
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  std::optional<std::string> found;
  while (std::getline(lines, line)) {
    std::string_view s = line;
    const auto skip_blank = [&] {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    };
    skip_blank();
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
    if (!s.starts_with(kKey)) continue;
    s.remove_prefix(kKey.size());
    skip_blank();
    if (s.empty() || s.front() != '=') continue;
    s.remove_prefix(1);
    skip_blank();
    if (s.empty() || s.front() != '"') continue;
    s.remove_prefix(1);
    std::string value;
    if (s.starts_with("$HOME") && (s.size() == 5 || s[5] == '/' || s[5] == '"')) {
      value = home;
      s.remove_prefix(5);
    } else if (s.empty() || s.front() != '/') {
      continue;
    }
    while (!s.empty() && s.front() != '"') {
      if (s.front() == '\\' && s.size() > 1) s.remove_prefix(1);
      value.push_back(s.front());
      s.remove_prefix(1);
    }
    found = value;  // the last line wins, as for the desktop
  }
  return found;
}

std::optional<std::string> valid_home() {
  auto h = home_env();
  if (h && !is_valid_utf8(*h)) return std::nullopt;
  return h;
}

// Never the home folder itself: an export there would scatter clips among the user's own files.
std::string downloads_in(const std::string& home, const std::optional<std::string>& desktop_folder) {
  if (desktop_folder && is_dir(*desktop_folder) && fs::path(*desktop_folder) != fs::path(home)) return *desktop_folder;
  return home + "/Downloads";
}

}  // namespace

std::string downloads_dir() {
  const auto home = valid_home();
  return home ? downloads_in(*home, xdg_download_dir(*home)) : ".";
}

std::string downloads_dir_given(const std::optional<std::string>& desktop_folder) {
  const auto home = valid_home();
  return home ? downloads_in(*home, desktop_folder) : ".";
}

}  // namespace kv
