// The desktop as the command handlers see it: one interface per capability, with a GTK
// implementation in the application and a headless one for tools and tests.
#pragma once

#include <string>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "platform/dialogs.h"
#include "platform/launcher.h"
#include "platform/support_window.h"
#include "platform/windows.h"

namespace kv::platform {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Pushes an event to the main window's page.
  virtual void emit(const std::string& event, const json& payload) = 0;
  virtual Windows& windows() = 0;
  virtual Launcher& launcher() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual SupportWindow& support_window() = 0;
};

// Records what it is asked to do; nothing reaches a screen.
class HeadlessDesktop : public Desktop {
 public:
  void emit(const std::string& event, const json& payload) override { events.push_back({event, payload}); }
  Windows& windows() override { return fake_windows; }
  Launcher& launcher() override { return fake_launcher; }
  Dialogs& dialogs() override { return fake_dialogs; }
  SupportWindow& support_window() override { return fake_support; }

  struct Event {
    std::string name;
    json payload;
  };
  std::vector<Event> events;
  FakeWindows fake_windows;
  FakeLauncher fake_launcher;
  FakeDialogs fake_dialogs;
  FakeSupportWindow fake_support;
};

// The desktop a handler was given, or an empty headless one (tools and tests without one).
inline Desktop& desktop_or_none(const Context& cx) {
  static HeadlessDesktop none;
  return cx.desktop ? *cx.desktop : none;
}

}  // namespace kv::platform
