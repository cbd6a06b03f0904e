// Kill points: an operation runs in a child process that is killed before its n-th file step
// (every rename, link and removal, and the rename inside each atomic write), so that a test can
// check what the next reader makes of an operation cut short at each of its steps.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core/files.h"

namespace kv::testing {

inline int kill_at = 0, steps_taken = 0;

inline void kill_at_step() {
  if (++steps_taken == kill_at) ::raise(SIGKILL);
}

// True when the child got through every step of `run`; false when it was killed before step n.
inline bool completes_when_killed_at(int n, const std::function<void()>& run) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    kill_at = n;
    steps_taken = 0;
    set_file_step_hook(kill_at_step);
    run();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL));
  return WIFEXITED(status);
}

}  // namespace kv::testing
