// The native open-file dialog, shown without a nested main loop. With a headless fake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

struct FileFilter {
  std::string name;                     // "Video"
  std::vector<std::string> extensions;  // "mp4", ... matched in any letter case
};

// The chosen files' paths in the dialog's order, or nothing when the user cancelled.
using PickDone = std::function<void(std::optional<std::vector<std::string>>)>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Several files, the one filter; answers once on the main loop.
  virtual void pick_files(const FileFilter& filter, PickDone done) = 0;
};

class FakeDialogs : public Dialogs {
 public:
  void pick_files(const FileFilter& filter, PickDone done) override {
    filters.push_back(filter);
    done(chosen);
  }
  std::vector<FileFilter> filters;
  std::optional<std::vector<std::string>> chosen;  // nothing: cancelled
};

}  // namespace kv::platform
