// What the relay's tests share: a call through the real dispatcher, and a temporary folder that
// also serves as HOME and XDG_CONFIG_HOME.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/files.h"
#include "core/main_loop.h"
#include "core/settings.h"
#include "shell/dispatcher.h"

namespace kv::test {

// Dispatches one call and runs the main loop until it is answered.
inline Result<json> call(const std::string& name, json args) {
  set_main_thread();
  Context cx;
  auto w = dispatch_and_wait(command_table(), cx, name, Parsed::of(std::move(args)), std::chrono::minutes(5));
  if (!w.found) return err(not_found_text(name));
  if (!w.answer) return err("<no answer>");
  return std::move(*w.answer);
}

// The answer as text for table comparisons: the JSON value, or "ERR " and the message.
inline std::string answer_text(const Result<json>& r) { return r ? dump_compact(*r) : "ERR " + r.error(); }

class TempHome {
 public:
  explicit TempHome(const std::string& cloud_api_host = "api.example.test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-relay-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    ::setenv("HOME", path_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path_ / ".local/share").c_str(), 1);
    ::setenv("KORVANE_CLOUD_API_HOST", cloud_api_host.c_str(), 1);
    reload_settings();
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name, const std::string& bytes) const {
    const auto p = path_ / name;
    (void)atomic_write(p, bytes);
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kv::test
