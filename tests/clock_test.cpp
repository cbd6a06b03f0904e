/*
 * Fixes the text form of times: rfc3339 writes UTC with the offset +00:00, and parse_rfc3339
 * brings an input with another offset to the same instant or refuses it.
 */
#include "core/clock.h"

#include <date/date.h>
#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace std::chrono;

TEST(Rfc3339, FractionDigitsInGroupsOfThree) {
  const SysTime base = date::sys_days{date::year{2024} / 6 / 1} + hours{12};
  struct Case {
    long long ns;
    const char* want;
  };
  const Case cases[] = {
      {0, "2024-06-01T12:00:00+00:00"},
      {500000000, "2024-06-01T12:00:00.500+00:00"},
      {123456000, "2024-06-01T12:00:00.123456+00:00"},
      {1, "2024-06-01T12:00:00.000000001+00:00"},
  };
  // A zero fraction is left out; otherwise it has 3, 6 or 9 digits, the fewest that lose nothing.
  for (const auto& c : cases) EXPECT_EQ(rfc3339(base + nanoseconds{c.ns}), c.want) << c.ns;
}

TEST(Rfc3339, ParsesAnyOffset) {
  struct Case {
    const char* in;
    const char* want;  // as UTC text, or "" when refused
  };
  const Case cases[] = {
      {"2024-06-01T12:00:00+00:00", "2024-06-01T12:00:00+00:00"},
      {"2024-06-01T20:00:00.5+08:00", "2024-06-01T12:00:00.500+00:00"},
      {"2024-06-01t06:30:00-05:30", "2024-06-01T12:00:00+00:00"},
      {"2024-06-01T12:00:00Z", "2024-06-01T12:00:00+00:00"},
      {"2024-06-01T12:00:00", ""},
      {"2024-02-30T12:00:00Z", ""},
      {"yesterday", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.in);
    // A refused input becomes the empty string, so one comparison covers both outcomes; 20:00:00.5
    // at +08:00 comes back as 12:00:00.500.
    EXPECT_EQ(t ? rfc3339(*t) : std::string(), c.want) << c.in;
  }
}

TEST(Rfc3339, NowRoundTrips) {
  const auto text = now_text();
  ASSERT_TRUE(parse_rfc3339(text)) << text;
  EXPECT_EQ(text.substr(text.size() - 6), "+00:00");
}

}  // namespace
}  // namespace kv
