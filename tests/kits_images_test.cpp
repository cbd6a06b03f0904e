/*
 * Checks how kit pictures get in and out: first the data URL decoder by itself, then the stills
 * and masks of project kits through the save, update and asset commands. A still arrives as a data
 * URL and is written to the project's kits folder under a name made from the kit id, while the
 * mask is copied from the project's calibration. Reading back goes by kit id and role, so the
 * tests compare the answers with the files and also alter the files or the stored record between
 * calls.
 */
#include "kits/kits.h"
#include "kits_env.h"

namespace kv::kits {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

TEST(DataUrl, Decoder) {
  struct Case {
    const char* in;
    const char* want;  // decoded bytes, or the failure text after "ERR "
  };
  // The payload is what lies between the first comma and the next, so "x,aGk=,aGVsbG8=" gives
  // "hi", and text without a comma is refused. Blanks around the payload are trimmed, the
  // ideographic space included, but a line break inside it is an error. Offsets count from the
  // start of the payload: '*' is byte 42 at offset 3. In "aGVsbG9=" the last symbol carries bits
  // that belong to no byte, which is refused too.
  const Case cases[] = {
      {"aGVsbG8=", "ERR 无效截图 dataUrl"},
      {"data:image/png;base64,", ""},
      {"data:image/png;base64,aGVsbG8=", "hello"},
      {"data:image/png;base64,aGVsbG8", "ERR 截图解码失败: Invalid padding"},
      {"data:,aGV*bG8=", "ERR 截图解码失败: Invalid symbol 42, offset 3."},
      {"data:,aGVs\nbG8=", "ERR 截图解码失败: Invalid symbol 10, offset 4."},
      {"data:,aGVsbG9=", "ERR 截图解码失败: Invalid last symbol 57, offset 6."},
      {"data:,a", "ERR 截图解码失败: Invalid input length: 1"},
      {"data:, \t aGVsbG8= \r\n", "hello"},
      {"data:,\u3000aGk=\u3000", "hi"},
      {"data:,aGVsbG8=,not base64 at all!", "hello"},
      {"x,aGk=,aGVsbG8=", "hi"},
  };
  for (const auto& c : cases) {
    auto r = decode_data_url(c.in);
    // Value and failure share one string, so a row that should fail but decodes shows the decoded
    // bytes.
    EXPECT_EQ(r ? *r : "ERR " + r.error(), c.want) << c.in;
  }
}

class KitImages : public kv::testing::KitEnv {};

TEST_F(KitImages, StillIsStoredAsJpgWhateverItsTypeAndReadBackByRole) {
  const std::string p = calibrated(json::object(), "MASK");
  const json kit = ok("cmd_save_kit", {{"payload", {{"id", p}, {"cameraId", "A"}, {"stillDataUrl", data_url("STILL")}}}});
  const std::string id = kit["id"];
  EXPECT_EQ(kit["stillPath"], "kits/" + id + "_still.jpg");
  EXPECT_EQ(read_text(dir_of(p) / "kits" / (id + "_still.jpg")), "STILL");
  // No kind is given here, and the answer below shows that the still is the default.
  const json asset = {{"id", p}, {"kitId", id}};
  EXPECT_EQ(ok("cmd_kit_asset", {{"payload", asset}}),
            (json{{"ok", true}, {"kitId", id}, {"kind", "still"}, {"dataUrl", data_url("STILL", "image/jpeg")}}));
  json mask = asset;
  mask["kind"] = "mask";
  EXPECT_EQ(ok("cmd_kit_asset", {{"payload", mask}})["dataUrl"], data_url("MASK"));

  // A new still for the same kit replaces the file under the same name.
  ok("cmd_update_kit", {{"payload", {{"id", p}, {"kitId", id}, {"stillDataUrl", data_url("NEW", "image/jpeg")}}}});
  EXPECT_EQ(read_text(dir_of(p) / "kits" / (id + "_still.jpg")), "NEW");

  struct Case {
    const char* kind;
    const char* want;
  };
  // Roles are matched exactly, so "Still" with a capital is as unknown as "preview".
  for (const Case& c : {Case{"Still", "套件没有该预览"}, Case{"preview", "套件没有该预览"}}) {
    json a = asset;
    a["kind"] = c.kind;
    EXPECT_EQ(fails("cmd_kit_asset", {{"payload", a}}), c.want) << c.kind;
  }
  // The record still names a still but its file is gone, which gives a different failure from a
  // kit that has no such picture.
  fs::remove(dir_of(p) / "kits" / (id + "_still.jpg"));
  EXPECT_EQ(fails("cmd_kit_asset", {{"payload", asset}}), "预览文件不存在");
}

// An empty still is allowed and saves a kit without one; a still that does not decode refuses the
// whole save, so only the first kit is listed afterwards.
TEST_F(KitImages, EmptyOrBadStillWritesNothing) {
  const std::string p = calibrated(json::object());
  const json kit = ok("cmd_save_kit", {{"payload", {{"id", p}, {"cameraId", "A"}, {"stillDataUrl", ""}}}});
  EXPECT_TRUE(kit["stillPath"].is_null());
  EXPECT_EQ(fails("cmd_kit_asset", {{"payload", {{"id", p}, {"kitId", kit["id"]}}}}), "套件没有该预览");
  EXPECT_EQ(fails("cmd_save_kit", {{"payload", {{"id", p}, {"cameraId", "A"}, {"stillDataUrl", "data:,@@@@"}}}}),
            "截图解码失败: Invalid symbol 64, offset 0.");
  EXPECT_EQ(ok("cmd_list_kits", {{"id", p}})["items"].size(), 1u);
  // The project has no mask, so no copy of one can be here either: the folder exists and must be
  // empty.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_of(p) / "kits"), {}), 0);
}

TEST_F(KitImages, ReadBackFollowsTheIdNeverAStoredPath) {
  const std::string p = calibrated(json::object(), "MASK");
  const json kit = ok("cmd_save_kit", {{"payload", {{"id", p}, {"cameraId", "A"}, {"stillDataUrl", data_url("STILL")}}}});
  write_text(root / "secret.txt", "SECRET");
  json list = ok("cmd_list_kits", {{"id", p}});
  // Both stored paths are pointed away from the kit's own files, one absolute and one relative.
  // The answers must still be the original still and mask, because the file is found from the id
  // and the role.
  list["items"][0]["stillPath"] = (root / "secret.txt").string();
  list["items"][0]["maskPath"] = "../../../../secret.txt";
  write_text(dir_of(p) / "config" / "kits.json", list.dump());
  const json asset = {{"id", p}, {"kitId", kit["id"]}};
  EXPECT_EQ(ok("cmd_kit_asset", {{"payload", asset}})["dataUrl"], data_url("STILL", "image/jpeg"));
  json mask = asset;
  mask["kind"] = "mask";
  EXPECT_EQ(ok("cmd_kit_asset", {{"payload", mask}})["dataUrl"], data_url("MASK"));
}

}  // namespace
}  // namespace kv::kits
