#include "jobs/reader.h"

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/json_reader.h"
#include "core/settings.h"
#include "core/text.h"
#include "jobs/engine.h"
#include "jobs/job_log.h"
#include "jobs/stages.h"
#include "store/projects.h"

namespace kv::jobs {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kDetailChars = 120;
constexpr std::size_t kStderrLogChars = 400;
constexpr std::size_t kTailBytes = 400;
constexpr auto kProgressLogEvery = 1500ms;
constexpr auto kProjectCheckEvery = 1000ms;

// Reader threads still running, so that the quit can let them write the end of their jobs.
std::mutex g_readers_mu;
std::condition_variable g_readers_done;
int g_readers = 0;

void reader_ended() {
  std::lock_guard lock(g_readers_mu);
  if (--g_readers == 0) g_readers_done.notify_all();
}

bool starts_with_brace(std::string_view line) {
  const std::string t = trim(line);
  return !t.empty() && t.front() == '{';
}

// Splits a stream's chunks into lines: "\n" ends a line, a "\r" before it is dropped, and a
// last line without "\n" counts once the stream has ended.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> on_line) : on_line_(std::move(on_line)) {}
  void feed(std::string_view chunk) {
    std::size_t nl;
    while ((nl = chunk.find('\n')) != std::string_view::npos) {
      pending_.append(chunk.substr(0, nl));
      emit();
      chunk.remove_prefix(nl + 1);
    }
    pending_.append(chunk);
  }
  void finish() {
    if (!pending_.empty()) emit();
  }

 private:
  void emit() {
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    on_line_(pending_);
    pending_.clear();
  }
  std::function<void(std::string_view)> on_line_;
  std::string pending_;
};

class Reader {
 public:
  Reader(std::string project_id, std::string job_id, std::shared_ptr<Job> job)
      : project_id_(std::move(project_id)), job_id_(std::move(job_id)), job_(std::move(job)) {}

  void run(Subprocess& child) {
    LineSplitter out([this](std::string_view l) { on_stdout(l); });
    LineSplitter err([this](std::string_view l) { on_stderr(l); });
    child.drain([&](std::string_view c) { out.feed(c); }, [&](std::string_view c) { err.feed(c); });
    out.finish();
    err.finish();
    finish();
  }

 private:
  void log(json entry) { (void)append_job_log(project_id_, job_id_, std::move(entry)); }

  void on_stdout(std::string_view line) {
    if (!is_valid_utf8(line)) return;
    out_text_.append(line).push_back('\n');
    auto guard = job_->mu.lock();
    JobState& s = job_->state;
    // After a cancel the job keeps the cancel's values.
    if (guard.poisoned() || s.status != "running") return;
    const LineKind kind = apply_stdout_line(s, line);
    const auto now = Clock::now();
    if (now - last_check_ >= kProjectCheckEvery) {
      last_check_ = now;
      // A project gone to the trash: the engine stops before it writes into its place again.
      if (!store::existing_project_dir(project_id_) && s.child) {
        project_gone_ = true;
        s.child->kill(SIGKILL);
      }
    }
    if (kind == LineKind::Result) {
      result_line_ = std::string(line);
    } else if (kind == LineKind::Progress && now - s.last_log >= kProgressLogEvery) {
      s.last_log = now;
      log({{"level", "info"}, {"event", "progress"}, {"stage", s.stage},
           {"progressPct", finite_or_null(s.progress_pct)}, {"message", s.detail}});
    }
  }

  void on_stderr(std::string_view line) {
    if (!is_valid_utf8(line)) return;
    err_text_.append(line).push_back('\n');
    log({{"level", "warn"}, {"event", "stderr"}, {"message", cut_chars(line, kStderrLogChars)}});
  }

  void finish() {
    std::shared_ptr<Subprocess> child;
    {
      auto guard = job_->mu.lock();
      if (guard.poisoned() || job_->state.status == "cancelled") return;
      child = job_->state.child;
    }
    // Waited for without the job lock, so that poll, list and cancel answer at once while an
    // engine that closed its streams keeps running; a cancel in between wins below.
    const bool success = child && child->wait().success();

    auto guard = job_->mu.lock();
    JobState& s = job_->state;
    if (guard.poisoned() || s.status == "cancelled") return;
    s.child.reset();
    if (success) {
      s.result = job_result(result_line_, out_text_);
      s.status = "done";
      s.progress_pct = 100;
      s.stage = "done";
      s.subtasks = build_subtasks(s.command, "done", s.progress.value_or(json::object()));
      s.detail = "任务完成";
      // What the engine noted of a run that still succeeded (frames of a damaged file it could
      // not decode) is told with its end.
      if (const json note = s.result && s.result->is_object() ? s.result->value("note", json()) : json();
          note.is_string() && !note.get_ref<const std::string&>().empty())
        s.detail += " · " + note.get<std::string>();
    } else {
      s.status = "failed";
      s.error = project_gone_ ? "项目不存在" : job_failure_text(out_text_, err_text_);
      s.detail = "任务失败";
    }
    json end = {{"level", s.status == "done" ? "info" : "error"}, {"event", s.status}, {"message", s.detail},
                {"error", s.error ? json(*s.error) : json(nullptr)}, {"progressPct", finite_or_null(s.progress_pct)}};
    // The raw end of the output stays in the log for whoever reads why.
    if (!success) end["tail"] = error_tail(trim(err_text_).empty() ? out_text_ : err_text_);
    log(std::move(end));
    record_history(project_id_, job_id_, s);
  }

  std::string project_id_, job_id_;
  std::shared_ptr<Job> job_;
  std::string out_text_, err_text_;
  std::optional<std::string> result_line_;
  Clock::time_point last_check_ = Clock::now();
  bool project_gone_ = false;
};

}  // namespace

LineKind apply_stdout_line(JobState& s, std::string_view line) {
  auto parsed = parse_json_value(line);
  const bool object = parsed && parsed->is_object();
  if (object && parsed->value("type", json()) == "progress") {
    const ProgressValues p = ProgressValues::of(*parsed);
    s.stage = p.stage;
    s.progress_pct = std::clamp(p.pct, 0.0, 99.0);
    s.subtasks = build_subtasks(s.command, p.stage, *parsed);
    s.detail = progress_detail(s.command, p, line);
    s.progress = std::move(parsed).value();
    return LineKind::Progress;
  }
  if (object && starts_with_brace(line) && parsed->contains("ok")) return LineKind::Result;
  s.detail = cut_chars(line, kDetailChars);
  return LineKind::Other;
}

json job_result(const std::optional<std::string>& result_line, std::string_view out_text) {
  std::string text = result_line.value_or("");
  if (!result_line) {
    const auto lines = text_lines(out_text);
    for (auto it = lines.rbegin(); it != lines.rend() && text.empty(); ++it)
      if (starts_with_brace(*it)) text = std::string(*it);
    if (text.empty()) text = "{}";
  }
  auto v = parse_json_value(text);
  return v ? std::move(v).value() : json{{"ok", true}, {"raw", text}};
}

std::string job_failure_text(std::string_view raw_out, std::string_view raw_err) {
  const std::string out = trim(raw_out), err = trim(raw_err);
  if (auto e = engine_error_line(out)) return *e;
  // Progress records and result lines are the engine's bookkeeping, not a message.
  std::string free_text;
  for (auto line : text_lines(out)) {
    if (starts_with_brace(line)) {
      auto v = parse_json_value(line);
      if (v && v->is_object()) continue;
    }
    free_text.append(line).push_back('\n');
  }
  free_text = trim(free_text);
  if (free_text.empty() && err.empty()) return "";
  return engine_failure_text(free_text, err);
}

std::string error_tail(std::string_view raw) {
  const std::string text = trim(raw);
  if (text.size() <= kTailBytes) return text;
  std::size_t start = text.size() - kTailBytes;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

void start_reader(const std::string& project_id, const std::string& job_id, std::shared_ptr<Job> job,
                  std::shared_ptr<Subprocess> child) {
  {
    std::lock_guard lock(g_readers_mu);
    ++g_readers;
  }
  try {
    std::thread([reader = std::make_shared<Reader>(project_id, job_id, std::move(job)), child = std::move(child)] {
      try {
        reader->run(*child);
      } catch (const std::exception& e) {
        // The job lock it held is poisoned; the job stays as it was.
        log_line("job reader: " + std::string(e.what()));
      }
      reader_ended();
    }).detach();
  } catch (...) {
    reader_ended();
    throw;
  }
}

bool wait_for_readers(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_readers_mu);
  return g_readers_done.wait_for(lock, limit, [] { return g_readers == 0; });
}

}  // namespace kv::jobs
