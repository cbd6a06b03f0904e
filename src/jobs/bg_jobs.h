// Background engine jobs: start ("detect" and "export-clips"), poll, cancel and list. The
// commands run on the main thread; they meet the reader threads only through the registry and
// job locks, and none of them waits for a running engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// True while a detect job of the project reads one of `paths` (the same text or the same file).
bool scan_running_on(std::string_view project_id, const std::vector<std::string>& paths);
// The media list's rename and removal, refused while a detect job reads the video: its candidates
// and coverage would land under a name the project no longer has. They take the files lock
// themselves, after asking the registry (which is taken before that lock).
Result<json> cmd_rename_media(const Args& a, Context& cx);
Result<json> cmd_remove_media(const Args& a, Context& cx);

}  // namespace kv::jobs
