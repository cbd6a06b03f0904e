/*
 * Checks parse_http_url from both sides: accepted or refused, host and port against rows of a JSON
 * table read at run time, and the exact error texts against a list kept here. A missing, malformed
 * or empty table fails the first test instead of letting it pass with nothing compared.
 */
#include "shell/url_host.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json_reader.h"

namespace kv::shell {
namespace {

// The table: how Node's built-in URL (the WHATWG parser) reads each address
// (fixtures/support_urls.mjs wrote fixtures/support_urls.json).
TEST(ParseHttpUrl, AgreesWithTheWhatwgParser) {
  auto text = read_file(std::string(KORVANE_TEST_FIXTURES) + "/support_urls.json");
  ASSERT_TRUE(text);
  auto rows = parse_json_value(*text);
  ASSERT_TRUE(rows && rows->is_array() && !rows->empty());
  for (const auto& row : *rows) {
    const std::string input = row["input"];
    auto got = parse_http_url(input);
    // An assertion, so the first disagreement ends the test with the input and what was read.
    ASSERT_EQ(got.ok(), row["ok"].get<bool>()) << input << (got ? " read as " + got->host : " failed: " + got.error());
    if (!got) continue;
    EXPECT_EQ(got->host, row["hostname"].get<std::string>()) << input;
    // WHATWG drops a scheme's default port, as 443 under https, so an absent port compares as an
    // empty string.
    EXPECT_EQ(got->port ? std::to_string(*got->port) : "", row["port"].get<std::string>()) << input;
  }
}

TEST(ParseHttpUrl, FailureTexts) {
  struct Case {
    const char* input;
    const char* want;
  };
  // Several rows turn on the order of reading: user@ is taken off before the host is found empty,
  // and foo.09 counts as IPv4 because its last label is all digits.
  const Case cases[] = {
      {"https://", "empty host"},
      {"http://", "empty host"},
      {"https:///", "empty host"},
      {"https://:80", "empty host"},
      {"https://user@", "empty host"},
      {"https://host:99999", "invalid port number"},
      {"https://host:8x", "invalid port number"},
      {"https://[::1", "invalid IPv6 address"},
      {"https://[1::2::3]/", "invalid IPv6 address"},
      {"https://256.1.1.1/", "invalid IPv4 address"},
      {"https://foo.09/", "invalid IPv4 address"},
      {"https://ex ample.com", "invalid domain character"},
      {"https://exa%20mple.com/", "invalid domain character"},
      {"https://ho^st:99999/", "invalid domain character"},  // the host is read before the port
      {"ftp://x", "relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto got = parse_http_url(c.input);
    ASSERT_FALSE(got) << c.input;
    EXPECT_EQ(got.error(), c.want) << c.input;
  }
}

}  // namespace
}  // namespace kv::shell
