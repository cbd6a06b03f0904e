/*
 * Follows a project folder through its life: creation, listing, renaming, patching, deletion into
 * the trash and restoration. Most steps go through call() with a command name and JSON arguments,
 * and the tests then compare the answer with the files on disk or with read_project. Many tables
 * run their cases in order on one project, so a row can depend on what an earlier row left behind.
 * Where media files are plain text, a fake probe is set up before the project that uses them is
 * created.
 */
#include <set>

#include "core/clock.h"
#include "core/subprocess.h"
#include "store/projects.h"
#include "store_env.h"
#include "store/trash_index.h"

namespace kv::store {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

class Lifecycle : public kv::testing::StoreEnv {
 protected:
  // Only fills the record; the caller makes the folder and writes it. The update time is a
  // parameter because it decides the place in the list.
  static Project bare(const std::string& id, const std::string& updated) {
    Project p;
    p.id = id;
    p.name = id;
    p.cameraType = "fixed";
    p.goalSides = "both";
    p.createdAt = "2024-01-01T00:00:00+00:00";
    p.updatedAt = updated;
    return p;
  }
  // Keeps the order of the answer, which is what the listing test compares.
  static std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    const json list = *call("cmd_list_projects", json::object());
    for (const auto& p : list) ids.push_back(p["id"]);
    return ids;
  }
};

TEST_F(Lifecycle, ListIsNewestFirstAndSkipsWhatIsNoProject) {
  EXPECT_EQ(*call("cmd_list_projects", json::object()), json::array());
  EXPECT_TRUE(fs::is_directory(projects()));
  for (const char* id : {"old", "whole", "fraction", "new"}) make_project_folder(id);
  ASSERT_TRUE(write_project(bare("old", "2024-01-01T00:00:00+00:00")));
  ASSERT_TRUE(write_project(bare("whole", "2024-03-01T00:00:00+00:00")));
  // Half a second after "whole", so it must be listed before it.
  ASSERT_TRUE(write_project(bare("fraction", "2024-03-01T00:00:00.5+00:00")));
  ASSERT_TRUE(write_project(bare("new", "2024-05-01T00:00:00+00:00")));
  // Neither this folder without a project.json nor the plain file below may show up in the list.
  // The folder "broken" does, because its project.json exists.
  fs::create_directories(projects() / "no_record");
  write_text(projects() / "broken" / "project.json", "{");
  write_text(projects() / "plain_file", "x");
  fs::create_directory_symlink(projects() / "new", projects() / "linked");
  // A damaged record has no usable time of its own, so the file time places it. Set to the start
  // of 2023 it sorts behind "old"; left at the moment of writing, it would come first.
  fs::last_write_time(projects() / "broken" / "project.json",
                      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year(2023) / 1 / 1))));
  const auto ids = listed_ids();
  // The four written records, the link and the broken folder make six.
  ASSERT_EQ(ids.size(), 6u);
  // "linked" reads the same record, with the same time, under its own name.
  EXPECT_EQ(std::multiset<std::string>(ids.begin(), ids.begin() + 2), (std::multiset<std::string>{"linked", "new"}));
  // The damaged one is listed too, at the time of its file.
  EXPECT_EQ(std::vector<std::string>(ids.begin() + 2, ids.end()), (std::vector<std::string>{"fraction", "whole", "old", "broken"}));
}

// A project.json that is there but cannot be used is listed under its folder's name with the
// reason, never left out; the folder can go to the trash and come back as it was.
TEST_F(Lifecycle, DamagedRecordIsListedAndCanBeDeleted) {
  struct Case {
    const char* id;
    std::string text;  // empty: project.json is a folder
    const char* reason;
  };
  // The reasons point at the exact spot. The cut text is 17 characters long and ends inside a
  // string, hence column 17; in the typed one the 5 is character 25. The byte 0xff can never occur
  // in UTF-8. A folder in place of the file gives the Linux error for reading a directory.
  const Case cases[] = {
      {"cut", "{\"id\": \"cut\", \"na", "EOF while parsing a string at line 1 column 17"},
      {"typed", R"({"id": "typed", "name": 5})", "invalid type: integer `5`, expected a string at line 1 column 25"},
      {"latin", "{\"id\": \"\xff\"}", "stream did not contain valid UTF-8"},
      {"folder", "", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    if (c.text.empty()) fs::create_directories(projects() / c.id / "project.json");
    else write_text(projects() / c.id / "project.json", c.text);
  }
  const json list = *call("cmd_list_projects", json::object());
  ASSERT_EQ(list.size(), std::size(cases));
  for (const auto& c : cases) {
    // The order depends on file times that lie close together, so entries are looked up by id. For
    // a damaged record that id is the folder name.
    const auto it = std::find_if(list.begin(), list.end(), [&](const json& p) { return p["id"] == c.id; });
    ASSERT_NE(it, list.end()) << c.id;
    EXPECT_EQ((*it)["name"], c.id);
    EXPECT_EQ((*it)["damaged"], c.reason) << c.id;
    // The time must parse even though none could be read from the record.
    EXPECT_TRUE(parse_rfc3339((*it)["updatedAt"].get<std::string>())) << c.id;
  }

  // A second file in a subfolder shows later that the whole folder travels, not just the record.
  write_text(projects() / "cut" / "out" / "review_state.json", "{}");
  auto r = call("cmd_delete_project", {{"id", "cut"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["name"], "cut");
  // For a readable project the meta holds the record under "project"; here the reason stands in
  // its place. The comparison is exact, so no further key may appear.
  EXPECT_EQ((*r)["meta"], json({{"projectId", "cut"}, {"damaged", cases[0].reason}}));
  EXPECT_FALSE(fs::exists(projects() / "cut"));
  ASSERT_TRUE(call("cmd_trash_restore", {{"id", (*r)["id"]}}));
  // The damaged text comes back byte for byte; neither deletion nor restoration repairs it.
  EXPECT_EQ(read_text(projects() / "cut" / "project.json"), cases[0].text);
  EXPECT_TRUE(fs::exists(projects() / "cut" / "out" / "review_state.json"));
}

TEST_F(Lifecycle, CreateRules) {
  struct Case {
    json payload;
    const char* want_name;
    const char* want_sides;
  };
  // A blank or null name gets the default, while any other name is kept with its outer spaces. The
  // sides are taken over only on an exact "single": another case or a trailing space falls back to
  // "both".
  const Case cases[] = {
      {{{"name", "   "}}, "未命名项目", "both"},
      {{{"name", nullptr}, {"goalSides", nullptr}}, "未命名项目", "both"},
      {{{"name", "  队 A  "}, {"goalSides", "single"}}, "  队 A  ", "single"},
      {{{"goalSides", "Single"}}, "未命名项目", "both"},
      {{{"goalSides", "single "}, {"cameraType", "tracking"}}, "未命名项目", "both"},
  };
  for (const auto& c : cases) {
    const std::string id = new_project(c.payload);
    auto p = read_project(id);
    ASSERT_TRUE(p) << c.payload;
    EXPECT_EQ(p->name, c.want_name) << c.payload;
    EXPECT_EQ(p->goalSides, c.want_sides) << c.payload;
    // Both fields carry the same stamp, so a new project does not look edited.
    EXPECT_EQ(p->createdAt, p->updatedAt);
    EXPECT_EQ(p->frameStep, 2u);
    EXPECT_EQ(p->ballColor, "white");
    EXPECT_EQ(read_text(projects() / id / "config" / "params.json"), kParams);
  }
  const auto before = listed_ids().size();
  EXPECT_EQ(call("cmd_create_project", {{"payload", {{"cameraType", "drone"}}}}).error(), "未知镜头类型");
  EXPECT_EQ(listed_ids().size(), before);
  // The listing skips a folder without a record, so the directory entries are counted as well.
  // That would reveal a folder left over from the refused creation.
  EXPECT_EQ(std::distance(fs::directory_iterator(projects()), {}), static_cast<long>(before));
}

TEST_F(Lifecycle, CreateLinksMediaInOrder) {
  // The clips below hold plain text, so the probe has to be faked before the project is created.
  fake_video_probe();
  write_text(root / "x" / "clip.mp4", "first");
  write_text(root / "y" / "clip.mp4", "second");
  auto r = call("cmd_create_project", {{"payload",
                                        {{"cameraType", "fixed"},
                                         {"mediaPaths", {(root / "x/clip.mp4").string(), (root / "y/clip.mp4").string()}}}}});
  ASSERT_TRUE(r) << r.error();
  // Two files of one name are both kept, the later under the next free name; the same file
  // given twice is one item.
  const fs::path media = projects() / (*r)["id"].get<std::string>() / "media";
  ASSERT_EQ((*r)["media"].size(), 2u);
  EXPECT_EQ((*r)["media"][0]["name"], "clip.mp4");
  // The item remembers where the file came from, apart from its path inside the project. This
  // still tells the two clips apart after one was renamed.
  EXPECT_EQ((*r)["media"][0]["source"], (root / "x/clip.mp4").string());
  EXPECT_EQ((*r)["media"][1]["name"], "clip (2).mp4");
  EXPECT_EQ((*r)["media"][1]["source"], (root / "y/clip.mp4").string());
  EXPECT_EQ((*r)["media"][1]["path"], (media / "clip (2).mp4").string());
  EXPECT_EQ(read_text(media / "clip.mp4"), "first");
  EXPECT_EQ(read_text(media / "clip (2).mp4"), "second");
  // The clips lie outside the sample folder, so no calibration is brought along.
  EXPECT_EQ((*r)["status"]["roi"], false);
  auto twice = call("cmd_create_project", {{"payload",
                                            {{"cameraType", "fixed"},
                                             {"mediaPaths", {(root / "x/clip.mp4").string(), (root / "x/clip.mp4").string()}}}}});
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ((*twice)["media"].size(), 1u);

  // The last part of this path is "..", which cannot name a file in the media folder.
  EXPECT_EQ(call("cmd_create_project", {{"payload", {{"cameraType", "fixed"}, {"mediaPaths", {"/tmp/.."}}}}}).error(), "无效文件名");
}

// Only a video inside the configured sample folder, as its canonical path says, brings the
// sample calibration along; a folder that is merely called "sample" does not.
TEST_F(Lifecycle, SampleCalibrationOnlyForVideosInsideTheSampleFolder) {
  fake_video_probe();
  // This is the calibration a seeded project receives. Its text is compared below to tell a real
  // copy from a mere flag.
  write_text(sample / "goal_clip" / "config" / "rois.json", R"({"D01": {"goals": []}})");
  write_text(sample / "m.mp4", "v");
  write_text(sample / "sub" / "n.mp4", "v");
  fs::create_directories(root / "links");
  fs::create_symlink(sample / "m.mp4", root / "links" / "to_sample.mp4");
  // Linking the parent folder gives a path that ends in sample/m.mp4 but begins elsewhere. It
  // leads into the real sample folder only once the link is resolved.
  fs::create_symlink(sample.parent_path(), root / "links" / "video");
  for (const char* other : {"other/sample/m.mp4", "x/video/sample/m.mp4", "assets/video/sample_old/m.mp4",
                            "assets/video/elsewhere.mp4"})
    write_text(root / other, "v");
  struct Case {
    fs::path path;
    bool seeded;
  };
  // "sample_old" begins with the same letters as the sample folder, so a plain text prefix would
  // wrongly match. The path with ".." starts inside the folder and leaves it again, and the two
  // links do the reverse. The missing file is no error: the project is still created, only without
  // calibration.
  const Case cases[] = {
      {sample / "m.mp4", true},
      {sample / "sub" / "n.mp4", true},
      {root / "links" / "to_sample.mp4", true},
      {root / "links" / "video" / "sample" / "m.mp4", true},
      {root / "other" / "sample" / "m.mp4", false},
      {root / "x" / "video" / "sample" / "m.mp4", false},
      {root / "assets" / "video" / "sample_old" / "m.mp4", false},
      {sample / ".." / "elsewhere.mp4", false},
      {root / "missing" / "sample" / "gone.mp4", false},
  };
  for (const auto& c : cases) {
    auto r = call("cmd_create_project", {{"payload", {{"cameraType", "fixed"}, {"mediaPaths", {c.path.string()}}}}});
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ((*r)["status"]["roi"], c.seeded) << c.path;
    // The flag and the file must agree: the sample's text when seeded, an empty object when not.
    EXPECT_EQ(read_text(projects() / (*r)["id"].get<std::string>() / "config" / "rois.json"),
              c.seeded ? R"({"D01": {"goals": []}})" : "{}")
        << c.path;
  }
}

TEST_F(Lifecycle, RenameTrimsAndAlwaysStamps) {
  const std::string id = new_project({{"name", "原名"}});
  // Taken once, before the loop, so the stamps below are compared with the one from creation.
  const auto before = read_project(id)->updatedAt;
  struct Case {
    const char* name;
    const char* want;
  };
  // A blank name keeps the current one but still counts as an edit. The last case therefore
  // expects "新名", the name set by the case before it.
  const Case cases[] = {{"   ", "原名"}, {"  新名 ", "新名"}, {"", "新名"}};
  for (const auto& c : cases) {
    auto r = call("cmd_rename_project", {{"payload", {{"id", id}, {"name", c.name}}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["name"], c.want);
    EXPECT_GT((*r)["updatedAt"].get<std::string>(), before);
  }
  EXPECT_EQ(call("cmd_rename_project", {{"payload", {{"id", "ghost"}, {"name", "x"}}}}).error(), "项目不存在");
}

TEST_F(Lifecycle, UpdatePatchRules) {
  const std::string id = new_project();
  // These fields start with values, so the table can tell a field that was left alone from one
  // that was cleared.
  ASSERT_TRUE(call("cmd_update_project",
                   {{"payload",
                     {{"id", id},
                      {"patch",
                       {{"cloudProjectKey", "K"}, {"note", "n"}, {"venueComplexId", 9}, {"unitId", "U"}, {"venueName", "V"}}}}}}));
  struct Case {
    json patch;
    const char* key;
    json want;  // null: the key is absent afterwards
  };
  // A field of the wrong type is mostly ignored, but a frameStep of -1, 4294967296 or 3.0 becomes
  // 0. Null leaves cloudProjectKey alone yet clears unitId. The camelCase spelling wins; the
  // snake_case one is read when the first has an unusable type, as with 1.5 and " +7 ", which
  // gives 7. Blank text clears a key. For venueComplexId, text is parsed, and zero, negative or
  // unreadable values clear it. A status flag that is not a boolean reads false, and unknown flags
  // are dropped. Rows build on each other, so their order matters.
  const Case cases[] = {
      {{{"name", ""}}, "name", ""},
      {{{"ballColor", "orange"}}, "ballColor", "orange"},
      {{{"frameStep", 0}}, "frameStep", 0},
      {{{"frameStep", -1}}, "frameStep", 0},
      {{{"frameStep", 4294967296LL}}, "frameStep", 0},
      {{{"frameStep", 3.0}}, "frameStep", 0},
      {{{"goalSides", "left"}}, "goalSides", "left"},
      {{{"cloudProjectKey", nullptr}}, "cloudProjectKey", "K"},
      {{{"cloudProjectKey", 5}}, "cloudProjectKey", "K"},
      {{{"cloudProjectKey", "  K2 "}}, "cloudProjectKey", "K2"},
      {{{"cloudProjectKey", "   "}}, "cloudProjectKey", nullptr},
      {{{"note", ""}}, "note", nullptr},
      {{{"unitId", nullptr}, {"unit_id", "snake"}}, "unitId", nullptr},
      {{{"unitId", 3}, {"unit_id", " snake "}}, "unitId", "snake"},
      {{{"unit_id", 3}}, "unitId", "snake"},
      {{{"unit_id", nullptr}}, "unitId", nullptr},
      {{{"venueName", "  "}}, "venueName", nullptr},
      {{{"notify_url", "https://n"}}, "notifyUrl", "https://n"},
      {{{"capturedAt", "2024"}, {"captured_at", "ignored"}}, "capturedAt", "2024"},
      {{{"venueComplexId", "12"}}, "venueComplexId", 12},
      {{{"venueComplexId", 1.5}}, "venueComplexId", 12},
      {{{"venueComplexId", 1.5}, {"venue_complex_id", " +7 "}}, "venueComplexId", 7},
      {{{"venueComplexId", "abc"}}, "venueComplexId", nullptr},
      {{{"venue_complex_id", 5}}, "venueComplexId", 5},
      {{{"venueComplexId", 0}}, "venueComplexId", nullptr},
      {{{"venueComplexId", 8}}, "venueComplexId", 8},
      {{{"venueComplexId", -3}}, "venueComplexId", nullptr},
      {{{"venueComplexId", "9223372036854775808"}}, "venueComplexId", nullptr},
      {{{"venueComplexId", 18446744073709551615ULL}}, "venueComplexId", nullptr},
      {{{"status", {{"mask", true}, {"roi", "yes"}, {"other", true}}}}, "status",
       {{"roi", false}, {"mask", true}, {"audio", false}, {"subtitles", false}, {"tested", false}}},
      {{{"id", "other"}, {"cameraType", "fisheye"}, {"createdAt", "x"}}, "cameraType", "fixed"},
  };
  for (const auto& c : cases) {
    auto r = call("cmd_update_project", {{"payload", {{"id", id}, {"patch", c.patch}}}});
    ASSERT_TRUE(r) << r.error();
    // An absent key is turned into JSON null, which matches the null in the table.
    EXPECT_EQ(r->contains(c.key) ? (*r)[c.key] : json(), c.want) << c.patch;
    EXPECT_EQ(to_json(*read_project(id)), *r);
  }
  // A patch that is no object changes no field but is accepted and still moves the time.
  for (const json& patch : {json(nullptr), json::array({1})}) {
    const auto before = read_project(id)->updatedAt;
    auto r = call("cmd_update_project", {{"payload", {{"id", id}, {"patch", patch}}}});
    ASSERT_TRUE(r);
    EXPECT_GT((*r)["updatedAt"].get<std::string>(), before);
  }
}

// Names and notes have bounds, so that a pasted page cannot slow every listing; a record
// stored with longer texts before still reads.
TEST_F(Lifecycle, NamesAndNotesAreBounded) {
  fake_video_probe();
  write_text(root / "v" / "a.mp4", "a");
  const std::string id = new_project({{"mediaPaths", {(root / "v" / "a.mp4").string()}}});
  // The default character takes three bytes in UTF-8, so 200 of them are 600 bytes. This shows
  // that the limit on names counts characters.
  const auto chars = [](std::size_t n, const char* c = "名") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += c;
    return out;
  };
  struct Case {
    const char* command;
    json args;
    const char* want;  // "" when accepted
  };
  // Names and notes are tried at the limit and one above it. The created name has 202 characters
  // with its two trailing spaces and still passes, so outer blanks do not count. Media names are
  // limited in bytes instead: 251 letters plus ".mp4" make exactly 255.
  const Case cases[] = {
      {"cmd_create_project", {{"payload", {{"cameraType", "fixed"}, {"name", chars(201)}}}}, "项目名称过长（最多 200 个字符）"},
      {"cmd_create_project", {{"payload", {{"cameraType", "fixed"}, {"name", chars(200) + "  "}}}}, ""},
      {"cmd_rename_project", {{"payload", {{"id", id}, {"name", chars(201, "a")}}}}, "项目名称过长（最多 200 个字符）"},
      {"cmd_rename_project", {{"payload", {{"id", id}, {"name", chars(200)}}}}, ""},
      {"cmd_update_project", {{"payload", {{"id", id}, {"patch", {{"name", chars(201)}}}}}}, "项目名称过长（最多 200 个字符）"},
      {"cmd_update_project", {{"payload", {{"id", id}, {"patch", {{"note", chars(2001)}}}}}}, "备注过长（最多 2000 个字符）"},
      {"cmd_update_project", {{"payload", {{"id", id}, {"patch", {{"note", chars(2000)}}}}}}, ""},
      {"cmd_save_checkpoint", {{"payload", {{"id", id}, {"note", chars(2001)}}}}, "备注过长（最多 2000 个字符）"},
      {"cmd_rename_media", {{"id", id}, {"from", "a.mp4"}, {"to", chars(256, "b")}}, "素材名称过长（最多 255 字节）"},
      {"cmd_rename_media", {{"id", id}, {"from", "a.mp4"}, {"to", chars(251, "b") + ".mp4"}}, ""},
  };
  for (const auto& c : cases) {
    // Read again on each pass, because the accepted cases change the record.
    const std::string before = read_text(projects() / id / "project.json");
    auto r = call(c.command, c.args);
    if (*c.want) {
      EXPECT_EQ(r ? "" : r.error(), c.want) << c.command;
      // A refusal must leave the file identical, including its time stamp.
      EXPECT_EQ(read_text(projects() / id / "project.json"), before) << c.command;
    } else {
      EXPECT_TRUE(r) << c.command << ": " << r.error();
    }
  }

  // write_project does not apply the limits, which makes it possible to store a long name here.
  // Reading and listing must accept it.
  Project stored = *read_project(id);
  stored.name = chars(5000);
  ASSERT_TRUE(write_project(stored));
  EXPECT_EQ((*call("cmd_get_project", {{"id", id}}))["name"], chars(5000));
  const json list = *call("cmd_list_projects", json::object());
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const json& p) { return p["name"] == chars(5000); }));
}

TEST_F(Lifecycle, UpdatePatchesTheFirstMediaItemOfAName) {
  fake_video_probe();
  write_text(root / "a" / "v.mp4", "1");
  write_text(root / "b" / "v.mp4", "2");
  const std::string id = new_project({{"mediaPaths", {(root / "a/v.mp4").string(), (root / "b/v.mp4").string()}}});
  // Entries that are no object, have a blank name or match no item are passed over without failing
  // the patch. The last entry finds its item after its name is trimmed. Within it, the numeric
  // cdnUrl is ignored, the snake_case time is accepted, "4" becomes the number 4, and the path
  // cannot be moved by a patch.
  auto r = call("cmd_update_project",
                {{"payload",
                  {{"id", id},
                   {"patch",
                    {{"media",
                      {1, {{"name", "  "}, {"cdnUrl", "x"}}, {{"name", "nope"}, {"cdnUrl", "x"}},
                       {{"name", " v.mp4 "}, {"cloudMediaKey", " ck "}, {"cdnUrl", 5}, {"captured_at_camera", "cam"},
                        {"venueComplexId", "4"}, {"path", "/elsewhere"}}}}}}}}});
  ASSERT_TRUE(r) << r.error();
  const json& first = (*r)["media"][0];
  EXPECT_EQ(first["cloudMediaKey"], "ck");
  EXPECT_FALSE(first.contains("cdnUrl"));
  EXPECT_EQ(first["capturedAtCamera"], "cam");
  EXPECT_EQ(first["venueComplexId"], 4);
  EXPECT_EQ(first["path"], (projects() / id / "media" / "v.mp4").string());
  // The second video shares the source name but is a separate item and must stay untouched.
  EXPECT_FALSE((*r)["media"][1].contains("cloudMediaKey"));
}

// A scan of a video whose length ffprobe could not tell finds it and stores it on the item.
TEST_F(Lifecycle, UpdateTakesALengthAScanFound) {
  // This answer names a video stream but gives no duration, so the item starts with a length of 0.
  fake_tool("ffprobe", R"(echo '{"format": {"format_name": "h264"}, "streams": [{"codec_type": "video"}]}')");
  write_text(root / "a" / "nvr.h264", "1");
  const std::string id = new_project({{"mediaPaths", {(root / "a/nvr.h264").string()}}});
  ASSERT_EQ((*read_project(id)).media.at(0).durationSec, 0.0);
  struct Case {
    json value;
    double want;
  };
  // Only a number above zero is taken. After the first row sets 41.92, the five unusable values
  // must leave it there, and 75 shows that a known length can still be replaced.
  const Case cases[] = {{41.92, 41.92}, {0, 41.92}, {-3, 41.92}, {"60", 41.92}, {true, 41.92}, {nullptr, 41.92}, {75, 75}};
  for (const auto& c : cases) {
    auto r = call("cmd_update_project",
                  {{"payload", {{"id", id}, {"patch", {{"media", {{{"name", "nvr.h264"}, {"durationSec", c.value}}}}}}}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["media"][0]["durationSec"], c.want) << c.value.dump();
    EXPECT_EQ((*read_project(id)).media.at(0).durationSec, c.want) << c.value.dump();
  }
}

TEST_F(Lifecycle, DeleteMovesTheFolderIntoTheTrash) {
  EXPECT_EQ(call("cmd_delete_project", {{"id", "ghost"}}).error(), "项目不存在");
  // A failed deletion must not leave an entry in the trash index.
  EXPECT_TRUE(trash::load_index()->empty());

  const std::string id = new_project({{"name", "要删的"}});
  auto r = call("cmd_delete_project", {{"id", id}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["kind"], "project");
  EXPECT_EQ((*r)["name"], "要删的");
  EXPECT_EQ((*r)["daysLeft"], 29);
  EXPECT_EQ((*r)["meta"]["projectId"], id);
  // The trash item carries a copy of the record, so the name is known without opening the bag.
  EXPECT_EQ((*r)["meta"]["project"]["name"], "要删的");
  EXPECT_FALSE(fs::exists(projects() / id));
  // The bag is named after the trash item, not the project, and the contents of the folder lie
  // directly inside it.
  EXPECT_TRUE(fs::exists(data() / "trash" / "bags" / (*r)["id"].get<std::string>() / "project.json"));
  EXPECT_EQ(trash::load_index()->at(0).id, (*r)["id"]);
  EXPECT_EQ(call("cmd_get_project", {{"id", id}}).error(), "项目不存在");
}

// Across file systems the folder cannot be renamed: it is copied into the bag, then removed.
TEST_F(Lifecycle, DeleteAcrossFileSystemsCopiesThenRemoves) {
  fake_video_probe();
  // mkdtemp writes the final name into this array, so it must be writable, and "other" points into
  // it. On Linux /dev/shm is normally a file system of its own, which makes a rename from the
  // project folder fail.
  char tmpl[] = "/dev/shm/kv-trash-XXXXXX";
  const char* other = mkdtemp(tmpl);
  if (!other) GTEST_SKIP() << "no /dev/shm";
  fs::create_directories(data());
  // The link must exist before the first deletion, so that the trash is reached through it.
  fs::create_directory_symlink(other, data() / "trash");
  write_text(root / "v" / "a.mp4", "video");
  const std::string id = new_project({{"mediaPaths", {(root / "v/a.mp4").string()}}});
  auto r = call("cmd_delete_project", {{"id", id}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(projects() / id));
  const fs::path bag = fs::path(other) / "bags" / (*r)["id"].get<std::string>();
  EXPECT_TRUE(fs::exists(bag / "project.json"));
  // The video has to be readable through the bag, whether the copy holds a link or the content.
  EXPECT_EQ(read_text(bag / "media" / "a.mp4"), "video");
  // This folder lies outside the test root, so it is removed here.
  fs::remove_all(other);
}

TEST_F(Lifecycle, DeleteWithABrokenTrashMovesNothing) {
  const std::string id = new_project();
  // The index parses as JSON but "items" is a number; the 5 is character 11. The index must be
  // read before the folder moves, or the project would be gone without an entry to restore it
  // from.
  write_text(data() / "trash" / "index.json", "{\"items\": 5}");
  EXPECT_EQ(call("cmd_delete_project", {{"id", id}}).error(), "invalid type: integer `5`, expected a sequence at line 1 column 11");
  EXPECT_TRUE(fs::exists(projects() / id / "project.json"));
}

// Commands on a project that went to the trash, or never was, answer "项目不存在" and make no
// folder: a folder left behind would block the restore (同名项目已存在).
TEST_F(Lifecycle, CommandsOnAProjectThatIsGoneCreateNothing) {
  const std::string trashed = new_project();
  ASSERT_TRUE(call("cmd_delete_project", {{"id", trashed}}));
  // The text has to decode as base64, because cmd_save_export_asset reports a decoding error
  // before it looks for the project.
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==";
  // One id has a bag in the trash and the other was never used; both must get the same answer.
  for (const std::string& id : {trashed, std::string("p_never")}) {
    const auto by_id = json{{"id", id}};
    // Most commands take the id inside "payload" next to their other fields, so it is added here;
    // by_id is for those that take it at the top level.
    const auto payload = [&](json fields) {
      fields["id"] = id;
      return json{{"payload", fields}};
    };
    struct Case {
      const char* command;
      json args;
    };
    // The arguments are filled in so that the absent project is what each command trips over. A
    // new command that takes a project id belongs in this table, since creating config or out too
    // early would bring the folder back.
    const Case cases[] = {
        // reads
        {"cmd_get_project", by_id},
        {"cmd_get_params", by_id},
        {"cmd_get_rois", by_id},
        {"cmd_get_ignore_mask", by_id},
        {"cmd_list_kits", by_id},
        {"cmd_list_history", by_id},
        {"cmd_list_job_history", by_id},
        {"cmd_get_job_log", payload({{"jobId", "job_1"}})},
        {"cmd_list_events", by_id},
        {"cmd_get_scan_coverage", by_id},
        {"cmd_get_review_state", by_id},
        {"cmd_get_export_draft", by_id},
        {"cmd_check_project", by_id},
        {"cmd_get_subtitles", payload({{"stem", "v"}})},
        {"cmd_kit_asset", payload({{"kitId", "k1"}})},
        // writes
        {"cmd_save_params", payload({{"params", json::object()}})},
        {"cmd_save_rois", payload({{"rois", json::object()}})},
        {"cmd_save_ignore_mask", payload({{"pngBase64", png}})},
        {"cmd_clear_ignore_mask", by_id},
        {"cmd_append_history", payload({{"entry", {{"type", "note"}}}})},
        {"cmd_record_job_history", payload({{"entry", {{"jobId", "job_1"}}}})},
        {"cmd_append_job_log", payload({{"jobId", "job_1"}})},
        {"cmd_save_checkpoint", payload(json::object())},
        {"cmd_merge_detect_events", payload({{"video", "v.mp4"}})},
        {"cmd_save_scan_coverage", payload({{"video", "v.mp4"}, {"ranges", json::array()}})},
        {"cmd_save_review_state", payload({{"confirmed", json::array()}})},
        {"cmd_save_export_draft", payload({{"draft", json::object()}})},
        {"cmd_save_export_asset", payload({{"name", "a.png"}, {"dataUrl", "data:image/png;base64," + png}})},
        {"cmd_save_subtitles", payload({{"stem", "v"}, {"data", json::array()}})},
        {"cmd_save_confirmed", payload({{"eventsFile", "events_v.json"}, {"indices", json::array()}})},
        {"cmd_seed_sample_calibration", by_id},
        {"cmd_save_kit", payload({{"cameraId", "CAM"}})},
        {"cmd_rename_project", payload({{"name", "n"}})},
        {"cmd_update_project", payload({{"patch", json::object()}})},
        // engine runs
        {"cmd_grab_frame", payload({{"videoPath", "v.mp4"}})},
        {"cmd_run_detect", payload({{"videoPath", "v.mp4"}})},
        {"cmd_export_clips", payload({{"eventsFile", "events_v.json"}})},
        {"cmd_job_start", payload({{"command", "detect"}, {"videoPath", "v.mp4"}})},
    };
    for (const auto& c : cases) {
      auto r = call(c.command, c.args);
      // If a command answers after all, its answer becomes the text compared, so the failure
      // message shows it.
      EXPECT_EQ(r ? "answered " + r->dump() : r.error(), "项目不存在") << c.command << " " << id;
      // Checked after each command, so that a failure names the one that made the folder.
      EXPECT_FALSE(fs::exists(projects() / id)) << c.command << " " << id;
    }
  }
  const json trash = (*call("cmd_trash_list", json::object()))["items"];
  ASSERT_EQ(trash.size(), 1u);
  // The final proof: the restore works only if none of the commands above left a folder under the
  // old name.
  auto restored = call("cmd_trash_restore", {{"id", trash[0]["id"]}});
  EXPECT_TRUE(restored) << restored.error();
}

TEST_F(Lifecycle, SampleFolder) {
  EXPECT_EQ(*call("cmd_sample_media_paths", json::object()), json::array());
  EXPECT_EQ(call("cmd_create_sample_project", json::object()).error(), "未找到 video/sample 下的 mp4");
  // The extension is matched without regard to case, so "A.MP4" counts. A file called just ".mp4"
  // has no extension, and "d.mp4.bak" ends in another one.
  for (const char* f : {"b.mp4", "A.MP4", "c.mov", ".mp4", "d.mp4.bak"}) write_text(sample / f, f);
  EXPECT_EQ(*call("cmd_sample_media_paths", json::object()),
            json::array({(sample / "A.MP4").string(), (sample / "b.mp4").string()}));

  // Without a sample calibration, seeding changes nothing.
  const std::string id = new_project();
  const json before = to_json(*read_project(id));
  // The whole record is compared, so the update time must not move either.
  EXPECT_EQ(*call("cmd_seed_sample_calibration", {{"id", id}}), before);

  // With rois.json only, seeding replaces the project's rois.json and sets the flag.
  write_text(projects() / id / "config" / "rois.json", R"({"mine": 1})");
  write_text(sample / "goal_clip" / "config" / "rois.json", R"({"D01": {"goals": []}})");
  auto seeded = call("cmd_seed_sample_calibration", {{"id", id}});
  ASSERT_TRUE(seeded) << seeded.error();
  EXPECT_EQ((*seeded)["status"]["roi"], true);
  EXPECT_EQ(read_text(projects() / id / "config" / "rois.json"), R"({"D01": {"goals": []}})");
  // The sample has no params.json at this point, so the project keeps its own.
  EXPECT_EQ(read_text(projects() / id / "config" / "params.json"), kParams);
  EXPECT_EQ(call("cmd_seed_sample_calibration", {{"id", "ghost"}}).error(), "项目不存在");

  // Uses the two mp4 files and the rois.json written above, so it has to run after them.
  auto demo = call("cmd_create_sample_project", json::object());
  ASSERT_TRUE(demo) << demo.error();
  EXPECT_EQ((*demo)["name"], "演示样例");
  EXPECT_EQ((*demo)["cameraType"], "fixed");
  EXPECT_EQ((*demo)["goalSides"], "both");
  ASSERT_EQ((*demo)["media"].size(), 2u);
  EXPECT_EQ((*demo)["media"][0]["name"], "A.MP4");
  EXPECT_EQ((*demo)["status"]["roi"], true);
}

// The whole road through korvane-call, with two real videos carrying a creation time.
TEST_F(Lifecycle, SampleProjectThroughKorvaneCall) {
  if (!find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  for (const char* name : {"D01_20240601120000.mp4", "D02_20240601120000.mp4"}) {
    fs::create_directories(sample);
    // Makes a green clip of half a second whose creation time lies in the metadata, where the real
    // probe will find it.
    auto made = run_capture({{"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=green:s=64x36:d=0.5:r=5",
                              "-metadata", "creation_time=2024-06-01T12:00:00Z", "-c:v", "libx264", "-y",
                              (sample / name).string()}});
    // The outer check covers a program that could not be started, the inner one a program that ran
    // and failed. The message is taken from whichever applies.
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
  }
  write_text(sample / "goal_clip" / "config" / "rois.json", R"({"D01": {"goals": []}, "D02": {"goals": []}})");
  write_text(sample / "goal_clip" / "config" / "params.json", R"({"frame_step": 3})");
  // Created first and inside this process, so the child must list it too, behind the newer sample
  // project.
  const std::string older = new_project();
  (void)older;

  // The program takes the command name and its JSON arguments, and prints the answer as JSON on
  // standard output.
  auto created = run_capture({{KORVANE_CALL, "cmd_create_sample_project", "{}"}});
  ASSERT_TRUE(created && created->status.success()) << (created ? created->err : created.error());
  const json p = json::parse(created->out);
  ASSERT_EQ(p["media"].size(), 2u);
  for (const auto& m : p["media"]) {
    // The videos are linked into the project, not copied.
    EXPECT_TRUE(fs::is_symlink(m["path"].get<std::string>()));
    // The time from the metadata is stored in UTC with six decimals, so 12:00:00Z gains ".000000".
    EXPECT_EQ(m["capturedAtCamera"], "2024-06-01T12:00:00.000000Z");
    EXPECT_EQ(m["capturedAtSource"], "camera");
  }
  EXPECT_EQ(p["status"]["roi"], true);
  const fs::path dir = projects() / p["id"].get<std::string>();
  // This time the sample has a params.json, so it replaces the project's default text unchanged.
  EXPECT_EQ(read_text(dir / "config" / "params.json"), R"({"frame_step": 3})");

  auto listed = run_capture({{KORVANE_CALL, "cmd_list_projects", "{}"}});
  ASSERT_TRUE(listed && listed->status.success());
  const json list = json::parse(listed->out);
  ASSERT_EQ(list.size(), 2u);
  // The sample project was created last, so it comes first in the list.
  EXPECT_EQ(list[0]["id"], p["id"]);
}

}  // namespace
}  // namespace kv::store
