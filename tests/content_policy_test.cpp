/*
 * Builds the content policy from a fixed set of hosts and checks it from three sides: the policy
 * text, the decision on frame addresses and the host list given to the page. The tests start from
 * hosts() and override single settings, so an expectation departs from the base set only where its
 * test says so. The last test follows the host list into the start-up script, where it must arrive
 * as escaped data.
 */
#include "platform/content_policy.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/json_reader.h"
#include "platform/shell_script.h"

namespace kv::platform {
namespace {

// Each service has its own host name, so a host put in the wrong directive shows up in the
// comparison.
Settings hosts() {
  Settings s;
  s.cloud_api_host = "api.test";
  s.cdn_host = "cdn.test";
  s.support_host = "chat.test";
  s.support_api_host = "chat-api.test";
  s.bug_report_host = "bugs.test";
  s.telemetry_host = "t.test";
  s.telemetry_mirrors = {"m1.test", "m2.test", "m3.test"};
  return s;
}

TEST(ContentPolicy, DirectivesFromTheSettings) {
  const std::string hashes[] = {"sha256-AAA", "sha256-BBB"};
  const ContentPolicy p = builtin_content_policy(hosts(), hashes);
  // The whole text is compared, so order counts too. The nonce passed to text() ends up in
  // style-src alone, the hashes in script-src, and the support API host appears twice in
  // connect-src, for https and for wss.
  EXPECT_EQ(p.text("N0nce"),
            "default-src 'self'; "
            "script-src 'self' 'unsafe-inline' https://bugs.test 'sha256-AAA' 'sha256-BBB'; "
            "style-src 'self' 'unsafe-inline' 'nonce-N0nce'; "
            "img-src 'self' data: blob: kvasset: http://127.0.0.1:* https://cdn.test https://bugs.test https://chat.test; "
            "media-src 'self' blob: kvasset: http://127.0.0.1:* https://cdn.test; "
            "worker-src 'self' blob:; "
            "frame-src 'self' https://chat.test; "
            "child-src 'self' https://chat.test; "
            "connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:* http://localhost:* https://api.test https://cdn.test "
            "https://bugs.test https://t.test https://m1.test https://m2.test https://m3.test https://chat.test "
            "https://chat-api.test wss://chat-api.test");
}

TEST(ContentPolicy, FramesFollowFrameSrc) {
  Settings s = hosts();
  s.support_host = "http://127.0.0.1:8123";  // a setting may name its own scheme
  const ContentPolicy p = builtin_content_policy(s, {});
  struct Case {
    const char* url;
    bool allowed;
  };
  // Scheme, host and port must all match: port 8124 and https on 8123 are both refused, and
  // chat.test is out because the setting was replaced.
  const Case cases[] = {
      {"kvapp://app/index.html", true},   {"http://127.0.0.1:8123/chat?x=1", true},
      {"http://127.0.0.1:8124/chat", false}, {"https://127.0.0.1:8123/chat", false},
      {"https://chat.test/", false},      {"data:text/html,x", false},
      {"file:///etc/passwd", false},      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(p.frame_allows(c.url), c.allowed) << c.url;
}

// The page builds its addresses from the hosts the shell hands it; each must be one the policy lets
// it reach, read by the same rule (https unless the setting names its scheme).
TEST(ContentPolicy, PageHostsAreTheOnesConnectSrcAllows) {
  Settings s = hosts();
  s.cloud_api_host = "http://127.0.0.1:8123";
  s.telemetry_mirrors = {"m1.test", "http://127.0.0.2:9"};
  const ContentPolicy p = builtin_content_policy(s, {});
  const auto hosts = parse_json_value(page_hosts_json(s));
  ASSERT_TRUE(hosts) << hosts.error();
  EXPECT_EQ(*hosts, (json{{"cloudApi", "http://127.0.0.1:8123"},
                          {"cdn", "https://cdn.test"},
                          {"support", "https://chat.test"},
                          {"supportApi", "https://chat-api.test"},
                          {"bugReport", "https://bugs.test"},
                          {"telemetry", "https://t.test"},
                          {"telemetryMirrors", {"https://m1.test", "http://127.0.0.2:9"}}}));
  // The list to search is taken by position, so connect-src has to stay the last directive.
  const auto& connect = p.directives.back();
  ASSERT_EQ(connect.first, "connect-src");
  std::vector<std::string> origins;
  for (const auto& [key, value] : hosts->items()) {
    if (value.is_string()) origins.push_back(value);
    else for (const auto& m : value) origins.push_back(m);
  }
  for (const auto& o : origins)
    EXPECT_NE(std::find(connect.second.begin(), connect.second.end(), o), connect.second.end()) << o;
}

TEST(ShellScript, CarriesTheHostsAndTheKey) {
  Settings s = hosts();
  s.cloud_api_host = "api.test\"</script>\u2028";  // escaped, never code
  const std::string script = shell_init_script("abc123", page_hosts_json(s));
  EXPECT_NE(script.find("var KEY = \"abc123\";"), std::string::npos);
  EXPECT_NE(script.find("var HOSTS = {\"bugReport\":\"https://bugs.test\","), std::string::npos) << script;
  // In this raw literal the backslashes are real characters: the quote must arrive as backslash
  // and quote, and U+2028 as a six-character escape.
  EXPECT_NE(script.find(R"("cloudApi":"https://api.test\"</script>\u2028")"), std::string::npos);
  // A placeholder left in the script would mean its value was not filled in.
  EXPECT_EQ(script.find("__KV_HOSTS__"), std::string::npos);
  EXPECT_EQ(script.find("__KV_BRIDGE_KEY__"), std::string::npos);
  EXPECT_NE(script.find("hosts: Object.freeze("), std::string::npos);
}

}  // namespace
}  // namespace kv::platform
