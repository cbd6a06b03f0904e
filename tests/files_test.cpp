#include "core/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/json_reader.h"

namespace kv {
namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv-files-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// The file a store write makes is the pretty form byte for byte, also across the writer's
// 64 KiB pieces (a value longer than a piece, many values that end just past one) and where
// invalid UTF-8 is replaced.
TEST_F(Files, WritePrettyMakesTheFileDumpPrettyGives) {
  json many = json::array();
  for (int i = 0; i < 9000; ++i) many.push_back({{"t_sec", i * 0.37}, {"video", "D01.mp4"}, {"box", {i % 7, 2}}});
  const json cases[] = {json::object(), json::array(), json("中文"), json(std::string(200000, 'x')),
                        json{{"bad", std::string("a\xff\xfe") + "b"}, {"n", nullptr}}, many};
  const auto p = dir / "events.json";
  for (const json& v : cases) {
    ASSERT_TRUE(atomic_write_with(p, [&](int fd) { return write_pretty(fd, v); }));
    EXPECT_EQ(*read_file(p), dump_pretty(v));
  }
}

// A write whose contents fail leaves the old file and no temporary, and says why.
TEST_F(Files, AtomicWriteWithFailingContentsKeepsTheOldFile) {
  const auto p = dir / "a.json";
  ASSERT_TRUE(atomic_write(p, "old"));
  const auto st = atomic_write_with(p, [](int) { return write_all(-1, "new"); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Bad file descriptor (os error 9)");
  EXPECT_EQ(*read_file(p), "old");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  const auto p = dir / "a.json";
  ASSERT_TRUE(atomic_write(p, "first"));
  ASSERT_TRUE(atomic_write(p, "second"));
  EXPECT_EQ(*read_file(p), "second");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1);
}

// The pid of a process that has ended.
pid_t ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Temporary files of writers killed halfway go at the next write into their folder; those of
// running processes, and other names, stay.
TEST_F(Files, AtomicWriteRemovesTemporariesOfEndedWriters) {
  const std::string dead = std::to_string(ended_pid());
  const std::string live = std::to_string(::getppid());
  const std::string own = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool stays;
  };
  const Case cases[] = {
      {".project.json.tmp-" + dead + "-0", false},
      {".history.json.tmp-" + dead + "-17", false},
      {".project.json.tmp-" + live + "-0", true},
      {".project.json.tmp-" + own + "-5", true},
      {"project.json.tmp-" + dead + "-0", true},
      {".project.json.tmp-" + dead + "-x", true},
      {".project.json.tmp-" + dead, true},
      {".tmp-" + dead + "-0", true},
  };
  for (const auto& c : cases) ASSERT_TRUE(atomic_write(dir / c.name, "torn"));
  ASSERT_TRUE(atomic_write(dir / "project.json", "{}"));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.stays) << c.name;
}

TEST_F(Files, FailuresAreOsTexts) {
  EXPECT_EQ(read_file(dir / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(dir).error(), "Is a directory (os error 21)");
  EXPECT_EQ(atomic_write(dir / "no" / "x", "y").error(), "No such file or directory (os error 2)");
}

// A writer killed at any moment leaves either the old file or the new one.
TEST_F(Files, KilledWriterNeverLeavesATornFile) {
  const auto p = dir / "project.json";
  ASSERT_TRUE(atomic_write(p, R"({"n": 0})"));
  for (int round = 0; round < 200; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string big(20000, 'x');
      for (int i = 0;; ++i) (void)atomic_write(p, R"({"n": )" + std::to_string(i) + R"(, "pad": ")" + big + "\"}");
    }
    usleep(static_cast<useconds_t>(200 + (round * 7919) % 3000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    auto text = read_file(p);
    ASSERT_TRUE(text);
    ASSERT_TRUE(parse_json(*text)) << "round " << round;
  }
}

}  // namespace
}  // namespace kv
