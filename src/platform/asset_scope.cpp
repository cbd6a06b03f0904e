/*
 * Translates between asset addresses and files: asset_url() escapes an absolute path, and
 * resolve() undoes that and checks the result. Links and ".." are resolved before the scope is
 * asked, so the scope judges the real target and not the spelling.
 */
#include "platform/asset_scope.h"

#include <glib.h>

#include <memory>

namespace kv::platform {
namespace {

constexpr std::string_view kPrefix = "kvasset://localhost/";

}  // namespace

AssetScope::AssetScope(std::vector<fs::path> roots) : scope_(std::move(roots)) {}

AssetScope AssetScope::for_user() { return AssetScope(FileScope::for_user()); }

AssetLookup AssetScope::resolve(std::string_view url) const {
  if (url.substr(0, kPrefix.size()) != kPrefix) return {400, {}};
  std::string encoded(url.substr(kPrefix.size()));
  // The cut comes before decoding, so a '?' inside a file name, sent as %3F, stays part of the
  // path.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(encoded.c_str(), nullptr), g_free);
  if (!decoded || decoded.get()[0] != '/') return {400, {}};
  std::error_code ec;
  const fs::path file = fs::canonical(decoded.get(), ec);
  if (ec) return {404, {}};
  if (!scope_.admits(file)) return {403, {}};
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
