// The desktop shell: windows, event loop, web views, the two URI schemes, the bridge and the
// dialog component. Built from the application context; GTK stays behind this header.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/app_context.h"
#include "platform/bridge.h"
#include "platform/desktop.h"
#include "platform/video_overlay.h"

// GTK's own names, so that this header stays free of GTK.
typedef struct _GtkOverlay GtkOverlay;
typedef struct _GtkWidget GtkWidget;

namespace kv::platform {

struct ShellOptions {
  // Allow WebKit automation and hand the main view to the automation session (WebDriver).
  bool automation = false;
};

// Called once on the main thread when the loop starts, after the declared windows exist.
using SetupStep = std::function<void(Desktop&)>;

// Makes the video overlay of the main window's page: its GtkOverlay, the web view in it, and
// the video sinks to try in order.
using OverlayMaker = std::function<std::shared_ptr<VideoOverlay>(GtkOverlay* overlay, GtkWidget* web_view,
                                                                 const std::vector<std::string>& sinks)>;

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
  // The native video layer over the main window's page (without one, the main window has none).
  ShellBuilder& video_overlay(OverlayMaker make) {
    overlay_ = std::move(make);
    return *this;
  }

  // Failure: the shell's description (no display, ...).
  Result<std::unique_ptr<Shell>> build(AppContext context);

 private:
  ShellOptions options_;
  bool dialogs_ = false;
  SetupStep setup_;
  CommandRoute route_ = nullptr;
  OverlayMaker overlay_;
};

}  // namespace kv::platform
