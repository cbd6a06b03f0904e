/*
 * Runs small shell scripts through run_capture and Subprocess and checks their output, exit
 * status, signals, working folder and environment. run_capture covers a whole run in one call,
 * while a spawned child is signalled and waited for step by step.
 */
#include "core/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace kv {
namespace {

SpawnOptions sh(const std::string& script) { return SpawnOptions{{"/bin/sh", "-c", script}}; }

TEST(Subprocess, CapturesBothStreamsAndStatus) {
  struct Case {
    const char* script;
    const char* out;
    const char* err;
    int code, signal;
  };
  // A script ended by a signal has code -1 and the signal's number, and one that exits has signal
  // 0. In the third script $$ is the shell's own process id.
  const Case cases[] = {
      {"echo hi; echo oops >&2", "hi\n", "oops\n", 0, 0},
      {"exit 3", "", "", 3, 0},
      {"kill -9 $$", "", "", -1, 9},
      {"read x; echo \"[$x]\"", "[]\n", "", 0, 0},  // standard input is /dev/null
  };
  for (const auto& c : cases) {
    auto r = run_capture(sh(c.script));
    ASSERT_TRUE(r) << c.script;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->err, c.err) << c.script;
    EXPECT_EQ(r->status.code, c.code) << c.script;
    EXPECT_EQ(r->status.signal, c.signal) << c.script;
  }
}

TEST(Subprocess, MissingProgramIsAnOsText) {
  auto r = Subprocess::spawn(SpawnOptions{{"korvane-no-such-program"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(Subprocess::spawn(SpawnOptions{{"/nonexistent/x"}}));
}

// Much more than a pipe holds on standard error while standard output is still open.
TEST(Subprocess, DrainsBothPipesTogether) {
  // Reading standard output to its end first would hang here: head would block on a full error
  // pipe, and the shell would never reach echo.
  auto r = run_capture(sh("head -c 300000 /dev/zero >&2; echo done"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->err.size(), 300000u);
  EXPECT_EQ(r->out, "done\n");
}

TEST(Subprocess, KillReachesTheWholeGroupAndNeverAReapedChild) {
  SpawnOptions o = sh("sleep 30 & sleep 30; wait");
  // In a group of its own the child's pid is also the group's id, so the negative pid used below
  // addresses the background sleep too.
  o.own_group = true;
  auto p = Subprocess::spawn(o);
  ASSERT_TRUE(p);
  auto child = *p;
  const pid_t group = child->pid();
  EXPECT_TRUE(child->kill(SIGTERM));
  const auto st = child->wait();
  EXPECT_EQ(st.signal, SIGTERM);
  EXPECT_FALSE(child->kill(SIGTERM));  // reaped: never signalled again
  // The background sleep was in the group too.
  for (int i = 0; i < 100 && ::kill(-group, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(::kill(-group, 0), 0);
  EXPECT_EQ(child->wait().signal, SIGTERM);  // the same status again
}

TEST(Subprocess, WorkingFolderAndEnvironment) {
  SpawnOptions o = sh("pwd; echo $KV_TEST_VALUE");
  o.cwd = "/tmp";
  o.env = {{"KV_TEST_VALUE", "42"}};
  auto r = run_capture(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "/tmp\n42\n");
}

}  // namespace
}  // namespace kv
