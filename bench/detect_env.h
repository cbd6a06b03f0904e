// Setup shared by the engine benchmarks (bench/detect, bench/export): a temporary home, the
// reference engine, the sample folder and the sample project created through the dispatcher.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "core/main_loop.h"
#include "core/settings.h"
#include "core/subprocess.h"
#include "shell/dispatcher.h"

namespace kv::bench {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

// Turns the dispatcher's callback into a plain return value: the answer lands in got, and the main
// loop runs here until it does, for at most an hour. An unknown command name comes back as an
// error at once, without waiting.
inline Result<json> call(const std::string& name, const json& args) {
  std::optional<Result<json>> got;
  Call c{name, Parsed::of(args), "main", [&](Result<json> r) { got = std::move(r); }};
  Context cx;
  if (!dispatch(c, cx)) return err(not_found_text(name));
  run_main_until([&] { return got.has_value(); }, std::chrono::hours(1));
  if (!got) return err("no answer");
  return std::move(*got);
}

// A fresh home with the sample project; the project record, or exits with the reason.
struct SampleProject {
  fs::path root;
  json project;
  std::string id;

  SampleProject() {
    set_main_thread();
    char tmpl[] = "/tmp/kv-bench-XXXXXX";
    root = mkdtemp(tmpl);
    // The variables are set before the settings are reloaded and the first command runs, so both
    // see the temporary home; child processes inherit them too.
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "home" / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "home" / "config").c_str(), 1);
    setenv("KORVANE_ENGINE_DIR", KORVANE_ENGINE_SOURCE, 1);
    setenv("KORVANE_SAMPLE_DIR", KORVANE_SAMPLE_VIDEOS, 1);
    // Unlike the variables above, a value the caller has already set is kept.
    if (!getenv("KORVANE_PYTHON")) setenv("KORVANE_PYTHON", "/usr/bin/python3", 1);
    reload_settings();
    auto p = call("cmd_create_sample_project", json::object());
    if (!p) fail("sample project: " + p.error());
    project = *p;
    id = project["id"];
  }
  ~SampleProject() { fs::remove_all(root); }

  [[noreturn]] void fail(const std::string& why) {
    std::cerr << why << "\n";
    // std::exit does not unwind the stack, so the destructor of a local SampleProject would not
    // run; the folder is removed here instead.
    fs::remove_all(root);
    std::exit(1);
  }
  // The source path of the first media entry with this name, or an empty string if there is none.
  std::string source_of(const std::string& name) const {
    for (const auto& m : project["media"])
      if (m["name"] == name) return m["source"];
    return "";
  }
};

// Length in seconds; -1 if ffprobe cannot be run or fails.
inline double probe_duration(const std::string& file) {
  auto r = run_capture(SpawnOptions{{"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                     "default=nw=1:nk=1", file}});
  return r && r->status.success() ? std::stod(r->out) : -1;
}

// Wall-clock seconds, so time spent waiting for child processes counts; what f returns is dropped,
// and callers keep results through captures.
template <class F>
double timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return Seconds(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace kv::bench
