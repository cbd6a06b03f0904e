// Turning web view features off by their WebKit names.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace kv::platform {

// Turns off each feature of `names` in `settings`; answers the names this WebKit does not know.
std::vector<std::string> turn_off_features(WebKitSettings* settings, const std::vector<std::string>& names);

}  // namespace kv::platform
