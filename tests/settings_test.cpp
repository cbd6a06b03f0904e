#include "core/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace kv {
namespace {

TEST(Settings, FileOverridesDefaultsAndEnvironmentOverridesFile) {
  char tmpl[] = "/tmp/kv-settings-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  std::filesystem::create_directories(dir / "korvane");
  std::ofstream(dir / "korvane" / "settings.json") << R"({"engineDir": "/from/file", "sampleDir": "/file/video/sample",
      "telemetryMirrors": ["m1"]})";
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  setenv("KORVANE_SAMPLE_DIR", "/env/video/sample", 1);
  unsetenv("KORVANE_ENGINE_DIR");
  const Settings s = load_settings();
  EXPECT_EQ(s.engine_dir, "/from/file");
  EXPECT_EQ(s.sample_dir, "/env/video/sample");
  EXPECT_EQ(s.telemetry_mirrors, std::vector<std::string>{"m1"});
  EXPECT_FALSE(s.bundle_id.empty());

  // A damaged file keeps the defaults and says why.
  std::ofstream(dir / "korvane" / "settings.json") << "{oops";
  const Settings damaged = load_settings();
  EXPECT_EQ(damaged.problems.size(), 1u);
  EXPECT_FALSE(damaged.engine_dir.empty());
  unsetenv("KORVANE_SAMPLE_DIR");
  unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(dir);
}

// The bundle id names folders (data, cache, the asset scope's roots): anything but one plain
// name falls back to the default rather than reaching outside them.
TEST(Settings, BundleIdIsOneFolderName) {
  const std::string fallback = load_settings().bundle_id;
  for (const char* id : {"com.example.korvane", "..", "../escape", "a/b", "/abs", "."}) {
    setenv("KORVANE_BUNDLE_ID", id, 1);
    const Settings s = load_settings();
    const bool plain = std::string(id) == "com.example.korvane";
    EXPECT_EQ(s.bundle_id, plain ? id : fallback) << id;
    EXPECT_EQ(s.problems.size(), plain ? 0u : 1u) << id;
  }
  unsetenv("KORVANE_BUNDLE_ID");
}

}  // namespace
}  // namespace kv
