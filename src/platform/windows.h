// The application's windows as commands and the setup step see them, with a headless fake.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/video_overlay.h"
#include "platform/window_events.h"

namespace kv::platform {

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // The shell's theme setter: dark, light, or back to the desktop's own (nullopt).
  virtual Status set_theme(std::optional<bool> dark) = 0;
  // Dark or light for the whole application, and this window's web view background to match.
  virtual Status apply_appearance(bool dark) = 0;
  // Receives this window's events on the main thread.
  virtual void on_event(std::function<void(WindowEvent)> handler) = 0;
  // The native video layer over this window's page; null for a window without one.
  virtual std::shared_ptr<VideoOverlay> video_overlay() { return nullptr; }
};

class Windows {
 public:
  virtual ~Windows() = default;
  // The web-view window of that label, or null.
  virtual Window* find(std::string_view label) = 0;
};

inline constexpr const char* kNoMainWindow = "缺少主窗口";

// The appearance of the window a command came from; "缺少主窗口" without one.
inline Status apply_window_appearance(Window* window, bool dark) {
  if (!window) return err(kNoMainWindow);
  return window->apply_appearance(dark);
}

// Records what it is asked; windows exist only when a test adds them.
class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Status set_theme(std::optional<bool> dark) override {
    themes.push_back(dark);
    return theme_fails ? Status(err("theme refused")) : ok_status();
  }
  Status apply_appearance(bool dark) override {
    if (appearance_failure) return err(*appearance_failure);
    appearances.push_back(dark);
    return ok_status();
  }
  void on_event(std::function<void(WindowEvent)> handler) override { handlers.push_back(std::move(handler)); }
  std::shared_ptr<VideoOverlay> video_overlay() override { return overlay; }
  void send(WindowEvent e) {
    for (auto& h : handlers) h(e);
  }

  std::vector<std::optional<bool>> themes;
  std::vector<bool> appearances;
  bool theme_fails = false;
  std::optional<std::string> appearance_failure;
  std::vector<std::function<void(WindowEvent)>> handlers;
  std::shared_ptr<VideoOverlay> overlay;

 private:
  std::string label_;
};

class FakeWindows : public Windows {
 public:
  Window* find(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second.get();
  }
  FakeWindow& add(const std::string& label) { return *(windows[label] = std::make_unique<FakeWindow>(label)); }
  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
};

}  // namespace kv::platform
