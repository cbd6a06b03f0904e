/*
 * Reads the payload on the calling thread, then moves what the run needs into a pool task that
 * blocks in run_job and answers through the reply. Commands that change a project's readiness
 * share run_with_flags, which hops back to the main thread to update the record before it answers.
 * The frame grab and the clip export instead work on the engine's result inside the pool task.
 */
#include "jobs/engine_commands.h"

#include <cmath>
#include <limits>

#include "core/base64.h"
#include "core/files.h"
#include "core/main_loop.h"
#include "core/pool.h"
#include "jobs/engine.h"
#include "store/projects.h"

namespace kv::jobs {
namespace {

// Strict on purpose of the flags it guards: a missing "ok" or a number such as 1 counts as not
// true.
bool ok_is_true(const json& r) {
  if (!r.is_object()) return false;
  const auto it = r.find("ok");
  return it != r.end() && it->is_boolean() && it->get<bool>();
}

// The frame file's millisecond number: truncated toward zero, saturating at the int64 range.
std::int64_t frame_millis(double t) {
  // 1.2345 seconds gives 1234. The upper bound literal rounds to 2^63 as a double, so >= catches
  // the first value that int64 cannot hold, whose cast would be undefined.
  const double ms = std::trunc(t * 1000);
  if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

using SetFlags = void (*)(store::ProjectStatus&);

// Runs the engine on the pool; when `wants_flags` says so for its result, sets the flags on the
// project record back on the main thread (where every other project write happens) and answers.
void run_with_flags(std::string id, std::string command, std::vector<std::string> flags, bool (*wants_flags)(const json&),
                    SetFlags set, Reply reply) {
  run_long([id = std::move(id), command = std::move(command), flags = std::move(flags), wants_flags, set, reply] {
    auto r = run_job(id, command, flags);
    // A failed or unwanted result is answered straight from the pool and leaves the project record
    // untouched.
    if (!r || !wants_flags(*r)) return reply.answer(std::move(r));
    // Captures of a non-mutable lambda are const; going through the pointer still lets the
    // callback move the result out.
    auto result = std::make_shared<json>(std::move(r).value());
    post_to_main([id, result, set, reply] {
      // The lock spans reading, changing and writing, and the record is read afresh here, since it
      // may have changed during the run.
      auto lock = store::lock_files();
      auto p = store::read_project(id);
      if (!p) return reply.reject(p.error());
      set(p->status);
      if (auto w = store::write_project(*p); !w) return reply.reject(w.error());
      reply.resolve(std::move(*result));
    });
  });
}

json export_answer(const ExportRun& run, json r) {
  // Gives out copies, so `r` can itself be moved into "result" as the last member.
  const auto member = [&](const char* k) -> std::optional<json> {
    if (!r.is_object() || !r.contains(k)) return std::nullopt;
    return r[k];
  };
  const json files = member("files").value_or(json::array());
  const auto count = member("fileCount");
  std::uint64_t file_count = 0;
  // A negative, fractional or missing count falls back to the length of the list: -1 with two
  // files gives 2.
  if (count && (count->is_number_unsigned() || (count->is_number_integer() && count->get<std::int64_t>() >= 0)))
    file_count = count->get<std::uint64_t>();
  else if (files.is_array())
    file_count = files.size();
  const auto ok = member("ok");
  // Only successful runs get here, so a missing "ok" is taken as true.
  return json{{"ok", ok && ok->is_boolean() ? ok->get<bool>() : true},
              {"outDir", member("outDir").value_or(json(path_text(run.out)))},
              {"exportMode", run.mode},
              {"transition", run.transition},
              {"transitionDur", run.dur},
              {"transitionBlur", run.blur},
              {"merged", member("merged").value_or(json(nullptr))},
              {"files", files},
              {"fileCount", file_count},
              {"result", std::move(r)}};
}

}  // namespace

void cmd_grab_frame(const Args& a, Context&, Reply reply) {
  const Fields p = a.payload();
  run_long([id = p.text("id"), video = p.text("videoPath"), t = p.opt_f64("t").value_or(0), reply] {
    auto folder = store::existing_project_dir(id);
    if (!folder) return reply.reject(folder.error());
    // A time of 12.5 names frame_12500.jpg, and times within the same millisecond share a file.
    const fs::path frame = *folder / "frames" / ("frame_" + std::to_string(frame_millis(t)) + ".jpg");
    auto r = run_job(id, "grab-frame", {"--video", video, "--t", number_flag(t), "--out", path_text(frame)});
    if (r && ok_is_true(*r)) {
      const auto path = r->find("path");
      // The path reported by the engine goes before the requested one. If the file cannot be read,
      // the answer merely lacks "dataUrl".
      const fs::path file = path != r->end() && path->is_string() ? fs::path(path->get<std::string>()) : frame;
      if (auto bytes = read_file(file)) (*r)["dataUrl"] = "data:image/jpeg;base64," + base64_encode(*bytes);
    }
    reply.answer(std::move(r));
  });
}

void cmd_extract_audio(const Args& a, Context&, Reply reply) {
  const Fields p = a.payload();
  run_with_flags(p.text("id"), "extract-audio", {"--video", p.text("videoPath")}, ok_is_true,
                 [](store::ProjectStatus& s) { s.audio = true; }, reply);
}

void cmd_recognize_audio(const Args& a, Context&, Reply reply) {
  const Fields p = a.payload();
  // The predicate accepts every result, so a run that exits with 0 sets both flags whatever its
  // "ok" says.
  run_with_flags(
      p.text("id"), "transcribe", {"--video", p.text("videoPath")}, [](const json&) { return true; },
      [](store::ProjectStatus& s) { s.audio = s.subtitles = true; }, reply);
}

void cmd_run_minute_test(const Args& a, Context&, Reply reply) {
  const Fields p = a.payload();
  // The fixed 60 seconds applies even if the payload carries a maxSec.
  run_with_flags(p.text("id"), "detect", detect_flags(p, 60.0), ok_is_true, [](store::ProjectStatus& s) { s.tested = true; },
                 reply);
}

void cmd_run_detect(const Args& a, Context&, Reply reply) {
  const Fields p = a.payload();
  run_long([id = p.text("id"), flags = detect_flags(p, p.opt_f64("maxSec")), reply] {
    reply.answer(run_job(id, "detect", flags));
  });
}

void cmd_export_clips(const Args& a, Context&, Reply reply) {
  const Fields p = a.payload();
  // Refused before any work is queued, since export_run builds the events path from this field.
  if (!p.has("eventsFile")) return reply.reject("缺少 eventsFile");
  // The payload's record outlives this call only as a copy.
  run_long([id = p.text("id"), payload = std::make_shared<json>(p.raw()), reply] {
    auto folder = store::existing_project_dir(id);
    if (!folder) return reply.reject(folder.error());
    auto run = export_run(*folder, Fields(payload.get()));
    if (!run) return reply.reject(run.error());
    auto r = run_job(id, "export-clips", run->flags);
    if (!r) return reply.answer(std::move(r));
    reply.resolve(export_answer(*run, std::move(r).value()));
  });
}

}  // namespace kv::jobs
