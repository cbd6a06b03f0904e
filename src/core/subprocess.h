// Child processes: argv only (never a shell), found through PATH, standard input /dev/null,
// close-on-exec pipes for the output, optionally a process group of its own and death with
// the parent. Reaped exactly once; never signalled after it was reaped.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fd.h"
#include "core/result.h"

namespace kv {

struct SpawnOptions {
  std::vector<std::string> argv;
  std::filesystem::path cwd;                               // empty: inherit
  std::vector<std::pair<std::string, std::string>> env;    // set on top of the inherited environment
  int stdin_fd = -1;             // the child's standard input when set, else /dev/null
  bool capture_stdout = true;
  bool capture_stderr = true;
  bool own_group = false;        // the child leads a new process group; kill() signals it whole
  // SIGKILL when the thread that spawned it ends (the kernel ties this to the forking thread,
  // not to the process): spawn only from a thread that outlives the child, as the main thread
  // and the pool threads do.
  bool die_with_parent = false;
};

struct ExitStatus {
  int code = -1;   // exit code, -1 when killed by a signal
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool success() const { return signal == 0 && code == 0; }
};

// The full path of a program found through PATH (or the name itself when it holds a '/').
std::optional<std::string> find_program(std::string_view name);

class Subprocess {
 public:
  // Failure: the system's text ("No such file or directory (os error 2)").
  static Result<std::shared_ptr<Subprocess>> spawn(const SpawnOptions& opts);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads standard output and standard error together until both are closed, so that neither
  // pipe can fill up and stall the child. Callbacks get raw chunks.
  void drain(const std::function<void(std::string_view)>& on_out, const std::function<void(std::string_view)>& on_err);

  // Blocks until the child has ended, then reaps it (once; later calls answer the same status).
  ExitStatus wait();
  // Reaps the child if it has ended.
  std::optional<ExitStatus> try_wait();
  // Sends a signal to the child (or its whole group) unless it was already reaped.
  bool kill(int sig);
  bool reaped();

 private:
  Subprocess() = default;
  void forget();  // leaves the list of live children
  pid_t pid_ = -1;
  bool own_group_ = false;
  Fd out_, err_;
  std::mutex mu_;
  std::optional<ExitStatus> status_;
};

struct Captured {
  ExitStatus status;
  std::string out, err;
};

// Runs a program to its end, capturing both outputs.
Result<Captured> run_capture(const SpawnOptions& opts);

// Sends SIGKILL to every child not yet reaped (to its whole group when it leads one), and to
// every child spawned from then on as soon as it has started: for the application's quit.
void kill_all_children();

}  // namespace kv
