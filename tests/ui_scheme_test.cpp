#include "platform/ui_scheme.h"

#include <gtest/gtest.h>

#include "platform/ui_assets.h"

namespace kv::platform {
namespace {

const ContentPolicy kPolicy{{{"default-src", {"'self'"}}, {"script-src", {"'self'", "'sha256-x'"}},
                             {"style-src", {"'self'"}}}};

std::string header(const SchemeAnswer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return "";
}

TEST(UiScheme, ServesTheBuiltInPageWithItsPolicyAndNonce) {
  for (const char* path : {"/index.html", "/", ""}) {
    const std::string nonce = fresh_style_nonce();
    const SchemeAnswer a = serve_builtin(path, kPolicy, nonce);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(header(a, "Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'sha256-x'; style-src 'self' 'nonce-" + nonce + "'");
    EXPECT_EQ(a.body.find(kStyleNoncePlaceholder), std::string::npos);
    EXPECT_NE(a.body.find("nonce=\"" + nonce + "\""), std::string::npos) << "the critical style carries the nonce";
  }
  EXPECT_NE(fresh_style_nonce(), fresh_style_nonce());
}

TEST(UiScheme, EveryEmbeddedFileDecompressesToItsSize) {
  ASSERT_FALSE(ui_assets().empty());
  for (const auto& asset : ui_assets()) {
    auto bytes = ui_asset_bytes(asset);
    ASSERT_TRUE(bytes) << asset.path;
    EXPECT_EQ(bytes->size(), asset.raw_size) << asset.path;
    EXPECT_EQ(header(serve_builtin(asset.path, kPolicy, "n"), "Content-Security-Policy").empty(),
              !asset.path.ends_with(".html"))
        << asset.path;
  }
  for (auto h : ui_inline_script_hashes()) EXPECT_TRUE(h.starts_with("sha256-")) << h;
}

TEST(UiScheme, UnknownPathsAreNotFound) {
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

}  // namespace
}  // namespace kv::platform
