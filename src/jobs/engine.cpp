/*
 * Builds the command line for an engine run, waits for the child process and turns its exit status
 * and captured text into either JSON or a single error string. run_job is the blocking path
 * through it: the checks, then engine_spawn, run_capture and engine_outcome, which passes a
 * non-zero exit on to engine_failure_text. The flag builders stand apart from run_job, so a caller
 * chooses the command and its flags together. Environment variables and settings are read anew for
 * each spawn, so a change takes effect with the next run.
 */
#include "jobs/engine.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/files.h"
#include "core/install_dirs.h"
#include "core/json_reader.h"
#include "core/settings.h"
#include "core/text.h"
#include "store/path_checks.h"
#include "store/projects.h"

#ifndef KORVANE_DEFAULT_ENGINE_NATIVE
#define KORVANE_DEFAULT_ENGINE_NATIVE ""
#endif

namespace kv::jobs {
namespace {

constexpr std::size_t kFailureChars = 280;
// Matched as case-sensitive substrings, so "Error" also catches "ValueError: bad". The order has
// no effect, because has_marker only answers yes or no.
constexpr std::string_view kMarkers[] = {"片段无画面", "没有可合并", "RuntimeError", "Error"};

bool has_marker(std::string_view line) {
  for (auto m : kMarkers)
    if (line.find(m) != std::string_view::npos) return true;
  return false;
}

// The "error" text of a standard-output line that is a JSON object carrying a non-empty one.
std::optional<std::string> error_of_line(std::string_view raw) {
  // The look at the first character spares plain progress text a JSON parse.
  const std::string line = trim(raw);
  if (line.empty() || line.front() != '{') return std::nullopt;
  auto v = parse_json_value(line);
  if (!v || !v->is_object()) return std::nullopt;
  const auto it = v->find("error");
  // The type test has to come before get_ref, which needs a value that really is a string.
  if (it == v->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string interpreter() {
  const char* v = std::getenv("KORVANE_PYTHON");
  if (v && is_valid_utf8(v)) return v;
  return "python3";
}

std::string number_flag(double v) {
  // Room for any finite double in fixed notation: the largest has 309 digits before the point, and
  // the tiniest need about 330 characters, mostly zeros after the point.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

SpawnOptions engine_spawn(const fs::path& project_folder, std::string_view command, const std::vector<std::string>& flags) {
  const fs::path engine = store::engine_root();
  SpawnOptions o;
  o.argv = {interpreter(), path_text(engine / "job.py"), "--project", path_text(project_folder), std::string(command)};
  o.argv.insert(o.argv.end(), flags.begin(), flags.end());
  o.cwd = engine;
  // The native scan kernel of this build, unless the caller's environment names one (or none).
  if (!std::getenv("KORVANE_ENGINE_NATIVE")) {
    // An installed kernel folder wins over the one set at build time, and with neither the
    // variable stays unset.
    if (auto installed = installed_engine_native_dir()) o.env.emplace_back("KORVANE_ENGINE_NATIVE", installed->string());
    else if (*KORVANE_DEFAULT_ENGINE_NATIVE) o.env.emplace_back("KORVANE_ENGINE_NATIVE", KORVANE_DEFAULT_ENGINE_NATIVE);
  }
  // The engine reads the recogniser's settings from its environment.
  for (const auto& [name, value] : {std::pair{"KORVANE_WHISPER_COMMAND", &Settings::whisper_command},
                                    std::pair{"KORVANE_WHISPER_MODEL", &Settings::whisper_model}})
    if (const std::string& v = settings().*value; !v.empty()) o.env.emplace_back(name, v);
  // A group of its own, so that killing it also ends the engine's ffmpeg children.
  o.own_group = true;
  o.die_with_parent = true;
  return o;
}

// The views point into `text`, so its buffer must outlive them. "a\r\nb\n" gives "a" and "b":
// after the last break nothing is left, the loop ends and no empty line is added. A "\r" at the
// very end, without "\n", is kept.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<std::string> engine_error_line(std::string_view out) {
  const auto lines = text_lines(out);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (auto e = error_of_line(*it)) return e;
  return std::nullopt;
}

std::string engine_failure_text(std::string_view out, std::string_view err) {
  if (auto e = engine_error_line(out)) return *e;
  if (out.empty() && err.empty()) return "导出失败";
  // Only one stream is searched: standard error when it has text, else standard output. With
  // "ValueError: bad" followed by "cleanup done", the backward search skips the last line and
  // takes the first.
  const auto lines = text_lines(err.empty() ? out : err);
  std::string taken;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (has_marker(trim(*it))) {
      taken = trim(*it);
      break;
    }
  }
  if (taken.empty() && !lines.empty()) taken = trim(lines.back());
  return cut_chars(taken, kFailureChars);
}

Result<json> engine_outcome(const ExitStatus& status, std::string_view raw_out, std::string_view raw_err) {
  // Invalid bytes are replaced before parsing, because the text may end up inside a JSON answer.
  // Trimming drops the final line break and blank lines, so the last line below is one with text.
  const std::string out = trim(lossy_utf8(raw_out));
  const std::string err_text = trim(lossy_utf8(raw_err));
  if (!status.success()) return err(engine_failure_text(out, err_text));
  const auto lines = text_lines(out);
  // A silent run that exits with 0 counts as a success with an empty object. An object such as
  // {"ok":false} is also returned as a value here, so callers that care must look at "ok"
  // themselves.
  const std::string last = lines.empty() ? "{}" : std::string(lines.back());
  if (auto v = parse_json_value(last)) return std::move(v).value();
  return json{{"ok", true}, {"raw", out}};
}

Result<ExportRun> export_run(const fs::path& folder, const Fields& p) {
  ExportRun r;
  const std::string out_dir = trim(p.text("outDir"));
  r.out = out_dir.empty() ? fs::path(store::downloads_dir()) : fs::path(out_dir);
  if (auto made = make_dirs(r.out); !made) return err("无法创建导出目录: " + made.error());
  // The values are kept beside the flags because the export's answer repeats them. A payload with
  // only eventsFile gives "separate", "cut", 1.0 and "mid", the duration being passed as "1".
  r.mode = p.opt_text("exportMode").value_or("separate");
  r.transition = p.opt_text("transition").value_or("cut");
  r.dur = p.opt_f64("transitionDur").value_or(1.0);
  r.blur = p.opt_text("transitionBlur").value_or("mid");
  r.flags = {"--events",          path_text(folder / "out" / p.text("eventsFile")),
             "--confirmed",       path_text(folder / "out" / "confirmed.json"),
             "--out",             path_text(r.out),
             "--export-mode",     r.mode,
             "--transition",      r.transition,
             "--transition-dur",  number_flag(r.dur),
             "--transition-blur", r.blur};
  return r;
}

std::vector<std::string> detect_flags(const Fields& p, std::optional<double> max_sec) {
  std::vector<std::string> f = {"--video", p.text("videoPath"), "--start-sec", number_flag(p.f64("startSec"))};
  // The limit is a parameter rather than a payload field, so the minute test can fix it. A start
  // of 12.5 with a limit of 60.0 ends in "--start-sec 12.5 --max-sec 60".
  if (max_sec) f.insert(f.end(), {"--max-sec", number_flag(*max_sec)});
  return f;
}

Status engine_in_place() {
  const fs::path script = store::engine_root() / "job.py";
  if (store::is_regular_followed(script)) return ok_status();
  return err("缺少检测引擎：" + path_text(script) + "（检测/导出不可用）");
}

// Each check returns before a process exists, so a failed one leaves no engine running. An error
// from run_capture is reported as a failed launch, while an engine that ran and exited with
// non-zero gets its text from engine_outcome.
Result<json> run_job(const std::string& project_id, std::string_view command, const std::vector<std::string>& flags) {
  KV_TRY(const fs::path folder, store::existing_project_dir(project_id));
  KV_CHECK(engine_in_place());
  KV_CHECK(store::settle_calibration(project_id));
  auto ran = run_capture(engine_spawn(folder, command, flags));
  if (!ran) return err("无法启动 Python: " + ran.error());
  return engine_outcome(ran->status, ran->out, ran->err);
}

}  // namespace kv::jobs
