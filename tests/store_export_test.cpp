/*
 * Checks the export commands: a draft is stored and read back as JSON, and an asset sent as a data
 * URL is decoded into out/export_assets inside the project folder. Asset names go through
 * export_asset_name, so a name from the caller cannot pick another folder.
 */
#include "core/base64.h"
#include "store/commands.h"
#include "store/projects.h"
#include "store_env.h"

namespace kv::store {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

class Export : public kv::testing::StoreEnv {
 protected:
  void SetUp() override {
    StoreEnv::SetUp();
    make_project_folder("p1");
  }
};

TEST(ExportAssetName, Cases) {
  struct Case {
    const char* name;
    const char* want;
  };
  // One underscore replaces one character, not one UTF-8 byte: the two Chinese characters and the
  // space of "封面 1" give three. The suffix test ignores case but needs the dot, so "png" becomes
  // "png.png".
  const Case cases[] = {
      {"cover_title.png", "cover_title.png"}, {"封面 1", "___1.png"},   {"a/b.PNG", "a_b.PNG"},
      {"logo.jpg", "logo.jpg.png"},           {"", ".png"},             {"../x", ".._x.png"},
      {"png", "png.png"},                     {".png", ".png"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_asset_name(c.name), c.want) << c.name;
}

TEST_F(Export, Draft) {
  EXPECT_EQ(*call("cmd_get_export_draft", {{"id", "p1"}}), nullptr);
  EXPECT_TRUE(fs::exists(projects() / "p1" / "config" / "history.json"));
  // A missing draft, an array and a string all end as an object holding nothing but the new time
  // stamp.
  for (const json& draft : {json(nullptr), json::array({1}), json("text")}) {
    json payload{{"id", "p1"}};
    if (!draft.is_null()) payload["draft"] = draft;
    auto r = call("cmd_save_export_draft", {{"payload", payload}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["draft"].size(), 1u) << draft;
    EXPECT_TRUE((*r)["draft"].contains("updatedAt"));
  }
  const json draft = {{"coverTitle", "决赛"}, {"updatedAt", "old"}, {"order", {2, 1}}};
  auto r = call("cmd_save_export_draft", {{"payload", {{"id", "p1"}, {"draft", draft}}}});
  ASSERT_TRUE(r);
  EXPECT_NE((*r)["draft"]["updatedAt"], "old");
  EXPECT_EQ((*r)["draft"]["order"], json({2, 1}));
  EXPECT_EQ(*call("cmd_get_export_draft", {{"id", "p1"}}), (*r)["draft"]);
}

TEST_F(Export, Assets) {
  const std::string jpeg = "\xff\xd8\xff\xe0 jpeg";
  make_project_folder("bare");
  auto r = call("cmd_save_export_asset",
                {{"payload", {{"id", "bare"}, {"name", "cover_title.png"}, {"dataUrl", "data:image/jpeg;base64," + base64_encode(jpeg)}}}});
  ASSERT_TRUE(r) << r.error();
  const fs::path file = projects() / "bare" / "out" / "export_assets" / "cover_title.png";
  EXPECT_EQ(*r, json({{"ok", true}, {"path", file.string()}, {"name", "cover_title.png"}, {"rel", "out/export_assets/cover_title.png"}}));
  EXPECT_EQ(read_text(file), jpeg);
  // Saving an asset leaves config alone, while reading a draft creates config/history.json.
  EXPECT_FALSE(fs::exists(projects() / "bare" / "config"));

  // Everything up to the last comma is dropped before decoding, so "a,b," does no harm.
  auto up = call("cmd_save_export_asset", {{"payload", {{"id", "bare"}, {"name", "../x"}, {"dataUrl", "a,b," + base64_encode("x")}}}});
  ASSERT_TRUE(up);
  EXPECT_EQ(read_text(projects() / "bare" / "out" / "export_assets" / ".._x.png"), "x");

  // The newline is symbol 10 at offset 4. The project does not exist either, so decoding comes
  // before the project check.
  EXPECT_EQ(call("cmd_save_export_asset", {{"payload", {{"id", "other"}, {"name", "n"}, {"dataUrl", "aGVs\nbG8="}}}}).error(),
            "Invalid symbol 10, offset 4.");
  EXPECT_FALSE(fs::exists(projects() / "other"));
  EXPECT_EQ(call("cmd_save_export_asset", {{"payload", {{"id", ".."}, {"name", "n"}, {"dataUrl", ""}}}}).error(), "项目不存在");
}

}  // namespace
}  // namespace kv::store
