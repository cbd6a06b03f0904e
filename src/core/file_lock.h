// An exclusive flock on a lock file, held while the object lives. Other processes taking the
// same file wait; within one process a second holder on the same file waits for itself, since
// the lock belongs to the open file, so callers that nest keep one holder.
#pragma once

#include <filesystem>
#include <optional>

#include "core/fd.h"
#include "core/result.h"

namespace kv {

class FileLock {
 public:
  // Creates the lock file when missing; waits for the lock. Failure: the system's text.
  static Result<FileLock> take(const std::filesystem::path& file);
  // The same without waiting: none while another open file holds it.
  static Result<std::optional<FileLock>> try_take(const std::filesystem::path& file);

 private:
  explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;  // closing it releases the lock
};

}  // namespace kv
