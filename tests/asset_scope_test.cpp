/*
 * Checks how asset URLs are built and which of them an AssetScope resolves to a file. The fixture
 * lays out a real tree in the temporary directory: one folder that serves as the scope, one beside
 * it, and symlinks crossing between them. Paths in that tree become URLs through asset_url, whose
 * exact output the last test pins down separately, and the status from resolve is compared.
 */
#include "platform/asset_scope.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kv::platform {
namespace {

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time in separate trees.
    base = fs::temp_directory_path() / ("kv-asset-" + std::to_string(::getpid()));
    fs::remove_all(base);
    for (const char* f : {"root/a.png", "root/sub/声音 1.mp3", "root/.hidden/b.png", "outside/c.png"}) {
      fs::create_directories((base / f).parent_path());
      std::ofstream(base / f) << "x";
    }
    fs::create_directories(base / "root/dir");
    // The links cross the boundary in opposite directions, so the expected 403 for link.png and
    // 200 for back.png show that a link's target decides, not where the link lies.
    fs::create_symlink(base / "outside/c.png", base / "root/link.png");
    fs::create_symlink(base / "root/a.png", base / "outside/back.png");
  }
  void TearDown() override { fs::remove_all(base); }
  std::string url(const std::string& rel) { return asset_url((base / rel).string()); }
  fs::path base;
};

TEST_F(AssetScopeTest, ServesOnlyFilesInsideTheScope) {
  const AssetScope scope({base / "root", base / "no-such-root"});
  struct Case {
    std::string url;
    int status;
  };
  // It starts with a slash, so appending it to the URL's own slash gives an absolute path; the 400
  // case with a bare root/a.png has just one slash.
  const std::string root = (base / "root").string();
  const Case cases[] = {
      {url("root/a.png"), 200},
      {url("root/sub/声音 1.mp3"), 200},
      {"kvasset://localhost/" + root + "/a.png", 200},        // slashes left unencoded
      {url("root/a.png") + "?v=2#x", 200},
      {url("root/sub/../a.png"), 200},
      {url("outside/back.png"), 200},                         // a link into the scope
      {url("root/link.png"), 403},                            // a link out of it
      {url("outside/c.png"), 403},
      {url("root/../outside/c.png"), 403},
      {url("root/.hidden/b.png"), 403},
      {url("root"), 403},
      {url("root/dir"), 404},
      {url("root/missing.png"), 404},
      {"kvasset://localhost/" + std::string("root/a.png"), 400},  // not absolute
      {"kvasset://other/" + root + "/a.png", 400},
      {"kvasset://localhost/%2Froot%00.png", 400},
      {"kvasset://localhost/%zz", 400},
      {"kvapp://app/index.html", 400},
  };
  for (const auto& c : cases) {
    const AssetLookup got = scope.resolve(c.url);
    EXPECT_EQ(got.status, c.status) << c.url;
    if (got.status == 200) {
      EXPECT_TRUE(fs::is_regular_file(got.file)) << c.url;
    }
  }
}

TEST_F(AssetScopeTest, RootsThatAppearLater) {
  // The scope is built before its folder exists, and the same object must answer 404 now and 200
  // afterwards, without being rebuilt.
  const AssetScope scope({base / "later"});
  EXPECT_EQ(scope.resolve(url("later/a.png")).status, 404);
  fs::create_directories(base / "later");
  std::ofstream(base / "later/a.png") << "x";
  EXPECT_EQ(scope.resolve(url("later/a.png")).status, 200);
}

TEST(AssetUrl, EncodesLikeEncodeUriComponent) {
  EXPECT_EQ(asset_url("/home/u/a b/声.png"), "kvasset://localhost/%2Fhome%2Fu%2Fa%20b%2F%E5%A3%B0.png");
  EXPECT_EQ(asset_url("/x/(1)!*'~-_.png"), "kvasset://localhost/%2Fx%2F(1)!*'~-_.png");
}

}  // namespace
}  // namespace kv::platform
