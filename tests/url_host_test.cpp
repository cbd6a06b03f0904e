// The host parser against the WHATWG URL standard as Node's built-in URL reads the same inputs
// (tests/fixtures/whatwg_hosts.json, made by whatwg_hosts.mjs).
#include "relay/url_host.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json_reader.h"

namespace kv::relay {
namespace {

// Rows with one of these schemes are compared by host; a row with another scheme must be refused,
// even though Node accepts it.
bool is_authority_scheme(const std::string& s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp";
}

// A percent sign counts too, because an escape such as %C3%A9 decodes to bytes outside ASCII.
bool outside_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  return s.find('%') != std::string::npos;
}

TEST(UrlHost, AgreesWithNodeUrl) {
  auto text = read_file(std::string(KORVANE_TEST_FIXTURES) + "/whatwg_hosts.json");
  ASSERT_TRUE(text) << text.error();
  auto table = parse_json_value(*text);
  ASSERT_TRUE(table) << table.error();
  int exact = 0;
  for (const auto& row : table->at("rows")) {
    const std::string input = row.at("input");
    const auto ours = parse_url_host(input);
    const bool node_ok = row.at("ok");
    // What Node refuses must be refused here as well. The message may read ours->host because it
    // is built only when the check fails, which means a host was returned.
    if (!node_ok) {
      EXPECT_FALSE(ours) << input << " -> " << ours->host;
      continue;
    }
    const std::string scheme = row.at("scheme"), host = row.at("host");
    if (!is_authority_scheme(scheme)) {
      ASSERT_FALSE(ours) << input;
      EXPECT_EQ(ours.error(), "unsupported scheme") << input;
    } else if (!ours) {
      // Hosts that need IDNA mapping are refused, never mapped.
      EXPECT_EQ(ours.error(), "host outside ASCII") << input;
      EXPECT_TRUE(outside_ascii(input)) << input;
    } else {
      EXPECT_EQ(ours->scheme, scheme) << input;
      EXPECT_EQ(ours->host, host) << input;
      ++exact;
    }
  }
  // Only rows that matched the scheme and host branch are counted, so a shrunken table or a parser
  // that refuses too much cannot pass unnoticed.
  EXPECT_GE(exact, 70) << "the table lost rows";
}

TEST(UrlHost, PortIsKeptUnlessDefault) {
  struct Case {
    const char* url;
    const char* port;
  };
  // The port is compared as a number, so 0080 is 80, the default for http, and is dropped. In the
  // last row the final @ ends the user part, leaving host x and port 5.
  const Case cases[] = {
      {"http://localhost:8080/x", "8080"}, {"http://localhost:80/", ""},     {"https://localhost:443", ""},
      {"https://localhost:80", "80"},      {"http://localhost:0080/", ""},   {"http://localhost:/", ""},
      {"http://[::1]:9/", "9"},            {"http://a@localhost:7@x:5/", "5"},
  };
  for (const auto& c : cases) {
    auto u = parse_url_host(c.url);
    ASSERT_TRUE(u) << c.url;
    // A port that was dropped or never given is compared as "".
    EXPECT_EQ(u->port ? std::to_string(*u->port) : "", c.port) << c.url;
  }
}

}  // namespace
}  // namespace kv::relay
