// The desktop shell: windows, event loop, web views, the two URI schemes, the bridge and the
// dialog component. Built from the application context; GTK stays behind this header.
#pragma once

#include <functional>
#include <memory>

#include "core/result.h"
#include "platform/app_context.h"
#include "platform/bridge.h"
#include "platform/desktop.h"

namespace kv::platform {

struct ShellOptions {
  // Allow WebKit automation and hand the main view to the automation session (WebDriver).
  bool automation = false;
};

// Called once on the main thread when the loop starts, after the declared windows exist.
using SetupStep = std::function<void(Desktop&)>;

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop until the last window has closed; answers the loop's exit code.
  virtual int run() = 0;
};

class ShellBuilder {
 public:
  explicit ShellBuilder(ShellOptions options) : options_(options) {}

  // window.alert and window.confirm as native message boxes.
  ShellBuilder& dialogs() {
    dialogs_ = true;
    return *this;
  }
  ShellBuilder& setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
  }
  // The handler of every named command from the pages.
  ShellBuilder& commands(CommandRoute route) {
    route_ = route;
    return *this;
  }

  // Failure: the shell's description (no display, ...).
  Result<std::unique_ptr<Shell>> build(AppContext context);

 private:
  ShellOptions options_;
  bool dialogs_ = false;
  SetupStep setup_;
  CommandRoute route_ = nullptr;
};

}  // namespace kv::platform
