/*
 * Checks what the project records rest on: JSON files inside a project folder, the tree of folders
 * and default files, the removal of leftover temporaries, the data and downloads folders, and the
 * time text. Most tests prepare files or environment variables first, then compare both the answer
 * and what is on disk afterwards. Failures count as much as successes here, since several rules
 * are about what must not be created or replaced.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "core/user_dirs.h"
#include "store/projects.h"
#include "store_env.h"

namespace kv::store {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

class Tree : public kv::testing::StoreEnv {};

TEST_F(Tree, ReadJsonTellsAbsentFromUnreadableAndMalformed) {
  const fs::path dir = projects() / "p1";
  // A folder under a file's name gives an entry that exists but can't be read as a file, which
  // must not pass for an absent one.
  fs::create_directories(dir / "config" / "folder.json");
  write_text(dir / "config" / "empty.json", "");
  // The byte e9 opens a three-byte sequence in UTF-8, but a quote follows it, so the text is
  // refused before it is parsed.
  write_text(dir / "config" / "latin1.json", "\"caf\xe9\"");
  write_text(dir / "config" / "bad.json", "{\n  \"a\": 1,\n}");
  write_text(dir / "config" / "ok.json", " [1, {\"b\": null}] \n");
  struct Case {
    const char* rel;
    const char* want;  // dump of the value, or "ERR " and the text
  };
  // Only the missing file counts as success, with null as its value. An empty file is an error, so
  // a truncated file can't be mistaken for one never written.
  const Case cases[] = {
      {"config/missing.json", "null"},
      {"config/empty.json", "ERR EOF while parsing a value at line 1 column 0"},
      {"config/folder.json", "ERR Is a directory (os error 21)"},
      {"config/latin1.json", "ERR stream did not contain valid UTF-8"},
      {"config/bad.json", "ERR key must be a string at line 3 column 1"},
      {"config/ok.json", R"([1,{"b":null}])"},
  };
  for (const auto& c : cases) {
    auto r = read_json("p1", c.rel);
    EXPECT_EQ(r ? r->dump() : "ERR " + r.error(), c.want) << c.rel;
  }
}

TEST_F(Tree, WriteJsonSortsKeysKeepsTextAndCreatesFolders) {
  make_project_folder("p1");
  // The keys go in as b, a, c and come out sorted on both levels, unlike project.json, which keeps
  // its declared order. Empty containers stay on one line, and the folders deep and er are made on
  // the way.
  auto r = write_json("p1", "config/deep/er/x.json", json::parse(R"({"b": {"z": 1, "y": []}, "a": "球门", "c": {}})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_text(projects() / "p1" / "config" / "deep" / "er" / "x.json"),
            "{\n  \"a\": \"球门\",\n  \"b\": {\n    \"y\": [],\n    \"z\": 1\n  },\n  \"c\": {}\n}");
}

// Only a project's own folder is written into: none is made for an id that names no project.
TEST_F(Tree, NothingMakesTheFolderOfAProjectThatIsNotThere) {
  EXPECT_EQ(read_json("nowhere", "config/rois.json").error(), "项目不存在");
  EXPECT_EQ(write_json("nowhere", "config/x.json", 1).error(), "项目不存在");
  EXPECT_EQ(ensure_project_tree("nowhere").error(), "项目不存在");
  EXPECT_FALSE(fs::exists(projects() / "nowhere"));
}

TEST_F(Tree, BadIdsNeverReachTheFileSystem) {
  // Joined to the projects folder, "" and "." would name that folder itself and ".." its parent.
  // The last id needs its length given, since the constructor would otherwise stop at the zero
  // byte, just as a system call would and so reach the folder a.
  const std::string ids[] = {"", ".", "..", "a/b", "../escape", std::string("a\0b", 3)};
  for (const auto& id : ids) {
    EXPECT_EQ(project_dir(id).error(), "项目不存在") << id;
    EXPECT_EQ(read_json(id, "config/rois.json").error(), "项目不存在") << id;
    EXPECT_EQ(write_json(id, "x.json", 1).error(), "项目不存在") << id;
    EXPECT_EQ(ensure_project_tree(id).error(), "项目不存在") << id;
  }
  // These are the places where "../escape" and a write under ".." would have landed.
  EXPECT_FALSE(fs::exists(data() / "escape"));
  EXPECT_FALSE(fs::exists(data() / "x.json"));
}

TEST_F(Tree, EnsureTreeCreatesWhatIsMissingAndTouchesNothingElse) {
  make_project_folder("p1");
  auto dir = ensure_project_tree("p1");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, projects() / "p1");
  for (const char* f : {"media", "config", "out", "debug", "audio", "frames", "kits", "logs", "logs/jobs"})
    EXPECT_TRUE(fs::is_directory(*dir / f)) << f;
  struct File {
    const char* rel;
    std::string bytes;
  };
  const File files[] = {
      {"config/history.json", "[]"},
      {"config/job_history.json", "[]"},
      {"config/kits.json", R"({"items":[]})"},
      {"config/params.json", kParams},
      {"config/rois.json", "{}"},
  };
  for (const auto& f : files) EXPECT_EQ(read_text(*dir / f.rel), f.bytes) << f.rel;
  // The tree does not include the record: a folder can be complete and still have no project.json.
  EXPECT_FALSE(fs::exists(*dir / "project.json"));

  // An existing file is never examined or replaced, whatever it holds.
  write_text(*dir / "config" / "kits.json", "[]");
  write_text(*dir / "config" / "rois.json", "{broken");
  // With the engine's copy gone, the second call can only succeed if it leaves an existing
  // params.json alone and never looks for its source.
  fs::remove(engine / "config" / "params.json");
  ASSERT_TRUE(ensure_project_tree("p1"));
  EXPECT_EQ(read_text(*dir / "config" / "kits.json"), "[]");
  EXPECT_EQ(read_text(*dir / "config" / "rois.json"), "{broken");
}

// What a killed write left in the project folder, config/, the trash folder and the kit library
// goes when the folder is next written or listed.
TEST_F(Tree, TemporariesOfKilledWritesGoAtTheNextWrite) {
  // Yields the id of a process that has ended, as after a kill. Without the waitpid it would
  // linger as a zombie, which still answers to signal 0 as if it were alive.
  const pid_t dead = ::fork();
  // _exit skips the exit handlers and buffered output that the child inherited from the test
  // runner.
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string tmp = ".x.json.tmp-" + std::to_string(dead) + "-0";
  const std::string id = new_project();
  struct Case {
    fs::path folder;
    const char* command;
    json args;
  };
  // Each folder is paired with a command that writes to it or, for the trash, merely lists it.
  const Case cases[] = {
      {projects() / id, "cmd_rename_project", {{"payload", {{"id", id}, {"name", "新名"}}}}},
      {projects() / id / "config", "cmd_append_history", {{"payload", {{"id", id}, {"entry", {{"type", "x"}}}}}}},
      {data() / "trash", "cmd_trash_list", json::object()},
      {data() / "kits", "cmd_upsert_global_kit", {{"payload", {{"id", "g1"}}}}},
  };
  for (const auto& c : cases) {
    write_text(c.folder / tmp, "torn");
    auto r = call(c.command, c.args);
    ASSERT_TRUE(r) << c.command << ": " << r.error();
    EXPECT_FALSE(fs::exists(c.folder / tmp)) << c.command;
  }
}

TEST_F(Tree, EnsureTreeFailsWithoutTheEngineDefault) {
  fs::remove(engine / "config" / "params.json");
  make_project_folder("p2");
  EXPECT_EQ(ensure_project_tree("p2").error(), "No such file or directory (os error 2)");
  // The failure undoes nothing: the folders and kits.json made before params.json was reached stay
  // in place.
  EXPECT_TRUE(fs::is_directory(projects() / "p2" / "logs" / "jobs"));
  EXPECT_EQ(read_text(projects() / "p2" / "config" / "kits.json"), R"({"items":[]})");
}

TEST_F(Tree, DataRootFollowsXdgThenHomeThenWorkingFolder) {
  EXPECT_EQ(app_data_root(), home / "data" / "Korvane");
  setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  EXPECT_EQ(app_data_root(), home / ".local/share/Korvane");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(projects_root(), home / ".local/share/Korvane/projects");
  // Asking for the projects folder also creates it.
  EXPECT_TRUE(fs::is_directory(home / ".local/share/Korvane/projects"));

  const auto cwd = fs::current_path();
  // Without HOME the data folder is relative to the working folder, so the test first moves into
  // its own root to keep .local from appearing where it was started. The checks that follow don't
  // stop the test on failure, so the old folder is restored in any case.
  fs::current_path(root);
  unsetenv("HOME");
  EXPECT_EQ(app_data_root(), fs::path("./.local/share/Korvane"));
  EXPECT_TRUE(fs::is_directory(root / ".local/share/Korvane"));
  EXPECT_EQ(downloads_dir(), ".");
  fs::current_path(cwd);
}

TEST_F(Tree, DownloadsFollowTheDesktopFolder) {
  const fs::path xdg = home / "config" / "user-dirs.dirs";
  struct Case {
    std::string user_dirs;  // empty: no file
    bool make_plain;        // $HOME/Downloads exists
    std::string want;
  };
  fs::create_directories(home / "下载");
  fs::create_directories(root / "abs dl");
  // The configured folder counts only if it is absolute once $HOME is filled in, exists and is not
  // the home folder itself. Otherwise the answer is ~/Downloads, whether or not that exists.
  const Case cases[] = {
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n", false, (home / "下载").string()},
      {"XDG_DOWNLOAD_DIR=\"" + (root / "abs dl").string() + "\"\n", true, (root / "abs dl").string()},
      {"XDG_DOWNLOAD_DIR=\"$HOME/missing\"\n", true, (home / "Downloads").string()},
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", false, (home / "Downloads").string()},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", true, (home / "Downloads").string()},  // the desktop's "disabled"
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", false, (home / "Downloads").string()},
      {"", true, (home / "Downloads").string()},
      // Never the home folder itself, also before ~/Downloads exists (an export creates it).
      {"", false, (home / "Downloads").string()},
  };
  for (const auto& c : cases) {
    // Both are removed before each case, or a file or folder left by the one before would decide
    // the result. Removing a missing path is not an error.
    fs::remove(xdg);
    if (!c.user_dirs.empty()) write_text(xdg, c.user_dirs);
    fs::remove(home / "Downloads");
    if (c.make_plain) fs::create_directories(home / "Downloads");
    EXPECT_EQ(downloads_dir(), c.want) << c.user_dirs;
  }
  // The byte \xff makes HOME invalid as UTF-8, and the answer falls back to the working folder as
  // if HOME were unset.
  setenv("HOME", "/tmp/\xff", 1);
  EXPECT_EQ(kv::downloads_dir(), ".");
}

TEST_F(Tree, NowTextsSortInTimeOrder) {
  const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  std::string prev;
  for (int i = 0; i < 2000; ++i) {
    const std::string t = now();
    ASSERT_TRUE(std::regex_match(t, form)) << t;
    // Equal texts are allowed, since two calls may fall on the same instant. Fractions of
    // different length still sort correctly: .123+00:00 comes before .123456+00:00 because "+" is
    // lower than any digit.
    ASSERT_LE(prev, t);
    prev = t;
  }
  // A whole second sorts before the same second with a fraction: "+" < ".".
  EXPECT_LT(std::string("2024-06-01T12:00:00+00:00"), std::string("2024-06-01T12:00:00.001+00:00"));
}

}  // namespace
}  // namespace kv::store
