// A fresh home for one jobs test (see store_env.h) with the project "p1" and a fake engine:
// use_engine("name") installs tests/fixtures/engines/<name>.py as the engine's job.py, run by
// the Debian interpreter.
#pragma once

#include <signal.h>

#include <chrono>
#include <thread>

#include "core/files.h"
#include "store/projects.h"
#include "store_env.h"

namespace kv::testing {

class JobsEnv : public StoreEnv {
 protected:
  void SetUp() override {
    StoreEnv::SetUp();
    setenv("KORVANE_PYTHON", "/usr/bin/python3", 1);
    store::Project p;
    p.id = "p1";
    p.name = "n";
    p.cameraType = "fixed";
    p.goalSides = "both";
    p.createdAt = p.updatedAt = "2024-01-01T00:00:00+00:00";
    make_project_folder("p1");
    ASSERT_TRUE(store::write_project(p));
  }
  void TearDown() override {
    unsetenv("KORVANE_FAKE_RESULT");
    StoreEnv::TearDown();
  }

  void use_engine(const std::string& name) {
    fs::copy_file(fs::path(KORVANE_TEST_FIXTURES) / "engines" / (name + ".py"), engine / "job.py",
                  fs::copy_options::overwrite_existing);
  }
  fs::path project() const { return projects() / "p1"; }

  // Polls a job until it is no longer running (or a minute has passed).
  static json wait_for_end(const std::string& job_id) {
    // a bound on the wait only, generous enough for an export on a machine busy with other tests
    json snap;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < give_up) {
      auto r = call("cmd_job_poll", {{"jobId", job_id}});
      if (!r) return json{{"error", r.error()}};
      snap = *r;
      if (snap["status"] != "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return snap;
  }

  // Waits until a file exists (an engine's marker), at most a minute.
  static bool wait_for_file(const fs::path& p) {
    for (int i = 0; i < 3000 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(p);
  }

  // A file of /proc/<pid>; empty once the process is gone, even in the middle of the read.
  static std::string proc_text(pid_t pid, const char* file) {
    auto r = kv::read_file("/proc/" + std::to_string(pid) + "/" + file);
    return r ? *r : std::string();
  }

  // Gone, or a zombie nobody has reaped yet: either way no longer running.
  static bool process_ended(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      if (::kill(pid, 0) != 0) return true;
      const std::string stat = proc_text(pid, "stat");
      const auto paren = stat.rfind(')');
      if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

}  // namespace kv::testing

// What every jobs test file uses.
namespace kv::jobs {
namespace fs = std::filesystem;
using kv::testing::JobsEnv;
using kv::testing::read_text;
using kv::testing::write_text;
}  // namespace kv::jobs
