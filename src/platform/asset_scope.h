// The asset protocol: local files the page may show (pictures and sounds of the export
// studio), addressed as "kvasset://localhost/" + the percent-encoded absolute path, and only
// inside the scope: the home folder and the application's data, config and cache folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_scope.h"

namespace kv::platform {

namespace fs = std::filesystem;

struct AssetLookup {
  int status = 200;  // 200, 400 (not an asset address), 403 (outside the scope), 404
  fs::path file;     // the resolved file when 200
  std::uintmax_t size = 0;
};

class AssetScope {
 public:
  AssetScope() = default;
  explicit AssetScope(std::vector<fs::path> roots);
  explicit AssetScope(FileScope scope) : scope_(std::move(scope)) {}
  // The home folder, the data root and the bundle-identifier data, config and cache folders.
  static AssetScope for_user();

  // Inside the scope (FileScope::admits) after symbolic links are resolved.
  AssetLookup resolve(std::string_view url) const;

 private:
  FileScope scope_;
};

// "kvasset://localhost/" + encodeURIComponent(path).
std::string asset_url(std::string_view path);

}  // namespace kv::platform
