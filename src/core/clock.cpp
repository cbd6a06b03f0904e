/*
 * Converts between nanosecond time points and RFC 3339 text. Writing is in UTC; reading takes any
 * offset and turns it into UTC, so a written text reads back to the same instant.
 */
#include "core/clock.h"

#include <date/date.h>

#include <cstdio>

namespace kv {

SysTime now_time() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

std::string rfc3339(SysTime t) {
  using namespace std::chrono;
  // Floor, not truncation, keeps the time of day non-negative before 1970: one second before the
  // epoch gives 1969-12-31T23:59:59.
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<nanoseconds> tod{t - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(tod.hours().count()), int(tod.minutes().count()),
                int(tod.seconds().count()));
  std::string out = buf;
  const long long ns = tod.subseconds().count();
  if (ns != 0) {
    char frac[16];
    // The shortest of 3, 6 or 9 digits that loses nothing: 500000000 ns gives .500, 1500000 ns
    // gives .001500 and 1500 ns gives .000001500.
    if (ns % 1000000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", ns / 1000000);
    else if (ns % 1000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", ns / 1000);
    else std::snprintf(frac, sizeof frac, ".%09lld", ns);
    out += frac;
  }
  return out + "+00:00";
}

std::string now_text() { return rfc3339(now_time()); }

std::uint64_t unix_millis() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<SysTime> parse_rfc3339(std::string_view s) {
  const auto digits = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, sec;
  // The length test must come before the fixed positions are indexed; digits() checks its own
  // bounds.
  if (!digits(0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) ||
      s[16] != ':' || !digits(17, 2, sec))
    return std::nullopt;
  std::size_t i = 19;
  long long ns = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    // The weight of the first fraction digit in nanoseconds, so .5 adds 500000000. After nine
    // digits it reaches 0, and further digits are accepted but add nothing.
    long long scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ns += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(i + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset_min = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the offset makes the whole input invalid.
  if (i != s.size()) return std::nullopt;
  const date::year_month_day ymd{date::year{y}, date::month{unsigned(mo)}, date::day{unsigned(d)}};
  // ok() refuses days such as February 30. Second 60 is let through for leap seconds and carries
  // over: 23:59:60 becomes 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  using namespace std::chrono;
  SysTime t = date::sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{ns};
  // Local time is ahead of UTC by the offset, hence the subtraction: 08:00+08:00 is 00:00 UTC.
  return t - minutes{offset_min};
}

}  // namespace kv
