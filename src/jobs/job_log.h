// Every project's job logs (one JSON line per event, logs/jobs/<safe id>.jsonl) and its job
// history (config/job_history.json, newest first, at most 100 jobs), with the commands that
// read and add to them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "jobs/registry.h"
#include "core/command.h"

namespace kv::jobs {

// Every character outside ASCII letters, digits, "_" and "-" becomes one "_".
std::string sanitize_job_id(std::string_view job_id);

// Appends one compact line, adding "at" and "jobId" to an object that lacks them.
// Answers {"ok":true,"path":...,"jobId":...}; "jobId 无效", "无法写任务日志: {}".
Result<json> append_job_log(const std::string& project_id, const std::string& job_id, json entry);

// Puts the entry first, replacing the entry of the same job; answers the new array.
// "job_history 损坏" when the file holds JSON that is not an array.
Result<json> append_job_history(const std::string& project_id, json entry);

// The job's entry in the job history and in the project history, from its state (read under
// its job lock). Failures are dropped: a job runs the same whether or not they were written.
void record_history(const std::string& project_id, const std::string& job_id, const JobState& s);

Result<json> cmd_append_job_log(const Args& a, Context& cx);
Result<json> cmd_get_job_log(const Args& a, Context& cx);
Result<json> cmd_list_job_history(const Args& a, Context& cx);
Result<json> cmd_record_job_history(const Args& a, Context& cx);

}  // namespace kv::jobs
