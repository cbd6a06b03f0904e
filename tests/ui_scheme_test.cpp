/*
 * Checks how the interface files built into the program are served, and which addresses count as
 * the interface. The serving tests call serve_builtin with the shared kPolicy and a nonce, then
 * inspect the status, body, content type and headers of the answer, reading headers by name
 * through header(). The embedded files are also read straight from their table, so a broken table
 * and a broken answer show up separately. The last tests feed tables of addresses to the URL
 * checks, in both release and development mode.
 */
#include "platform/ui_scheme.h"

#include <gtest/gtest.h>

#include "platform/ui_assets.h"

namespace kv::platform {
namespace {

// The first test spells out the whole header text with these directives in this order, so a change
// here must be made there too. script-src has a second source so that the nonce can be seen to
// join style-src alone.
const ContentPolicy kPolicy{{{"default-src", {"'self'"}}, {"script-src", {"'self'", "'sha256-x'"}},
                             {"style-src", {"'self'"}}}};

// Gives the first value whose name matches exactly, including case. A missing header and an empty
// one both give "", so an empty result is read below as no policy.
std::string header(const SchemeAnswer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return "";
}

TEST(UiScheme, ServesTheBuiltInPageWithItsPolicyAndNonce) {
  // The root and the empty path must give the same page as /index.html.
  for (const char* path : {"/index.html", "/", ""}) {
    const std::string nonce = fresh_style_nonce();
    const SchemeAnswer a = serve_builtin(path, kPolicy, nonce);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(header(a, "Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'sha256-x'; style-src 'self' 'nonce-" + nonce + "'");
    // A placeholder left in the body would be a style whose nonce differs from the one in the
    // header, and the browser would refuse it.
    EXPECT_EQ(a.body.find(kStyleNoncePlaceholder), std::string::npos);
    EXPECT_NE(a.body.find("nonce=\"" + nonce + "\""), std::string::npos) << "the critical style carries the nonce";
  }
  // The nonce must change from call to call, since a fixed one could be known in advance.
  EXPECT_NE(fresh_style_nonce(), fresh_style_nonce());
}

TEST(UiScheme, EveryEmbeddedFileDecompressesToItsSize) {
  // Without this, an empty table would pass, because the loop below would check nothing.
  ASSERT_FALSE(ui_assets().empty());
  for (const auto& asset : ui_assets()) {
    auto bytes = ui_asset_bytes(asset);
    ASSERT_TRUE(bytes) << asset.path;
    EXPECT_EQ(bytes->size(), asset.raw_size) << asset.path;
    // Both sides are booleans: the policy is absent exactly when the path does not end in .html.
    // For /logo.png this compares true with true.
    EXPECT_EQ(header(serve_builtin(asset.path, kPolicy, "n"), "Content-Security-Policy").empty(),
              !asset.path.ends_with(".html"))
        << asset.path;
  }
  for (auto h : ui_inline_script_hashes()) EXPECT_TRUE(h.starts_with("sha256-")) << h;
}

// The window icons come from these; the page itself does not reference them.
TEST(UiScheme, TheProductLogoIsEmbeddedAtItsThreeSizes) {
  // PNG stores its numbers with the high byte first. The casts stop bytes from 0x80 up being
  // sign-extended where char is signed. For 1024 the bytes are 0, 0, 4, 0, and 4 << 8 gives 1024.
  const auto be32 = [](const std::string& b, std::size_t at) {
    return (static_cast<unsigned char>(b[at]) << 24) | (static_cast<unsigned char>(b[at + 1]) << 16) |
           (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
  };
  for (auto [path, size] : {std::pair{"/logo.png", 1024u}, {"/logo-256.png", 256u}, {"/logo-64.png", 64u}}) {
    const UiAsset* asset = find_ui_asset(path);
    ASSERT_NE(asset, nullptr) << path;
    auto png = ui_asset_bytes(*asset);
    // The length check comes before the reads below, which reach byte 23: the width is at 16 to 19
    // and the height at 20 to 23.
    ASSERT_TRUE(png && png->size() > 24 && png->starts_with("\x89PNG\r\n\x1a\n")) << path;
    EXPECT_EQ(be32(*png, 16), size) << path;
    EXPECT_EQ(be32(*png, 20), size) << path;
    EXPECT_EQ(serve_builtin(path, kPolicy, "n").content_type, "image/png") << path;
  }
}

TEST(UiScheme, UnknownPathsAreNotFound) {
  // Lookup is by exact path: dot segments are not resolved, a trailing slash is not dropped and
  // case is not folded.
  for (const char* path : {"/nope.js", "/../index.html", "/index.html/", "/INDEX.HTML", "/inline-script-hashes.json"}) {
    const SchemeAnswer a = serve_builtin(path, kPolicy, "n");
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_TRUE(a.headers.empty()) << path;
  }
}

TEST(UiScheme, ContentTypesAndBuiltInAddresses) {
  struct Case {
    const char* path;
    const char* want;
  };
  // The extension is matched without regard to case, as .CSS shows, and a path with none falls
  // back to plain bytes.
  const Case types[] = {
      {"/assets/app-1.js", "text/javascript; charset=utf-8"}, {"/assets/s.CSS", "text/css; charset=utf-8"},
      {"/logo.png", "image/png"}, {"/a.svg", "image/svg+xml"}, {"/m.mp3", "audio/mpeg"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& c : types) EXPECT_EQ(content_type_for(c.path), c.want) << c.path;
  struct Url {
    const char* url;
    bool builtin;
  };
  const Url urls[] = {{"kvapp://app/index.html", true}, {"kvapp://app/", true}, {"kvapp://app", false},
                      {"kvapp://app.x/index.html", false}, {"kvasset://localhost/x", false}, {"about:blank", false}};
  for (const auto& u : urls) EXPECT_EQ(is_builtin_url(u.url), u.builtin) << u.url;
}

// A development build shows the interface from Vite's server on the loopback; a release build
// (this one, unless configured with KORVANE_DEV_UI) never counts that origin as its own.
TEST(UiScheme, TheDevelopmentServerIsTheInterfaceOnlyInADevelopmentBuild) {
  struct Case {
    const char* url;
    bool release, dev;
  };
  // Scheme, host and port must all match as written, up to the slash: 51790 starts with the digits
  // 5179 but is another port, and localhost is not taken for 127.0.0.1.
  const Case cases[] = {
      {"kvapp://app/index.html", true, true},
      {"http://127.0.0.1:5179/index.html", false, true},
      {"http://127.0.0.1:5179/", false, true},
      {"http://127.0.0.1:5179", false, false},
      {"http://127.0.0.1:51790/index.html", false, false},
      {"http://127.0.0.1:5180/index.html", false, false},
      {"http://localhost:5179/index.html", false, false},
      {"https://127.0.0.1:5179/index.html", false, false},
  };
  for (const auto& c : cases) {
    // Passing the mode explicitly lets one build check both answers; is_builtin_url below follows
    // the mode this build was compiled with.
    EXPECT_EQ(is_interface_url(c.url, false), c.release) << c.url;
    EXPECT_EQ(is_interface_url(c.url, true), c.dev) << c.url;
    EXPECT_EQ(is_builtin_url(c.url), kDevUi ? c.dev : c.release) << c.url;
  }
  EXPECT_EQ(interface_start_url(false), "kvapp://app/index.html");
  EXPECT_EQ(interface_start_url(true), "http://127.0.0.1:5179/index.html");
  EXPECT_EQ(interface_origin(false), "kvapp://app");
  EXPECT_EQ(interface_origin(true), "http://127.0.0.1:5179");
#ifndef KORVANE_DEV_UI
  EXPECT_FALSE(kDevUi);
  EXPECT_EQ(interface_start_url(), kUiStartUrl);
#endif
}

}  // namespace
}  // namespace kv::platform
