/*
 * Keeps two records of a project's jobs: a line-by-line log file for each job and one capped list
 * with the newest job first. Logging appends a single line under the files lock, while the list is
 * read, changed and rewritten as a whole under that lock. record_history turns a job's state into
 * an entry for the list and a second one for the project's general history. The commands at the
 * end are thin wrappers, except the log reader, which parses the file and returns its tail.
 */
#include "jobs/job_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/fd.h"
#include "core/files.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "jobs/engine.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::jobs {
namespace {

constexpr std::size_t kHistoryMax = 100;
constexpr std::uint64_t kLogLinesDefault = 200, kLogLinesMax = 2000;
constexpr const char* kJobHistory = "config/job_history.json";

// Both the writer and the reader build the path here, so an id is sanitised the same way for each.
fs::path log_file(const fs::path& project_folder, std::string_view job_id) {
  return project_folder / "logs" / "jobs" / (sanitize_job_id(job_id) + ".jsonl");
}

// O_APPEND puts each write at the current end of the file. The loop finishes short writes and
// retries interrupted ones.
Status write_whole_line(const fs::path& path, const std::string& line) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return err(os_error_text(errno));
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(os_error_text(errno));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Released first so that the Fd does not close the descriptor a second time. The result is
  // checked because some file systems report a failed write only on close.
  if (::close(fd.release()) != 0) return err(os_error_text(errno));
  return ok_status();
}

bool has_usable_job_id(const json& entry) {
  const auto it = entry.find("jobId");
  return it != entry.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

struct Label {
  std::string label;
  const char* type;
};

// A "detect" job with status "done" becomes "detect 完成" and "job_done". An unlisted status is
// shown as it stands after the command and counts as an update.
Label label_for(const JobState& s) {
  if (s.status == "done") return {s.command + " 完成", "job_done"};
  if (s.status == "failed") return {s.command + " 失败", "job_failed"};
  if (s.status == "running") return {s.command + " 进行中", "job_update"};
  if (s.status == "cancelled") return {s.command + " 已终止", "job_cancelled"};
  return {s.command + " · " + s.status, "job_update"};
}

}  // namespace

std::string sanitize_job_id(std::string_view job_id) {
  return store::underscore_others(lossy_utf8(job_id), store::stem_char);
}

Result<json> append_job_log(const std::string& project_id, const std::string& job_id, json entry) {
  KV_TRY(const fs::path folder, store::ensure_project_tree(project_id));
  // An id with nothing left after sanitising would name the file just ".jsonl".
  if (sanitize_job_id(job_id).empty()) return err("jobId 无效");
  const fs::path path = log_file(folder, job_id);
  // Values the caller supplied are kept, and an entry that is not an object is logged unchanged.
  // The id is stored as given, not in its sanitised form.
  if (entry.is_object()) {
    if (!entry.contains("at")) entry["at"] = store::now();
    if (!entry.contains("jobId")) entry["jobId"] = job_id;
  }
  // Line breaks inside JSON strings are escaped, so an entry stays on one line, which the reader
  // relies on.
  const std::string line = dump_compact(entry) + "\n";
  {
    // One line per write, text and line break together, never interleaved with another append.
    auto lock = store::lock_files();
    if (auto w = write_whole_line(path, line); !w) return err("无法写任务日志: " + w.error());
  }
  return json{{"ok", true}, {"path", path_text(path)}, {"jobId", job_id}};
}

Result<json> append_job_history(const std::string& project_id, json entry) {
  // Held until the list is written; otherwise two jobs ending together could each write a list
  // without the other's entry.
  auto lock = store::lock_files();
  KV_CHECK(store::ensure_project_tree(project_id));
  auto read = store::read_json(project_id, kJobHistory);
  json items = read ? std::move(read).value() : json::array();
  // Content of another shape is refused rather than overwritten.
  if (!items.is_array()) return err("job_history 损坏");
  if (entry.is_object()) {
    // A jobId that is empty or not a string is replaced by a new one, so the string reference
    // taken below is valid.
    const bool needs_id = !has_usable_job_id(entry);
    if (!entry.contains("at")) entry["at"] = store::now();
    if (needs_id) entry["jobId"] = new_job_id();
    const std::string& id = entry["jobId"].get_ref<const std::string&>();
    // Drops the job's earlier entry, so its "done" replaces its "running" and moves to the front.
    // As every insertion of an object does this, stopping at the first match is enough.
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (it->is_object() && has_usable_job_id(*it) && (*it)["jobId"] == id) {
        items.erase(it);
        break;
      }
    }
  }
  items.insert(items.begin(), std::move(entry));
  // With 100 entries already there, the insertion makes 101 and the oldest, at index 100, goes.
  if (items.size() > kHistoryMax) items.erase(items.begin() + kHistoryMax, items.end());
  return store::write_json(project_id, kJobHistory, std::move(items));
}

// Both writes drop their result, so a history that cannot be written does not disturb the caller.
// The progress passes through finite_or_null because JSON has no NaN.
void record_history(const std::string& project_id, const std::string& job_id, const JobState& s) {
  const Label l = label_for(s);
  const json error = s.error ? json(*s.error) : json(nullptr);
  json entry = {{"at", store::now()},
                {"command", s.command},
                {"detail", s.detail},
                {"elapsedMs", elapsed_ms(s.started)},
                {"error", error},
                {"jobId", job_id},
                {"label", l.label},
                {"progressPct", finite_or_null(s.progress_pct)},
                {"source", "engine"},
                {"stage", s.stage},
                {"status", s.status}};
  (void)append_job_history(project_id, std::move(entry));
  (void)store::append_history(project_id, {{"type", l.type},
                                           {"label", l.label},
                                           {"jobId", job_id},
                                           {"command", s.command},
                                           {"detail", s.detail},
                                           {"error", error}});
}

Result<json> cmd_append_job_log(const Args& a, Context&) {
  const Fields p = a.payload();
  json entry = p.has("entry") ? p.get("entry") : json{{"level", "info"}, {"event", "note"}};
  return append_job_log(p.text("id"), p.text("jobId"), std::move(entry));
}

Result<json> cmd_get_job_log(const Args& a, Context&) {
  const Fields p = a.payload();
  const std::string job_id = p.text("jobId");
  const std::uint64_t limit = p.u64("limit", 0);
  // An absent limit or 0 gives 200, 50 stays 50, and 5000 is cut to 2000.
  const std::uint64_t n = limit == 0 ? kLogLinesDefault : std::min(limit, kLogLinesMax);
  KV_TRY(const fs::path folder, store::ensure_project_tree(p.text("id")));
  const fs::path path = log_file(folder, job_id);
  json answer = {{"ok", true}, {"jobId", job_id}, {"path", path_text(path)}, {"lines", json::array()}};
  struct stat st {};
  // A job that has logged nothing yet is a normal case and gets an empty list.
  if (::stat(path.c_str(), &st) != 0) return answer;
  KV_TRY(const std::string text, read_file(path));
  if (!is_valid_utf8(text)) return err("stream did not contain valid UTF-8");
  std::vector<json> values;
  for (std::string_view line : text_lines(text)) {
    if (trim(line).empty()) continue;
    // Lines that do not parse are skipped before the limit applies, so the limit counts usable
    // entries.
    if (auto v = parse_json_value(line)) values.push_back(std::move(v).value());
  }
  // 250 entries with a limit of 200 start at index 50, keeping the newest in file order. The
  // comparison prevents an unsigned wrap when there are fewer.
  const std::size_t from = values.size() > n ? values.size() - n : 0;
  for (std::size_t i = from; i < values.size(); ++i) answer["lines"].push_back(std::move(values[i]));
  return answer;
}

Result<json> cmd_list_job_history(const Args& a, Context&) {
  const std::string id = a.text("id");
  KV_CHECK(store::ensure_project_tree(id));
  auto items = store::read_json(id, kJobHistory);
  return json{{"ok", true}, {"items", items ? std::move(items).value() : json::array()}};
}

Result<json> cmd_record_job_history(const Args& a, Context&) {
  const Fields p = a.payload();
  KV_TRY(json items, append_job_history(p.text("id"), p.get("entry")));
  return json{{"ok", true}, {"items", std::move(items)}};
}

}  // namespace kv::jobs
