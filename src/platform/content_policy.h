// The content-security policy of the built-in interface pages.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings.h"

namespace kv::platform {

struct ContentPolicy {
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;

  // The header text for one load, with that load's style nonce in style-src.
  std::string text(std::string_view style_nonce) const;
  // Whether frame-src lets a frame load `url` ('self' is the built-in interface).
  bool frame_allows(std::string_view url) const;
};

// The hosts come from the settings; `script_hashes` ("sha256-...") are the page's inline
// scripts and the shell's own init scripts.
ContentPolicy builtin_content_policy(const Settings& s, std::span<const std::string> script_hashes);

// The hosts as origins, read the way the policy reads them (https unless a setting names its own
// scheme), as a JSON object for the page: cloudApi, cdn, support, supportApi, bugReport, telemetry
// (texts) and telemetryMirrors (a list). The page reaches exactly what the policy and the relay allow.
std::string page_hosts_json(const Settings& s);

}  // namespace kv::platform
