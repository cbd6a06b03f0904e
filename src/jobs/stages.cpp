/*
 * Turns an engine's progress record into what a job shows: a checklist of sub-tasks and one detail
 * line. A stage name is first ranked in its command's table; each sub-task's status then follows
 * from comparing its own rank with that number. The record's fields pass through ProgressValues,
 * which replaces absent or mistyped ones with defaults, so the text builders need no checks of
 * their own. Nothing is kept between calls: the caller supplies command, stage and record each
 * time.
 */
#include "jobs/stages.h"

#include <cstdio>

#include "core/text.h"

namespace kv::jobs {
namespace {

// Equal to the constant of the same name in reader.cpp, which cuts plain output lines; change both
// together.
constexpr std::size_t kDetailChars = 120;

struct Stage {
  const char* name;
  int rank;
};
constexpr Stage kDetectStages[] = {{"boot", 0}, {"scan", 1}, {"write", 2}, {"done", 3}};
// "boot" shares rank 0 with "prep" because the export checklist has no boot entry: its first
// sub-task is already active while the engine boots.
constexpr Stage kExportStages[] = {{"boot", 0}, {"prep", 0}, {"cut", 1}, {"merge", 2}, {"finish", 3}, {"done", 4}};

struct SubTask {
  const char* id;
  const char* label;
  int rank;
};
// Ranks must agree with the stage tables above, and build_subtasks picks the entries that carry a
// detail by id.
constexpr SubTask kDetectTasks[] = {{"boot", "启动检测", 0}, {"scan", "扫描画面", 1}, {"write", "写入事件", 2}, {"done", "完成", 3}};
constexpr SubTask kExportTasks[] = {
    {"prep", "准备清单", 0}, {"cut", "裁剪片段", 1}, {"merge", "合并 / 转场", 2}, {"finish", "写入导出目录", 3}, {"done", "完成", 4}};

bool is_export(std::string_view command) { return command == "export-clips"; }

// The arguments go through C varargs unchecked, so callers cast counts to unsigned long long to
// match %llu. Text beyond 1023 bytes is cut.
template <class... A>
std::string format(const char* fmt, A... a) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, fmt, a...);
  return buf;
}

// A negative number, a fraction or a non-number counts as 0.
std::uint64_t count_of(const json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// `with_end` must take t, end and the count, `without_end` only t and the count. With t 12.34, end
// 60 and 3 events the first prints 12.3, 60.0 and 3.
std::string scan_text(const char* with_end, const char* without_end, const ProgressValues& p) {
  const auto ev = static_cast<unsigned long long>(p.events);
  return p.end > 0 ? format(with_end, p.t, p.end, ev) : format(without_end, p.t, ev);
}

}  // namespace

int stage_rank(std::string_view command, std::string_view stage) {
  const auto check = [&](const auto& table) {
    for (const auto& s : table)
      if (stage == s.name) return s.rank;
    return -1;
  };
  return is_export(command) ? check(kExportStages) : check(kDetectStages);
}

ProgressValues ProgressValues::of(const json& r) {
  ProgressValues p;
  if (!r.is_object()) return p;
  const auto text = [&](const char* k) {
    const auto it = r.find(k);
    return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto number = [&](const char* k) -> std::optional<double> {
    const auto it = r.find(k);
    if (it == r.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  p.stage = text("stage");
  p.note = text("note");
  p.pct = number("pct").value_or(0);
  p.t = number("t").value_or(0);
  // A numeric "end" wins even when it is 0; "duration" is read only when "end" is absent or not a
  // number.
  p.end = number("end").value_or(number("duration").value_or(0));
  p.events = count_of(r, "events");
  p.i = count_of(r, "i");
  p.n = count_of(r, "n");
  return p;
}

json build_subtasks(std::string_view command, std::string_view stage, const json& record) {
  const int c = stage_rank(command, stage);
  const ProgressValues p = ProgressValues::of(record);
  json list = json::array();
  const auto add = [&](const SubTask& s) {
    const char* status = c < 0 ? "todo" : s.rank < c ? "done" : s.rank == c ? (stage == "done" ? "done" : "active") : "todo";
    json task = {{"id", s.id}, {"label", s.label}, {"status", status}};
    const std::string_view id = s.id;
    // Details stay once their stage has passed, filled from whatever record is given; the reader
    // therefore hands over the last progress record when the job ends.
    if (id == "scan") task["detail"] = c < 1 ? "" : scan_text("已扫到 %.1fs / %.1fs · 候选 %llu", "已扫到 %.1fs · 候选 %llu", p);
    if (id == "cut")
      task["detail"] = c < 1 || p.n == 0 ? std::string()
                                         : format("片段 %llu/%llu", static_cast<unsigned long long>(p.i),
                                                  static_cast<unsigned long long>(p.n));
    if (id == "merge") task["detail"] = c < 2 ? std::string() : p.note;
    list.push_back(std::move(task));
  };
  if (is_export(command))
    for (const auto& s : kExportTasks) add(s);
  else
    for (const auto& s : kDetectTasks) add(s);
  return list;
}

std::string progress_detail(std::string_view command, const ProgressValues& p, std::string_view line) {
  const std::string_view s = p.stage;
  if (is_export(command)) {
    if (s == "boot" || s == "prep") return "准备导出清单…";
    if (s == "cut")
      return p.n > 0 ? format("裁剪片段 %llu/%llu", static_cast<unsigned long long>(p.i), static_cast<unsigned long long>(p.n))
                     : "正在裁剪片段…";
    if (s == "merge") return p.note.empty() ? "合并转场中…" : "合并转场 · " + p.note;
    if (s == "finish") return "写入导出目录…";
    if (s == "done") return "导出完成";
  } else {
    if (s == "boot") return "正在启动检测…";
    if (s == "scan") return scan_text("扫描中 %.1f/%.1fs · 候选 %llu", "扫描中 %.1fs · 候选 %llu", p);
    if (s == "write") return "正在写入事件…";
    if (s == "done") return "检测完成";
  }
  // Also reached by a stage of the other command, such as "cut" in a detect job.
  return cut_chars(line, kDetailChars);
}

}  // namespace kv::jobs
