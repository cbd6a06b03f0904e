#include "store/projects.h"
#include "store_env.h"

namespace kv::store {
namespace {

using kv::testing::write_text;

class Check : public kv::testing::StoreEnv {
 protected:
  void SetUp() override {
    StoreEnv::SetUp();
    fake_video_probe();  // the files stand for videos
  }
  static json check(const std::string& id) { return *call("cmd_check_project", {{"id", id}}); }
  static std::vector<std::string> issue_ids(const json& c) {
    std::vector<std::string> out;
    for (const auto& i : c["issues"]) out.push_back(i["id"]);
    return out;
  }
};

TEST_F(Check, Issues) {
  EXPECT_EQ(call("cmd_check_project", {{"id", "ghost"}}).error(), "项目不存在");

  // No media, no regions yet.
  const std::string empty = new_project();
  json c = check(empty);
  EXPECT_EQ(c["ok"], false);
  EXPECT_EQ(c["blockers"], 1);
  EXPECT_EQ(c["projectId"], empty);
  EXPECT_EQ(issue_ids(c), (std::vector<std::string>{"no_media", "no_roi"}));
  EXPECT_EQ(c["issues"][1], json({{"id", "no_roi"}, {"level", "warn"}, {"title", "尚未标定球门"},
                                  {"detail", "检测前需要球门 ROI。可导入样例标定，或在「球门」模式手动标注。"},
                                  {"action", "seed_or_roi"}}));
  ASSERT_TRUE(call("cmd_save_rois", {{"payload", {{"id", empty}, {"rois", {{"D01", 1}}}}}}));
  EXPECT_EQ(issue_ids(check(empty)), std::vector<std::string>{"no_media"});
  fs::remove(projects() / empty / "config" / "rois.json");
  EXPECT_EQ(issue_ids(check(empty)), (std::vector<std::string>{"no_media", "no_roi"}));

  // Two items that lost their files; a copied file whose source is gone is still readable.
  write_text(root / "v" / "a.mp4", "a");
  write_text(root / "v" / "b.mp4", "b");
  write_text(root / "v" / "c.mp4", "c");
  const std::string id = new_project({{"mediaPaths", {(root / "v/a.mp4").string(), (root / "v/b.mp4").string()}}});
  Project p = *read_project(id);
  write_text(projects() / id / "media" / "c.mp4", "copied");
  p.media.push_back({"c.mp4", (projects() / id / "media" / "c.mp4").string(), (root / "v/c.mp4").string()});
  p.media.push_back({"e.mp4", "", ""});
  ASSERT_TRUE(write_project(p));
  fs::remove_all(root / "v");
  c = check(id);
  EXPECT_EQ(c["ok"], false);
  EXPECT_EQ(c["blockers"], 3);
  EXPECT_EQ(issue_ids(c), (std::vector<std::string>{"media_missing_0", "media_missing_1", "media_missing_3", "no_roi"}));
  EXPECT_EQ(c["issues"][0]["title"], "素材不可读：a.mp4");
  EXPECT_EQ(c["issues"][0]["mediaName"], "a.mp4");
  EXPECT_EQ(c["issues"][0]["detail"], "path=" + (projects() / id / "media" / "a.mp4").string() + " source=" +
                                          (root / "v/a.mp4").string() + "。可能是符号链接目标被移走，请重新导入该文件。");

  // An item the sample folder can re-link is repaired first and raises nothing.
  write_text(sample / "b.mp4", "sample b");
  EXPECT_EQ(issue_ids(check(id)), (std::vector<std::string>{"media_missing_0", "media_missing_3", "no_roi"}));
}

// A repair that cannot link the sample file keeps the item and says so on standard error, in
// its own words and without the diagnostics prefix.
TEST_F(Check, RepairFailureLineHasNoPrefix) {
  write_text(root / "v" / "a.mp4", "a");
  const std::string id = new_project({{"mediaPaths", {(root / "v/a.mp4").string()}}});
  fs::remove_all(root / "v");
  // A folder where the link would go: neither a link nor a copy can be made.
  const fs::path in_media = projects() / id / "media" / "a.mp4";
  fs::remove(in_media);
  fs::create_directories(in_media / "x");
  write_text(sample / "a.mp4", "sample a");

  ::testing::internal::CaptureStderr();
  const json c = check(id);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(issue_ids(c), (std::vector<std::string>{"media_missing_0", "no_roi"}));
  EXPECT_TRUE(said.starts_with("repair media a.mp4 failed: ") || said.find("\nrepair media a.mp4 failed: ") != std::string::npos)
      << said;
  EXPECT_EQ(said.find("[korvane] repair"), std::string::npos) << said;
  EXPECT_EQ(read_project(id)->media.at(0).name, "a.mp4");
}

}  // namespace
}  // namespace kv::store
