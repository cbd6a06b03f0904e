// Settings: built-in defaults, overridden by $XDG_CONFIG_HOME/korvane/settings.json, overridden
// by environment variables (tests and development).
#pragma once

#include <string>
#include <vector>

namespace kv {

struct Settings {
  std::string engine_dir;        // engineDir      KORVANE_ENGINE_DIR
  std::string sample_dir;        // sampleDir      KORVANE_SAMPLE_DIR
  std::string bundle_id;         // bundleId       KORVANE_BUNDLE_ID
  std::string cloud_api_host;    // cloudApiHost   KORVANE_CLOUD_API_HOST
  std::string cdn_host;          // cdnHost        KORVANE_CDN_HOST
  std::string support_host;      // supportHost    KORVANE_SUPPORT_HOST
  std::string support_api_host;  // supportApiHost KORVANE_SUPPORT_API_HOST
  std::string bug_report_host;   // bugReportHost  KORVANE_BUG_REPORT_HOST
  std::string telemetry_host;    // telemetryHost  KORVANE_TELEMETRY_HOST
  std::vector<std::string> telemetry_mirrors;  // telemetryMirrors (list)  KORVANE_TELEMETRY_MIRRORS (comma separated)
  // Speech recognition: a Whisper command (whisper.cpp's whisper-cli, or openai-whisper's
  // whisper) and its model file; empty: looked for on the search path and in the usual folders.
  std::string whisper_command;   // whisperCommand KORVANE_WHISPER_COMMAND
  std::string whisper_model;     // whisperModel   KORVANE_WHISPER_MODEL

  // Warnings met while loading (a damaged settings file), for the log.
  std::vector<std::string> problems;
};

// Loaded once, on first use.
const Settings& settings();
// Loads afresh (tests change the environment first).
void reload_settings();
Settings load_settings();

// "[korvane] " + line, to standard error.
void log_line(const std::string& line);
// The line as it stands, to standard error: for the few lines whose form has no prefix.
void log_plain_line(const std::string& line);

}  // namespace kv
