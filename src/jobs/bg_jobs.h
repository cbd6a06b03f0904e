// Background engine jobs: start ("detect" and "export-clips"), poll, cancel and list. The
// commands run on the main thread; they meet the reader threads only through the registry and
// job locks, and none of them waits for a running engine.
#pragma once

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "jobs/registry.h"
#include "core/command.h"

namespace kv::jobs {

// The job snapshot of poll and list (twelve keys, sorted).
json snapshot(const std::string& job_id, const JobState& s);

Result<json> cmd_job_start(const Args& a, Context& cx);
Result<json> cmd_job_poll(const Args& a, Context& cx);
Result<json> cmd_job_cancel(const Args& a, Context& cx);
Result<json> cmd_job_list(const Args& a, Context& cx);

}  // namespace kv::jobs
