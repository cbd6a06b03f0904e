#include "platform/asset_scope.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "core/app_dirs.h"

namespace kv::platform {
namespace {

constexpr std::string_view kPrefix = "kvasset://localhost/";

bool inside(const fs::path& file, const fs::path& root) {
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f)
    if (f == file.end() || *f != *r) return false;
  if (f == file.end()) return false;  // the root itself is no file of the scope
  for (; f != file.end(); ++f)
    if (f->native().starts_with(".")) return false;
  return true;
}

}  // namespace

AssetScope::AssetScope(std::vector<fs::path> roots) : roots_(std::move(roots)) {}

AssetScope AssetScope::for_user() {
  std::vector<fs::path> roots = {data_root(), app_data_dir(), app_config_dir(), app_cache_dir()};
  if (auto h = home_env()) roots.emplace_back(*h);
  return AssetScope(std::move(roots));
}

AssetLookup AssetScope::resolve(std::string_view url) const {
  if (url.substr(0, kPrefix.size()) != kPrefix) return {400, {}};
  std::string encoded(url.substr(kPrefix.size()));
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(encoded.c_str(), nullptr), g_free);
  if (!decoded || decoded.get()[0] != '/') return {400, {}};
  std::error_code ec;
  const fs::path file = fs::canonical(decoded.get(), ec);
  if (ec) return {404, {}};
  // Roots are resolved at each request: the data folders may appear after start-up.
  const auto allowed = std::ranges::any_of(roots_, [&](const fs::path& root) {
    const fs::path r = fs::canonical(root, ec);
    return !ec && inside(file, r);
  });
  if (!allowed) return {403, {}};
  if (!fs::is_regular_file(file, ec)) return {404, {}};
  const auto size = fs::file_size(file, ec);
  if (ec) return {404, {}};
  return {200, file, size};
}

std::string asset_url(std::string_view path) {
  std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(std::string(path).c_str(), "!*'()", FALSE), g_free);
  return std::string(kPrefix) + escaped.get();
}

}  // namespace kv::platform
