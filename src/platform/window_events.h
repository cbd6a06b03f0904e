// The main window's event handling: keeps the native preview in step with the window. A
// resize tells the page at once and once more after the resizing has settled, and holds back
// re-placing the preview for a while; a move re-places it; closing closes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace kv::platform {

enum class WindowEvent { Resized, ScaleFactorChanged, Moved, CloseRequested, Destroyed, Focused, FileDrop, ThemeChanged };

inline constexpr std::uint64_t kSuppressReapplyMs = 700;
inline constexpr unsigned kTrailingResizeMs = 280;

// Unix time in milliseconds until which a move skips re-placing the preview; stored by the
// resize handling, read by the move handling.
extern std::atomic<std::uint64_t> SUPPRESS_REAPPLY_UNTIL_MS;

struct WindowEventHooks {
  std::function<std::uint64_t()> now_ms;                          // Unix milliseconds, 0 before 1970
  std::function<void(unsigned ms, std::function<void()>)> after;  // a one-shot timer on the main loop
  std::function<void()> emit_parent_resized;                      // "native-preview-parent-resized"
  std::function<void()> reapply_preview;
  std::function<void()> close_preview;
};

// The real clock and GLib timers; `emit` sends the event, the other two are the preview's.
WindowEventHooks main_loop_hooks(std::function<void()> emit, std::function<void()> reapply_preview,
                                 std::function<void()> close_preview);

class MainWindowEvents {
 public:
  explicit MainWindowEvents(WindowEventHooks hooks) : h_(std::move(hooks)) {}
  // Runs on the main thread, for the main window's events only.
  void handle(WindowEvent e);

 private:
  void resized();
  void moved();
  WindowEventHooks h_;
};

}  // namespace kv::platform
