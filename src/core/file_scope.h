// Local files read on behalf of the page: opened first and checked after, so that a path
// swapped for a link between the check and the read cannot lead anywhere else; and the scope
// of files the page may read (the home folder and the application's folders).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/fd.h"
#include "core/result.h"

namespace kv {

namespace fs = std::filesystem;

// A file opened for reading and what the kernel says was opened.
struct OpenedFile {
  Fd fd;
  fs::path real;  // the opened file's own path, every link resolved
  struct stat st {};
};

// Opens `path` read-only (a FIFO does not block the open, a terminal does not become ours) and
// reads back the descriptor's path and metadata. Failure: the system's text of the open.
Result<OpenedFile> open_and_resolve(const fs::path& path);

// `path` is `root` or lies below it, compared by whole components ("/a" holds "/a/x", not
// "/ab/x"); a root written with a trailing "/" counts the same.
bool within(const fs::path& root, const fs::path& path);

// A file the user chose in a native dialog: the page may read it wherever it lies (a
// watermark on a USB stick). Kept by its resolved path for the life of the process; a path that
// names nothing is not kept.
void admit_picked_file(const fs::path& path);

class FileScope {
 public:
  FileScope() = default;
  explicit FileScope(std::vector<fs::path> roots);
  // The data root, the bundle-identifier data, config and cache folders, the home folder, the
  // removable-media folders (/media, /run/media), and every file picked in a native dialog.
  static FileScope for_user();

  // `real` (fully resolved) lies strictly below a root, and no name below that root starts
  // with "." (a root does not reach hidden files); or, in the user's scope, it is a picked
  // file. Roots are resolved at each call: the data folders may appear after start-up.
  bool admits(const fs::path& real) const;

 private:
  std::vector<fs::path> roots_;
  bool picked_ = false;
};

}  // namespace kv
