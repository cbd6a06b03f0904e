/*
 * Checks how a stage name becomes a rank and a list of subtasks for the two commands, detect and
 * export-clips. The rank is the stage's position in its command's list and decides each subtask's
 * status; the progress record supplies only the detail texts.
 */
#include "jobs/stages.h"

#include <gtest/gtest.h>

namespace kv::jobs {
namespace {

std::string statuses(const json& subtasks) {
  std::string s;
  for (const auto& t : subtasks) s += t["id"].get<std::string>() + ":" + t["status"].get<std::string>() + " ";
  return s;
}

TEST(Stages, RanksAndSubtaskStatuses) {
  struct Case {
    const char* command;
    const char* stage;
    int rank;
    const char* want;
  };
  const Case cases[] = {
      {"detect", "boot", 0, "boot:active scan:todo write:todo done:todo "},
      {"detect", "scan", 1, "boot:done scan:active write:todo done:todo "},
      {"detect", "done", 3, "boot:done scan:done write:done done:done "},
      {"detect", "Scan", -1, "boot:todo scan:todo write:todo done:todo "},
      {"detect", "prep", -1, "boot:todo scan:todo write:todo done:todo "},
      {"export-clips", "boot", 0, "prep:active cut:todo merge:todo finish:todo done:todo "},
      {"export-clips", "prep", 0, "prep:active cut:todo merge:todo finish:todo done:todo "},
      {"export-clips", "merge", 2, "prep:done cut:done merge:active finish:todo done:todo "},
      {"export-clips", "done", 4, "prep:done cut:done merge:done finish:done done:done "},
      {"export-clips", "scan", -1, "prep:todo cut:todo merge:todo finish:todo done:todo "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stage_rank(c.command, c.stage), c.rank) << c.command << " " << c.stage;
    EXPECT_EQ(statuses(build_subtasks(c.command, c.stage, json::object())), c.want) << c.command << " " << c.stage;
  }
}

TEST(Stages, SubtaskDetails) {
  struct Case {
    const char* command;
    json record;
    const char* task;
    const char* want;
  };
  // Scan and merge details outlast their own stage but stay empty before it. An event count of 3.0
  // is not an integer and shows as 0, and cut needs both i and n.
  const Case cases[] = {
      {"detect", {{"stage", "scan"}, {"t", 12.34}, {"duration", 60}, {"events", 3}}, "scan", "已扫到 12.3s / 60.0s · 候选 3"},
      {"detect", {{"stage", "scan"}, {"t", 12.34}, {"end", 30}, {"duration", 60}}, "scan", "已扫到 12.3s / 30.0s · 候选 0"},
      {"detect", {{"stage", "write"}, {"t", 5}, {"events", 3.0}}, "scan", "已扫到 5.0s · 候选 0"},
      {"detect", {{"stage", "boot"}, {"t", 5}}, "scan", ""},
      {"export-clips", {{"stage", "cut"}, {"i", 2}, {"n", 5}}, "cut", "片段 2/5"},
      {"export-clips", {{"stage", "cut"}, {"i", 2}}, "cut", ""},
      {"export-clips", {{"stage", "cut"}, {"note", "n"}}, "merge", ""},
      {"export-clips", {{"stage", "merge"}, {"note", "淡入"}}, "merge", "淡入"},
      {"export-clips", {{"stage", "finish"}, {"note", "淡入"}}, "merge", "淡入"},
  };
  for (const auto& c : cases) {
    const json tasks = build_subtasks(c.command, c.record["stage"].get<std::string>(), c.record);
    // Two distinct fallbacks separate a missing subtask from a missing detail, so an expected ""
    // requires a detail that is present and empty.
    std::string got = "<none>";
    for (const auto& t : tasks)
      if (t["id"] == c.task) got = t.value("detail", "<no detail>");
    EXPECT_EQ(got, c.want) << c.record;
  }
}

}  // namespace
}  // namespace kv::jobs
