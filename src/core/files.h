// Whole-file reads and atomic whole-file writes. A crash leaves the old file or the new one,
// never a torn one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kv {

namespace fs = std::filesystem;

// Writes a temporary file in the same folder, flushes it to disk, renames it into place and
// flushes the folder. The temporary name starts with "." so listings never take it for data.
Status atomic_write(const fs::path& path, std::string_view bytes);

// The whole file; failures read "{desc} (os error {n})".
Result<std::string> read_file(const fs::path& path);

// Creates a folder and its missing ancestors (mode 0777 before the umask).
Status make_dirs(const fs::path& dir);

std::string error_text(const std::error_code& ec);

}  // namespace kv
