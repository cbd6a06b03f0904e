/*
 * Finds installed folders by reading the running binary's path, stripping the binary folder's
 * components to get the prefix, and testing for the wanted folder below it.
 */
#include "core/install_dirs.h"

#include <system_error>
#include <vector>

#ifndef KORVANE_INSTALL_BINDIR
// A build may define these itself, but as string literals, since they are joined to suffixes such
// as "/engine" at compile time.
#define KORVANE_INSTALL_BINDIR "bin"
#endif
#ifndef KORVANE_INSTALL_DATADIR
#define KORVANE_INSTALL_DATADIR "share/korvane"
#endif
#ifndef KORVANE_INSTALL_LIBDIR
#define KORVANE_INSTALL_LIBDIR "lib/korvane"
#endif

namespace kv {

std::optional<fs::path> installed_folder(const fs::path& exe, std::string_view bindir, std::string_view relative) {
  // The binary's folder must end in `bindir`, component by component; its prefix is above that.
  fs::path prefix = exe.parent_path();
  const fs::path bin(bindir);
  std::vector<fs::path> parts(bin.begin(), bin.end());
  // Matched from the last component upwards: "/opt/x/bin/app" with "bin" leaves "/opt/x". `bindir`
  // must be relative, as a leading "/" matches no filename.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    // A trailing slash, as in "bin/", yields an empty last component.
    if (it->empty()) continue;
    if (prefix.filename() != *it) return std::nullopt;
    prefix = prefix.parent_path();
  }
  std::error_code ec;
  // `relative` must not be absolute, or it would replace the prefix.
  const fs::path folder = prefix / fs::path(relative);
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

namespace {

std::optional<fs::path> of_this_program(std::string_view relative) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return installed_folder(exe, KORVANE_INSTALL_BINDIR, relative);
}

}  // namespace

std::optional<fs::path> installed_engine_dir() {
  auto dir = of_this_program(KORVANE_INSTALL_DATADIR "/engine");
  std::error_code ec;
  // An engine folder without its job.py counts as not installed.
  if (dir && !fs::is_regular_file(*dir / "job.py", ec)) return std::nullopt;
  return dir;
}

std::optional<fs::path> installed_sample_dir() { return of_this_program(KORVANE_INSTALL_DATADIR "/sample"); }

std::optional<fs::path> installed_engine_native_dir() { return of_this_program(KORVANE_INSTALL_LIBDIR "/engine-native"); }

}  // namespace kv
