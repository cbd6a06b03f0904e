/*
 * Starts, reports, cancels and lists the background engine jobs, and keeps media from being
 * renamed or removed while a scan reads them. A start checks the request, spawns the engine,
 * enters the job in the shared registry and hands the child to a reader; polls and cancels then
 * find the job by its id. The registry has one lock and each job's state another, and whoever
 * needs both takes the registry's first. The files lock comes after the registry's, so the rename
 * and remove commands ask about scans before they take it.
 */
#include "jobs/bg_jobs.h"

#include <signal.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "jobs/engine.h"
#include "jobs/job_log.h"
#include "jobs/reader.h"
#include "jobs/stages.h"
#include "store/commands.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::jobs {
namespace {

using namespace std::chrono_literals;

json opt_or_null(const std::optional<json>& v) { return v ? *v : json(nullptr); }

bool blank(const std::optional<std::string>& s) { return !s || trim(*s).empty(); }

// A started child that will not be followed: it is stopped and reaped, never left running.
void stop(Subprocess& child) {
  // The signal must come first: wait() blocks until the child has ended, and a child left to
  // itself could run for long.
  child.kill(SIGKILL);
  child.wait();
}

// Asked before the files lock is taken: the registry comes first in the lock order.
Status refuse_while_scanned(const std::string& project_id, const std::string& name, std::string_view verb) {
  const auto p = store::read_project(project_id);
  if (!p) return ok_status();  // the store's own command says what is wrong
  for (const auto& m : p->media)
    if (m.name == name && scan_running_on(project_id, {m.path, m.source}))
      return err("「" + name + "」正在扫描，请先终止扫描再" + std::string(verb));
  return ok_status();
}

json missing_answer() { return json{{"ok", false}, {"status", "missing"}, {"error", "任务不存在"}}; }

}  // namespace

// Reads the state without locking, so the caller must hold the job's lock.
json snapshot(const std::string& job_id, const JobState& s) {
  return json{{"command", s.command},
              {"detail", s.detail},
              {"elapsedMs", elapsed_ms(s.started)},
              {"error", s.error ? json(*s.error) : json(nullptr)},
              {"jobId", job_id},
              {"ok", true},
              {"progress", opt_or_null(s.progress)},
              {"progressPct", finite_or_null(s.progress_pct)},
              {"result", opt_or_null(s.result)},
              {"stage", s.stage},
              {"status", s.status},
              {"subtasks", s.subtasks}};
}

Result<json> cmd_job_start(const Args& a, Context&) {
  const Fields p = a.payload();
  const std::string project_id = p.text("id");
  const std::string command = p.text("command");
  if (command != "detect" && command != "export-clips") return err("不支持的后台任务: " + command);
  KV_TRY(const fs::path folder, store::existing_project_dir(project_id));
  // The engine reads the regions and the mask: never halves of two calibrations.
  KV_CHECK(store::settle_calibration(project_id));

  std::vector<std::string> flags;
  if (command == "detect") {
    const auto video = p.opt_text("videoPath");
    if (blank(video)) return err("缺少 videoPath");
    flags = detect_flags(p, p.opt_f64("maxSec"));
  } else {
    const auto events = p.opt_text("eventsFile");
    if (blank(events)) return err("缺少 eventsFile");
    KV_TRY(ExportRun run, export_run(folder, p));
    flags = std::move(run.flags);
  }

  // The request's own checks are done by this point, so a refusal up to here leaves no child to
  // stop.
  KV_CHECK(engine_in_place());
  // The engine leads a group of its own, so that a cancel also ends its ffmpeg children.
  auto spawned = Subprocess::spawn(engine_spawn(folder, command, flags));
  if (!spawned) return err("无法启动任务: " + spawned.error());
  std::shared_ptr<Subprocess> child = *spawned;

  const std::string job_id = new_job_id();
  auto job = std::make_shared<Job>();
  {
    // This scope ends before the registry lock is taken below; holding the job lock across it
    // would reverse the lock order.
    auto guard = job->mu.lock();
    JobState& s = job->state;
    s.project_id = project_id;
    s.command = command;
    if (command == "detect") s.video = p.text("videoPath");
    s.status = "running";
    s.detail = "正在执行 " + command + "…";
    s.stage = "boot";
    s.subtasks = build_subtasks(command, "boot", json::object());
    s.started = s.last_log = Clock::now();
    s.child = child;
  }
  {
    Registry& reg = jobs_map();
    auto guard = reg.mu.lock();
    if (guard.poisoned()) {
      // Released before stop(), which waits for the child, so that other commands are not held up
      // meanwhile. The child is not in the registry yet, and nobody else would end it.
      guard.unlock();
      stop(*child);
      return err("jobs map lock");
    }
    // From here on a poll or a cancel can reach the job, even before its reader exists, so later
    // access to the state takes the job lock again.
    reg.jobs[job_id] = job;
  }
  (void)append_job_log(project_id, job_id,
                       {{"level", "info"}, {"event", "start"}, {"command", command}, {"message", "启动 " + command}});
  {
    auto guard = job->mu.lock();
    record_history(project_id, job_id, job->state);
  }
  try {
    start_reader(project_id, job_id, job, child);
  } catch (const std::system_error& e) {
    // Nobody would ever follow this engine: stop it and report the job failed.
    stop(*child);
    const std::string text = "无法启动任务: " + std::string(e.what());
    // The job is already in the registry and stays there, so its state must leave "running";
    // otherwise polls would go on reporting a job whose engine has been stopped.
    auto guard = job->mu.lock();
    JobState& s = job->state;
    s.child.reset();
    s.status = "failed";
    s.error = text;
    s.detail = "任务失败";
    (void)append_job_log(project_id, job_id,
                         {{"level", "error"}, {"event", "failed"}, {"message", s.detail}, {"error", text},
                          {"progressPct", finite_or_null(s.progress_pct)}});
    record_history(project_id, job_id, s);
    return err(text);
  }

  // The engine is running by now, so the result of this history entry is dropped: a failed write
  // does not turn the start into a failure.
  const double start_sec = p.f64("startSec");
  (void)store::append_history(project_id,
                              {{"type", "job_start"},
                               {"label", "开始后台任务 " + command},
                               {"command", command},
                               {"startSec", finite_or_null(start_sec)},
                               {"maxSec", p.has("maxSec") ? p.get("maxSec") : json(nullptr)},
                               {"exportMode", p.has("exportMode") ? p.get("exportMode") : json(nullptr)}});
  return json{{"ok", true}, {"jobId", job_id}, {"command", command}, {"status", "running"}};
}

// Runs `f` on a job's state with the registry lock and then its job lock held (the lock order
// everywhere); `f` may release the job lock early through the guard it is given.
template <class F>
Result<json> with_job(const std::string& job_id, json missing, F&& f) {
  Registry& reg = jobs_map();
  auto guard = reg.mu.lock();
  if (guard.poisoned()) return err("jobs map lock");
  const auto it = reg.jobs.find(job_id);
  // An unknown id is an ordinary answer supplied by the caller, not an error; only a poisoned lock
  // gives an error here.
  if (it == reg.jobs.end()) return missing;
  auto job_guard = it->second->mu.lock();
  if (job_guard.poisoned()) return err("job lock");
  // Both guards live until `f` returns, so the entry cannot leave the registry while its state is
  // in use.
  return f(it->second->state, job_guard);
}

Result<json> cmd_job_poll(const Args& a, Context&) {
  const std::string job_id = a.text("jobId");
  return with_job(job_id, missing_answer(), [&](JobState& s, PoisonMutex::Guard&) { return snapshot(job_id, s); });
}

Result<json> cmd_job_cancel(const Args& a, Context&) {
  const std::string job_id = a.text("jobId");
  return with_job(job_id, {{"ok", false}, {"error", "任务不存在"}}, [&](JobState& s, PoisonMutex::Guard& job_guard) {
    // Cancelling a job that has already ended succeeds and reports the status it ended with, so a
    // repeated cancel changes nothing.
    if (s.status != "running") return json{{"ok", true}, {"status", s.status}, {"note", "任务已结束"}};
    // Moving the handle out leaves the state without a child. The job lock stays held while the
    // child is stopped, so no one who takes that lock sees a dead engine still marked as running.
    if (auto child = std::move(s.child)) {
      // The whole group, so that the engine's ffmpeg children stop too; Subprocess refuses to
      // signal a leader it has already reaped. SIGKILL ends the leader at once, so the wait is short.
      stop(*child);
    }
    s.status = "cancelled";
    s.detail = "已终止";
    s.error = "用户终止";
    (void)append_job_log(s.project_id, job_id, {{"level", "warn"}, {"event", "cancelled"}, {"message", "用户终止"}});
    record_history(s.project_id, job_id, s);
    // Lets a thread that waits only for this job's lock go on during the pause. The registry lock
    // is still held by with_job until this returns.
    job_guard.unlock();
    std::this_thread::sleep_for(30ms);
    return json{{"ok", true}, {"jobId", job_id}, {"status", "cancelled"}};
  });
}

Result<json> cmd_job_list(const Args&, Context&) {
  Registry& reg = jobs_map();
  auto guard = reg.mu.lock();
  if (guard.poisoned()) return err("jobs map lock");
  json items = json::array();
  for (const auto& [id, job] : reg.jobs) {
    auto job_guard = job->mu.lock();
    // One poisoned job is left out rather than failing the whole list.
    if (job_guard.poisoned()) continue;
    const std::string& st = job->state.status;
    if (st == "done" || st == "failed" || st == "running" || st == "cancelled") items.push_back(snapshot(id, job->state));
  }
  return json{{"ok", true}, {"items", std::move(items)}};
}

bool scan_running_on(std::string_view project_id, const std::vector<std::string>& paths) {
  // The paths asked about are made canonical once, before any lock is taken. Empty ones are left
  // out, and jobs without a video are skipped below, so two blanks never count as a match.
  std::vector<std::string> wanted;
  for (const auto& path : paths)
    if (!path.empty()) wanted.push_back(store::canonical_text(path));
  Registry& reg = jobs_map();
  auto guard = reg.mu.lock();
  for (const auto& [id, job] : reg.jobs) {
    auto job_guard = job->mu.lock();
    const JobState& s = job->state;
    if (s.project_id != project_id || s.command != "detect" || s.status != "running" || s.video.empty()) continue;
    // The plain text is compared first; the job's video is made canonical only when that finds
    // nothing, which catches two spellings of one file.
    if (std::find(paths.begin(), paths.end(), s.video) != paths.end() ||
        std::find(wanted.begin(), wanted.end(), store::canonical_text(s.video)) != wanted.end())
      return true;
  }
  return false;
}

Result<json> cmd_rename_media(const Args& a, Context& cx) {
  // The check takes and releases the registry lock before the files lock is requested, so the two
  // are never held together here.
  KV_CHECK(refuse_while_scanned(a.text("id"), a.text("from"), "改名"));
  auto lock = store::lock_files();
  return store::rename_media(a, cx);
}

Result<json> cmd_remove_media(const Args& a, Context& cx) {
  // Same order as for a rename: the scan check has let go of its locks before the files lock is
  // taken, which then covers the whole store command.
  KV_CHECK(refuse_while_scanned(a.text("id"), a.text("name"), "移除"));
  auto lock = store::lock_files();
  return store::remove_media(a, cx);
}

}  // namespace kv::jobs
