/*
 * Covers the history list of a project, which keeps its newest entry first and holds at most 200.
 * Entries are added through cmd_append_history, cmd_save_checkpoint or a direct append_history
 * call, and all of them end in config/history.json. The last two tests append from several threads
 * and then several processes, and count distinct numbers to find a lost update.
 */
#include <regex>
#include <set>
#include <thread>

#include "store/projects.h"
#include "store_env.h"

namespace kv::store {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

class History : public kv::testing::StoreEnv {
 protected:
  void SetUp() override {
    StoreEnv::SetUp();
    // Checkpoints answer with the project, so a full record is needed here. Its fixed time from
    // 2024 lets a test see that a new stamp was set.
    Project p;
    p.id = "p1";
    p.name = "n";
    p.cameraType = "fixed";
    p.goalSides = "both";
    p.createdAt = p.updatedAt = "2024-01-01T00:00:00+00:00";
    make_project_folder("p1");
    ASSERT_TRUE(write_project(p));
  }
  fs::path file() const { return projects() / "p1" / "config" / "history.json"; }
};

TEST_F(History, AppendAddsTimeAndIdToObjectsOnly) {
  EXPECT_EQ(*call("cmd_list_history", {{"id", "p1"}}), json::array());
  const json entries[] = {
      {{"type", "review_confirm"}, {"label", "确认"}},
      {{"type", "x"}, {"label", "own"}, {"at", "then"}, {"id", 7}},
      "plain text",
      12,
  };
  for (const auto& e : entries) ASSERT_TRUE(call("cmd_append_history", {{"payload", {{"id", "p1"}, {"entry", e}}}}));
  auto list = call("cmd_list_history", {{"id", "p1"}});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  // Newest first means the entries come back in reverse: 12 was appended last and is at index 0,
  // the first object is at index 3.
  EXPECT_EQ((*list)[0], 12);
  EXPECT_EQ((*list)[1], "plain text");
  // Values the caller supplied stay as they are, even an id that is a number.
  EXPECT_EQ((*list)[2]["at"], "then");
  EXPECT_EQ((*list)[2]["id"], 7);
  const json& first = (*list)[3];
  EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(), std::regex(R"(h_\d{13})"))) << first;
  EXPECT_TRUE(first["at"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(first["type"], "review_confirm");
}

TEST_F(History, KeepsTheNewest200) {
  // The list on disk is already full with 0 as its newest entry. Adding "new" makes 201, so the
  // oldest, 199, falls off and 198 becomes the last.
  json full = json::array();
  for (int i = 0; i < 200; ++i) full.push_back(i);
  write_text(file(), full.dump());
  auto r = append_history("p1", "new");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 200u);
  EXPECT_EQ((*r)[0], "new");
  EXPECT_EQ((*r)[1], 0);
  EXPECT_EQ(r->back(), 198);
}

TEST_F(History, DamagedFiles) {
  struct Case {
    const char* file;
    const char* append_error;  // "" appends
    const char* listed;        // what cmd_list_history answers before the append
  };
  // Valid JSON that is no array is listed as it stands, and an append is refused without touching
  // the file. Text that does not parse, or an empty file, counts as an empty list, and the append
  // then writes a fresh one.
  const Case cases[] = {
      {"{}", "history 损坏", "{}"},
      {"null", "history 损坏", "null"},
      {"[1,", "", "[]"},
      {"", "", "[]"},
  };
  for (const auto& c : cases) {
    write_text(file(), c.file);
    // The listing has to run before the append, which may replace the file.
    EXPECT_EQ(call("cmd_list_history", {{"id", "p1"}})->dump(), c.listed) << c.file;
    auto r = call("cmd_append_history", {{"payload", {{"id", "p1"}, {"entry", "e"}}}});
    EXPECT_EQ(r ? "" : r.error(), c.append_error) << c.file;
    if (r) EXPECT_EQ(*r, json::array({"e"}));
    else EXPECT_EQ(read_text(file()), c.file);
  }
}

TEST_F(History, CheckpointLabels) {
  struct Case {
    json payload;
    const char* label;
  };
  // An empty note counts as no note, but blanks are neither trimmed nor treated as empty, so three
  // spaces stay in the label.
  const Case cases[] = {
      {{{"id", "p1"}, {"note", "第一次"}}, "保存：第一次"},
      {{{"id", "p1"}}, "手动保存"},
      {{{"id", "p1"}, {"note", ""}}, "手动保存"},
      {{{"id", "p1"}, {"note", "   "}}, "保存：   "},
  };
  for (const auto& c : cases) {
    auto r = call("cmd_save_checkpoint", {{"payload", c.payload}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["ok"], true);
    EXPECT_NE((*r)["project"]["updatedAt"], "2024-01-01T00:00:00+00:00");
    EXPECT_EQ((*r)["project"], to_json(*read_project("p1")));
    // All cases share one history, so index 0 is the entry this pass has just added.
    EXPECT_EQ((*read_json("p1", "config/history.json"))[0]["label"], c.label);
  }
  EXPECT_EQ(call("cmd_save_checkpoint", {{"payload", {{"id", "ghost"}}}}).error(), "项目不存在");
  EXPECT_FALSE(fs::exists(projects() / "ghost"));
}

// Appends from job threads and commands never lose an entry, and their ids never repeat.
TEST_F(History, ConcurrentAppendsKeepEveryEntry) {
  // 8 times 25 is exactly 200, the most the history keeps. With larger numbers old entries would
  // be cut and the counts below would fail.
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // The number is unique as long as kEach stays at 100 or less: thread 3 at i = 4 writes 304.
      // No id is given, so append_history has to make one.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(append_history("p1", {{"type", "job_update"}, {"n", t * 100 + i}}));
    });
  for (auto& th : threads) th.join();
  const json list = *read_json("p1", "config/history.json");
  ASSERT_EQ(list.size(), std::size_t{kThreads * kEach});
  std::set<int> seen;
  std::set<std::string> ids;
  for (const auto& e : list) {
    seen.insert(e["n"].get<int>());
    ids.insert(e["id"].get<std::string>());
  }
  EXPECT_EQ(seen.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(ids.size(), std::size_t{kThreads * kEach});
}

// korvane-call beside the application: appends from other processes on the same data root
// are never lost either.
TEST_F(History, AppendsFromEightProcessesKeepEveryEntry) {
  // 160 entries in all, below the limit of 200, so nothing is cut by design and a missing number
  // means a lost append.
  constexpr int kProcesses = 8, kEach = 20;
  std::vector<std::vector<json>> calls(kProcesses);
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kEach; ++i)
      calls[p].push_back({{"cmd", "cmd_append_history"},
                          {"args", {{"payload", {{"id", "p1"}, {"entry", {{"type", "job_update"}, {"n", p * 100 + i}}}}}}}});
  for (const auto& answers : run_processes(calls)) {
    // A process that stopped early would return fewer answers than it was given calls.
    ASSERT_EQ(answers.size(), std::size_t{kEach});
    for (const auto& a : answers) EXPECT_TRUE(a.contains("ok")) << a;
  }
  std::set<int> seen;
  const json list = *read_json("p1", "config/history.json");
  for (const auto& e : list) seen.insert(e["n"].get<int>());
  EXPECT_EQ(seen.size(), std::size_t{kProcesses * kEach});
}

}  // namespace
}  // namespace kv::store
