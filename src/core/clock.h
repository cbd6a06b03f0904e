// Time texts: UTC RFC 3339 with "+00:00" and 0, 3, 6 or 9 fraction digits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

SysTime now_time();
std::string rfc3339(SysTime t);
std::string now_text();
// Unix time in milliseconds; a clock before the epoch counts as 0.
std::uint64_t unix_millis();
// Accepts any offset ("Z", "+08:00", "-05:30") and any number of fraction digits.
std::optional<SysTime> parse_rfc3339(std::string_view text);

}  // namespace kv
