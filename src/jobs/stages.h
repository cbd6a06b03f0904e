// The stages of the two background commands, the sub-task checklist a job shows for a stage,
// and the one-line detail of a progress record.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace kv::jobs {

// Rank of a stage for a command ("export-clips": boot/prep 0 .. done 4; any other command:
// boot 0 .. done 3); -1 for a stage the command does not have.
int stage_rank(std::string_view command, std::string_view stage);

// The values a progress record carries, with their defaults when absent or of another kind.
struct ProgressValues {
  std::string stage, note;
  double pct = 0, t = 0, end = 0;  // end: "end", else "duration"
  std::uint64_t events = 0, i = 0, n = 0;
  static ProgressValues of(const json& record);
};

// Every sub-task of the command in order, each "todo", "active" or "done" for the stage.
json build_subtasks(std::string_view command, std::string_view stage, const json& record);

// The job's detail line for a progress record; `line` (cut to 120 characters) for a stage
// the table does not name.
std::string progress_detail(std::string_view command, const ProgressValues& p, std::string_view line);

}  // namespace kv::jobs
