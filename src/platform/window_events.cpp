/*
 * Turns window events into calls on the hooks, with process-wide atomics carrying state from one
 * event to the next. A resize stores a deadline that later moves compare with the clock, and takes
 * a generation that its trailing timer checks before emitting again.
 */
#include "platform/window_events.h"

#include <atomic>
#include <limits>
#include <memory>

#include "core/clock.h"
#include "core/main_loop.h"

namespace kv::platform {

std::atomic<std::uint64_t> SUPPRESS_REAPPLY_UNTIL_MS{0};

namespace {
// Raised by one on every resize; the value after the raise is that resize's generation.
std::atomic<std::uint64_t> RESIZE_EMIT_GEN{0};
}  // namespace

WindowEventHooks main_loop_hooks(std::function<void()> emit, std::function<void()> reapply_preview,
                                 std::function<void()> close_preview) {
  WindowEventHooks h;
  h.now_ms = [] { return unix_millis(); };
  h.after = post_to_main_after;
  h.emit_parent_resized = std::move(emit);
  h.reapply_preview = std::move(reapply_preview);
  h.close_preview = std::move(close_preview);
  return h;
}

void MainWindowEvents::handle(WindowEvent e) {
  switch (e) {
    case WindowEvent::Resized:
    case WindowEvent::ScaleFactorChanged:
      resized();
      break;
    case WindowEvent::Moved:
      moved();
      break;
    case WindowEvent::CloseRequested:
    case WindowEvent::Destroyed:
      // Runs for each of the two events, so the hook must bear a second call.
      h_.close_preview();
      break;
    case WindowEvent::Focused:
    case WindowEvent::FileDrop:
    case WindowEvent::ThemeChanged:
      break;
  }
}

void MainWindowEvents::resized() {
  const std::uint64_t now = h_.now_ms();
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Saturates, since a wrapped sum would be a deadline already past and hold back no move.
  SUPPRESS_REAPPLY_UNTIL_MS.store(now > kMax - kSuppressReapplyMs ? kMax : now + kSuppressReapplyMs);
  h_.emit_parent_resized();
  const std::uint64_t gen = RESIZE_EMIT_GEN.fetch_add(1) + 1;
  // Only the timer of the last resize of a burst finds its generation still current.
  h_.after(kTrailingResizeMs, [emit = h_.emit_parent_resized, gen] {
    // Captures copies, not `this`, so it may outlive the object. Resizes at 0 and 100 ms take
    // generations 1 and 2: the timer at 280 stays silent, the one at 380 emits.
    if (RESIZE_EMIT_GEN.load() == gen) emit();
  });
}

void MainWindowEvents::moved() {
  // A held-back move is dropped, not deferred: after a resize at 1000, one at 1699 returns here,
  // one at 1700 re-places.
  if (h_.now_ms() < SUPPRESS_REAPPLY_UNTIL_MS.load()) return;
  h_.reapply_preview();
}

}  // namespace kv::platform
