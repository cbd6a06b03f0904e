// A data folder of its own for a store benchmark, with an engine default, removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/files.h"
#include "core/settings.h"

namespace kv::bench {

class TempStore {
 public:
  explicit TempStore(const std::string& name) {
    std::string tmpl = "/tmp/kv-bench-" + name + "-XXXXXX";
    root_ = mkdtemp(tmpl.data());
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    setenv("KORVANE_ENGINE_DIR", (root_ / "engine").c_str(), 1);
    reload_settings();
    std::filesystem::create_directories(root_ / "engine" / "config");
    (void)atomic_write(root_ / "engine" / "config" / "params.json", R"({"frame_step": 2})");
  }
  ~TempStore() { std::filesystem::remove_all(root_); }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

 private:
  std::filesystem::path root_;
};

}  // namespace kv::bench
