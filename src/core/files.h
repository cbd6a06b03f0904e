// Whole-file reads and atomic whole-file writes. A crash leaves the old file or the new one,
// never a torn one.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kv {

namespace fs = std::filesystem;

// Writes a temporary file in the same folder, flushes it to disk, renames it into place and
// flushes the folder. The temporary name starts with "." so listings never take it for data.
Status atomic_write(const fs::path& path, std::string_view bytes);
// The same with the contents written by `fill` into the open temporary file, for a large file
// made in pieces rather than held whole in memory first.
Status atomic_write_with(const fs::path& path, const std::function<Status(int fd)>& fill);

// All of `bytes` to `fd`, through short writes and interruptions.
Status write_all(int fd, std::string_view bytes);

// The whole file; failures read "{desc} (os error {n})".
Result<std::string> read_file(const fs::path& path);
// The same for `path` taken from the open folder `dir` (as openat takes it), so that a walk over
// one folder's entries does not look up the folder's own path again for each of them. Meant for
// small files: it does not ask for the size first, so a large one grows in 64 KiB steps.
Result<std::string> read_file_at(int dir, const char* path);

// Creates a folder and its missing ancestors (mode 0777 before the umask).
Status make_dirs(const fs::path& dir);

std::string error_text(const std::error_code& ec);

// Removes the temporary files of atomic_write that processes no longer running left in `dir`
// (a write killed halfway); atomic_write does this for the folder it writes into.
void remove_stale_temp_files(const fs::path& dir);

// ---- Steps of a change that spans several files ----
// Each rename, link and removal of such a change goes through these, as does the rename inside
// atomic_write, so that a test can end the process before any single step and check what the
// next reader makes of it.
using FileStepHook = void (*)();
void set_file_step_hook(FileStepHook hook);  // null (the default): none

Status rename_path(const fs::path& from, const fs::path& to);
// A missing entry is no failure; a folder goes with everything in it.
Status remove_path(const fs::path& path);
Status make_symlink(const fs::path& target, const fs::path& link);
Status make_hardlink(const fs::path& existing, const fs::path& link);

}  // namespace kv
