// The live record of every background job and the process-wide registry that reaches it by
// job id. Lock order: the registry lock, then one job's lock, then the project-file lock; a
// thread holding a job lock never takes the registry lock.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/json.h"
#include "core/subprocess.h"

namespace kv::jobs {

// A mutex that remembers a holder that left it by an exception: the state it guards may be
// half changed, so later holders are told ("jobs map lock", "job lock") instead of trusting it.
class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& m) : m_(m), lock_(m.mu_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) m_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool poisoned() const { return m_.poisoned_; }
    void unlock() { lock_.unlock(); }
    void lock() { lock_.lock(); }

   private:
    PoisonMutex& m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_; }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
};

using Clock = std::chrono::steady_clock;

struct JobState {
  std::string project_id;
  std::string command;  // "detect" or "export-clips"
  std::string video;    // the file a detect job reads, as its start named it
  std::string status;   // "running", "done", "failed", "cancelled"
  std::string detail;
  std::string stage;
  json subtasks = json::array();
  std::optional<std::string> error;
  std::shared_ptr<Subprocess> child;  // emptied when the job ends
  Clock::time_point started, last_log;
  std::optional<json> result;
  std::optional<json> progress;
  double progress_pct = 0;
};

// One job: its state behind its own lock, shared by the registry and the job's reader thread.
struct Job {
  PoisonMutex mu;
  JobState state;
};

struct Registry {
  PoisonMutex mu;
  std::unordered_map<std::string, std::shared_ptr<Job>> jobs;  // never shrinks
};

// The process-wide registry, created empty on first use.
Registry& jobs_map();

// "job_" and the Unix time in milliseconds; never the same twice in one process (a start in
// the same millisecond takes the next number).
std::string new_job_id();

// Milliseconds from `started` to now on the monotonic clock; 0 when the clock reads earlier.
std::uint64_t elapsed_ms(Clock::time_point started);

}  // namespace kv::jobs
