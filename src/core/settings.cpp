/*
 * Builds a Settings object in layers, later ones overwriting earlier ones: built-in texts,
 * installed directories, the JSON file, then the environment. The kTexts table drives the plain
 * texts, while the list of mirrors is handled apart. settings() loads on first use and hands out a
 * reference to the shared object; reload_settings() swaps in a new object and keeps the old one.
 * Problems are collected in the object and logged after loading rather than ending it.
 */
#include "core/settings.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/app_dirs.h"
#include "core/files.h"
#include "core/install_dirs.h"
#include "core/json_reader.h"
#include "core/text.h"

#ifndef KORVANE_DEFAULT_ENGINE_DIR
#define KORVANE_DEFAULT_ENGINE_DIR "engine"
#endif
#ifndef KORVANE_DEFAULT_SAMPLE_DIR
#define KORVANE_DEFAULT_SAMPLE_DIR "samples/video/sample"
#endif

namespace kv {
namespace {

constexpr const char* kDefaultBundleId = "app.korvane.korvane";

// Once Settings has the member, a row here is enough for its default, file key and environment
// variable to take effect.
struct TextSetting {
  std::string Settings::*member;
  const char* key;
  const char* env;
  const char* fallback;
};

const TextSetting kTexts[] = {
    {&Settings::engine_dir, "engineDir", "KORVANE_ENGINE_DIR", KORVANE_DEFAULT_ENGINE_DIR},
    {&Settings::sample_dir, "sampleDir", "KORVANE_SAMPLE_DIR", KORVANE_DEFAULT_SAMPLE_DIR},
    {&Settings::bundle_id, "bundleId", "KORVANE_BUNDLE_ID", kDefaultBundleId},
    {&Settings::cloud_api_host, "cloudApiHost", "KORVANE_CLOUD_API_HOST", "api.korvane.app"},
    {&Settings::cdn_host, "cdnHost", "KORVANE_CDN_HOST", "cdn.korvane.app"},
    {&Settings::support_host, "supportHost", "KORVANE_SUPPORT_HOST", "support.korvane.app"},
    {&Settings::support_api_host, "supportApiHost", "KORVANE_SUPPORT_API_HOST", "support-api.korvane.app"},
    {&Settings::bug_report_host, "bugReportHost", "KORVANE_BUG_REPORT_HOST", "bugs.korvane.app"},
    {&Settings::telemetry_host, "telemetryHost", "KORVANE_TELEMETRY_HOST", "t.korvane.app"},
    {&Settings::whisper_command, "whisperCommand", "KORVANE_WHISPER_COMMAND", ""},
    {&Settings::whisper_model, "whisperModel", "KORVANE_WHISPER_MODEL", ""},
};

std::mutex g_mu;
std::unique_ptr<Settings> g_settings;

}  // namespace

Settings load_settings() {
  Settings s;
  for (const auto& t : kTexts) s.*t.member = t.fallback;
  // An installed program uses the engine and samples its install laid beside it.
  if (auto dir = installed_engine_dir()) s.engine_dir = dir->string();
  if (auto dir = installed_sample_dir()) s.sample_dir = dir->string();
  s.telemetry_mirrors = {"t1.korvane.app", "t2.korvane.app", "t3.korvane.app"};

  const std::string file = (config_home() / "korvane" / "settings.json").string();
  // A file that cannot be read leaves the values so far without a warning, and so does a root that
  // is not an object; only a parse failure is recorded.
  if (auto text = read_file(file)) {
    auto parsed = parse_json_value(*text);
    if (!parsed) {
      s.problems.push_back(file + ": " + parsed.error());
    } else if (parsed->is_object()) {
      for (const auto& t : kTexts)
        if (auto it = parsed->find(t.key); it != parsed->end() && it->is_string()) s.*t.member = it->get<std::string>();
      if (auto it = parsed->find("telemetryMirrors"); it != parsed->end() && it->is_array()) {
        // The file's list replaces the built-in one, so an empty array leaves no mirrors.
        s.telemetry_mirrors.clear();
        for (const auto& m : *it)
          if (m.is_string()) s.telemetry_mirrors.push_back(m.get<std::string>());
      }
    }
  }

  // An empty variable counts as unset here, unlike the mirrors variable below, which clears the
  // list when empty.
  for (const auto& t : kTexts)
    if (const char* v = std::getenv(t.env); v && *v) s.*t.member = v;
  // The bundle id names folders below the data, config and cache homes: one plain name only.
  if (!is_one_component(s.bundle_id)) {
    s.problems.push_back("invalid bundle id: " + s.bundle_id);
    s.bundle_id = kDefaultBundleId;
  }
  if (const char* v = std::getenv("KORVANE_TELEMETRY_MIRRORS")) {
    s.telemetry_mirrors.clear();
    std::string rest = v;
    // From "a,,b" the first pass takes a and leaves ",b", the second drops an empty item, and the
    // third takes b and empties `rest`, which ends the loop.
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (auto item = rest.substr(0, comma); !item.empty()) s.telemetry_mirrors.push_back(item);
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
  }
  return s;
}

namespace {

// What the program runs with, and on standard error whatever of the file or environment it
// had to set aside.
std::unique_ptr<Settings> load_and_report() {
  auto s = std::make_unique<Settings>(load_settings());
  for (const auto& problem : s->problems) log_line("settings: " + problem);
  return s;
}

}  // namespace

const Settings& settings() {
  std::lock_guard lock(g_mu);
  // Loading happens under a lock that is not recursive, so nothing called while loading may call
  // settings().
  if (!g_settings) g_settings = load_and_report();
  return *g_settings;
}

void reload_settings() {
  // Loaded before the lock is taken, so that readers do not wait for the file.
  auto fresh = load_and_report();
  std::lock_guard lock(g_mu);
  // The old object stays alive: callers may hold references to it for the whole run.
  static std::vector<std::unique_ptr<Settings>> retired;
  if (g_settings) retired.push_back(std::move(g_settings));
  g_settings = std::move(fresh);
}

void log_plain_line(const std::string& line) {
  // Text and newline go out in one fwrite, which locks the stream, so lines from several threads
  // do not mix.
  const std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

void log_line(const std::string& line) { log_plain_line("[korvane] " + line); }

}  // namespace kv
