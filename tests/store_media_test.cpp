/*
 * Checks how a project takes in, names, renames, reorders, promotes, repairs and removes its
 * media, and what happens to the data stored under a media name. Most tests create a project in a
 * temporary store, send a `cmd_` request through `call`, then compare the answer with the saved
 * record and the entries in the project's `media` folder. The general tests run with a fake
 * ffprobe, while the video checks run the installed one and skip without it. The rename tests
 * first store calibration, coverage, events, review decisions and an export draft, and one helper
 * then verifies them all together. Several case tables reuse one project, so rows that change it
 * depend on the rows before them.
 */
#include "kill_points.h"
#include "store/camera_ids.h"
#include "store/projects.h"
#include "store_env.h"
#include "store/trash_index.h"

namespace kv::store {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

// Gives each test three small source files outside the project. Each file holds its own name as
// text, so reading through a link in the media folder shows which source it reaches, even after
// the link has been renamed.
class Media : public kv::testing::StoreEnv {
 protected:
  void SetUp() override {
    StoreEnv::SetUp();
    fake_video_probe();  // no capture times unless a test says otherwise
    for (const char* f : {"a.mp4", "b.mp4", "c.mp4"}) write_text(root / "src" / f, f);
  }
  std::string src(const char* f) const { return (root / "src" / f).string(); }
  // Entries here may be links or real files. Tests that must tell these apart use
  // `symlink_status`, `is_symlink` or `read_symlink`, because `exists` and `read_text` follow a
  // link to its target.
  fs::path media_dir(const std::string& id) const { return projects() / id / "media"; }
  // Keeps the order of the record, so comparing the result checks position as well as membership.
  // The project must have a `media` array, as a const json lookup does not create a missing key.
  static std::vector<std::string> names(const json& project) {
    std::vector<std::string> out;
    for (const auto& m : project["media"]) out.push_back(m["name"]);
    return out;
  }
};

TEST_F(Media, LinkNamesComeFromTheLastPlainComponent) {
  const std::string id = new_project();
  fs::create_directories(root / "d");
  write_text(root / "d" / "v.mp4", "v");
  struct Case {
    std::string path;
    const char* want;  // the item name, or "ERR " and the text
  };
  // Trailing separators and `.` are dropped before the name is taken, so `d/` and `d/.` both give
  // `d`, while a last component of `..` is refused. The last row passes its length, 13, to keep
  // the embedded zero byte: six characters, the zero, then six more. Without the length the string
  // would end at `/tmp/a` and be a valid name.
  const Case cases[] = {
      {(root / "d" / "v.mp4").string(), "v.mp4"},
      {(root / "d" / "." / "v.mp4").string(), "v.mp4"},
      {(root / "d").string() + "/", "d"},
      {(root / "d").string() + "/.", "d"},
      {(root / "d").string() + "/..", "ERR 无效文件名"},
      {"", "ERR 无效文件名"},
      {"/", "ERR 无效文件名"},
      {".", "ERR 无效文件名"},
      {std::string("/tmp/a\0/v.mp4", 13), "ERR 无效文件名"},
  };
  for (const auto& c : cases) {
    auto r = link_media(id, c.path);
    // One string stands for either outcome. The `ERR ` prefix keeps an error text from being
    // mistaken for an item name.
    EXPECT_EQ(r ? r->name : "ERR " + r.error(), c.want) << c.path;
  }
  // The stored source is the normalized path: `d/./v.mp4` is recorded and linked as `d/v.mp4`.
  // Since the rows above already linked this file, the call also shows that linking it again
  // succeeds.
  auto item = link_media(id, (root / "d" / "." / "v.mp4").string());
  EXPECT_EQ(item->source, (root / "d" / "v.mp4").string());
  EXPECT_EQ(item->path, (media_dir(id) / "v.mp4").string());
  EXPECT_EQ(fs::read_symlink(item->path), root / "d" / "v.mp4");
  // A missing source is linked as given, dangling.
  auto missing = link_media(id, (root / "gone.mp4").string());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->source, (root / "gone.mp4").string());
}

TEST_F(Media, ProbePrecedence) {
  const std::string id = new_project();
  // The script prints whatever file `FAKE_PROBE` names at the time it runs. Each row can therefore
  // change the probe's answer by rewriting that file, without installing the tool again.
  fake_tool("ffprobe", "cat \"$FAKE_PROBE\"");
  const fs::path out = root / "probe.json";
  setenv("FAKE_PROBE", out.c_str(), 1);
  struct Case {
    const char* stdout_text;
    const char* want;  // "" absent
  };
  // Container tags come before stream tags, so a container `date` of 2020 beats a stream
  // `creation_time` of 2021. Within one set of tags `creation_time` beats `date`. Values are
  // trimmed, blank or non-string ones are passed over, and `DATE` matches as `date`. Malformed
  // streams are skipped, and a `streams` value that is not an array gives nothing.
  const Case cases[] = {
      {R"({"format": {"tags": {"date": "2020"}}, "streams": [{"tags": {"creation_time": "2021"}}]})", "2020"},
      {R"({"format": {"tags": {"date": "2020", "creation_time": " 2019 "}}})", "2019"},
      {R"({"format": {"tags": {"creation_time": "   ", "DATE": "d"}}})", "d"},
      {R"({"format": {"tags": {"creation_time": 5}}, "streams": [5, {"tags": []}, {"tags": {"com.apple.quicktime.creationdate": "q"}}]})",
       "q"},
      {R"({"format": {"tags": {"encoder": "x"}}, "streams": {"tags": {"date": "no"}}})", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    write_text(out, c.stdout_text);
    auto item = link_media(id, src("a.mp4"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->capturedAtCamera.value_or(""), c.want) << c.stdout_text;
    // The source label must appear together with a capture time: `camera` when one was found,
    // absent when none was.
    EXPECT_EQ(item->capturedAtSource.value_or(""), *c.want ? "camera" : "") << c.stdout_text;
  }

  // The length: the container's, else the video stream's; 0 when ffprobe tells none.
  struct Length {
    const char* stdout_text;
    double want;  // -1: absent
  };
  // In the second row the container's `N/A` is no number and the audio stream's 9 is passed over,
  // leaving the video stream's 7.5. The last two rows keep two outcomes apart: a readable answer
  // without a length gives 0, an unreadable answer gives no value at all.
  const Length lengths[] = {
      {R"({"format": {"duration": "159.04"}, "streams": [{"codec_type": "video", "duration": "158"}]})", 159.04},
      {R"({"format": {"duration": "N/A"}, "streams": [{"codec_type": "audio", "duration": "9"}, {"codec_type": "video", "duration": "7.5"}]})", 7.5},
      {R"({"format": {"format_name": "h264"}, "streams": [{"codec_type": "video"}]})", 0},
      {"not json", -1},
  };
  for (const auto& c : lengths) {
    write_text(out, c.stdout_text);
    auto item = link_media(id, src("a.mp4"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->durationSec.value_or(-1), c.want) << c.stdout_text;
  }
  // The path reaches ffprobe as a plain local file.
  fake_tool("ffprobe", "for a; do last=$a; done; printf '{\"format\":{\"tags\":{\"date\":\"%s\"}}}' \"$last\"");
  // The fake tool returns its last argument as the `date` tag, so the captured time reveals the
  // path it was given. That path is the link in the media folder, not the source. The `file:`
  // prefix keeps ffprobe from reading a name that contains a colon as a protocol.
  EXPECT_EQ(link_media(id, src("a.mp4"))->capturedAtCamera, "file:" + (media_dir(id) / "a.mp4").string());
}

TEST_F(Media, AddingKeepsOneItemPerNameAndNeverRepointsAnother) {
  const std::string id = new_project();
  ASSERT_TRUE(call("cmd_add_media_paths", {{"id", id}, {"paths", {src("a.mp4"), src("b.mp4")}}}));
  // The patch lists just `a.mp4`, yet `b.mp4` stays in the project, as the next check shows.
  // Patched media are merged by name and do not replace the list. The key `K` serves as a marker
  // that would vanish if the item were rebuilt.
  ASSERT_TRUE(call("cmd_update_project", {{"payload", {{"id", id}, {"patch", {{"media", {{{"name", "a.mp4"}, {"cloudMediaKey", "K"}}}}}}}}}));

  // The known file is given after the new one on purpose. `a.mp4` keeps its first place and its
  // fields, and `c.mp4` goes to the end, so the order of the request does not reorder existing
  // items.
  auto again = call("cmd_add_media_paths", {{"id", id}, {"paths", {src("c.mp4"), src("a.mp4")}}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(names(*again), (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
  EXPECT_EQ((*again)["media"][0]["cloudMediaKey"], "K");

  write_text(root / "other" / "a.mp4", "different");
  // Comparing the whole text of the record also covers its update time, so a refused call must not
  // write the project at all.
  const std::string before = read_text(projects() / id / "project.json");
  EXPECT_EQ(call("cmd_add_media_paths", {{"id", id}, {"paths", {(root / "other" / "a.mp4").string()}}}).error(),
            "已有同名素材：a.mp4");
  // One bad path fails the whole call, even though the path before it is acceptable.
  EXPECT_EQ(call("cmd_add_media_paths", {{"id", id}, {"paths", {src("c.mp4"), "/x/.."}}}).error(), "无效文件名");
  EXPECT_EQ(fs::read_symlink(media_dir(id) / "a.mp4"), root / "src" / "a.mp4");
  EXPECT_EQ(read_text(projects() / id / "project.json"), before);

  // Two different files of one name in one call are refused the same way.
  const std::string fresh = new_project();
  EXPECT_EQ(call("cmd_add_media_paths", {{"id", fresh}, {"paths", {src("a.mp4"), (root / "other" / "a.mp4").string()}}}).error(),
            "已有同名素材：a.mp4");
  // The first of the two paths would have been fine alone. The clash has to be found before
  // anything is linked, or a refused call would leave that link behind.
  EXPECT_FALSE(fs::exists(media_dir(fresh) / "a.mp4"));

  auto empty = call("cmd_add_media_paths", {{"id", id}, {"paths", json::array()}});
  ASSERT_TRUE(empty);
  // An empty list still counts as an update. The times are compared as text, which works because
  // later times sort after earlier ones.
  EXPECT_GT((*empty)["updatedAt"], (*again)["updatedAt"]);
}

// Re-importing a video that was moved mends its unreadable item where it stands.
TEST_F(Media, AddingAFileOfAnUnreadableItemsNameRelinksIt) {
  write_text(root / "old" / "a.mp4", "moved video");
  const std::string id = new_project({{"mediaPaths", {(root / "old" / "a.mp4").string(), src("b.mp4")}}});
  ASSERT_TRUE(call("cmd_update_project",
                   {{"payload", {{"id", id}, {"patch", {{"media", {{{"name", "a.mp4"}, {"cloudMediaKey", "K"}, {"unitId", "U"}}}}}}}}}));
  fs::create_directories(root / "new");
  // Moving the source leaves the link in the media folder pointing at nothing. This makes the item
  // unreadable, and the project check counts it as one blocker.
  fs::rename(root / "old" / "a.mp4", root / "new" / "a.mp4");
  ASSERT_EQ((*call("cmd_check_project", {{"id", id}}))["blockers"], 1);

  // A second, different file of that name in the same call is still refused.
  write_text(root / "third" / "a.mp4", "another video");
  const std::string before = read_text(projects() / id / "project.json");
  // The first path alone would mend the item, as the later call shows. The second is another file
  // of the same name, so the whole call is refused and the broken item stays as it was.
  EXPECT_EQ(call("cmd_add_media_paths", {{"id", id}, {"paths", {(root / "new/a.mp4").string(), (root / "third/a.mp4").string()}}})
                .error(),
            "已有同名素材：a.mp4");
  EXPECT_EQ(read_text(projects() / id / "project.json"), before);

  auto r = call("cmd_add_media_paths", {{"id", id}, {"paths", {src("c.mp4"), (root / "new" / "a.mp4").string()}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names(*r), (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
  // The item is mended in place: it keeps first position, its name, its link path and the fields
  // set by the patch, while its source changes to the new location. Losing `cloudMediaKey` or
  // `unitId` here would mean that it had been removed and added afresh.
  const json& a = (*r)["media"][0];
  EXPECT_EQ(a["source"], (root / "new" / "a.mp4").string());
  EXPECT_EQ(a["path"], (media_dir(id) / "a.mp4").string());
  EXPECT_EQ(a["cloudMediaKey"], "K");
  EXPECT_EQ(a["unitId"], "U");
  EXPECT_EQ(read_text(media_dir(id) / "a.mp4"), "moved video");
  EXPECT_EQ((*call("cmd_check_project", {{"id", id}}))["blockers"], 0);

  // Once readable again it is guarded as before.
  EXPECT_EQ(call("cmd_add_media_paths", {{"id", id}, {"paths", {(root / "third/a.mp4").string()}}}).error(), "已有同名素材：a.mp4");
}

TEST_F(Media, ACopyChosenFromInsideMediaIsKept) {
  const std::string id = new_project();
  // Here the chosen path and the place where a link would go are the same. Replacing the entry
  // with a link would destroy the content and leave a link to itself, so the file has to be
  // recorded as it stands, with its own path as the source.
  write_text(media_dir(id) / "copied.mp4", "the only copy");
  auto r = call("cmd_add_media_paths", {{"id", id}, {"paths", {(media_dir(id) / "copied.mp4").string()}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_text(media_dir(id) / "copied.mp4"), "the only copy");
  EXPECT_FALSE(fs::is_symlink(media_dir(id) / "copied.mp4"));
  EXPECT_EQ((*r)["media"][0]["source"], (media_dir(id) / "copied.mp4").string());
}

// A file in media/ that no item names (put there by hand, the user's only copy) is never
// replaced by an import of the same name: the new link takes the next free name.
TEST_F(Media, AFileThatNoItemNamesIsNeverReplaced) {
  const std::string id = new_project();
  write_text(media_dir(id) / "a.mp4", "the only copy");
  // A directory blocks a name just as a file does, so `b.mp4` needs a free name too.
  fs::create_directories(media_dir(id) / "b.mp4");
  auto r = call("cmd_add_media_paths", {{"id", id}, {"paths", {src("a.mp4"), src("b.mp4")}}});
  ASSERT_TRUE(r) << r.error();
  // The number goes before the extension, so the result still ends in `.mp4`.
  EXPECT_EQ(names(*r), (std::vector<std::string>{"a (2).mp4", "b (2).mp4"}));
  EXPECT_EQ(read_text(media_dir(id) / "a.mp4"), "the only copy");
  EXPECT_EQ(read_text(media_dir(id) / "a (2).mp4"), "a.mp4");
  EXPECT_EQ((*r)["media"][0]["source"], src("a.mp4"));
  EXPECT_TRUE(fs::is_directory(media_dir(id) / "b.mp4"));
  // The same file again is the same item.
  auto again = call("cmd_add_media_paths", {{"id", id}, {"paths", {src("a.mp4")}}});
  // The second import is recognized by the file behind the item, not by its name, which is now `a
  // (2).mp4`. Matching on the name alone would find no item called `a.mp4` and add a third entry.
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(names(*again), (std::vector<std::string>{"a (2).mp4", "b (2).mp4"}));
  EXPECT_EQ(read_text(media_dir(id) / "a.mp4"), "the only copy");
}

TEST_F(Media, RemoveDropsALinkAndBagsACopy) {
  const std::string id = new_project({{"mediaPaths", {src("a.mp4")}}});
  // b.mp4 stands as a copied file, as when no link could be made.
  Project p = *read_project(id);
  write_text(media_dir(id) / "b.mp4", "copy of b");
  // Recorded directly, with a regular file at the item's path and a source elsewhere. The import
  // command makes links here, so it could not produce this state.
  p.media.push_back({"b.mp4", (media_dir(id) / "b.mp4").string(), src("b.mp4")});
  ASSERT_TRUE(write_project(p));

  EXPECT_EQ(call("cmd_remove_media", {{"id", id}, {"name", "zzz"}}).error(), "素材不在项目中");
  auto r = call("cmd_remove_media", {{"id", id}, {"name", "a.mp4"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names(*r), std::vector<std::string>{"b.mp4"});
  // `symlink_status` looks at the entry itself, so a leftover link would be noticed even if its
  // target were gone. The next check makes sure that removal did not reach through the link to the
  // user's file.
  EXPECT_FALSE(fs::exists(fs::symlink_status(media_dir(id) / "a.mp4")));
  EXPECT_EQ(read_text(src("a.mp4")), "a.mp4");
  auto index = *trash::load_index();
  const fs::path bag_a = *trash::bag_dir(index[0].id);
  EXPECT_TRUE(fs::is_directory(bag_a));
  // nothing but the bag's record: a link's file is not the project's to keep
  std::vector<std::string> in_bag;
  for (const auto& f : fs::directory_iterator(bag_a)) in_bag.push_back(f.path().filename().string());
  EXPECT_EQ(in_bag, std::vector<std::string>{trash::kRecordFile});
  EXPECT_EQ(index[0].kind, "media");
  // The record must hold the whole item together with its project, because for a link the bag
  // contains nothing else from which it could be put back.
  EXPECT_EQ(index[0].meta, json({{"projectId", id},
                                 {"media", {{"name", "a.mp4"}, {"path", (media_dir(id) / "a.mp4").string()}, {"source", src("a.mp4")},
                                            {"durationSec", 10.0}}}}));

  ASSERT_TRUE(call("cmd_remove_media", {{"id", id}, {"name", "b.mp4"}}));
  // Position 0 is now the bag of `b.mp4`, where before it was that of `a.mp4`: the newest removal
  // comes first in the index. It must be loaded again after each removal.
  index = *trash::load_index();
  EXPECT_EQ(read_text(*trash::bag_dir(index[0].id) / "b.mp4"), "copy of b");
  EXPECT_FALSE(fs::exists(media_dir(id) / "b.mp4"));
  EXPECT_EQ(read_text(src("b.mp4")), "b.mp4");
}

// Items added from several processes at once all stay in the record.
TEST_F(Media, AddsFromEightProcessesKeepEveryItem) {
  // The names are numbered `p * 10 + i`, so process 0 adds v0 to v2 and process 7 adds v70 to v72.
  // With fewer than ten files per process no two names clash, and all 24 must be present at the
  // end.
  constexpr int kProcesses = 8, kEach = 3;
  const std::string id = new_project();
  std::vector<std::vector<json>> calls(kProcesses);
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kEach; ++i) {
      const fs::path file = root / "many" / ("v" + std::to_string(p * 10 + i) + ".mp4");
      write_text(file, file.filename().string());
      calls[p].push_back({{"cmd", "cmd_add_media_paths"}, {"args", {{"id", id}, {"paths", {file.string()}}}}});
    }
  // Each add reads the record, extends it and writes it back. Without exclusion between processes,
  // two could start from the same record and the later write would drop the other's item, although
  // both calls had answered `ok`. This is why the stored count is checked as well as the answers.
  for (const auto& answers : run_processes(calls))
    for (const auto& a : answers) EXPECT_TRUE(a.contains("ok")) << a;
  const auto project = read_project(id);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->media.size(), std::size_t{kProcesses * kEach});
}

TEST_F(Media, RenameRules) {
  const std::string id = new_project({{"mediaPaths", {src("a.mp4"), src("b.mp4")}}});
  // This file belongs to no item. It separates the two refusals for a name in use: `b.mp4` clashes
  // with another item, `taken.mp4` with a file on disk.
  write_text(media_dir(id) / "taken.mp4", "x");
  struct Case {
    const char* from;
    const char* to;
    const char* want;  // "" succeeds
  };
  // Every row is refused, so all of them run against the same unchanged project. Names are trimmed
  // before they are judged: three spaces count as empty, and ` b.mp4 ` clashes with `b.mp4`. A
  // backslash is refused like a slash.
  const Case cases[] = {
      {"a.mp4", "   ", "名称不能为空"},
      {"a.mp4", "x/y", "名称不能包含路径分隔符"},
      {"a.mp4", "x\\y", "名称不能包含路径分隔符"},
      {"a.mp4", "..", "无效文件名"},
      {"a.mp4", " b.mp4 ", "已有同名素材"},
      {"nope", "n.mp4", "素材不存在"},
      {"a.mp4", "taken.mp4", "目标文件已存在"},
  };
  for (const auto& c : cases) {
    auto r = call("cmd_rename_media", {{"id", id}, {"from", c.from}, {"to", c.to}});
    EXPECT_EQ(r ? "" : r.error(), c.want) << c.from << " -> " << c.to;
  }

  const auto before = read_project(id)->updatedAt;
  // After trimming, the new name equals the old one. This must not be reported as a clash with the
  // item itself; it succeeds and still moves the update time forward.
  auto same = call("cmd_rename_media", {{"id", id}, {"from", "a.mp4"}, {"to", "  a.mp4  "}});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ((*same)["media"][0]["name"], "a.mp4");
  EXPECT_GT((*same)["updatedAt"].get<std::string>(), before);

  auto moved = call("cmd_rename_media", {{"id", id}, {"from", "a.mp4"}, {"to", "第一段.mp4"}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ((*moved)["media"][0]["path"], (media_dir(id) / "第一段.mp4").string());
  // The link itself is renamed and its target stays the same, so the user's source file keeps its
  // own name.
  EXPECT_EQ(fs::read_symlink(media_dir(id) / "第一段.mp4"), root / "src" / "a.mp4");
  EXPECT_FALSE(fs::exists(fs::symlink_status(media_dir(id) / "a.mp4")));

  // A missing link: the name changes, the path stays.
  fs::remove(media_dir(id) / "b.mp4");
  auto kept = call("cmd_rename_media", {{"id", id}, {"from", "b.mp4"}, {"to", "c2.mp4"}});
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["media"][1]["name"], "c2.mp4");
  // With no file to rename, the recorded path still ends in `b.mp4` while the item is called
  // `c2.mp4`. Name and path can therefore differ, and code should not work out one from the other.
  EXPECT_EQ((*kept)["media"][1]["path"], (media_dir(id) / "b.mp4").string());
}

// ---- Renaming carries what the project keeps under the name ----

class MediaRename : public Media {
 protected:
  // a.mp4 (a link) with a calibration, coverage, two candidates, decisions and an export clip
  // kept under its name, beside b.mp4 with its own.
  void prepare() {
    // Creates a new project and replaces `id`, so a test can call this repeatedly. The project
    // must exist before the files below are written into it.
    id = new_project({{"mediaPaths", {src("a.mp4"), src("b.mp4")}}});
    // Calibration is keyed by camera id, here `a` and `b`, while coverage is keyed by the full
    // media name. A rename has to translate both kinds of key.
    ASSERT_TRUE(write_json(id, "config/rois.json", {{"a", kGoal}, {"b", kOther}}));
    ASSERT_TRUE(save_scan_coverage(id, "a.mp4", json::array({json::array({0, 60})}), true));
    ASSERT_TRUE(save_scan_coverage(id, "b.mp4", json::array({json::array({0, 30})}), true));
    ASSERT_TRUE(write_json(id, "out/events_a.json", json::array({{{"video", "a.mp4"}, {"t_sec", 12.5}}, {{"video", "a.mp4"}, {"t_sec", 40.0}}})));
    ASSERT_TRUE(write_json(id, "out/events_b.json", json::array({{{"video", "b.mp4"}, {"t_sec", 5.0}}})));
    // Decisions refer to candidates in two ways. One is the video name and the time with three
    // decimals, so 12.5 becomes `a.mp4|t:12.500`. The other is the events file and a position in
    // it, so `events_a.json|1` means the second candidate, at 40.0 seconds. A rename affects both,
    // since the events file is named after the video.
    ASSERT_TRUE(write_json(id, "out/review_state.json",
                           {{"clips", {{"a.mp4|t:12.500", kWindow}, {"b.mp4|t:5.000", kWindow}}},
                            {"confirmed", {"a.mp4|t:12.500", "b.mp4|t:5.000"}},
                            {"rejected", {"events_a.json|1"}}}));
    // The draft uses the same candidate key in two lists and as an object key in two maps, so all
    // four have to follow the rename.
    ASSERT_TRUE(write_json(id, "out/export_draft.json",
                           {{"version", 1},
                            {"selected", {"a.mp4|t:12.500"}},
                            {"order", {"a.mp4|t:12.500"}},
                            {"clipWindows", {{"a.mp4|t:12.500", kWindow}}},
                            {"outputNames", {{"a.mp4|t:12.500", "进球一"}}}}));
  }

  // Everything of the first video is under `name` and nothing under `other`; b.mp4 keeps its own.
  void whole_under(const std::string& name, const std::string& other) {
    SCOPED_TRACE("under " + name);
    const Project p = *read_project(id);
    // A failed assertion here leaves this helper but not the calling test. It guards the indexed
    // reads below.
    ASSERT_EQ(p.media.size(), 2u);
    EXPECT_EQ(p.media[0].name, name);
    EXPECT_EQ(p.media[0].path, (media_dir(id) / name).string());
    // The text is the source's original name whatever the item is now called, which proves that
    // the link still leads to the first video.
    EXPECT_EQ(read_text(media_dir(id) / name), "a.mp4");
    EXPECT_FALSE(fs::exists(fs::symlink_status(media_dir(id) / other)));
    // A rename that was finished or recovered must not leave this file behind.
    EXPECT_FALSE(fs::exists(projects() / id / "config" / ".media_rename.json"));

    const json rois = *read_json(id, "config/rois.json");
    // Comparing the whole object means that the old camera id must be gone, and also that the
    // other camera's calibration is untouched.
    EXPECT_EQ(rois, (json{{camera_id_of(name), kGoal}, {"b", kOther}}));

    const json videos = (*get_scan_coverage(id))["videos"];
    EXPECT_EQ(videos[name]["ranges"], json::array({json::array({0.0, 60.0})}));
    EXPECT_FALSE(videos.contains(other));
    EXPECT_EQ(videos["b.mp4"]["ranges"], json::array({json::array({0.0, 30.0})}));

    std::map<std::string, std::vector<double>> times;
    std::string file_of_name;
    // Events are grouped by the video they name, across all listed files, so candidates left
    // behind or duplicated in another file are noticed. The file that holds the renamed video's
    // events is remembered for the check of the rejected candidate.
    const json listed = *call("cmd_list_events", {{"id", id}});
    for (const auto& f : listed)
      for (const auto& e : f["items"]) {
        times[e["video"]].push_back(e["t_sec"]);
        if (e["video"] == name) file_of_name = f["file"];
      }
    EXPECT_EQ(times[name], (std::vector<double>{12.5, 40.0}));
    EXPECT_FALSE(times.contains(other));
    EXPECT_EQ(times["b.mp4"], (std::vector<double>{5.0}));

    const json review = *read_json(id, "out/review_state.json");
    const std::string kept = name + "|t:12.500";
    EXPECT_EQ(review["confirmed"], (json{kept, "b.mp4|t:5.000"}));
    EXPECT_EQ(review["clips"], (json{{kept, kWindow}, {"b.mp4|t:5.000", kWindow}}));
    // the rejected candidate by its place in the events file, or by its time once it moved
    const json rejected = review["rejected"];
    EXPECT_TRUE(rejected == json{file_of_name + "|1"} || rejected == json{name + "|t:40.000"}) << rejected;

    const json draft = *read_json(id, "out/export_draft.json");
    // `json{kept}` is an array with one element, not a plain string, so this also checks that the
    // list has no second entry under the old name.
    EXPECT_EQ(draft["selected"], json{kept});
    EXPECT_EQ(draft["order"], json{kept});
    EXPECT_EQ(draft["clipWindows"], (json{{kept, kWindow}}));
    EXPECT_EQ(draft["outputNames"], (json{{kept, "进球一"}}));
  }

  // The two calibrations differ, so exchanging them between the cameras would fail the comparison.
  inline static const json kGoal = {{"goals", {{{"id", "near"}, {"polygon", {{0, 0}, {9, 0}, {9, 9}}}}}}};
  inline static const json kOther = {{"goals", json::array()}};
  inline static const json kWindow = {{"start", 2.5}, {"end", 22.5}};
  std::string id;
};

TEST_F(MediaRename, EverythingKeptUnderTheNameGoesWithIt) {
  prepare();
  auto r = call("cmd_rename_media", {{"id", id}, {"from", "a.mp4"}, {"to", "东门.mp4"}});
  ASSERT_TRUE(r) << r.error();
  whole_under("东门.mp4", "a.mp4");
  EXPECT_EQ((*call("cmd_check_project", {{"id", id}}))["blockers"], 0);
  EXPECT_FALSE(fs::exists(projects() / id / "out" / "events_a.json"));

  // Two names that share an events file: only the renamed one's events move.
  write_text(root / "src" / "x y.mp4", "xy");
  write_text(root / "src" / "x_y.mp4", "x_y");
  ASSERT_TRUE(call("cmd_add_media_paths", {{"id", id}, {"paths", {src("x y.mp4"), src("x_y.mp4")}}}));
  // A space in the media name becomes an underscore in the events file name, so `x y.mp4` and
  // `x_y.mp4` share `events_x_y.json`. Renaming the first must split the file: the event at 1.0
  // goes to `events_z.json`, and the one at 2.0 stays.
  ASSERT_TRUE(write_json(id, "out/events_x_y.json", json::array({{{"video", "x y.mp4"}, {"t_sec", 1.0}}, {{"video", "x_y.mp4"}, {"t_sec", 2.0}}})));
  ASSERT_TRUE(call("cmd_rename_media", {{"id", id}, {"from", "x y.mp4"}, {"to", "z.mp4"}}));
  EXPECT_EQ(*read_json(id, "out/events_x_y.json"), json::array({{{"video", "x_y.mp4"}, {"t_sec", 2.0}}}));
  EXPECT_EQ(*read_json(id, "out/events_z.json"), json::array({{{"video", "z.mp4"}, {"t_sec", 1.0}}}));

  // An events file that cannot be read stops the rename before anything changes.
  write_text(projects() / id / "out" / "events_z.json", "[{");
  const std::string before = read_text(projects() / id / "project.json");
  EXPECT_EQ(call("cmd_rename_media", {{"id", id}, {"from", "z.mp4"}, {"to", "w.mp4"}}).error(),
            "检测结果文件 out/events_z.json 无法读取，素材未改名；请先修复或移走该文件");
  EXPECT_EQ(read_text(projects() / id / "project.json"), before);
}

// A rename killed before any of its file steps, and the project opened again: it stands wholly
// under one name, the old or the new.
TEST_F(MediaRename, KilledAtEveryStepTheProjectStandsUnderOneName) {
  // `n` is the step before which the rename is killed. It rises by one each round until a rename
  // runs to its end, so every earlier step has been cut once.
  int n = 1;
  for (; n < 40; ++n) {
    std::error_code ec;
    // Each round starts from an empty store, so remains of the previous interrupted rename cannot
    // affect the result. The error code keeps a failed removal from throwing.
    fs::remove_all(data(), ec);
    prepare();
    const bool completed = kv::testing::completes_when_killed_at(
        n, [&] { (void)call("cmd_rename_media", {{"id", id}, {"from", "a.mp4"}, {"to", "东门.mp4"}}); });
    SCOPED_TRACE("killed before step " + std::to_string(n));
    // Opening the project settles an interrupted rename, so this has to come before the stored
    // files are read. Without it, some data could still be under the old name and some under the
    // new.
    ASSERT_TRUE(call("cmd_get_project", {{"id", id}}));
    const std::string now = read_project(id)->media.at(0).name;
    // Either name is acceptable, depending on how far the rename got, but all the stored data must
    // agree with the one in the record.
    whole_under(now, now == "a.mp4" ? "东门.mp4" : "a.mp4");
    // The break comes after the checks, so the completed rename is verified too.
    if (completed) break;
  }
  // `n` ends at the first round that was not cut, so a value of 6 means that five kills took
  // effect. This guards against a test that passes without interrupting anything.
  EXPECT_GT(n, 5) << "no step was cut";
}

TEST_F(Media, Reorder) {
  const std::string id = new_project({{"mediaPaths", {src("a.mp4"), src("b.mp4"), src("c.mp4")}}});
  struct Case {
    json names;
    std::vector<std::string> want;
  };
  // Each row starts from the order left by the one before. The first turns a, b, c into b, a, c:
  // the repeated name counts once, the unknown `x` is ignored, and unlisted items follow in their
  // old order. An empty list changes nothing. The last row moves c and a to the front and leaves b
  // behind them.
  const Case cases[] = {
      {{"b.mp4", "b.mp4", "x"}, {"b.mp4", "a.mp4", "c.mp4"}},
      {json::array(), {"b.mp4", "a.mp4", "c.mp4"}},
      {{"c.mp4", "a.mp4"}, {"c.mp4", "a.mp4", "b.mp4"}},
  };
  for (const auto& c : cases) {
    auto r = call("cmd_reorder_media", {{"id", id}, {"names", c.names}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(names(*r), c.want) << c.names;
  }
}

TEST_F(Media, PromoteDeferred) {
  const std::string id = new_project({{"mediaPaths", {src("a.mp4")}}});
  ASSERT_TRUE(call("cmd_update_project",
                   {{"payload", {{"id", id}, {"patch", {{"media", {{{"name", "a.mp4"}, {"cdnUrl", "https://cdn/x"}, {"unitId", "U"}}}}}}}}}));
  const auto promote = [&](const char* key, const std::string& video) {
    return call("cmd_promote_deferred_media", {{"payload", {{"id", id}, {"cloudMediaKey", key}, {"videoPath", video}}}});
  };
  EXPECT_EQ(promote("  ", src("b.mp4")).error(), "cloudMediaKey 为空");
  EXPECT_EQ(promote("k", src("zz.mp4")).error(), "视频不存在：" + src("zz.mp4"));
  // The message quotes the key without its surrounding spaces, so it was trimmed before the
  // search.
  EXPECT_EQ(promote(" nothing ", src("b.mp4")).error(), "未找到素材 nothing");

  // No item has a `cloudMediaKey` yet. The trimmed key `a.m` is part of the name `a.mp4`, which is
  // enough to find the item, and the key is then stored on it.
  auto r = promote(" a.m ", src("c.mp4"));
  ASSERT_TRUE(r) << r.error();
  const json& m = (*r)["media"][0];
  // The item takes the name and source of the new video but keeps its place and its other fields,
  // such as `cdnUrl` and `unitId`.
  EXPECT_EQ(m["name"], "c.mp4");
  EXPECT_EQ(m["source"], src("c.mp4"));
  EXPECT_EQ(m["cloudMediaKey"], "a.m");
  EXPECT_EQ(m["cdnUrl"], "https://cdn/x");
  EXPECT_EQ(m["unitId"], "U");
  EXPECT_FALSE(m.contains("videoDeferred"));
  EXPECT_TRUE(fs::is_symlink(media_dir(id) / "a.mp4"));  // the old link stays
}

// The downloaded video comes under its own name; what the project keeps under the cover-only
// item's name (its camera's calibration, coverage, events, review decisions) goes with it, and
// the other camera's calibration stays as it was.
TEST_F(Media, PromotionCarriesTheKeyedDataToTheNewName) {
  write_text(root / "src" / "D03_cloud.mp4", "still");
  write_text(root / "src" / "k1.mp4", "video");
  const std::string id = new_project({{"mediaPaths", {src("D03_cloud.mp4"), src("b.mp4")}}});
  ASSERT_TRUE(call("cmd_update_project",
                   {{"payload", {{"id", id}, {"patch", {{"media", {{{"name", "D03_cloud.mp4"}, {"cloudMediaKey", "k1"}}}}}}}}}));
  // The camera id of `D03_cloud.mp4` is `D03`, not the full name without its extension, so the
  // calibration cannot be found by merely cutting off `.mp4`.
  const json rois = {{"D03", {{"near", {1, 2}}}}, {"b", {{"near", {3, 4}}}}};
  ASSERT_TRUE(write_json(id, "config/rois.json", rois));
  ASSERT_TRUE(save_scan_coverage(id, "D03_cloud.mp4", json::array({json::array({0, 60})}), true));
  // Here the events file is an object with an `items` list, while the rename tests use a bare
  // array. Carrying data to a new name has to handle both shapes and keep the one it finds.
  ASSERT_TRUE(write_json(id, "out/events_D03_cloud.json", {{"items", {{{"video", "D03_cloud.mp4"}, {"t_sec", 12.5}}}}}));
  ASSERT_TRUE(write_json(id, "out/review_state.json",
                         {{"clips", {{"D03_cloud.mp4|t:12.500", {{"pre", 3}}}}},
                          {"confirmed", {"D03_cloud.mp4|t:12.500"}},
                          {"rejected", {"events_D03_cloud.json|0"}}}));

  auto r = call("cmd_promote_deferred_media", {{"payload", {{"id", id}, {"cloudMediaKey", "k1"}, {"videoPath", src("k1.mp4")}}}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(names(*r), (std::vector<std::string>{"k1.mp4", "b.mp4"}));

  const json stored_rois = *read_json(id, "config/rois.json");
  EXPECT_EQ(stored_rois["k1"], rois["D03"]);
  EXPECT_EQ(stored_rois["b"], rois["b"]);
  // Unlike a rename, promotion copies the calibration: `k1` gets the same value and the entry for
  // `D03` remains.
  EXPECT_EQ(stored_rois["D03"], rois["D03"]);
  EXPECT_EQ((*get_scan_coverage(id))["videos"]["k1.mp4"]["ranges"], json::array({json::array({0, 60})}));
  const json events = *read_json(id, "out/events_k1.json");
  EXPECT_EQ(events["items"][0]["video"], "k1.mp4");
  EXPECT_EQ(events["items"][0]["t_sec"], 12.5);
  const json review = *read_json(id, "out/review_state.json");
  EXPECT_EQ(review["clips"]["k1.mp4|t:12.500"], json({{"pre", 3}}));
  EXPECT_NE(std::find(review["confirmed"].begin(), review["confirmed"].end(), json("k1.mp4|t:12.500")), review["confirmed"].end());
  // The position after the bar stays 0 because the events keep their order; just the file name in
  // the reference changes.
  EXPECT_NE(std::find(review["rejected"].begin(), review["rejected"].end(), json("events_k1.json|0")), review["rejected"].end());
}

TEST_F(Media, RepairRelinksFromTheSampleFolderOnly) {
  write_text(root / "gone" / "s.mp4", "old");
  write_text(root / "gone" / "t.mp4", "old");
  const std::string id = new_project({{"mediaPaths", {(root / "gone/s.mp4").string(), (root / "gone/t.mp4").string(), src("a.mp4")}}});
  ASSERT_TRUE(call("cmd_update_project", {{"payload", {{"id", id}, {"patch", {{"media", {{{"name", "s.mp4"}, {"cloudMediaKey", "K"}}}}}}}}}));
  // Both sources disappear after import, so two links dangle. A sample file is then provided for
  // `s.mp4` alone, which leaves `t.mp4` as the case that cannot be repaired and `a.mp4` as the one
  // that needs no repair.
  fs::remove_all(root / "gone");
  write_text(sample / "s.mp4", "sample copy");

  auto r = call("cmd_get_project", {{"id", id}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["media"][0]["source"], (sample / "s.mp4").string());
  // The sample is a different file from the one that was lost, so the cloud key does not carry
  // over. This differs from importing a moved video again, where the key is kept.
  EXPECT_FALSE((*r)["media"][0].contains("cloudMediaKey"));
  EXPECT_EQ((*r)["media"][1]["source"], (root / "gone/t.mp4").string());  // no sample of that name
  EXPECT_EQ((*r)["media"][2]["source"], src("a.mp4"));
  // The answer must equal the stored record, which shows that opening the project saves the repair
  // and does not just report it.
  EXPECT_EQ(to_json(*read_project(id)), *r);
}

// The real ffprobe tells footage from what only looks like it; what is refused is named in the
// answer and left out of the record and the media folder, and the rest of the call goes in.
class VideoCheck : public kv::testing::StoreEnv {};

// This fixture installs no fake probe, so the import judges the files below with the real ffprobe.
TEST_F(VideoCheck, ImportsKeepReadableVideosAndNameTheRest) {
  if (!find_program("ffmpeg") || !find_program("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path in = root / "in";
  fs::create_directories(in);
  // Each call adds the common options in front of its own arguments. A failed assertion inside the
  // lambda ends the lambda, not the test.
  const auto ffmpeg = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    auto made = run_capture({args});
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
  };
  ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=64x36:d=1:r=5", "-c:v", "libx264", (in / "match.mp4").string()});
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x36:d=1:r=5", "-frames:v", "1", (in / "still.png").string()});
  write_text(in / "notes.txt", "kick-off at 19:30\n");
  // the head of a file whose index comes last: "moov atom not found"
  write_text(in / "cut.mp4", read_text(in / "match.mp4").substr(0, 1500));

  // The one good video stands between bad entries, so the import must continue after a refusal.
  // Refusals are reported in the order of the request.
  const std::vector<std::string> paths = {(in / "notes.txt").string(), (in / "match.mp4").string(), (in / "still.png").string(),
                                          (in / "cut.mp4").string(), (in / "gone.mp4").string()};
  const json refused = {"「notes.txt」不是可读的视频，未导入", "「still.png」不是可读的视频，未导入", "「cut.mp4」不是可读的视频，未导入",
                        "「gone.mp4」不存在，未导入"};
  const auto check = [&](const json& answer, const std::string& id) {
    EXPECT_EQ(answer["refused"], refused);
    ASSERT_EQ(answer["media"].size(), 1u);
    EXPECT_EQ(answer["media"][0]["name"], "match.mp4");
    const auto stored = read_project(id);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->media.size(), 1u);
    std::vector<std::string> linked;
    // Listing the folder finds a link left behind by a refused file, which the record alone would
    // not show.
    for (const auto& e : fs::directory_iterator(projects() / id / "media")) linked.push_back(e.path().filename().string());
    EXPECT_EQ(linked, std::vector<std::string>{"match.mp4"});
  };

  const std::string id = new_project();
  auto added = call("cmd_add_media_paths", {{"id", id}, {"paths", paths}});
  ASSERT_TRUE(added) << added.error();
  check(*added, id);

  // Creating a project with media must apply the same rule as adding to an existing one, so both
  // answers go through the same check.
  auto created = call("cmd_create_project", {{"payload", {{"cameraType", "fixed"}, {"mediaPaths", paths}}}});
  ASSERT_TRUE(created) << created.error();
  check(*created, (*created)["id"]);

  // nothing refused, nothing said
  auto again = call("cmd_add_media_paths", {{"id", id}, {"paths", {(in / "match.mp4").string()}}});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->contains("refused"));
}

// A recorder's raw stream has no container to tell its length: footage all the same, of a length
// still unknown (0), which a scan finds later; a still is refused as before.
TEST_F(VideoCheck, ARawStreamIsFootageOfUnknownLength) {
  if (!find_program("ffmpeg") || !find_program("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path in = root / "in";
  fs::create_directories(in);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // The first two outputs are bare video streams, selected with `-f` so that the format does not
  // depend on the file extension. The third is a single picture. Both kinds can lack a length, so
  // a missing length alone cannot be the reason to refuse a file.
  const Case files[] = {{"nvr.h264", {"-c:v", "libx264", "-f", "h264"}},
                        {"dvr.m4v", {"-c:v", "mpeg4", "-f", "m4v"}},
                        {"still.jpg", {"-frames:v", "1"}}};
  std::vector<std::string> paths;
  for (const auto& f : files) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x48:d=2:r=10"};
    argv.insert(argv.end(), f.args.begin(), f.args.end());
    argv.push_back((in / f.name).string());
    auto made = run_capture({argv});
    ASSERT_TRUE(made && made->status.success()) << f.name;
    paths.push_back((in / f.name).string());
  }
  const std::string id = new_project();
  auto added = call("cmd_add_media_paths", {{"id", id}, {"paths", paths}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ((*added)["refused"], json({"「still.jpg」不是可读的视频，未导入"}));
  ASSERT_EQ((*added)["media"].size(), 2u);
  // Zero is a recorded value meaning that the file was read but its length is unknown. It differs
  // from an absent field, which is what the last test treats as a length still to be filled in.
  for (const auto& m : (*added)["media"]) EXPECT_EQ(m["durationSec"], 0) << m["name"];
}

// Every video keeps the length ffprobe reads when it is added; a project saved before lengths
// were kept gets them on its first opening, written once.
TEST_F(VideoCheck, LengthsComeWithTheItemAndOnceForOlderProjects) {
  if (!find_program("ffmpeg") || !find_program("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path clip = root / "in" / "cam.avi";
  fs::create_directories(clip.parent_path());
  auto made = run_capture({{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x48:d=3:r=10",
                            "-c:v", "mjpeg", clip.string()}});
  ASSERT_TRUE(made && made->status.success());
  const std::string id = new_project();
  auto added = call("cmd_add_media_paths", {{"id", id}, {"paths", {clip.string()}}});
  ASSERT_TRUE(added) << added.error();
  // The clip is three seconds at ten frames per second. A tolerance of 0.15 allows for one frame
  // of 0.1 seconds more or less.
  EXPECT_NEAR((*added)["media"][0].value("durationSec", 0.0), 3.0, 0.15);

  const fs::path file = projects() / id / "project.json";
  json stored = json::parse(read_text(file));
  // The field is erased in the file itself, bypassing the store, to imitate a record saved without
  // lengths.
  stored["media"][0].erase("durationSec");
  write_text(file, stored.dump());
  auto opened = call("cmd_get_project", {{"id", id}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_NEAR((*opened)["media"][0].value("durationSec", 0.0), 3.0, 0.15);
  // The answer could hold a length that was worked out just for this call. Reading the file again
  // proves that it was saved, and the default of 0.0 makes a missing field fail the check.
  EXPECT_NEAR(json::parse(read_text(file))["media"][0].value("durationSec", 0.0), 3.0, 0.15);
}

}  // namespace
}  // namespace kv::store
