/*
 * Reads, writes, renames, links and removes files through system calls, turning each failure into
 * an error text. Atomic writes all meet in atomic_write_with: it clears temporary files of dead
 * processes, fills and flushes a new one, then renames it over the target. Those names carry the
 * writer's pid, which is what the clearing goes by. The hook is process-wide state, run before
 * every rename, link and explicit removal, but not before the removal of temporary files.
 */
#include "core/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>

#include "core/fd.h"
#include "core/text.h"

namespace kv {
namespace {

std::atomic<FileStepHook> step_hook{nullptr};

void before_step() {
  // Loaded once into a local, so the null test and the call see the same pointer even if another
  // thread changes the hook in between.
  if (FileStepHook hook = step_hook.load()) hook();
}

bool all_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// The writer's pid of a name atomic_write gives its temporary files: ".<name>.tmp-<pid>-<n>".
std::optional<pid_t> temp_file_owner(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  // The last marker counts, since the target's own name may contain one. For ".a.tmp-7-0" it is at
  // 2, the rest is "7-0" and the pid is 7.
  const auto at = name.rfind(".tmp-");
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view rest = name.substr(at + 5);
  const auto dash = rest.find('-');
  // Both sides of the first dash must be digits and not empty, so "7-" or "7-0-1" is taken for
  // someone's ordinary file and left alone.
  if (dash == std::string_view::npos || !all_digits(rest.substr(0, dash)) || !all_digits(rest.substr(dash + 1)))
    return std::nullopt;
  pid_t pid = 0;
  const auto r = std::from_chars(rest.data(), rest.data() + dash, pid);
  // Digits too large for pid_t fail in from_chars. Zero is refused because kill would take it for
  // the caller's process group, not for one process.
  if (r.ec != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

// Signal 0 only tests for existence, and EPERM means the process exists under another user. Our
// own pid counts as running, so a write in progress on another thread keeps its file.
bool process_running(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

void set_file_step_hook(FileStepHook hook) { step_hook.store(hook); }

Status rename_path(const fs::path& from, const fs::path& to) {
  before_step();
  if (::rename(from.c_str(), to.c_str()) != 0) return err(os_error_text(errno));
  return ok_status();
}

Status remove_path(const fs::path& path) {
  before_step();
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return err(error_text(ec));
  return ok_status();
}

Status make_symlink(const fs::path& target, const fs::path& link) {
  before_step();
  if (::symlink(target.c_str(), link.c_str()) != 0) return err(os_error_text(errno));
  return ok_status();
}

Status make_hardlink(const fs::path& existing, const fs::path& link) {
  before_step();
  if (::link(existing.c_str(), link.c_str()) != 0) return err(os_error_text(errno));
  return ok_status();
}

void remove_stale_temp_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto owner = temp_file_owner(it->path().filename().native());
    if (!owner || process_running(*owner)) continue;
    std::error_code rm;
    // The link itself is examined, not what it points to. Failures are ignored, as another process
    // may have removed the file first.
    if (fs::is_regular_file(it->symlink_status(rm))) fs::remove(it->path(), rm);
  }
}

std::string error_text(const std::error_code& ec) {
  // Both categories carry errno values here, so they get the same wording as failures of the
  // direct system calls.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) return os_error_text(ec.value());
  return ec.message();
}

Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err(error_text(ec));
  return ok_status();
}

namespace {

// The rest of `fd` appended to `out`; a folder reads as EISDIR.
Status read_rest(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) return ok_status();
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return err(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
  std::string out;
  // The size is only a hint to avoid regrowth; reading goes on until read returns 0, so a file
  // that changes length meanwhile is still read to its end.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  KV_CHECK(read_rest(fd.get(), out));
  return out;
}

Result<std::string> read_file_at(int dir, const char* path) {
  // No size asked first: the walks this serves read many small files, one call fewer each.
  Fd fd(::openat(dir, path, O_RDONLY | O_CLOEXEC));
  if (!fd) return err(os_error_text(errno));
  std::string out;
  KV_CHECK(read_rest(fd.get(), out));
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return ok_status();
}

Status atomic_write(const fs::path& path, std::string_view bytes) {
  return atomic_write_with(path, [bytes](int fd) { return write_all(fd, bytes); });
}

Status atomic_write_with(const fs::path& path, const std::function<Status(int fd)>& fill) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  remove_stale_temp_files(dir);
  // The pid separates processes and the counter separates writes within one. Writing "d/a.json"
  // first in process 42 uses "d/.a.json.tmp-42-0", in the target's folder because rename cannot
  // cross file systems.
  const fs::path tmp = dir / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter.fetch_add(1)));
  {
    // O_TRUNC matters when a dead process had our pid: its leftover counts as ours, survives the
    // clearing and may bear this very name.
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return err(os_error_text(errno));
    if (auto filled = fill(fd.get()); !filled) {
      ::unlink(tmp.c_str());
      return filled;
    }
    if (::fsync(fd.get()) != 0) {
      // Saved first, because unlink may overwrite errno.
      const int e = errno;
      ::unlink(tmp.c_str());
      return err(os_error_text(e));
    }
  }
  // A process ended here leaves the old target untouched beside a complete temporary file.
  before_step();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return err(os_error_text(e));
  }
  // Make the rename itself durable.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) ::fsync(d.get());
  return ok_status();
}

}  // namespace kv
