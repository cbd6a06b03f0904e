/*
 * Checks what a project keeps of its calibration: parameters, rois, the ignore mask and subtitles,
 * and how a video's name leads to the camera id its rois are saved under. Most tests save through
 * a command and then compare the answer, the file on disk and the project's status flags. Several
 * change the files directly between calls, so the answers have to follow the disk.
 */
#include "core/base64.h"
#include "core/files.h"
#include "store/camera_ids.h"
#include "store/projects.h"
#include "store_env.h"

namespace kv::store {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

class Calibration : public kv::testing::StoreEnv {
 protected:
  void SetUp() override {
    StoreEnv::SetUp();
    // mask() and flag() both build on this id, so they are of use from here on.
    id = new_project();
  }
  fs::path mask() const { return projects() / id / "config" / "ignore_mask.png"; }
  // Asks for the project anew at each call, so a flag reflects the files as they are at that
  // moment.
  bool flag(const char* name) const { return (*call("cmd_get_project", {{"id", id}}))["status"][name]; }
  std::string id;
};

// The table the engine's and the interface's tests read as well.
TEST(CameraIds, OneRuleForEveryName) {
  const json table = json::parse(*read_file(std::string(KORVANE_TEST_FIXTURES) + "/camera_ids.json"));
  // An empty table would let the loop below pass without checking a name.
  ASSERT_FALSE(table["ids"].empty());
  for (const auto& row : table["ids"]) {
    const std::string name = row["name"];
    EXPECT_EQ(camera_id_of(name), row["id"]) << name;
    EXPECT_EQ(legacy_camera_id_of(name), row["legacy"]) << name;
  }
}

TEST(CameraIds, CalibrationSavedUnderTheFormerId) {
  const json e = {{"goals", json::array()}};
  struct Case {
    json rois;
    const char* name;
    std::vector<std::string> names;
    std::optional<std::string> want;
  };
  // An entry under the video's own camera id wins. Otherwise the former id counts, provided no
  // other listed video had it: `_` goes to 东门.mp4 beside match.mp4, but to neither when 西门.mp4 is
  // listed too. An entry that is not an object, or rois that are not one, give no key.
  const Case cases[] = {
      {{{"东门", e}, {"_", e}}, "西门.mp4", {"东门.mp4", "西门.mp4"}, std::nullopt},
      {{{"东门", e}}, "东门.mp4", {"东门.mp4", "西门.mp4"}, "东门"},
      // saved under the id both names had: whose it was cannot be told
      {{{"_", e}}, "东门.mp4", {"东门.mp4", "西门.mp4"}, std::nullopt},
      {{{"_", e}}, "东门.mp4", {"东门.mp4", "match.mp4"}, "_"},
      {{{"_", "not an entry"}}, "东门.mp4", {"东门.mp4"}, std::nullopt},
      {{{"clip_1", e}}, "clip 1.mov", {"clip 1.mov"}, "clip_1"},
      {json::array(), "clip 1.mov", {"clip 1.mov"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(calibration_key(c.rois, c.name, c.names), c.want) << c.rois << " " << c.name;
}

TEST_F(Calibration, ParamsAndRois) {
  EXPECT_EQ(*call("cmd_get_params", {{"id", id}}), json::parse(kParams));
  fs::remove(projects() / id / "config" / "params.json");
  fs::remove(projects() / id / "config" / "rois.json");
  EXPECT_EQ(*call("cmd_get_params", {{"id", id}}), nullptr);
  EXPECT_EQ(*call("cmd_get_rois", {{"id", id}}), json::object());
  // A file holding null reads the same as no file: an empty object.
  write_text(projects() / id / "config" / "rois.json", "null");
  EXPECT_EQ(*call("cmd_get_rois", {{"id", id}}), json::object());

  make_project_folder("fresh");
  EXPECT_EQ(*call("cmd_save_params", {{"payload", {{"id", "fresh"}, {"params", {{"b", 1}, {"a", 2}}}}}}), json({{"a", 2}, {"b", 1}}));
  // Pins the bytes on disk: sorted keys, an indent of two spaces and no newline at the end.
  EXPECT_EQ(read_text(projects() / "fresh" / "config" / "params.json"), "{\n  \"a\": 2,\n  \"b\": 1\n}");

  struct Case {
    json rois;
    bool roi;
  };
  // Values of other types are saved as they are, but the flag needs an object with at least one
  // key. The value under the key does not matter, so `x` with null sets it.
  const Case cases[] = {
      {{{"D01", {{"goals", json::array()}}}}, true}, {json::object(), false}, {{{"x", nullptr}}, true},
      {json::array({1}), false},                     {nullptr, false},        {5, false},
  };
  for (const auto& c : cases) {
    auto r = call("cmd_save_rois", {{"payload", {{"id", id}, {"rois", c.rois}}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.rois);
    EXPECT_EQ(flag("roi"), c.roi) << c.rois;
    EXPECT_EQ(*call("cmd_get_rois", {{"id", id}}), c.rois.is_null() ? json::object() : c.rois);
  }
  EXPECT_EQ(call("cmd_save_rois", {{"payload", {{"id", "ghost"}, {"rois", {{"a", 1}}}}}}).error(), "项目不存在");
  // The refused save must not have created the project's folder on the way.
  EXPECT_FALSE(fs::exists(projects() / "ghost"));
}

// A calibration saved under a video's former camera id reaches the interface under its camera
// id as well, unless two videos shared that id; the file stays as it is.
TEST_F(Calibration, RoisSavedUnderAFormerCameraId) {
  const json e = {{"goals", json::array()}};
  write_text(projects() / id / "config" / "rois.json", json{{"_", e}, {"D01", e}}.dump());
  // An ASSERT inside a lambda leaves just the lambda, so a failed write is reported but the test
  // goes on.
  const auto with_media = [&](std::vector<std::string> names) {
    Project p = *read_project(id);
    p.media.clear();
    for (const auto& n : names) p.media.push_back({n, "/m/" + n, "/m/" + n});
    ASSERT_TRUE(write_project(p));
  };
  with_media({"东门.mp4", "D01_x.mp4"});
  // 东门 is a copy of the `_` entry, which stays in the answer beside it.
  EXPECT_EQ(*call("cmd_get_rois", {{"id", id}}), (json{{"_", e}, {"D01", e}, {"东门", e}}));
  with_media({"东门.mp4", "西门.mp4"});
  EXPECT_EQ(*call("cmd_get_rois", {{"id", id}}), (json{{"_", e}, {"D01", e}}));
  EXPECT_EQ(json::parse(read_text(projects() / id / "config" / "rois.json")), (json{{"_", e}, {"D01", e}}));
}

TEST_F(Calibration, MaskBase64IsStrict) {
  const std::string png = "\x89PNG\r\n\x1a\n....";
  const std::string b64 = base64_encode(png);
  struct Case {
    std::string text;
    std::string want;  // "" stores the bytes
    std::string stored;
  };
  // What follows the last comma is decoded, so a trailing comma leaves an empty text and stores an
  // empty file. Offsets count from zero: the newline, code 10, stands at 4. In `QR==` the R, code
  // 82, has bits set beyond the one byte encoded, which strict decoding refuses. The 12 bytes of
  // png encode to 16 characters without padding, so dropping one leaves a group of three.
  const Case cases[] = {
      {"data:image/png;base64," + b64, "", png},
      {b64, "", png},
      {"x,y," + b64, "", png},
      {"data:image/png;base64,QQ==,", "", ""},
      {b64.substr(0, 4) + "\n" + b64.substr(4), "Invalid symbol 10, offset 4.", ""},
      {"data:image/png;base64,aGVsb", "Invalid input length: 5", ""},
      {"QR==", "Invalid last symbol 82, offset 1.", ""},
      {b64.substr(0, b64.size() - 1), "Invalid padding", ""},
  };
  for (const auto& c : cases) {
    // Removes the mask of the case before, so that a refused text can be seen to write no file.
    fs::remove(mask());
    auto r = call("cmd_save_ignore_mask", {{"payload", {{"id", id}, {"pngBase64", c.text}}}});
    EXPECT_EQ(r ? "" : r.error(), c.want) << c.text;
    EXPECT_EQ(fs::exists(mask()), c.want.empty()) << c.text;
    EXPECT_EQ(read_text(mask()), c.stored) << c.text;
  }
}

TEST_F(Calibration, MaskFlagFollowsTheFile) {
  EXPECT_EQ(*call("cmd_get_ignore_mask", {{"id", id}}), json({{"ok", true}, {"exists", false}}));
  // These bytes are no PNG image; the command stores what it decodes without looking at the
  // format.
  ASSERT_TRUE(call("cmd_save_ignore_mask", {{"payload", {{"id", id}, {"pngBase64", base64_encode("png bytes")}}}}));
  EXPECT_TRUE(flag("mask"));
  EXPECT_EQ(*call("cmd_get_ignore_mask", {{"id", id}}),
            json({{"ok", true}, {"exists", true}, {"path", mask().string()},
                  {"dataUrl", "data:image/png;base64," + base64_encode("png bytes")}}));

  fs::remove(mask());  // by hand
  EXPECT_EQ((*call("cmd_get_ignore_mask", {{"id", id}}))["exists"], false);
  EXPECT_FALSE(flag("mask"));
  write_text(mask(), "put back by hand");
  EXPECT_EQ((*call("cmd_get_ignore_mask", {{"id", id}}))["exists"], true);
  EXPECT_TRUE(flag("mask"));

  EXPECT_EQ(*call("cmd_clear_ignore_mask", {{"id", id}}), json({{"ok", true}}));
  EXPECT_FALSE(fs::exists(mask()));
  EXPECT_FALSE(flag("mask"));

  // A folder in the mask's place makes reading fail. It needs something inside, as an empty folder
  // could simply be removed and clearing would succeed.
  fs::create_directories(mask() / "inside");
  EXPECT_EQ(call("cmd_get_ignore_mask", {{"id", id}}).error(), "Is a directory (os error 21)");
  EXPECT_EQ(call("cmd_clear_ignore_mask", {{"id", id}}).error(), "Directory not empty (os error 39)");
}

TEST_F(Calibration, Subtitles) {
  const auto save = [&](json payload) { return call("cmd_save_subtitles", {{"payload", payload}}); };
  // Without a stem the file name is the bare suffix, and without data an empty object is written.
  ASSERT_TRUE(save({{"id", id}}));
  EXPECT_EQ(read_text(projects() / id / "audio" / ".subtitles.json"), "{}");
  ASSERT_TRUE(save({{"id", id}, {"stem", "D01"}, {"data", {{"lines", {"进球"}}}}}));
  EXPECT_EQ(*call("cmd_get_subtitles", {{"payload", {{"id", id}, {"stem", "D01"}}}}), json({{"lines", {"进球"}}}));
  EXPECT_EQ(*call("cmd_get_subtitles", {{"payload", {{"id", id}, {"stem", "none"}}}}), nullptr);
  EXPECT_EQ(save({{"id", id}, {"stem", "../../x"}}).error(), "无效的 stem：../../x");
  EXPECT_EQ(call("cmd_get_subtitles", {{"payload", {{"id", id}, {"stem", "a/b"}}}}).error(), "无效的 stem：a/b");
  // From the audio folder, `../../x` would have landed here, directly among the projects.
  EXPECT_FALSE(fs::exists(projects() / "x.subtitles.json"));
}

}  // namespace
}  // namespace kv::store
