/*
 * Answers requests for the built-in interface and tells which addresses belong to it. Both
 * serve_builtin() forms go through serve(), which turns a path into a file, content type and
 * status, and differ only in where the style nonce comes from. For HTML the nonce goes into the
 * body and into the policy header of the same answer. The address helpers at the end choose
 * between the built-in origin and the development server's.
 */
#include "platform/ui_scheme.h"

#include <openssl/rand.h>

#include <array>

#include "core/base64.h"
#include "core/text.h"
#include "platform/ui_assets.h"

namespace kv::platform {
namespace {

struct Type {
  std::string_view ext, type;
};
// Extensions must be lower case, since content_type_for() lowers the path before comparing. The
// leading dot keeps entries apart, so their order does not matter: "app.mjs" does not end with
// ".js".
const Type kTypes[] = {
    {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
    {".json", "application/json"}, {".map", "application/json"}, {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
    {".gif", "image/gif"}, {".webp", "image/webp"}, {".ico", "image/x-icon"}, {".woff", "font/woff"},
    {".woff2", "font/woff2"}, {".ttf", "font/ttf"}, {".wasm", "application/wasm"}, {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"}, {".m4a", "audio/mp4"}, {".aac", "audio/aac"}, {".flac", "audio/flac"},
    {".ogg", "audio/ogg"}, {".mp4", "video/mp4"}, {".mov", "video/quicktime"}, {".mkv", "video/x-matroska"},
    {".webm", "video/webm"}, {".avi", "video/x-msvideo"},
};

bool ends_with(std::string_view s, std::string_view tail) {
  // The size test comes first, because a tail longer than the text would make the subtraction wrap
  // and substr() throw.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, or the loop would not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  const std::string lower = to_lower_ascii(path);
  for (const auto& t : kTypes)
    if (ends_with(lower, t.ext)) return std::string(t.type);
  return "application/octet-stream";
}

std::string fresh_style_nonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), bytes.size()) != 1) std::abort();  // no randomness: nothing safe to serve
  return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// `nonce_fn` is called only for HTML, the one kind that carries a nonce.
template <class NonceFn>
SchemeAnswer serve(std::string_view path, const ContentPolicy& policy, const NonceFn& nonce_fn) {
  // Only these two paths lead to the start page; an unknown path gets a 404, not index.html.
  if (path.empty() || path == "/") path = "/index.html";
  const UiAsset* asset = find_ui_asset(path);
  if (!asset) return {404, "text/plain; charset=utf-8", {}, "not found: " + std::string(path)};
  auto bytes = ui_asset_bytes(*asset);
  if (!bytes) return {500, "text/plain; charset=utf-8", {}, bytes.error()};
  SchemeAnswer a{200, content_type_for(path), {}, std::move(bytes).value()};
  if (ends_with(path, ".html")) {
    const std::string nonce = nonce_fn();
    // Each placeholder in the page gets the nonce the header's policy is made from. With two
    // different values, the browser would refuse the page's styles.
    a.body = replace_all(std::move(a.body), kStyleNoncePlaceholder, nonce);
    a.headers.emplace_back("Content-Security-Policy", policy.text(nonce));
  }
  return a;
}

}  // namespace

SchemeAnswer serve_builtin(std::string_view path, const ContentPolicy& policy, std::string_view nonce) {
  // The lambda holds only a view of the nonce, which is enough because serve() calls it before
  // returning.
  return serve(path, policy, [nonce] { return std::string(nonce); });
}

SchemeAnswer serve_builtin(std::string_view path, const ContentPolicy& policy) {
  return serve(path, policy, fresh_style_nonce);
}

bool is_interface_url(std::string_view url, bool dev_server) {
  const auto below = [url](std::string_view origin) {
    return url.size() > origin.size() && url.substr(0, origin.size()) == origin && url[origin.size()] == '/';
  };
  return below(kUiOrigin) || (dev_server && below(kDevUiOrigin));
}

bool is_builtin_url(std::string_view url) { return is_interface_url(url, kDevUi); }

std::string_view interface_start_url(bool dev_server) {
  // Static, because the function returns a view that must stay valid after the call.
  static const std::string dev = std::string(kDevUiOrigin) + "/index.html";
  return dev_server ? std::string_view(dev) : kUiStartUrl;
}

std::string_view interface_origin(bool dev_server) { return dev_server ? kDevUiOrigin : kUiOrigin; }

}  // namespace kv::platform
