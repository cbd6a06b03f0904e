/*
 * Opens the lock file and puts an exclusive flock on it; the descriptor then moves into the
 * returned object and carries the lock. On failure the local Fd closes the file.
 */
#include "core/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/text.h"

namespace kv {

Result<FileLock> FileLock::take(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return err(os_error_text(errno));
  // A signal can interrupt the wait, which then starts again.
  while (::flock(fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return err(os_error_text(errno));
  return FileLock(std::move(fd));
}

Result<std::optional<FileLock>> FileLock::try_take(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return err(os_error_text(errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Held elsewhere is a success with an empty optional, not an error.
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    if (errno != EINTR) return err(os_error_text(errno));
  }
  return std::optional<FileLock>(FileLock(std::move(fd)));
}

}  // namespace kv
