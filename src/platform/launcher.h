// Opening addresses and folders with the desktop's default handlers, and showing files in the
// file manager. Neither blocks: each answers once, on the main loop, when the launch or the
// file manager's reply is done. With a headless fake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

struct LaunchFailure {
  bool not_started = false;  // the handler could not be started at all
  std::string text;          // the system's description
};
using LaunchDone = std::function<void(std::optional<LaunchFailure>)>;

class Launcher {
 public:
  virtual ~Launcher() = default;
  // The default handler of the address (a browser for http(s), the file manager for a folder).
  virtual void open(const std::string& uri, LaunchDone done) = 0;
  // org.freedesktop.FileManager1.ShowItems: the file manager with the file selected.
  virtual void show_items(const std::string& file_uri, LaunchDone done) = 0;
  // The desktop's download folder, when it names one.
  virtual std::optional<std::string> download_dir() = 0;
};

// Records each request and answers with the failure set for it (none by default).
class FakeLauncher : public Launcher {
 public:
  void open(const std::string& uri, LaunchDone done) override {
    calls.push_back("open " + uri);
    done(open_failure);
  }
  void show_items(const std::string& file_uri, LaunchDone done) override {
    calls.push_back("show " + file_uri);
    done(show_failure);
  }
  std::optional<std::string> download_dir() override { return desktop_downloads; }

  std::vector<std::string> calls;
  std::optional<LaunchFailure> open_failure, show_failure;
  std::optional<std::string> desktop_downloads;
};

// GIO's default handlers and the session bus.
Launcher& desktop_launcher();

}  // namespace kv::platform
