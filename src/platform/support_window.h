// The support-chat window: an outside page in a window of its own, with its own web context
// (no built-in scheme, no message handler). With a headless fake.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace kv::platform {

struct SupportWindowOptions {
  std::string url;
  // Deep links are forwarded only while the window's top page is on one of these hosts.
  std::vector<std::string> deep_link_hosts;
};

class SupportWindow {
 public:
  virtual ~SupportWindow() = default;
  virtual bool is_open() = 0;
  // Asks the window to close, as if the user had; carried out by the event loop.
  virtual void request_close() = 0;
  // A new window (replacing one still closing); failure: the shell's description.
  virtual Status open(const SupportWindowOptions& options) = 0;
};

class FakeSupportWindow : public SupportWindow {
 public:
  bool is_open() override { return open_; }
  void request_close() override {
    calls.push_back("close");
    open_ = false;
  }
  Status open(const SupportWindowOptions& options) override {
    if (open_failure) return err(*open_failure);
    calls.push_back("open " + options.url);
    opened.push_back(options);
    open_ = true;
    return ok_status();
  }
  std::vector<std::string> calls;
  std::vector<SupportWindowOptions> opened;
  std::optional<std::string> open_failure;

 private:
  bool open_ = false;
};

}  // namespace kv::platform
