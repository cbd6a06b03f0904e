/*
 * Checks the two records kept about jobs: a log per job with one JSON value on each line, and one
 * history list per project, newest first. Commands and direct calls are both used, and the files
 * are also read or written by hand to pin their format. Damage is handled differently in each: the
 * log reader drops lines that do not parse, while the history distinguishes unreadable text from
 * valid JSON of the wrong type.
 */
#include "jobs/job_log.h"

#include <regex>
#include <thread>

#include "jobs_env.h"

namespace kv::jobs {
namespace {

class JobLog : public JobsEnv {
 protected:
  // Takes the name after sanitizing: the log of job "a/b c" is log_of("a_b_c").
  fs::path log_of(const std::string& safe) const { return project() / "logs" / "jobs" / (safe + ".jsonl"); }
  fs::path history() const { return project() / "config" / "job_history.json"; }
  // Keys in extra replace the defaults, as update overwrites.
  static json log_payload(const std::string& job, json extra = json::object()) {
    json p = {{"id", "p1"}, {"jobId", job}};
    p.update(extra);
    return {{"payload", p}};
  }
};

TEST(SanitizeJobId, OneUnderscorePerCharacter) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Replacement goes by character, not byte: the two Chinese characters take six bytes in UTF-8
  // but give two underscores. Dots are replaced too, so ".." cannot name the parent folder.
  const Case cases[] = {{"job_171_ab-C9", "job_171_ab-C9"}, {"a/b c", "a_b_c"}, {"任务", "__"}, {"", ""}, {"..", "__"}};
  for (const auto& c : cases) EXPECT_EQ(sanitize_job_id(c.in), c.want) << c.in;
}

// An object entry gains "at" and "jobId" only where it lacks them, a non-object is written as it
// is, and a call without an entry writes a default note.
TEST_F(JobLog, AppendWritesOneCompactLineEach) {
  ASSERT_TRUE(call("cmd_append_job_log", log_payload("a/b c", {{"entry", {{"event", "x"}}}})));
  ASSERT_TRUE(call("cmd_append_job_log", log_payload("a/b c", {{"entry", {{"at", "t"}, {"jobId", "other"}}}})));
  ASSERT_TRUE(call("cmd_append_job_log", log_payload("a/b c", {{"entry", 5}})));
  auto note = call("cmd_append_job_log", log_payload("a/b c"));
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(*note, (json{{"ok", true}, {"path", log_of("a_b_c").string()}, {"jobId", "a/b c"}}));

  const std::string text = read_text(log_of("a_b_c"));
  // regex_match must cover the whole text, so this also pins key order, the lack of spaces and the
  // newline after each entry.
  const std::regex want(
      R"(\{"at":"[^"]+\+00:00","event":"x","jobId":"a/b c"\}
\{"at":"t","jobId":"other"\}
5
\{"at":"[^"]+","event":"note","jobId":"a/b c","level":"info"\}
)");
  EXPECT_TRUE(std::regex_match(text, want)) << text;

  auto bad = call("cmd_append_job_log", log_payload(""));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "jobId 无效");
  EXPECT_FALSE(call("cmd_append_job_log", {{"payload", {{"id", "../p1"}, {"jobId", "j"}}}}));
}

TEST_F(JobLog, ReadKeepsTheNewestValidLines) {
  // A job that has not logged yet is no error; it reads as an empty list.
  auto missing = call("cmd_get_job_log", log_payload("j1"));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, (json{{"ok", true}, {"jobId", "j1"}, {"path", log_of("j1").string()}, {"lines", json::array()}}));

  std::string text;
  for (int i = 1; i <= 250; ++i) text += "{\"n\":" + std::to_string(i) + "}\n";
  write_text(log_of("j1"), text);
  struct Case {
    std::optional<int> limit;
    int first, count;
  };
  // With 250 lines, no limit and 0 both mean the last 200, which start at 250 - 200 + 1 = 51. A
  // limit of 3 starts at 248, and 5000 returns the whole file.
  const Case cases[] = {{std::nullopt, 51, 200}, {0, 51, 200}, {5000, 1, 250}, {3, 248, 3}};
  for (const auto& c : cases) {
    json extra = c.limit ? json{{"limit", *c.limit}} : json::object();
    auto r = call("cmd_get_job_log", log_payload("j1", extra));
    ASSERT_TRUE(r) << r.error();
    const json& lines = (*r)["lines"];
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.count)) << extra;
    EXPECT_EQ(lines.front()["n"], c.first) << extra;
    EXPECT_EQ(lines.back()["n"], 250) << extra;
  }

  // A carriage return is tolerated, and a bare 7 is a valid entry. The line with two values is
  // dropped whole, not cut to its first.
  write_text(log_of("j2"), "{\"a\":1}\r\n\n   \nnot json\n{\"b\":2} {\"c\":3}\n7\n");
  auto mixed = call("cmd_get_job_log", log_payload("j2"));
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ((*mixed)["lines"], json::parse(R"([{"a":1},7])"));

  // Invalid UTF-8 fails the whole read, even though the first line is good.
  write_text(log_of("j3"), "{\"a\":1}\n\xff\n");
  auto bad = call("cmd_get_job_log", log_payload("j3"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
}

TEST_F(JobLog, HistoryReplacesTheJobsEntryAndKeeps100) {
  json items = json::array();
  for (int i = 0; i < 100; ++i) items.push_back({{"jobId", "j" + std::to_string(i)}});
  write_text(history(), items.dump());

  // j7 moves to the front, so j0 to j6 shift down by one and j8 stays at index 8. The count
  // remains 100 and nothing is trimmed.
  auto r = call("cmd_record_job_history", {{"payload", {{"id", "p1"}, {"entry", {{"jobId", "j7"}, {"status", "done"}}}}}});
  ASSERT_TRUE(r) << r.error();
  const json& replaced = (*r)["items"];
  ASSERT_EQ(replaced.size(), 100u);
  EXPECT_EQ(replaced[0]["jobId"], "j7");
  EXPECT_TRUE(replaced[0].contains("at"));
  EXPECT_EQ(replaced[8]["jobId"], "j8");
  EXPECT_EQ(replaced[99]["jobId"], "j99");

  // A new id makes 101 entries, so the oldest, j99, is dropped and j98 becomes the last.
  auto added = append_job_history("p1", {{"jobId", "new"}});
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(added->size(), 100u);
  EXPECT_EQ((*added)[0]["jobId"], "new");
  EXPECT_EQ(added->back()["jobId"], "j98");

  // Entries without a usable job id get a fresh one each, never each other's.
  auto a = append_job_history("p1", {{"jobId", ""}});
  auto b = append_job_history("p1", {{"jobId", 5}, {"at", "then"}});
  ASSERT_TRUE(a && b);
  const json& first = (*b)[0];
  EXPECT_TRUE(std::regex_match(first["jobId"].get<std::string>(), std::regex(R"(job_\d{13,})"))) << first;
  EXPECT_EQ(first["at"], "then");
  // Index 1 holds the entry added just before; two ids generated in quick succession must still
  // differ.
  EXPECT_NE((*b)[1]["jobId"], first["jobId"]);
  EXPECT_EQ(json::parse(read_text(history())), *b);
}

TEST_F(JobLog, DamagedHistoryFiles) {
  // Valid JSON that is not a list blocks recording and stays on disk untouched, while listing
  // hands it back as it is.
  write_text(history(), "{}");
  auto rec = call("cmd_record_job_history", {{"payload", {{"id", "p1"}, {"entry", {{"jobId", "j"}}}}}});
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error(), "job_history 损坏");
  EXPECT_EQ(read_text(history()), "{}");
  EXPECT_EQ(*call("cmd_list_job_history", {{"id", "p1"}}), (json{{"ok", true}, {"items", json::object()}}));

  // Text that does not parse counts as an empty history, so recording starts a new list over it.
  write_text(history(), "[");
  EXPECT_EQ(*call("cmd_list_job_history", {{"id", "p1"}}), (json{{"ok", true}, {"items", json::array()}}));
  auto fresh = call("cmd_record_job_history", {{"payload", {{"id", "p1"}, {"entry", "plain"}}}});
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ((*fresh)["items"], json::array({"plain"}));
}

// Reader threads and the main thread append to one project's files at once: nothing is lost
// and every log line stays whole.
TEST_F(JobLog, ConcurrentAppendsLoseNothing) {
  // 8 * 12 = 96 entries stay under the history limit of 100, so a lower count means a lost write
  // and not trimming.
  constexpr int kThreads = 8, kEach = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // Ids are unique across threads, so no entry replaces another.
        const std::string id = "t" + std::to_string(t) + "_" + std::to_string(i);
        (void)append_job_history("p1", {{"jobId", id}});
        (void)append_job_log("p1", "shared", {{"message", std::string(3000, 'a' + t)}, {"i", i}});
        (void)store::append_history("p1", {{"type", "x"}, {"label", id}});
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(json::parse(read_text(history())).size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(store::read_json("p1", "config/history.json")->size(), std::size_t{kThreads * kEach});
  auto log = call("cmd_get_job_log", log_payload("shared", {{"limit", 2000}}));
  ASSERT_TRUE(log) << log.error();
  // A torn or interleaved line would not parse and the reader would drop it, so the count also
  // proves the lines whole.
  EXPECT_EQ((*log)["lines"].size(), std::size_t{kThreads * kEach});
}

}  // namespace
}  // namespace kv::jobs
