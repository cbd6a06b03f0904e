// The built-in interface: the files of the built interface folder, Brotli-compressed into the
// program at build time, with the SHA-256 digests of the boot page's inline scripts.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kv::platform {

struct UiAsset {
  std::string_view path;       // "/index.html", "/assets/app-1a2b.js"
  const unsigned char* data;   // Brotli stream
  std::size_t size;
  std::size_t raw_size;
};

// Generated at build time.
std::span<const UiAsset> ui_assets();
// "sha256-<base64>" of each inline script of index.html.
std::span<const std::string_view> ui_inline_script_hashes();

const UiAsset* find_ui_asset(std::string_view path);
// The file's bytes, decompressed.
Result<std::string> ui_asset_bytes(const UiAsset& asset);

}  // namespace kv::platform
