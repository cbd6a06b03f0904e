/*
 * Plays scripted window events into MainWindowEvents on a simulated clock and checks when it
 * reports a resize and how often it reapplies or closes. FakeLoop supplies the hooks and records
 * their calls; each step first advances the clock, then hands over its event. The deadline that
 * holds back reapplying is a global that outlives the object, so the timing cases clear it before
 * they start.
 */
#include "platform/window_events.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <vector>


namespace kv::platform {
namespace {

// A clock and one-shot timers that move only when the test says so.
struct FakeLoop {
  std::uint64_t now = 1'700'000'000'000;
  // A multimap, since several timers may fall due in the same millisecond; those run in the order
  // they were added.
  std::multimap<std::uint64_t, std::function<void()>> timers;
  std::vector<std::uint64_t> emitted;  // times of "native-preview-parent-resized"
  int reapplied = 0, closed = 0;

  // The hooks capture this, so the loop must stay in place and outlive whatever holds them.
  WindowEventHooks hooks() {
    return {[this] { return now; },
            [this](unsigned ms, std::function<void()> fn) { timers.emplace(now + ms, std::move(fn)); },
            [this] { emitted.push_back(now); },
            [this] { ++reapplied; },
            [this] { ++closed; }};
  }
  void advance_to(std::uint64_t t) {
    while (!timers.empty() && timers.begin()->first <= t) {
      auto it = timers.begin();
      // The clock stands at the timer's due time while it runs, so emitted records 280 even when
      // the jump goes to 10,000. The entry is erased before the call because the callback may add
      // timers, and those due by t run in this same loop.
      now = it->first;
      auto fn = std::move(it->second);
      timers.erase(it);
      fn();
    }
    now = t;
  }
};

struct Step {
  std::uint64_t at;  // milliseconds after the start
  WindowEvent event;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::uint64_t> emitted;  // milliseconds after the start
  int reapplied;
  int closed;
};

std::vector<Step> burst(WindowEvent e, int n, std::uint64_t gap) {
  std::vector<Step> out;
  for (int i = 0; i < n; ++i) out.push_back({i * gap, e});
  return out;
}

// Each of the ten events reports at once, at 0 to 450, but restarts the 280 ms wait, so only the
// last leaves a trailing report, at 730.
std::vector<std::uint64_t> ten_immediate_one_trailing() {
  std::vector<std::uint64_t> out;
  for (int i = 0; i < 10; ++i) out.push_back(i * 50);
  out.push_back(450 + 280);
  return out;
}

TEST(MainWindowEvents, Timings) {
  using E = WindowEvent;
  // A resize at 0 blocks reapplying until 700: a move at 699 is ignored, one at 700 is not. A
  // second resize at 400 shifts the deadline to 1100, so the move at 800 is ignored.
  const Case cases[] = {
      {"ten resizes 50 ms apart", burst(E::Resized, 10, 50), ten_immediate_one_trailing(), 0, 0},
      {"ten scale changes 50 ms apart", burst(E::ScaleFactorChanged, 10, 50), ten_immediate_one_trailing(), 0, 0},
      {"two resizes 300 ms apart", burst(E::Resized, 2, 300), {0, 280, 300, 580}, 0, 0},
      {"move 100 ms after a resize", {{0, E::Resized}, {100, E::Moved}}, {0, 280}, 0, 0},
      {"move 699 ms after a resize", {{0, E::Resized}, {699, E::Moved}}, {0, 280}, 0, 0},
      {"move 700 ms after a resize", {{0, E::Resized}, {700, E::Moved}}, {0, 280}, 1, 0},
      {"move 800 ms after a resize", {{0, E::Resized}, {800, E::Moved}}, {0, 280}, 1, 0},
      {"move 800 ms after the first of two resizes", {{0, E::Resized}, {400, E::Resized}, {800, E::Moved}}, {0, 280, 400, 680}, 0, 0},
      {"move with no resize", {{0, E::Moved}, {10, E::Moved}}, {}, 2, 0},
      {"close requested, then destroyed", {{0, E::CloseRequested}, {1, E::Destroyed}}, {}, 0, 2},
      {"events that change nothing", {{0, E::Focused}, {1, E::FileDrop}, {2, E::ThemeChanged}}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    // Every case starts at the same clock value, so a deadline left by the previous one would
    // suppress its moves.
    SUPPRESS_REAPPLY_UNTIL_MS = 0;
    FakeLoop loop;
    const std::uint64_t start = loop.now;
    MainWindowEvents events(loop.hooks());
    for (const auto& s : c.steps) {
      loop.advance_to(start + s.at);
      events.handle(s.event);
    }
    // Runs on long enough for the last trailing timer to fire.
    loop.advance_to(start + 10'000);
    std::vector<std::uint64_t> got;
    for (auto t : loop.emitted) got.push_back(t - start);
    EXPECT_EQ(got, c.emitted) << c.name;
    EXPECT_EQ(loop.reapplied, c.reapplied) << c.name;
    EXPECT_EQ(loop.closed, c.closed) << c.name;
  }
}

TEST(MainWindowEvents, DeadlineSaturates) {
  struct Case {
    std::uint64_t now, want;
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The deadline is now + 700, held at the maximum. At kMax - 700 the sum just fits; at kMax - 100
  // it would wrap round to 599, a time long past, and suppress nothing.
  const Case cases[] = {{0, 700}, {1000, 1700}, {kMax - 700, kMax}, {kMax - 100, kMax}, {kMax, kMax}};
  for (const auto& c : cases) {
    FakeLoop loop;
    loop.now = c.now;
    MainWindowEvents events(loop.hooks());
    events.handle(WindowEvent::Resized);
    EXPECT_EQ(SUPPRESS_REAPPLY_UNTIL_MS.load(), c.want) << c.now;
  }
}

}  // namespace
}  // namespace kv::platform
