/*
 * Makes ids from the wall clock, with an atomic record of the last value that pushes a reading
 * forward when it is not newer. Fine ids share one record; millisecond ids keep one per prefix.
 */
#include "core/ids.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace kv {
namespace {

std::uint64_t now_ns() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// Takes the clock reading, or the value after the last one handed out when the clock has not
// moved past it.
std::uint64_t next_after(std::atomic<std::uint64_t>& last, std::uint64_t reading) {
  std::uint64_t prev = last.load();
  for (;;) {
    // With 100 handed out last, a reading of 150 gives 150, while 100 or 90 gives 101, so a clock
    // set back cannot repeat an id.
    const std::uint64_t want = reading > prev ? reading : prev + 1;
    // A failed exchange reloads `prev`, so the next round works from the other thread's value.
    if (last.compare_exchange_weak(prev, want)) return want;
  }
}

}  // namespace

std::string fine_id(std::string_view prefix) {
  static std::atomic<std::uint64_t> last{0};
  const std::uint64_t t = next_after(last, now_ns());
  char buf[64];
  // For t = 1700000000123456789 this prints "1700000000123_75bcd15".
  std::snprintf(buf, sizeof buf, "%llu_%llx", static_cast<unsigned long long>(t / 1000000),
                static_cast<unsigned long long>(t % 1000000000));
  return std::string(prefix) + buf;
}

std::string millis_id(std::string_view prefix) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::atomic<std::uint64_t>> last;
  std::atomic<std::uint64_t>* slot;
  {
    std::lock_guard lock(mu);
    // The lock covers only the map. The pointer outlives it because rehashing does not move
    // elements and nothing erases them.
    slot = &last[std::string(prefix)];
  }
  return std::string(prefix) + std::to_string(next_after(*slot, now_ns() / 1000000));
}

}  // namespace kv
