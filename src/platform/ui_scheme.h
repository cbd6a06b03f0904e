// What the two URI schemes of the main window answer: "kvapp" serves the built-in interface,
// "kvasset" serves local files inside the asset scope. No GTK here; the web view glue turns an
// answer into a response.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/content_policy.h"

namespace kv::platform {

inline constexpr std::string_view kUiScheme = "kvapp";
inline constexpr std::string_view kUiOrigin = "kvapp://app";
inline constexpr std::string_view kUiStartUrl = "kvapp://app/index.html";
// A development build (KORVANE_DEV_UI) shows the interface from Vite's server instead, with hot
// reload, against the real back end; a release build never loads that origin.
inline constexpr std::string_view kDevUiOrigin = "http://127.0.0.1:5179";
#ifdef KORVANE_DEV_UI
inline constexpr bool kDevUi = true;
#else
inline constexpr bool kDevUi = false;
#endif
inline constexpr std::string_view kAssetScheme = "kvasset";
inline constexpr std::string_view kStyleNoncePlaceholder = "__KV_STYLE_NONCE__";

struct SchemeAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// By the file name's extension; "application/octet-stream" when unknown.
std::string content_type_for(std::string_view path);

// A fresh random nonce (Base64 of 16 bytes).
std::string fresh_style_nonce();

// The built-in file at `path` ("/" is "/index.html"). HTML carries the policy with `nonce`,
// which also replaces the page's nonce placeholder; an unknown path answers 404.
SchemeAnswer serve_builtin(std::string_view path, const ContentPolicy& policy, std::string_view nonce);
// The same with a fresh nonce, made only when the file is HTML.
SchemeAnswer serve_builtin(std::string_view path, const ContentPolicy& policy);

// Whether an address is a page of the interface: the built-in one, and in a build with the
// development server (`dev_server`) also that server's.
bool is_interface_url(std::string_view url, bool dev_server);
// The same for this build.
bool is_builtin_url(std::string_view url);
// Where the main window opens, and the origin its pages have (what CORS answers name).
std::string_view interface_start_url(bool dev_server = kDevUi);
std::string_view interface_origin(bool dev_server = kDevUi);

}  // namespace kv::platform
