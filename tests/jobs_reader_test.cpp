/*
 * Follows a job's output from its first line to its end. While the job runs, each stdout line is
 * classified and applied to a JobState, whose stage, percentage, detail and subtasks must stay in
 * step. Once it has ended, the collected output is turned into a result or, for a failure, a short
 * message. Text is shortened on character boundaries throughout, which the Chinese samples check.
 */
#include "jobs/reader.h"

#include <gtest/gtest.h>

#include "jobs/stages.h"

namespace kv::jobs {
namespace {

// The starting state has recognizable values, so a line that should leave stage and detail alone
// can be told from one that changes them.
JobState running(const char* command) {
  JobState s;
  s.command = command;
  s.status = "running";
  s.stage = "boot";
  s.detail = "正在执行 detect…";
  s.subtasks = build_subtasks(command, "boot", json::object());
  return s;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ReaderLine, ProgressRecordsResultLinesAndText) {
  struct Case {
    const char* command;
    std::string line;
    LineKind kind;
    const char* stage;
    double pct;
    std::string detail;
  };
  // 300 characters are 900 bytes in UTF-8; the detail keeps the first 120 characters, not 120
  // bytes.
  const std::string long_line = repeat("长", 300);
  const std::string unlisted = R"({"type":"progress","stage":"warmup","pct":5})";
  // Times are shown to one decimal, so 12.34 becomes 12.3, and "end" takes precedence over
  // "duration" as the total. A percentage of 120 is held at 99 and -5 at 0, while a negative event
  // count shows as 0. A stage without a text of its own shows the raw line.
  const Case cases[] = {
      {"detect", R"({"type":"progress","stage":"scan","pct":42.7,"t":12.34,"duration":60,"events":3})", LineKind::Progress,
       "scan", 42.7, "扫描中 12.3/60.0s · 候选 3"},
      {"detect", R"({"type":"progress","stage":"scan","t":12.34,"end":30,"duration":60,"events":-1})", LineKind::Progress,
       "scan", 0, "扫描中 12.3/30.0s · 候选 0"},
      {"detect", R"({"type":"progress","stage":"scan","t":1,"pct":120})", LineKind::Progress, "scan", 99,
       "扫描中 1.0s · 候选 0"},
      {"detect", R"({"type":"progress","stage":"boot","pct":-5})", LineKind::Progress, "boot", 0, "正在启动检测…"},
      {"detect", R"({"type":"progress","stage":"write"})", LineKind::Progress, "write", 0, "正在写入事件…"},
      {"detect", unlisted, LineKind::Progress, "warmup", 5, unlisted},
      {"detect", R"({"type":"progress"})", LineKind::Progress, "", 0, R"({"type":"progress"})"},
      {"export-clips", R"({"type":"progress","stage":"cut","i":2,"n":5})", LineKind::Progress, "cut", 0, "裁剪片段 2/5"},
      {"export-clips", R"({"type":"progress","stage":"cut","i":2})", LineKind::Progress, "cut", 0, "正在裁剪片段…"},
      {"export-clips", R"({"type":"progress","stage":"merge"})", LineKind::Progress, "merge", 0, "合并转场中…"},
      {"export-clips", R"({"type":"progress","stage":"merge","note":"淡入"})", LineKind::Progress, "merge", 0,
       "合并转场 · 淡入"},
      {"export-clips", R"({"type":"progress","stage":"prep"})", LineKind::Progress, "prep", 0, "准备导出清单…"},
      {"detect", R"(  {"ok": false, "error": "x"})", LineKind::Result, "boot", 0, "正在执行 detect…"},
      {"detect", long_line, LineKind::Other, "boot", 0, repeat("长", 120)},
      {"detect", "[1,2]", LineKind::Other, "boot", 0, "[1,2]"},
      {"detect", R"({"type":"note","text":"hi"})", LineKind::Other, "boot", 0, R"({"type":"note","text":"hi"})"},
  };
  for (const auto& c : cases) {
    JobState s = running(c.command);
    EXPECT_EQ(apply_stdout_line(s, c.line), c.kind) << c.line;
    EXPECT_EQ(s.stage, c.stage) << c.line;
    EXPECT_DOUBLE_EQ(s.progress_pct, c.pct) << c.line;
    EXPECT_EQ(s.detail, c.detail) << c.line;
    EXPECT_EQ(s.progress.has_value(), c.kind == LineKind::Progress) << c.line;
    // The subtasks must equal a rebuild from the new stage and record; for lines that are not
    // progress, that is the starting list.
    EXPECT_EQ(s.subtasks, build_subtasks(c.command, s.stage, s.progress.value_or(json::object()))) << c.line;
  }
}

TEST(ReaderEnd, ResultOfAFinishedJob) {
  struct Case {
    std::optional<std::string> result_line;
    const char* out;
    json want;
  };
  // Without a captured result line the output itself is searched, and even a progress record will
  // do. A line that opens like an object but does not parse is kept under "raw", leading spaces
  // included, with ok true. Plain text alone gives an empty object.
  const Case cases[] = {
      {R"({"ok": false, "error": "x"})", "{\"ok\": false, \"error\": \"x\"}\nbye\n", {{"ok", false}, {"error", "x"}}},
      {std::nullopt, "{\"type\":\"progress\",\"stage\":\"scan\"}\nplain\n", {{"type", "progress"}, {"stage", "scan"}}},
      {std::nullopt, "plain\n", json::object()},
      {std::nullopt, "  {broken\nplain\n", {{"ok", true}, {"raw", "  {broken"}}},
      {std::nullopt, "", json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(job_result(c.result_line, c.out), c.want) << c.out;
}

// What a failed job reports is the engine's message, never its progress records or a
// traceback's tail.
TEST(ReaderEnd, FailureTextOfAFailedJob) {
  const std::string progress = R"({"type": "progress", "stage": "scan", "pct": 12, "t": 3, "duration": 40})";
  const std::string traceback = "Traceback (most recent call last):\n  File \"detect.py\", line 12, in run\n"
                                "    frame = decode(video)\nValueError: bad frame\n";
  struct Case {
    const char* what;
    std::string out, err, want;
  };
  // The engine's own error on stdout wins over a traceback on stderr. With only progress records
  // on stdout, the traceback's ValueError line is used. Records and successful results never serve
  // as a message, so those rows give an empty text; a long line is cut to 280 characters.
  const Case cases[] = {
      {"the engine's error line", progress + "\n" + R"j({"ok": false, "error": "解码视频失败 (ffmpeg Error 1)"})j" + "\n",
       traceback, "解码视频失败 (ffmpeg Error 1)"},
      {"a traceback's marker line", progress + "\n" + progress + "\n", traceback, "ValueError: bad frame"},
      {"progress records only", progress + "\n" + progress + "\n", "", ""},
      {"a result line only", "{\"ok\": true}\n", "", ""},
      {"free text after the records", progress + "\nkilled by the kernel\n", "", "killed by the kernel"},
      {"a long last line", "", std::string(300, 'y') + "\n", std::string(280, 'y')},
      {"nothing at all", "", " \n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(job_failure_text(c.out, c.err), c.want) << c.what;
}

TEST(ReaderEnd, ErrorTailNeverStartsInsideACharacter) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The limit is 400 bytes after trimming. With 398 b's the cut would fall after the first byte of
  // the three-byte 界, so the whole character is dropped; with 397 it fits exactly, 3 + 397 = 400.
  const Case cases[] = {
      {"  short  \n", "short"},
      {std::string(600, 'a') + std::string(400, 'b'), std::string(400, 'b')},
      {std::string(600, 'a') + "界" + std::string(398, 'b'), std::string(398, 'b')},
      {std::string(600, 'a') + "界" + std::string(397, 'b'), "界" + std::string(397, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(error_tail(c.text), c.want) << c.text.size();
}

}  // namespace
}  // namespace kv::jobs
