// The analysis engine contract: how the engine is started (interpreter, script, project
// folder, command and flags) and how a finished run's output becomes its result or one failure
// text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/subprocess.h"
#include "core/command.h"

namespace kv::jobs {

namespace fs = std::filesystem;

// KORVANE_PYTHON when it is set and valid UTF-8 (used as it stands, even empty), else "python3".
std::string interpreter();

// The shortest decimal text that reads back to the same double, without exponent and without a
// fraction when there is none: 0 -> "0", 12.5 -> "12.5", 1.0 -> "1".
std::string number_flag(double v);

// A number as JSON; NaN and the infinities, which JSON cannot hold, as null.
json finite_or_null(double v);

// A path as command-line text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& p);

// The engine's command line for one project folder: interpreter, job.py of the engine folder,
// "--project", the folder, the command, the flags; run in the engine folder, standard input
// /dev/null, leading a process group of its own, dying with this process.
SpawnOptions engine_spawn(const fs::path& project_folder, std::string_view command, const std::vector<std::string>& flags);

// The result of a run that has ended: the last standard-output line as JSON (or {"ok":true,
// "raw":...}) after exit 0, else the engine failure text.
Result<json> engine_outcome(const ExitStatus& status, std::string_view out, std::string_view err);

// The "error" text of the last standard-output line that is a JSON object with a non-empty one.
std::optional<std::string> engine_error_line(std::string_view out);

// The failure text of a failed run: the last error line of standard output, else the last
// marker line, else the last line (cut to 280 characters), else "导出失败".
std::string engine_failure_text(std::string_view out, std::string_view err);

// The lines of a text: split at "\n", a "\r" before it dropped, a last line without "\n"
// counted.
std::vector<std::string_view> text_lines(std::string_view text);

// The "export-clips" run of a payload (eventsFile, outDir, exportMode, transition,
// transitionDur, transitionBlur): the output folder (outDir trimmed, else the downloads folder,
// created with its parents: "无法创建导出目录: {}"), the values with their defaults, the flags.
struct ExportRun {
  fs::path out;
  std::string mode, transition, blur;
  double dur = 1.0;
  std::vector<std::string> flags;
};
Result<ExportRun> export_run(const fs::path& project_folder, const Fields& payload);

// The "detect" run's flags: --video (videoPath), --start-sec (startSec, else 0) and, when
// given, --max-sec.
std::vector<std::string> detect_flags(const Fields& payload, std::optional<double> max_sec);

// The engine's job.py is in place; else "缺少检测引擎：{path}（检测/导出不可用）", so that a missing
// engine folder is not taken for a missing interpreter.
Status engine_in_place();

// Runs the engine once for a project and waits for it (blocks the calling thread).
// Failures: "项目不存在", the missing engine, "无法启动 Python: {}" or the engine failure text.
Result<json> run_job(const std::string& project_id, std::string_view command, const std::vector<std::string>& flags);

}  // namespace kv::jobs
