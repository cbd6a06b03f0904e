/*
 * Tests how detected events are named, keyed, merged and listed. A video's name picks the file in
 * the project's out folder, and a key made of video and time decides whether an event is already
 * there. A merge reads that file, adds what is new, sorts by time and writes it back; a listing
 * only reads, and reports a broken file beside the others. The last test runs forked merges and
 * Python scripts on one file at once, which works only if each writer holds the lock from reading
 * to replacing.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/subprocess.h"
#include "store/projects.h"
#include "store_env.h"

namespace kv::store {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

class Events : public kv::testing::StoreEnv {
 protected:
  void SetUp() override {
    StoreEnv::SetUp();
    make_project_folder("p1");
  }
  Result<json> merge(const std::string& id, const std::string& video, const json& items) {
    return call("cmd_merge_detect_events", {{"payload", {{"id", id}, {"video", video}, {"items", items}}}});
  }
  fs::path out(const std::string& id) const { return projects() / id / "out"; }
};

TEST(EventNames, SafeStems) {
  struct Case {
    const char* video;
    const char* file;
  };
  // The last path part loses its final extension, and other characters become underscores one by
  // one: the two Chinese characters take six bytes but give two underscores. Where no usable name
  // is left, as for / or a/.., the stem is media.
  const Case cases[] = {
      {"match 1.mp4", "events_match_1.json"}, {"/videos/a.b.mov", "events_a_b.json"}, {"clip", "events_clip.json"},
      {".clip", "events__clip.json"},         {"比赛.mp4", "events___.json"},          {"", "events_media.json"},
      {"/", "events_media.json"},             {"a/..", "events_media.json"},        {"dir/x.mp4/", "events_x.json"},
      {"../../etc/passwd", "events_passwd.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(events_file_for(c.video), c.file) << c.video;
}

TEST(EventNames, DedupeKeys) {
  struct Case {
    json event;
    const char* key;
  };
  // Time is printed with three decimals from its exact binary value. 0.0625 and 0.1875 are true
  // ties and go to the even digit, 0.062 and 0.188, while 1.0005 is stored slightly below the tie
  // and gives 1.000. A negative zero keeps its sign, so -0.000 and 0.000 are different keys. A
  // t_sec that is no number gives way to t, and a video that is no string counts as empty.
  const Case cases[] = {
      {{{"video", "a.mp4"}, {"t_sec", 12.3456}}, "a.mp4|t:12.346"},
      {{{"t_sec", 0.0625}}, "|t:0.062"},
      {{{"t_sec", 0.1875}}, "|t:0.188"},
      {{{"t_sec", 1.0005}}, "|t:1.000"},
      {{{"t_sec", 7}}, "|t:7.000"},
      {{{"t_sec", -0.0004}}, "|t:-0.000"},
      {{{"t_sec", -0.0}}, "|t:-0.000"},
      {{{"t_sec", 1e20}}, "|t:100000000000000000000.000"},
      {{{"t_sec", "x"}, {"t", 3}}, "|t:3.000"},
      {{{"video", 5}, {"t", -2}}, "|t:-2.000"},
      {json::array({1}), "|t:0.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_dedupe_key(c.event), c.key) << c.event;
}

TEST_F(Events, MergeRules) {
  const std::string id = "p1";
  // Merging nothing still creates the file and adds a history entry.
  auto empty = merge(id, "a.mp4", json::array());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, json({{"ok", true}, {"file", "events_a.json"}, {"added", 0}, {"total", 0}, {"items", json::array()}}));
  EXPECT_EQ(read_text(out(id) / "events_a.json"), "[]");
  EXPECT_EQ((*read_json(id, "config/history.json"))[0]["label"], "云端扫描入库 · a.mp4 · +0");

  const json items = {
      {{"t", 12}, {"score", 0.9}},                  // gets t_sec 12.0 and the video
      {{"t_sec", 0}},                               // kept: t_sec is a number
      {{"score", 1}},                               // dropped: no time at all
      {{"t_sec", "x"}, {"t", 0}},                   // dropped
      {{"t_sec", "x"}, {"t", 3}},                   // kept, sorts at 0
      {{"t_sec", 12.3454}},                         // kept
      {{"t_sec", 12.3449}},                         // same key as the one before: dropped
      {{"t_sec", 5}, {"video", "other.mp4"}},       // keeps its own video, goes into this file
      {{"t_sec", "y"}, {"t", -0.0001}},             // key -0.000: kept
      "not an object",
  };
  // Four of the ten items drop out. 12.3454 and 12.3449 both round to 12.345, so the first one
  // wins.
  auto r = merge(id, "a.mp4", items);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["added"], 6);
  EXPECT_EQ((*r)["total"], 6);
  std::vector<std::string> keys;
  for (const auto& e : (*r)["items"]) keys.push_back(event_dedupe_key(e));
  // Sorting looks at t_sec alone, so the two items with a text there count as 0 although their
  // keys say 3.000 and -0.000. Equal times keep the order they came in.
  EXPECT_EQ(keys, (std::vector<std::string>{"a.mp4|t:0.000", "a.mp4|t:3.000", "a.mp4|t:-0.000", "other.mp4|t:5.000",
                                            "a.mp4|t:12.000", "a.mp4|t:12.345"}));
  EXPECT_TRUE((*r)["items"][4]["t_sec"].is_number_float());
  EXPECT_EQ((*r)["items"][4]["score"], 0.9);
  EXPECT_EQ(*read_json(id, "out/events_a.json"), (*r)["items"]);

  // A second merge adds nothing already there.
  auto again = merge(id, "a.mp4", {{{"t_sec", 12.0}}, {{"t_sec", 30}}});
  // 12.0 has the key of the item that got its time from t, so only 30 is new and 6 becomes 7.
  EXPECT_EQ((*again)["added"], 1);
  EXPECT_EQ((*again)["total"], 7);
}

TEST_F(Events, ExistingFilesAreKeptAndNeverReplacedUnread) {
  const std::string id = "p1";
  ASSERT_TRUE(ensure_project_tree(id));
  // Existing duplicates stay; an object with "items" becomes a plain array.
  write_text(out(id) / "events_v.json", R"({"items": [{"t_sec": 9}, {"t_sec": 1, "video": "v.mp4"}, {"t_sec": 1, "video": "v.mp4"}, 7]})");
  // The new event at 1 gets the video v.mp4 and then matches a stored key, so only 2 is added.
  // Stored entries are sorted but not filled in: 7 is no object and sorts at 0, and the one at 9
  // stays without a video.
  auto r = merge(id, "v.mp4", {{{"t_sec", 1}}, {{"t_sec", 2}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["added"], 1);
  EXPECT_EQ(*read_json(id, "out/events_v.json"), json::parse(R"([7, {"t_sec": 1, "video": "v.mp4"}, {"t_sec": 1, "video": "v.mp4"}, {"t_sec": 2.0, "video": "v.mp4"},
                    {"t_sec": 9}])"));

  for (const char* bad : {"[{", "\xff"}) {
    write_text(out(id) / "events_v.json", bad);
    auto failed = merge(id, "v.mp4", {{{"t_sec", 1}}});
    EXPECT_FALSE(failed) << bad;
    EXPECT_EQ(read_text(out(id) / "events_v.json"), bad);
  }
  // The file still holds the invalid byte from the last round, so even a merge of nothing reads it
  // and fails.
  EXPECT_EQ(merge(id, "v.mp4", json::array()).error().substr(0, 9), "stream di");
}

TEST_F(Events, Listing) {
  const std::string id = "p1";
  EXPECT_EQ(*call("cmd_list_events", {{"id", id}}), json::array());
  struct File {
    const char* name;
    const char* text;
  };
  // The name filter is case-sensitive and leaves out events_all.json. A member "items" wins over
  // "events" and is passed on as it is, even null or 5, while a bare number gives an empty list.
  const File files[] = {
      {"events_a.json", R"([{"t_sec": 1}])"},  {"events_b.json", R"({"items": null})"},
      {"events_c.json", "5"},                   {"events_d.json", R"({"items": 5, "events": [1]})"},
      {"events_e.json", R"({"events": [2]})"},  {"events_.json", "[]"},
      {"events_all.json", "[3]"},               {"Events_x.json", "[]"},
      {"events_y.JSON", "[]"},                  {".events_z.json.tmp", "[{"},
      {"scan_coverage.json", "{}"},
  };
  for (const auto& f : files) write_text(out(id) / f.name, f.text);
  auto r = call("cmd_list_events", {{"id", id}});
  ASSERT_TRUE(r) << r.error();
  // Keyed by file name, so the order of the answer does not matter.
  std::map<std::string, json> got;
  for (const auto& e : *r) got[e["file"]] = e["items"];
  EXPECT_EQ(got, (std::map<std::string, json>{{"events_a.json", json::parse(R"([{"t_sec": 1}])")},
                                              {"events_b.json", nullptr},
                                              {"events_c.json", json::array()},
                                              {"events_d.json", 5},
                                              {"events_e.json", {2}},
                                              {"events_.json", json::array()}}));
}

// A damaged events file is named with its reason, and every other file's events still come.
TEST_F(Events, ListingNamesDamagedFilesAndAnswersTheOthers) {
  const std::string id = "p1";
  write_text(out(id) / "events_a.json", R"([{"t_sec": 1}])");
  struct Damaged {
    const char* name;
    const char* text;  // null: a folder of that name
    const char* error;
  };
  const Damaged damaged[] = {
      {"events_cut.json", "[1,", "EOF while parsing a value at line 1 column 3"},
      {"events_latin.json", "[\"\xff\"]", "stream did not contain valid UTF-8"},
      {"events_folder.json", nullptr, "Is a directory (os error 21)"},
  };
  for (const auto& d : damaged) {
    if (d.text) write_text(out(id) / d.name, d.text);
    else fs::create_directories(out(id) / d.name);
  }
  auto r = call("cmd_list_events", {{"id", id}});
  ASSERT_TRUE(r) << r.error();
  std::map<std::string, json> got;
  for (const auto& e : *r) got[e["file"]] = e;
  ASSERT_EQ(got.size(), 1 + std::size(damaged));
  EXPECT_EQ(got["events_a.json"], json::parse(R"({"file": "events_a.json", "items": [{"t_sec": 1}]})"));
  for (const auto& d : damaged)
    EXPECT_EQ(got[d.name], json({{"error", d.error}, {"file", d.name}, {"items", json::array()}})) << d.name;
  // Nothing is moved or rewritten by a listing.
  EXPECT_EQ(read_text(out(id) / "events_cut.json"), "[1,");
}

// Engine jobs (processes) and the back end merge into one events file under the lock while
// the page lists the events: no listing fails and no event is lost.
TEST_F(Events, ConcurrentWritersUnderTheLock) {
  const std::string id = "p1";
  // The scripts open their lock file in this folder without creating the folder, so it must exist
  // before they start.
  ASSERT_TRUE(ensure_project_tree(id));
  // Writer w uses the times w * 1000 to w * 1000 + 39, so no two events share a key and none is
  // dropped as a duplicate: a missing event means a lost write.
  constexpr int kEach = 40;
  const char* python = getenv("KORVANE_PYTHON") ? getenv("KORVANE_PYTHON") : "/usr/bin/python3";
  // What the engine does: flock, read, add, write a temporary that no listing takes, rename.
  const std::string engine_like = R"(
import fcntl, json, os, sys
out, writer, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
path = os.path.join(out, "events_v.json")
for i in range(n):
    with open(os.path.join(out, ".lock_events_v"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(path) as f:
                events = json.load(f)
        except FileNotFoundError:
            events = []
        events.append({"video": "v.mp4", "t_sec": float(writer) * 1000 + i})
        tmp = os.path.join(out, ".tmp-events-%d" % os.getpid())
        with open(tmp, "w") as f:
            json.dump(events, f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
)";
  // The script keeps the lock until after the rename, and the process id in the temporary's name
  // stops two scripts from writing the same one.
  write_text(root / "engine_like.py", engine_like);

  std::vector<pid_t> children;
  for (int w = 0; w < 2; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it neither goes on with the test nor flushes output
    // buffers copied by the fork.
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i)
        if (!merge_detect_events(id, "v.mp4", json::array({{{"t_sec", w * 1000.0 + i}}}))) _exit(1);
      _exit(0);
    }
    children.push_back(pid);
  }
  std::vector<std::shared_ptr<Subprocess>> engines;
  for (int w = 2; w < 4; ++w) {
    auto p = Subprocess::spawn({{python, (root / "engine_like.py").string(), out(id).string(), std::to_string(w),
                                 std::to_string(kEach)}});
    ASSERT_TRUE(p) << p.error();
    engines.push_back(*p);
  }

  int listings = 0;
  const auto running = [&] {
    bool any = false;
    for (auto& pid : children)
      if (pid > 0) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
          // A child can be waited for only once; a second waitpid would answer -1 and count as
          // still running, so the loop would not end. Zero marks it as done, and the check above
          // skips it because waitpid on 0 could take another child.
          pid = 0;
        } else {
          any = true;
        }
      }
    for (auto& e : engines)
      if (auto st = e->try_wait(); !st) any = true;
      else EXPECT_TRUE(st->success());
    return any;
  };
  while (running()) {
    auto r = call("cmd_list_events", {{"id", id}});
    ASSERT_TRUE(r) << r.error();
    ++listings;
  }
  EXPECT_GT(listings, 0);
  const json events = *read_json(id, "out/events_v.json");
  // Four writers of 40 events each make 160.
  EXPECT_EQ(events.size(), std::size_t{4 * kEach});
}

}  // namespace
}  // namespace kv::store
