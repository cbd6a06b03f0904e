// Data roots, project-relative JSON files and the project tree.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/app_dirs.h"
#include "core/clock.h"
#include "core/file_lock.h"
#include "core/files.h"
#include "core/json_reader.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/user_dirs.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::store {
namespace {

fs::path created(fs::path dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

constexpr const char* kTreeFolders[] = {"media", "config", "out", "debug", "audio", "frames", "kits", "logs", "logs/jobs"};

struct DefaultFile {
  const char* rel;
  const char* bytes;  // null: a copy of the engine's params.json
};
constexpr DefaultFile kTreeFiles[] = {
    {"config/history.json", "[]"},
    {"config/job_history.json", "[]"},
    {"config/kits.json", R"({"items":[]})"},
    {"config/params.json", nullptr},
    {"config/rois.json", "{}"},
};

Result<fs::path> file_path(std::string_view id, std::string_view rel) {
  KV_TRY(fs::path dir, existing_project_dir(id));
  return dir / fs::path(rel);
}

}  // namespace

fs::path app_data_root() { return created(data_root()); }

fs::path projects_root() { return created(app_data_root() / "projects"); }

Result<fs::path> project_dir(std::string_view id) {
  if (!is_one_component(id)) return err("项目不存在");
  return projects_root() / fs::path(id);
}

Result<fs::path> existing_project_dir(std::string_view id) {
  KV_TRY(fs::path dir, project_dir(id));
  if (!is_dir_followed(dir)) return err("项目不存在");
  return dir;
}

fs::path engine_root() { return settings().engine_dir; }
fs::path sample_root() { return settings().sample_dir; }
std::string downloads_dir() { return kv::downloads_dir(); }
std::string now() { return now_text(); }

namespace {

struct FilesLockState {
  std::recursive_mutex mu;
  int depth = 0;                    // holders in this process, changed only by the owning thread
  std::optional<FileLock> across;   // the flock, held by the outermost holder
};

FilesLockState& files_lock_state() {
  static FilesLockState s;
  return s;
}

}  // namespace

FilesLock lock_files() {
  auto& s = files_lock_state();
  s.mu.lock();
  if (s.depth++ == 0) {
    // A second flock on a new descriptor of the same file would wait for this very process, so
    // only the outermost holder takes it.
    auto taken = FileLock::take(app_data_root() / ".lock");
    if (taken) s.across.emplace(std::move(*taken));
    else log_line("store: no lock across processes: " + taken.error());
  }
  return FilesLock();
}

FilesLock::~FilesLock() {
  if (!held_) return;
  auto& s = files_lock_state();
  if (--s.depth == 0) s.across.reset();
  s.mu.unlock();
}

Result<json> read_json(std::string_view id, std::string_view rel) {
  KV_TRY(fs::path path, file_path(id, rel));
  if (!exists_followed(path)) return json(nullptr);
  KV_TRY(std::string text, read_file(path));
  auto value = parse_json_value(text);
  // The parser takes only UTF-8, so a text it refuses may not be UTF-8 at all.
  if (!value && !is_valid_utf8(text)) return err("stream did not contain valid UTF-8");
  return value;
}

Result<json> write_json(std::string_view id, std::string_view rel, json value) {
  KV_TRY(fs::path path, file_path(id, rel));
  if (path.has_parent_path()) KV_CHECK(make_dirs(path.parent_path()));
  KV_CHECK(atomic_write_with(path, [&](int fd) { return write_pretty(fd, value); }));
  return value;
}

Result<fs::path> ensure_project_tree(std::string_view id) {
  // Completes a project's tree, never makes one: a command on a project that went to the trash
  // must not leave a folder that blocks its restore.
  KV_TRY(fs::path dir, existing_project_dir(id));
  for (const char* folder : kTreeFolders) KV_CHECK(make_dirs(dir / folder));
  const auto missing = [&](const DefaultFile& f) { return !exists_followed(dir / f.rel); };
  if (std::none_of(std::begin(kTreeFiles), std::end(kTreeFiles), missing)) return dir;
  // Under the lock: a default written over a file another process has just made would lose it.
  auto lock = lock_files();
  for (const auto& f : kTreeFiles) {
    const fs::path path = dir / f.rel;
    if (!missing(f)) continue;
    if (f.bytes) {
      KV_CHECK(atomic_write(path, f.bytes));
    } else {
      KV_TRY(std::string params, read_file(engine_root() / "config" / "params.json"));
      KV_CHECK(atomic_write(path, params));
    }
  }
  return dir;
}

}  // namespace kv::store
