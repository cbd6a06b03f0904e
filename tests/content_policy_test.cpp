#include "platform/content_policy.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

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
  const Case cases[] = {
      {"kvapp://app/index.html", true},   {"http://127.0.0.1:8123/chat?x=1", true},
      {"http://127.0.0.1:8124/chat", false}, {"https://127.0.0.1:8123/chat", false},
      {"https://chat.test/", false},      {"data:text/html,x", false},
      {"file:///etc/passwd", false},      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(p.frame_allows(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace kv::platform
