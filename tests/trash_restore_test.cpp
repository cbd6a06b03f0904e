/*
 * Follows deleted projects, media items and library kits through the trash and back, checking that
 * each returns whole or stays in the trash when it cannot. Commands do the work; the tests then
 * read the index, the bags and the project records directly. An entry lives in two places, the
 * index and a record in its bag, and either can rebuild the listing. The closing fixture repeats
 * each operation in a child process killed at one step after another, lists the trash as a
 * recovery, and requires each item to be in exactly one place.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core/clock.h"
#include "core/files.h"
#include "kill_points.h"
#include "kits_env.h"
#include "store/projects.h"
#include "store/trash_index.h"

namespace kv::trash {
namespace {

using kv::testing::completes_when_killed_at;
using kv::testing::read_text;
using kv::testing::write_text;

class TrashRestore : public kv::testing::KitEnv {
 protected:
  // Reads the index without the listing command, so nothing is expired or recovered on the way.
  // The index must be loadable. Ids come newest first.
  static std::vector<std::string> index_ids() {
    std::vector<std::string> out;
    const auto items = load_index();
    for (const auto& t : *items) out.push_back(t.id);
    return out;
  }
  // The expectation does not stop the test, so an empty index yields an empty id instead of a read
  // past the end.
  static std::string only_entry() {
    const auto ids = index_ids();
    EXPECT_EQ(ids.size(), 1u);
    return ids.empty() ? "" : ids[0];
  }
  // A project holding one media item that is a plain file inside its media/ folder.
  std::string project_with_file(const std::string& name, const std::string& bytes) {
    // The bytes exist in the project alone: the item's source names a file under camera/ that is
    // not created here. A restore therefore has to bring the file back from the bag and cannot
    // fetch it from its source.
    const std::string p = new_project();
    const fs::path file = dir_of(p) / "media" / name;
    write_text(file, bytes);
    store::Project project = *store::read_project(p);
    project.media.push_back({name, file.string(), (root / "camera" / name).string()});
    EXPECT_TRUE(store::write_project(project));
    return p;
  }
  // Names in the order of the project record, which the restore tests compare.
  static std::vector<std::string> media_names(const std::string& p) {
    std::vector<std::string> out;
    const auto project = store::read_project(p);
    for (const auto& m : project->media) out.push_back(m.name);
    return out;
  }
};

TEST_F(TrashRestore, ProjectComesBackWhole) {
  const std::string p = calibrated({{"A", {{"k", 1}}}}, "MASK");
  ok("cmd_delete_project", {{"id", p}});
  EXPECT_FALSE(fs::exists(dir_of(p)));
  const std::string t = only_entry();
  EXPECT_EQ(ok("cmd_trash_restore", {{"id", t}}), (json{{"ok", true}, {"id", t}}));
  // A file in a subfolder shows that the folder came back, not just the project record.
  EXPECT_EQ(read_text(dir_of(p) / "config" / "ignore_mask.png"), "MASK");
  EXPECT_EQ(store::read_project(p)->id, p);
  EXPECT_FALSE(fs::exists(bags() / t));
  EXPECT_TRUE(load_index()->empty());
  // A restore uses up its entry, so a second one finds nothing.
  EXPECT_EQ(fails("cmd_trash_restore", {{"id", t}}), "回收站条目不存在");
}

TEST_F(TrashRestore, ProjectFolderInTheWayOrBagGone) {
  const std::string p = new_project();
  ok("cmd_delete_project", {{"id", p}});
  const std::string t = only_entry();
  // Even an empty folder under the project's id blocks the restore; merging into it could mix two
  // projects. The bag must stay untouched.
  fs::create_directories(dir_of(p));
  EXPECT_EQ(fails("cmd_trash_restore", {{"id", t}}), "同名项目已存在，无法还原");
  EXPECT_EQ(index_ids(), std::vector<std::string>{t});
  EXPECT_TRUE(fs::exists(bags() / t / "project.json"));

  // The folder in the way goes first, so that the missing bag is the one remaining reason to
  // refuse.
  fs::remove_all(dir_of(p));
  fs::remove_all(bags() / t);
  EXPECT_EQ(fails("cmd_trash_restore", {{"id", t}}), "项目文件已不在回收站，无法还原");
  EXPECT_EQ(index_ids(), std::vector<std::string>{t});
  // The refusal must not leave an empty project folder behind, which would block a later restore.
  EXPECT_FALSE(fs::exists(dir_of(p)));
}

TEST_F(TrashRestore, RefusedEntriesStayInTheTrash) {
  const std::string p = new_project();
  const json item = {{"name", "a.mp4"}, {"path", "/x/a.mp4"}, {"source", "/x/a.mp4"}};
  struct Case {
    const char* kind;
    json meta;
    const char* want;
  };
  // Every row breaks one condition. A projectId that is a number counts as missing, and so does a
  // meta that is plain text. Ids and names that could climb out of their folder, such as "../.."
  // or "..", are refused before being used in a path.
  const Case cases[] = {
      {"project", {{"project", {}}}, "缺少 projectId"},
      {"project", {{"projectId", 5}}, "缺少 projectId"},
      {"project", {{"projectId", "../.."}}, "项目不存在"},
      {"media", "text", "缺少 projectId"},
      {"media", {{"projectId", "p_gone"}, {"media", item}}, "原项目已不在，无法还原素材"},
      {"media", {{"projectId", p}}, "缺少素材快照"},
      {"media", {{"projectId", p}, {"media", {{"path", "/x"}, {"source", "/x"}}}}, "missing field `name`"},
      {"media", {{"projectId", p}, {"media", {{"name", ".."}, {"path", "/x"}, {"source", "/x"}}}}, "无效文件名"},
      {"kit", {{"kitId", "k"}}, "缺少套件快照"},
      {"kit", {{"kit", "k"}}, "套件须为对象"},
      {"kit", {{"kit", {{"id", "../k"}}}}, "套件 id 无效"},
  };
  for (const auto& c : cases) {
    const auto t = push_item(c.kind, "n", c.meta);
    ASSERT_TRUE(t);
    EXPECT_EQ(fails("cmd_trash_restore", {{"id", t->id}}), c.want) << c.kind << " " << c.meta;
    // The refused entry is the newest, so it must still be in front, not moved to the end.
    EXPECT_EQ(index_ids().front(), t->id);
  }
  EXPECT_EQ(index_ids().size(), std::size(cases));
  // None of the refused kits may have reached the library.
  EXPECT_TRUE(ok("cmd_list_global_kits", json::object())["items"].empty());
}

TEST_F(TrashRestore, MediaFileComesBackAfterTheOthers) {
  const std::string p = project_with_file("a.mp4", "VIDEO");
  ok("cmd_remove_media", {{"id", p}, {"name", "a.mp4"}});
  const std::string t = only_entry();
  EXPECT_EQ(read_text(bags() / t / "a.mp4"), "VIDEO");
  // A second item is added while the first is in the trash. The restore appends to the current
  // record, giving b.mp4 and then a.mp4; writing back an old copy of the record would lose b.mp4.
  write_text(dir_of(p) / "media" / "b.mp4", "B");
  store::Project project = *store::read_project(p);
  project.media.push_back({"b.mp4", (dir_of(p) / "media" / "b.mp4").string(), "/cam/b.mp4"});
  ASSERT_TRUE(store::write_project(project));

  ok("cmd_trash_restore", {{"id", t}});
  EXPECT_EQ(media_names(p), (std::vector<std::string>{"b.mp4", "a.mp4"}));
  EXPECT_EQ(read_text(dir_of(p) / "media" / "a.mp4"), "VIDEO");
  EXPECT_FALSE(fs::exists(bags() / t));
  EXPECT_TRUE(load_index()->empty());
}

TEST_F(TrashRestore, LinkedMediaComesBackAsALink) {
  write_text(root / "camera" / "c.mp4", "CAMERA");
  fake_video_probe();
  const std::string p = new_project();
  ok("cmd_add_media_paths", {{"id", p}, {"paths", {(root / "camera" / "c.mp4").string()}}});
  ok("cmd_remove_media", {{"id", p}, {"name", "c.mp4"}});
  const fs::path link = dir_of(p) / "media" / "c.mp4";
  // symlink_status looks at the link itself. A plain exists follows it and would also be false for
  // a link left behind without a target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  ok("cmd_trash_restore", {{"id", only_entry()}});
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::canonical(root / "camera" / "c.mp4"));
  // The record names the link inside the project, not the camera file it leads to.
  EXPECT_EQ(store::read_project(p)->media.at(0).path, link.string());
}

TEST_F(TrashRestore, MediaTargetIsRebuiltInsideTheProject) {
  const std::string p = new_project();
  // The snapshot's path lies outside the project. The restore takes only the name from it and
  // builds the target from the project's folder, so a stale or altered path cannot decide where a
  // file is written.
  const fs::path elsewhere = root / "elsewhere" / "a.mp4";
  auto t = push_item("media", "a.mp4",
                     {{"projectId", p}, {"media", {{"name", "a.mp4"}, {"path", elsewhere.string()}, {"source", "/cam/a.mp4"}}}});
  // push_item made the entry; the file that a removal would have moved is put into the bag by
  // hand.
  write_text(bags() / t->id / "a.mp4", "VIDEO");
  ok("cmd_trash_restore", {{"id", t->id}});
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_EQ(read_text(dir_of(p) / "media" / "a.mp4"), "VIDEO");
  EXPECT_EQ(store::read_project(p)->media.at(0).path, (dir_of(p) / "media" / "a.mp4").string());
}

TEST_F(TrashRestore, MediaWhoseProjectIsGoneOrHasTheName) {
  const std::string p = project_with_file("a.mp4", "VIDEO");
  ok("cmd_remove_media", {{"id", p}, {"name", "a.mp4"}});
  const std::string t = only_entry();

  // Three obstacles follow in turn for the same entry. First both the record and the folder have
  // the name, and the record's error is the one reported.
  write_text(dir_of(p) / "media" / "a.mp4", "NEWER");
  store::Project project = *store::read_project(p);
  project.media.push_back({"a.mp4", (dir_of(p) / "media" / "a.mp4").string(), "/cam/a.mp4"});
  ASSERT_TRUE(store::write_project(project));
  EXPECT_EQ(fails("cmd_trash_restore", {{"id", t}}), "项目里已有同名素材");
  EXPECT_EQ(read_text(dir_of(p) / "media" / "a.mp4"), "NEWER");

  // A file of that name left in media/ without an item is not overwritten either.
  project.media.clear();
  ASSERT_TRUE(store::write_project(project));
  EXPECT_EQ(fails("cmd_trash_restore", {{"id", t}}), "目标文件已存在");
  EXPECT_EQ(read_text(dir_of(p) / "media" / "a.mp4"), "NEWER");

  // Moving the folder away makes the project count as gone while the entry stays.
  fs::rename(dir_of(p), root / "moved");
  EXPECT_EQ(fails("cmd_trash_restore", {{"id", t}}), "原项目已不在，无法还原素材");
  EXPECT_EQ(index_ids(), std::vector<std::string>{t});
  // After three refusals the bag still holds the older bytes.
  EXPECT_EQ(read_text(bags() / t / "a.mp4"), "VIDEO");
}

TEST_F(TrashRestore, FailedRestorePutsTheEntryBackInPlace) {
  const std::string p = project_with_file("a.mp4", "VIDEO");
  ok("cmd_remove_media", {{"id", p}, {"name", "a.mp4"}});
  const std::string media_entry = only_entry();
  ok("cmd_upsert_global_kit", {{"payload", {{"id", "g1"}, {"stillDataUrl", data_url("S")}}}});
  ok("cmd_delete_global_kit", {{"payload", {{"kitId", "g1"}}}});
  // This third entry puts the kit in the middle: index 0 is newest, 1 the kit and 2 the media
  // item. A failed restore that put its entry back at the front or the end would change this
  // order.
  ASSERT_TRUE(push_item("media", "newest", nullptr));
  const auto before = index_ids();
  ASSERT_EQ(before.size(), 3u);
  const auto kit_entry = load_index()->at(1);

  // The media folder cannot be made: the file cannot go back.
  fs::remove_all(dir_of(p) / "media");
  // A plain file where the folder should be makes creating anything below it fail with error 20.
  write_text(dir_of(p) / "media", "not a folder");
  EXPECT_EQ(fails("cmd_trash_restore", {{"id", media_entry}}), "Not a directory (os error 20)");
  EXPECT_EQ(read_text(bags() / media_entry / "a.mp4"), "VIDEO");

  // The library cannot be read: the kit's record is still only in its entry.
  write_text(global() / "library.json", "{");
  EXPECT_EQ(fails("cmd_trash_restore", {{"id", kit_entry.id}}), "EOF while parsing an object at line 1 column 1");
  EXPECT_EQ(index_ids(), before);
  // The kit's data lives in its meta, so an entry put back without it would look right and restore
  // nothing.
  EXPECT_EQ(load_index()->at(1).meta, kit_entry.meta);
  EXPECT_TRUE(media_names(p).empty());

  // With both obstacles gone the same entries restore, which shows that the failures cost nothing.
  fs::remove(dir_of(p) / "media");
  fs::remove(global() / "library.json");
  ok("cmd_trash_restore", {{"id", media_entry}});
  ok("cmd_trash_restore", {{"id", kit_entry.id}});
  EXPECT_EQ(media_names(p), std::vector<std::string>{"a.mp4"});
  EXPECT_EQ(ok("cmd_list_global_kits", json::object())["items"][0]["id"], "g1");
  EXPECT_EQ(index_ids().size(), 1u);
}

// An index lost (no file, or nothing in it) or damaged loses no entry: every bag keeps its
// entry's record, and the listing takes the entries back with their own times.
TEST_F(TrashRestore, ALostOrDamagedIndexLosesNoEntry) {
  // Fills the trash with a kit, a media item and a project, deleted in that order. The listing
  // taken here is the reference for each case below.
  const std::string p = project_with_file("a.mp4", "VIDEO");
  ok("cmd_upsert_global_kit", {{"payload", {{"id", "g1"}, {"name", "门"}, {"stillDataUrl", data_url("S")}}}});
  ok("cmd_delete_global_kit", {{"payload", {{"kitId", "g1"}}}});
  ok("cmd_remove_media", {{"id", p}, {"name", "a.mp4"}});
  ok("cmd_delete_project", {{"id", p}});
  const json listed = ok("cmd_trash_list", json::object())["items"];
  ASSERT_EQ(listed.size(), 3u);
  const fs::path index = data() / "trash" / "index.json";
  const auto aside = [&] {
    std::vector<fs::path> out;
    for (const auto& f : fs::directory_iterator(index.parent_path()))
      if (f.path().filename().string().starts_with("index.json.damaged-")) out.push_back(f.path());
    return out;
  };
  struct Case {
    const char* what;
    const char* text;  // the index as found; null: no file
    bool damaged;
  };
  const Case cases[] = {
      {"no index", nullptr, false},
      {"an empty object", "{}", false},
      {"an empty array", "[]", false},
      {"an empty list", R"({"items": []})", false},
      {"cut short", R"({"items": [{"id": )", true},
      {"no list", R"({"items": null})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Copies from earlier cases are removed so that the count below belongs to this case alone.
    for (const auto& f : aside()) fs::remove(f);
    if (c.text) write_text(index, c.text);
    else fs::remove(index);
    const json list = ok("cmd_trash_list", json::object());
    // Compares order, times and meta together, so entries rebuilt from the bags must match the
    // ones first listed in everything.
    EXPECT_EQ(list["items"], listed);
    EXPECT_EQ(std::distance(fs::directory_iterator(bags()), {}), 3);
    const auto kept = aside();
    // An index that parses but is empty has nothing worth keeping. One that does not parse is kept
    // under another name, and the reply tells the user where.
    ASSERT_EQ(kept.size(), c.damaged ? 1u : 0u);
    if (c.damaged) {
      EXPECT_EQ(read_text(kept[0]), c.text);
      EXPECT_EQ(list["setAside"], "回收站索引已损坏，已另存为 trash/" + kept[0].filename().string() +
                                      "，回收站里的条目已按各自的记录找回");
    } else {
      EXPECT_FALSE(list.contains("setAside"));
    }
  }

  // Each comes back whole, also straight after the index was lost.
  write_text(index, "{}");
  // The restore runs with no listing before it, so it has to recover the lost index itself. The
  // list is newest first, which brings the project back before the media item that needs it.
  for (const auto& t : listed) ok("cmd_trash_restore", {{"id", t["id"]}});
  EXPECT_EQ(media_names(p), std::vector<std::string>{"a.mp4"});
  EXPECT_EQ(read_text(dir_of(p) / "media" / "a.mp4"), "VIDEO");
  // The record belongs to the bag. It came along when the folder was moved and must not remain in
  // the project.
  EXPECT_FALSE(fs::exists(dir_of(p) / kRecordFile));
  EXPECT_EQ(ok("cmd_list_global_kits", json::object())["items"][0]["id"], "g1");
  EXPECT_TRUE(index_ids().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(bags()), {}), 0);
}

// A record's own times decide: an entry taken back expires as it would have; a bag without any
// record is evidence too, and stays.
TEST_F(TrashRestore, TakenBackEntriesKeepTheirTimes) {
  // No index is written in this test, so both entries are known from their bags alone. The first
  // was due an hour ago. The second has 29 days less a minute, which rounds down to 28; a fresh
  // 30-day term would give 29.
  const SysTime now = now_time();
  const TrashItem due{"t_1000_a", "media", "old.mp4", rfc3339(now - 31 * std::chrono::hours(24)), rfc3339(now - std::chrono::hours(1)), nullptr};
  const TrashItem later{"t_2000_b", "media", "new.mp4", rfc3339(now - std::chrono::hours(24)), rfc3339(now + 29 * std::chrono::hours(24) - std::chrono::minutes(1)), nullptr};
  for (const auto& t : {due, later}) {
    write_text(bags() / t.id / t.name, "VIDEO");
    ASSERT_TRUE(keep_record(bags() / t.id, t));
  }
  // A bag with no record cannot be turned into an entry. It is not listed, and its file must
  // survive the listing that removes the expired bag.
  write_text(bags() / "t_3000_c" / "project.json", "{}");
  const json list = ok("cmd_trash_list", json::object())["items"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], later.id);
  EXPECT_EQ(list[0]["deletedAt"], later.deletedAt);
  EXPECT_EQ(list[0]["daysLeft"], 28);
  EXPECT_FALSE(fs::exists(bags() / due.id));
  EXPECT_EQ(read_text(bags() / "t_3000_c" / "project.json"), "{}");
}

// ---- A kill at any step ----
// Each operation runs in a child process killed before its first, second, ... file step (every
// rename, link and removal, and the rename inside each atomic write) until one run gets through
// them all. After each kill the trash is listed, as the next session would, and the item must
// be whole in exactly one place: in its project (or the library), or in the trash, from where it
// comes back whole.

class KillAtEveryStep : public TrashRestore {
 protected:
  struct Case {
    const char* what;
    std::function<void()> prepare;  // the state before, made in this process
    std::function<void()> run;      // the operation, in the child
    std::function<void()> check;    // after the kill and a listing
  };


  // Run n kills the child before its step n, so each n tests one more point of the operation. The
  // count rises until a run completes, with 60 as a bound against an endless loop.
  void run_case(const Case& c) {
    int n = 1;
    for (; n < 60; ++n) {
      std::error_code ec;
      // Each run starts from nothing, so what an earlier kill left cannot affect it. The error
      // code is ignored.
      fs::remove_all(home / "data", ec);
      c.prepare();
      // Only the operation runs in the child. Its changes reach this process through the disk
      // alone, so ids needed later have to be set by prepare.
      const bool completed = completes_when_killed_at(n, c.run);
      SCOPED_TRACE(std::string(c.what) + ", killed before step " + std::to_string(n));
      // The listing also does the recovery, so it must come before the checks. Its result is kept
      // for entries().
      trash_ = ok("cmd_trash_list", json::object())["items"];
      // A bag with no entry would be out of the user's reach, and two entries for one bag would
      // offer the same item twice.
      for (const auto& bag : fs::directory_iterator(bags()))
        EXPECT_EQ(std::count_if(trash_.begin(), trash_.end(), [&](const json& t) { return t["id"] == bag.path().filename().string(); }), 1)
            << "a bag without its entry: " << bag.path().filename();
      c.check();
      // Leaving after the check means that the completed run is checked too.
      if (completed) break;
    }
    // A run completing at n = 3 had two cut before it, so at least two kills must have taken
    // effect.
    EXPECT_GT(n, 2) << c.what << ": no step was cut";
  }

  // The trash entries of one kind whose meta has `key` equal to `value`.
  std::vector<json> entries(const char* kind, const std::function<bool(const json& meta)>& match) const {
    // Searches the listing taken by run_case, not the index on disk.
    std::vector<json> out;
    for (const auto& t : trash_)
      if (t["kind"] == kind && match(t["meta"])) out.push_back(t);
    return out;
  }

  // Exactly one place: `here` (the item's own place) or one trash entry, which restores it;
  // `whole` checks the item where it stands.
  void in_one_place(bool here, const std::vector<json>& in_trash, const std::function<void()>& whole) {
    // A sum of 0 means the item was lost and 2 means it exists twice.
    EXPECT_EQ(int(here) + in_trash.size(), 1u) << "in its place: " << here << ", entries: " << in_trash.size();
    // An item found in the trash is restored first, so the same check of its content serves both
    // outcomes.
    if (!here && in_trash.size() == 1) ok("cmd_trash_restore", {{"id", in_trash[0]["id"]}});
    whole();
  }

  // The project of the current run; each prepare makes a new one, and the checks read the id from
  // here.
  std::string p_;
  json trash_;
};

TEST_F(KillAtEveryStep, DeleteRestoreRemoveAndRenameLeaveEachItemWholeInOnePlace) {
  // Made once for all runs, since run_case clears just home/data between them.
  write_text(root / "camera" / "c.mp4", "CAMERA");
  fake_video_probe();
  // One project holds both kinds of media, a.mp4 as a file of its own and c.mp4 as a link to the
  // camera file, and a config file to show that the rest of the folder survives.
  const auto project = [&] {
    p_ = project_with_file("a.mp4", "VIDEO");
    write_text(dir_of(p_) / "config" / "rois.json", R"({"A":1})");
    ok("cmd_add_media_paths", {{"id", p_}, {"paths", {(root / "camera" / "c.mp4").string()}}});
  };
  const auto only_id = [&] { return load_index()->at(0).id; };
  // Whole means recorded exactly once, readable with its own bytes and, for c.mp4, still a link
  // and not a copy.
  const auto media_whole = [&](const std::string& name) {
    const fs::path file = dir_of(p_) / "media" / name;
    const auto names = media_names(p_);
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    if (name == "c.mp4") {
      EXPECT_TRUE(fs::is_symlink(file));
    }
    EXPECT_EQ(read_text(file), name == "c.mp4" ? "CAMERA" : "VIDEO") << name;
  };
  // Being in its place is judged by the list command, as a user would see it, not by whether a
  // folder exists.
  const auto project_listed = [&] {
    const json list = ok("cmd_list_projects", json::object());
    return std::any_of(list.begin(), list.end(), [&](const json& p) { return p["id"] == p_; });
  };
  const auto project_entries = [&] { return entries("project", [&](const json& m) { return m["projectId"] == p_; }); };
  const auto project_whole = [&] {
    EXPECT_EQ(read_text(dir_of(p_) / "config" / "rois.json"), R"({"A":1})");
    media_whole("a.mp4");
    media_whole("c.mp4");
  };
  const auto project_check = [&] { in_one_place(project_listed(), project_entries(), project_whole); };
  // A purge cut short either went through or left the entry with its whole bag.
  const auto purged_check = [&] {
    EXPECT_FALSE(project_listed());
    // No entry means that the purge went through. One entry has to restore completely, so a bag
    // that lost part of its files while its entry stayed would fail here.
    const auto left = project_entries();
    EXPECT_LE(left.size(), 1u);
    if (left.size() == 1) in_one_place(false, left, project_whole);
  };
  const auto media_check = [&](const std::string& name) {
    // The name is captured by value because the parameter is gone by the time run_case calls the
    // check. The other helpers are captured by reference and outlive it.
    return [&, name] {
      const auto names = media_names(p_);
      const bool here = std::count(names.begin(), names.end(), name) == 1;
      if (!here) {
        // An item missing from the record must not leave its file or link in media/, where a later
        // restore would be refused because the target exists.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_of(p_) / "media" / name))) << name;
      }
      in_one_place(here, entries("media", [&](const json& m) { return m["media"]["name"] == name; }),
                   [&] { media_whole(name); });
    };
  };
  const auto rename_check = [&](const std::string& from) {
    return [&, from] {
      const auto names = media_names(p_);
      // A rename puts nothing in the trash, so the item must stay in the project under exactly one
      // of the two names.
      const auto ours = std::count(names.begin(), names.end(), from) + std::count(names.begin(), names.end(), "new.mp4");
      EXPECT_EQ(ours, 1);
      const std::string now_named = std::count(names.begin(), names.end(), from) ? from : "new.mp4";
      const fs::path file = dir_of(p_) / "media" / now_named;
      const auto record = store::read_project(p_);
      for (const auto& m : record->media)
        if (m.name == now_named) {
          // The recorded path has to follow the recorded name; a kill between moving the file and
          // writing the record must not leave them apart.
          EXPECT_EQ(m.path, file.string());
        }
      EXPECT_EQ(read_text(file), from == "c.mp4" ? "CAMERA" : "VIDEO");
    };
  };
  const auto kit = [&] { ok("cmd_upsert_global_kit", {{"payload", {{"id", "g1"}, {"name", "门"}, {"stillDataUrl", data_url("S")}}}}); };
  const auto kit_listed = [&] {
    const json library = ok("cmd_list_global_kits", json::object())["items"];
    return std::any_of(library.begin(), library.end(), [](const json& k) { return k["id"] == "g1"; });
  };
  const auto kit_entries = [&] { return entries("kit", [](const json& m) { return m["kitId"] == "g1"; }); };
  const auto kit_whole = [&] {
    // Reading the still through its command needs both the kit's record and its image file, so
    // this fails if just one of them came back.
    EXPECT_EQ(ok("cmd_global_kit_asset", {{"payload", {{"kitId", "g1"}, {"kind", "still"}}}})["dataUrl"],
              data_url("S", "image/jpeg"));
  };
  const auto kit_check = [&] { in_one_place(kit_listed(), kit_entries(), kit_whole); };
  // The kill may fall between the two entries, so each is judged by itself: purged for good or
  // still able to restore.
  const auto emptied_check = [&] {
    purged_check();
    EXPECT_FALSE(kit_listed());
    const auto left = kit_entries();
    EXPECT_LE(left.size(), 1u);
    if (left.size() == 1) in_one_place(false, left, kit_whole);
  };
  // Set by prepare in this process and read by the child, which starts with a copy of it.
  std::string entry;
  // In each row prepare uses ok, since the setup must succeed, while the operation uses call and
  // drops the reply: the outcome is judged from what is on disk. For restores and purges the
  // deletion belongs to prepare, so the kills hit just the operation named.
  const Case cases[] = {
      {"delete project", project, [&] { (void)call("cmd_delete_project", {{"id", p_}}); }, project_check},
      {"restore project",
       [&] {
         project();
         ok("cmd_delete_project", {{"id", p_}});
         entry = only_id();
       },
       [&] { (void)call("cmd_trash_restore", {{"id", entry}}); }, project_check},
      {"remove copied media", project, [&] { (void)call("cmd_remove_media", {{"id", p_}, {"name", "a.mp4"}}); },
       media_check("a.mp4")},
      {"remove linked media", project, [&] { (void)call("cmd_remove_media", {{"id", p_}, {"name", "c.mp4"}}); },
       media_check("c.mp4")},
      {"restore copied media",
       [&] {
         project();
         ok("cmd_remove_media", {{"id", p_}, {"name", "a.mp4"}});
         entry = only_id();
       },
       [&] { (void)call("cmd_trash_restore", {{"id", entry}}); }, media_check("a.mp4")},
      {"restore linked media",
       [&] {
         project();
         ok("cmd_remove_media", {{"id", p_}, {"name", "c.mp4"}});
         entry = only_id();
       },
       [&] { (void)call("cmd_trash_restore", {{"id", entry}}); }, media_check("c.mp4")},
      {"rename copied media", project,
       [&] { (void)call("cmd_rename_media", {{"id", p_}, {"from", "a.mp4"}, {"to", "new.mp4"}}); }, rename_check("a.mp4")},
      {"rename linked media", project,
       [&] { (void)call("cmd_rename_media", {{"id", p_}, {"from", "c.mp4"}, {"to", "new.mp4"}}); }, rename_check("c.mp4")},
      {"delete global kit", kit, [&] { (void)call("cmd_delete_global_kit", {{"payload", {{"kitId", "g1"}}}}); }, kit_check},
      {"restore global kit",
       [&] {
         kit();
         ok("cmd_delete_global_kit", {{"payload", {{"kitId", "g1"}}}});
         entry = only_id();
       },
       [&] { (void)call("cmd_trash_restore", {{"id", entry}}); }, kit_check},
      {"purge a project",
       [&] {
         project();
         ok("cmd_delete_project", {{"id", p_}});
         entry = only_id();
       },
       [&] { (void)call("cmd_trash_purge", {{"id", entry}}); }, purged_check},
      {"empty the trash",
       [&] {
         // Leaves two bags in the trash, one of a project and one of a kit.
         project();
         ok("cmd_delete_project", {{"id", p_}});
         kit();
         ok("cmd_delete_global_kit", {{"payload", {{"kitId", "g1"}}}});
       },
       [] { (void)call("cmd_trash_empty", json::object()); }, emptied_check},
  };
  for (const auto& c : cases) run_case(c);
}

}  // namespace
}  // namespace kv::trash
