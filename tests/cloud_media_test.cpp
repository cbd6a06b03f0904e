// cmd_add_cloud_media through the dispatcher, on a real project tree.
#include "relay/cloud_media.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "store_env.h"

namespace kv::relay {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;
namespace fs = std::filesystem;

struct CloudMedia : kv::testing::StoreEnv {
  void SetUp() override {
    StoreEnv::SetUp();
    fake_video_probe();  // read as videos without capture times
    id = new_project();
    cache = root / "cache";
    write_text(cache / "k1.mp4", "video one");
    write_text(cache / "k2.mp4", "video two");
  }
  fs::path media() const { return projects() / id / "media"; }
  std::string project_file() const { return read_text(projects() / id / "project.json"); }
  Result<json> add(const json& entries) const { return call("cmd_add_cloud_media", {{"payload", {{"id", id}, {"entries", entries}}}}); }

  std::string id;
  fs::path cache;
};

TEST_F(CloudMedia, NamedEntryKeepsItsCloudFields) {
  const std::string video = (cache / "k1.mp4").string();
  auto r = add(json::array({{{"path", video}, {"name", "比赛 A.mp4"}, {"cloudMediaKey", "k1"}, {"cdnUrl", "https://cdn.test/k1.mp4"}}}));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->at("media").size(), 1u);
  const json& m = r->at("media")[0];
  const fs::path wanted = media() / "比赛 A.mp4";
  EXPECT_EQ(m["name"], "比赛 A.mp4");
  EXPECT_EQ(m["path"], wanted.string());
  EXPECT_EQ(m["source"], fs::canonical(video).string());
  EXPECT_EQ(m["cloudMediaKey"], "k1");
  EXPECT_EQ(m["cdnUrl"], "https://cdn.test/k1.mp4");
  EXPECT_EQ(m["coverStillPath"], m["source"]);  // none given: the item's own source
  EXPECT_FALSE(m.contains("videoDeferred"));
  EXPECT_EQ(fs::read_symlink(wanted), fs::canonical(video));
  EXPECT_EQ(read_text(wanted), "video one");
  EXPECT_NE(project_file().find("\"cloudMediaKey\": \"k1\""), std::string::npos);
}

// A file in media/ that no item names is the user's: an entry of its name (the file's own or
// the one to show) takes the next free name instead.
TEST_F(CloudMedia, AFileThatNoItemNamesIsNeverReplaced) {
  write_text(media() / "k1.mp4", "mine");
  write_text(media() / "shown.mp4", "mine too");
  auto r = add(json::array({{{"path", (cache / "k1.mp4").string()}, {"name", "shown.mp4"}, {"cloudMediaKey", "k1"}},
                            {{"path", (cache / "k2.mp4").string()}, {"name", "k1.mp4"}}}));
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> names;
  for (const auto& m : r->at("media")) names.push_back(m["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"shown (2).mp4", "k1 (2).mp4"}));
  EXPECT_EQ(read_text(media() / "k1.mp4"), "mine");
  EXPECT_EQ(read_text(media() / "shown.mp4"), "mine too");
  EXPECT_EQ(read_text(media() / "shown (2).mp4"), "video one");
  EXPECT_EQ(read_text(media() / "k1 (2).mp4"), "video two");
}

TEST_F(CloudMedia, EntriesInOrder) {
  const std::string one = (cache / "k1.mp4").string(), two = (cache / "k2.mp4").string();
  auto r = add(json::array({
      {{"path", one}, {"name", "k1.mp4"}},                                     // its own name: one link only
      {{"path", one}, {"name", "same.mp4"}, {"cloudMediaKey", "first"}},
      {{"path", two}, {"name", "same.mp4"}, {"cloudMediaKey", "second"}},      // replaces the one before
      {{"path", two}, {"name", "  "}, {"videoDeferred", true}, {"coverStillPath", "/c/still.jpg"}},  // blank name
  }));
  ASSERT_TRUE(r) << r.error();
  const json& list = r->at("media");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "k1.mp4");
  EXPECT_EQ(list[1]["name"], "same.mp4");
  EXPECT_EQ(list[1]["cloudMediaKey"], "second");
  EXPECT_EQ(fs::read_symlink(media() / "same.mp4"), fs::canonical(two));
  EXPECT_EQ(list[2]["name"], "k2.mp4");
  EXPECT_EQ(list[2]["videoDeferred"], true);
  EXPECT_EQ(list[2]["coverStillPath"], "/c/still.jpg");

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(media())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"k1.mp4", "k2.mp4", "same.mp4"}));
}

TEST_F(CloudMedia, FailuresSaveNothing) {
  const std::string video = (cache / "k1.mp4").string();
  fs::create_directories(cache / "folder.mp4");
  const std::string before = project_file();
  struct Case {
    json entries;
    std::string want;
  };
  const Case cases[] = {
      {json::array({{{"path", video}}, {{"path", (cache / "folder.mp4").string()}}}),
       "文件不存在：" + (cache / "folder.mp4").string()},
      {json::array({{{"path", (cache / "gone.mp4").string()}}}), "文件不存在：" + (cache / "gone.mp4").string()},
      {json::array({{{"path", video}, {"name", "../evil.mp4"}}}), "无效文件名"},
      {json::array({{{"path", video}, {"name", "a/b.mp4"}}}), "无效文件名"},
      {json::array({{{"path", video}, {"name", ".."}}}), "无效文件名"},
  };
  for (const auto& c : cases) {
    auto r = add(c.entries);
    ASSERT_FALSE(r) << c.entries.dump();
    EXPECT_EQ(r.error(), c.want);
    EXPECT_EQ(project_file(), before) << c.entries.dump();
  }
  EXPECT_FALSE(fs::exists(projects() / id / "evil.mp4"));
  EXPECT_FALSE(fs::exists(media() / "a"));

  for (const char* bad : {"nope", "../x", ""}) {
    auto r = call("cmd_add_cloud_media", {{"payload", {{"id", bad}, {"entries", json::array({{{"path", video}}})}}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "项目不存在") << bad;
  }
}

TEST_F(CloudMedia, AnotherItemsFileIsNotRepointed) {
  // The project already has "k1.mp4" from elsewhere; a cloud file of the same file name that is
  // to be shown under another name would first be linked over it.
  write_text(root / "local" / "k1.mp4", "local video");
  ASSERT_TRUE(call("cmd_add_media_paths", {{"id", id}, {"paths", {(root / "local" / "k1.mp4").string()}}}));
  const std::string before = project_file();
  auto r = add(json::array({{{"path", (cache / "k1.mp4").string()}, {"name", "cloud.mp4"}}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "已有同名素材：k1.mp4");
  EXPECT_EQ(read_text(media() / "k1.mp4"), "local video");
  EXPECT_EQ(project_file(), before);
}

// A cloud entry under the name of a video of the user's is refused, as adding local paths is:
// the local item is neither re-pointed nor, when media/ holds its only copy, deleted. The same
// file, the same cloud media, or an item that leads nowhere any more may be replaced.
TEST_F(CloudMedia, LocalItemsOfTheNameAreNeverReplaced) {
  write_text(root / "local" / "k1.mp4", "local video");
  write_text(cache / "still.jpg", "still");
  struct Case {
    const char* what;
    json entry;
    const char* refused;  // null: taken
    const char* item;     // the name that must end up leading to...
    const char* bytes;    // ...these bytes
  };
  const std::string k1 = (cache / "k1.mp4").string(), k2 = (cache / "k2.mp4").string();
  const Case cases[] = {
      {"the file's own name, a linked local video", {{"path", k1}}, "已有同名素材：k1.mp4", "k1.mp4", "local video"},
      {"a given name, a local video held only in media/", {{"path", k2}, {"name", "game.mp4"}}, "已有同名素材：game.mp4", "game.mp4",
       "the only copy"},
      {"another cloud media under a cloud item's name", {{"path", k2}, {"name", "比赛 A.mp4"}, {"cloudMediaKey", "k3"}},
       "已有同名素材：比赛 A.mp4", "比赛 A.mp4", "still"},
      {"the same cloud media again", {{"path", k2}, {"name", "比赛 A.mp4"}, {"cloudMediaKey", "k9"}}, nullptr, "比赛 A.mp4", "video two"},
      {"the same file again", {{"path", (root / "local" / "k1.mp4").string()}}, nullptr, "k1.mp4", "local video"},
      {"an item whose files are gone", {{"path", k2}, {"name", "gone.mp4"}}, nullptr, "gone.mp4", "video two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // the project: a linked local video, one whose only copy lies in media/, a deferred cloud
    // item, and one whose files are gone
    ASSERT_TRUE(call("cmd_add_media_paths", {{"id", id}, {"paths", {(root / "local" / "k1.mp4").string()}}}));
    ASSERT_TRUE(add(json::array({{{"path", (cache / "still.jpg").string()}, {"name", "比赛 A.mp4"}, {"cloudMediaKey", "k9"}, {"videoDeferred", true}}})));
    json p = json::parse(project_file());
    write_text(media() / "game.mp4", "the only copy");
    p["media"].push_back({{"name", "game.mp4"}, {"path", (media() / "game.mp4").string()}, {"source", (root / "moved.mp4").string()}});
    p["media"].push_back({{"name", "gone.mp4"}, {"path", (media() / "gone.mp4").string()}, {"source", (root / "gone.mp4").string()}});
    write_text(projects() / id / "project.json", p.dump());
    const std::string before = project_file();

    auto r = add(json::array({c.entry}));
    if (c.refused) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.refused);
      EXPECT_EQ(project_file(), before);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->at("media").size(), 4u);
    }
    EXPECT_EQ(read_text(media() / c.item), c.bytes);
    EXPECT_EQ(read_text(media() / "k1.mp4"), "local video");
    EXPECT_EQ(read_text(media() / "game.mp4"), "the only copy");
    fs::remove_all(media());
    fs::create_directories(media());
    json fresh = json::parse(before);
    fresh["media"] = json::array();
    write_text(projects() / id / "project.json", fresh.dump());
  }
}

TEST_F(CloudMedia, SourceInsideMediaIsNeverCleared) {
  // media/real.mp4 is a copy (no link); the entry reaches it through a link elsewhere.
  write_text(media() / "real.mp4", "the only copy");
  fs::create_symlink(media() / "real.mp4", cache / "alias.mp4");
  auto r = add(json::array({{{"path", (cache / "alias.mp4").string()}, {"name", "real.mp4"}}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at("media").back()["path"], (media() / "real.mp4").string());
  EXPECT_FALSE(fs::is_symlink(media() / "real.mp4"));
  EXPECT_EQ(read_text(media() / "real.mp4"), "the only copy");
  EXPECT_FALSE(fs::exists(fs::symlink_status(media() / "alias.mp4")));
}

// A file shown under another name leaves no second link under its own name, unless an item
// still refers to that link.
TEST_F(CloudMedia, LinksNoItemRefersToAreRemoved) {
  ASSERT_TRUE(call("cmd_add_media_paths", {{"id", id}, {"paths", {(cache / "k2.mp4").string()}}}));
  auto r = add(json::array({{{"path", (cache / "k1.mp4").string()}, {"name", "比赛 A.mp4"}},
                            {{"path", (cache / "k2.mp4").string()}, {"name", "比赛 B.mp4"}}}));
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(media())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"k2.mp4", "比赛 A.mp4", "比赛 B.mp4"}));
  for (const auto& m : r->at("media")) EXPECT_TRUE(fs::is_regular_file(m["path"].get<std::string>())) << m["name"];
}

// Promotion links the video under its own name: never over another item of that name.
TEST_F(CloudMedia, PromotingNeverTakesAnotherItemsName) {
  write_text(root / "local" / "clip.mp4", "local video");
  write_text(cache / "clip.mp4", "cloud video");
  write_text(cache / "still.jpg", "still");
  ASSERT_TRUE(call("cmd_add_media_paths", {{"id", id}, {"paths", {(root / "local" / "clip.mp4").string()}}}));
  ASSERT_TRUE(add(json::array(
      {{{"path", (cache / "still.jpg").string()}, {"name", "比赛 A.mp4"}, {"cloudMediaKey", "k9"}, {"videoDeferred", true}}})));
  const auto promote = [&](const fs::path& video) {
    return call("cmd_promote_deferred_media", {{"payload", {{"id", id}, {"cloudMediaKey", "k9"}, {"videoPath", video.string()}}}});
  };
  const std::string before = project_file();
  for (const fs::path& video : {cache / "clip.mp4", root / "local" / "clip.mp4"}) {
    auto r = promote(video);
    ASSERT_FALSE(r) << video;
    EXPECT_EQ(r.error(), "已有同名素材：clip.mp4") << video;
    EXPECT_EQ(project_file(), before) << video;
    EXPECT_EQ(read_text(media() / "clip.mp4"), "local video") << video;
  }
  auto r = promote(cache / "k1.mp4");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->at("media").size(), 2u);
  EXPECT_EQ(r->at("media")[0]["name"], "clip.mp4");
  EXPECT_EQ(r->at("media")[1]["name"], "k1.mp4");
  EXPECT_EQ(r->at("media")[1]["cloudMediaKey"], "k9");
}

}  // namespace
}  // namespace kv::relay
