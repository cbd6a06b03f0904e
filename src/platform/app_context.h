// The application context: the product, its one window, the content-security policy, the
// asset scope and the bridge key with the init script that carries it. Built once at start-up.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "platform/asset_scope.h"
#include "platform/content_policy.h"

namespace kv::platform {

struct WindowDecl {
  std::string label;
  std::string url;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  std::string background;  // "#rrggbb"
};

struct AppContext {
  std::string product_name;
  std::string version;  // "major.minor.micro"
  std::string identifier;
  std::string description;  // also the comment of the desktop entry and the metainfo's summary
  std::vector<WindowDecl> windows;
  ContentPolicy policy;
  AssetScope asset_scope;
  std::string bridge_key;
  std::string init_script;
};

// Failure: the built-in interface lacks its index.html.
Result<AppContext> build_app_context();

}  // namespace kv::platform
