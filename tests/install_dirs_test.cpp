/*
 * Checks how the folder of an installed program is found from the path of its executable. The
 * first test lays out a temporary prefix and runs a table of paths against it, and the second asks
 * the real lookups from the running test binary, where they must find nothing.
 */
#include "core/install_dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace kv {
namespace {

// A prefix laid out as an install lays it: <prefix>/bin, <prefix>/share/korvane/engine.
TEST(InstalledFolder, BelowThePrefixOfABinaryInItsBinFolder) {
  // mkdtemp overwrites the X characters in place, so this has to be a writable array.
  char tmpl[] = "/tmp/kv-install-XXXXXX";
  const fs::path prefix = mkdtemp(tmpl);
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "korvane" / "engine");
  fs::create_directories(prefix / "libexec" / "korvane");
  struct Case {
    const char* name;
    fs::path exe;
    const char* bindir;
    const char* relative;
    std::optional<fs::path> want;
  };
  // The executables are not created, just folders. With bindir "libexec/korvane" two parts are
  // dropped above the executable's folder to reach the prefix, with "bin" one.
  const Case cases[] = {
      {"installed", prefix / "bin" / "korvane", "bin", "share/korvane/engine", prefix / "share/korvane/engine"},
      {"a bindir of two parts", prefix / "libexec" / "korvane" / "korvane", "libexec/korvane", "share/korvane/engine",
       prefix / "share/korvane/engine"},
      {"the folder is not there", prefix / "bin" / "korvane", "bin", "share/korvane/sample", std::nullopt},
      {"a build tree: not in a bin folder", prefix / "build" / "korvane", "bin", "share/korvane/engine", std::nullopt},
      {"another folder of that name above", prefix / "share" / "korvane", "bin", "share/korvane/engine", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(installed_folder(c.exe, c.bindir, c.relative), c.want) << c.name;
  fs::remove_all(prefix);
}

// The tests run from the build tree, which is no install: its own folders stay the defaults.
TEST(InstalledFolder, NoneForThisBuildTree) {
  EXPECT_EQ(installed_engine_dir(), std::nullopt);
  EXPECT_EQ(installed_sample_dir(), std::nullopt);
  EXPECT_EQ(installed_engine_native_dir(), std::nullopt);
}

}  // namespace
}  // namespace kv
