#include "core/file_scope.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>

#include "core/app_dirs.h"
#include "core/text.h"

namespace kv {
namespace {

// Where `path` goes on below `root`, or nothing when it does not begin with root's components.
std::optional<fs::path::const_iterator> rest_below(const fs::path& root, const fs::path& path) {
  if (root.empty() || !root.is_absolute()) return std::nullopt;
  auto i = path.begin();
  for (const auto& r : root) {
    if (r.empty()) continue;  // the empty last element of a root written with a trailing "/"
    if (i == path.end() || r != *i) return std::nullopt;
    ++i;
  }
  return i;
}

bool below_without_hidden(const fs::path& file, const fs::path& root) {
  const auto rest = rest_below(root, file);
  if (!rest || *rest == file.end()) return false;  // the root itself is no file of the scope
  return std::none_of(*rest, file.end(), [](const fs::path& name) { return name.native().starts_with("."); });
}

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// An absolute path opened only if no name on the way is a link: the file then lies where the
// path's own names say, so its resolved path is the path written plainly, with no need to ask
// the kernel. Answers the descriptor, or the errno; a failure other than a link on the way is
// the plain open's own, since the walk up to it is the same.
int open_without_links(const fs::path& path, OpenedFile& f) {
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_NO_SYMLINKS;
  f.fd = Fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
  if (!f.fd) return errno;
  f.real = path.lexically_normal();
  // Without the trailing "/" of "dir/" or "dir/.", as the kernel names a directory.
  if (f.real.relative_path().empty()) f.real = f.real.root_path();
  else if (!f.real.has_filename()) f.real = f.real.parent_path();
  return 0;
}

// The kernel has no openat2, a filter refuses it, or the path leads through a link.
bool needs_plain_open(int error) {
  return error == ELOOP || error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG;
}

}  // namespace

Result<OpenedFile> open_and_resolve(const fs::path& path) {
  OpenedFile f;
  bool plain = false;
  if (path.is_absolute()) {
    const int error = open_without_links(path, f);
    if (error && !needs_plain_open(error)) return err(os_error_text(error));
    plain = error == 0;
  }
  if (!plain) {
    f.fd = Fd(::open(path.c_str(), kOpenFlags));
    if (!f.fd) return err(os_error_text(errno));
  }
  if (::fstat(f.fd.get(), &f.st) != 0) return err(os_error_text(errno));
  // Reads of a regular file ignore O_NONBLOCK (so a regular file, the common case, costs no
  // more calls), but whoever reads another kind should block.
  if (!S_ISREG(f.st.st_mode)) ::fcntl(f.fd.get(), F_SETFL, ::fcntl(f.fd.get(), F_GETFL) & ~O_NONBLOCK);
  if (plain) return f;
  // Through links (or relative): the descriptor says where the file really is.
  const std::string link = "/proc/self/fd/" + std::to_string(f.fd.get());
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return err(os_error_text(n < 0 ? errno : ENAMETOOLONG));
  f.real.assign(buf, buf + n);
  return f;
}

bool within(const fs::path& root, const fs::path& path) { return rest_below(root, path).has_value(); }

namespace {

// Where udisks and the desktop mount USB sticks and cards.
const char* const kRemovableMediaRoots[] = {"/media", "/run/media"};

std::mutex g_picked_lock;
std::vector<fs::path> g_picked;  // resolved paths, in the order picked

bool was_picked(const fs::path& real) {
  std::lock_guard lock(g_picked_lock);
  return std::ranges::find(g_picked, real) != g_picked.end();
}

}  // namespace

void admit_picked_file(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return;
  std::lock_guard lock(g_picked_lock);
  if (std::ranges::find(g_picked, real) == g_picked.end()) g_picked.push_back(std::move(real));
}

FileScope::FileScope(std::vector<fs::path> roots) : roots_(std::move(roots)) {}

FileScope FileScope::for_user() {
  std::vector<fs::path> roots = {data_root(), app_data_dir(), app_config_dir(), app_cache_dir()};
  if (auto h = home_env()) roots.emplace_back(*h);
  for (const char* r : kRemovableMediaRoots) roots.emplace_back(r);
  FileScope scope(std::move(roots));
  scope.picked_ = true;
  return scope;
}

bool FileScope::admits(const fs::path& real) const {
  const bool below = std::ranges::any_of(roots_, [&](const fs::path& root) {
    std::error_code ec;
    const fs::path r = fs::canonical(root, ec);
    // A root not there (yet) holds nothing that resolves below it; its own name still counts.
    return below_without_hidden(real, ec ? root.lexically_normal() : r);
  });
  return below || (picked_ && was_picked(real));
}

}  // namespace kv
