// The reader thread of a background job: follows the engine's output to its end, keeps the
// job's state current and finishes it as "done" or "failed" unless it was cancelled.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/subprocess.h"
#include "jobs/registry.h"

namespace kv::jobs {

// Starts the detached reader thread; throws std::system_error when no thread can be made.
void start_reader(const std::string& project_id, const std::string& job_id, std::shared_ptr<Job> job,
                  std::shared_ptr<Subprocess> child);

// Waits up to `limit` until every reader thread has ended; false when some still runs.
bool wait_for_readers(std::chrono::milliseconds limit);

// What one standard-output line does to a running job: a progress record sets the stage,
// percentage, progress, sub-tasks and detail; a result line (an object with "ok") changes
// nothing; any other line becomes the detail (cut to 120 characters).
enum class LineKind { Progress, Result, Other };
LineKind apply_stdout_line(JobState& s, std::string_view line);

// The result of a job whose engine exited 0: the last result line, else the last line of the
// standard output that begins with "{", else {}; text that is not JSON is kept under "raw".
json job_result(const std::optional<std::string>& result_line, std::string_view out_text);

// The error of a failed job, as a synchronous run names it: the engine's error line, else the
// marker line or last line of its free text (standard error, else standard output without its
// JSON records), cut to 280 characters; empty when the engine said nothing.
std::string job_failure_text(std::string_view out, std::string_view err);

// The end of a failed job's output: at most 400 bytes, never starting inside a character.
std::string error_tail(std::string_view text);

}  // namespace kv::jobs
