/*
 * Checks the commands that open and close the support chat window, and the rules for the special
 * addresses its page may send. Commands run through the real command table against a headless
 * desktop, whose fake window logs each open and close, so the tests see both the answer and the
 * effects. The address rules are plain functions and are called directly.
 */
#include "shell/support_chat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "core/main_loop.h"
#include "core/settings.h"
#include "platform/desktop.h"
#include "shell/dispatcher.h"

namespace kv::shell {
namespace {

using platform::forwards;
using platform::is_bridge_address;

// Turns each outcome into one string to compare: the answer's JSON, "ERR " with the message, the
// text for an unknown command, or a marker if no answer came within ten seconds.
std::string call(platform::HeadlessDesktop& desktop, const std::string& name, const json& args) {
  Context cx{&desktop};
  const auto w = dispatch_and_wait(command_table(), cx, name, *parse_json(args.dump()), std::chrono::seconds(10));
  if (!w.found) return not_found_text(name);
  if (!w.answer) return "<no answer>";
  return *w.answer ? (*w.answer)->dump() : "ERR " + w.answer->error();
}

TEST(SupportChat, OpenChecksTheAddressFirst) {
  set_main_thread();
  // The variable takes effect only through reload_settings, so the end of the test removes it and
  // reloads once more, or later tests would see this host.
  setenv("KORVANE_SUPPORT_HOST", "chat.example", 1);
  reload_settings();
  struct Case {
    const char* url;
    const char* want;
  };
  // Blanks around the address are trimmed before it is checked, and the trimmed form is what gets
  // opened and answered. The scheme must be in lower case, and port 70000 is above the highest
  // possible, 65535.
  const Case cases[] = {
      {"  https://chat.test/s?t=1  ", R"({"label":"support-chat","ok":true,"url":"https://chat.test/s?t=1"})"},
      {"http://127.0.0.1:8080/", R"({"label":"support-chat","ok":true,"url":"http://127.0.0.1:8080/"})"},
      {"", "ERR 缺少客服链接"},
      {" \n ", "ERR 缺少客服链接"},
      {"HTTPS://chat.test", "ERR 仅允许 http(s) 客服链接"},
      {"ftp://chat.test", "ERR 仅允许 http(s) 客服链接"},
      {"chat.test", "ERR 仅允许 http(s) 客服链接"},
      {"https://", "ERR 客服链接无效: empty host"},
      {"https://chat.test:70000/", "ERR 客服链接无效: invalid port number"},
  };
  for (const auto& c : cases) {
    platform::HeadlessDesktop d;
    (void)d.fake_support.open({"https://old.test/", {}});
    // A window is already open at this point and its own entry is cleared from the log. A good
    // address must then log a close before the open, while a bad one must leave the old window
    // alone and log nothing.
    d.fake_support.calls.clear();
    const std::string got = call(d, "open_support_chat_window", {{"url", c.url}});
    EXPECT_EQ(got, c.want) << c.url;
    if (got.starts_with("ERR")) {
      EXPECT_TRUE(d.fake_support.calls.empty()) << "no window is closed or created: " << c.url;
    } else {
      EXPECT_EQ(d.fake_support.calls, (std::vector<std::string>{"close", "open " + json::parse(got)["url"].get<std::string>()}));
    }
  }
  // The page's own host and the support host may send deep links.
  platform::HeadlessDesktop d;
  call(d, "open_support_chat_window", {{"url", "https://Chat.Test:8443/x"}});
  ASSERT_EQ(d.fake_support.opened.size(), 1u);
  // The page's host is stored in lower case and without its port 8443, ahead of the support host.
  EXPECT_EQ(d.fake_support.opened[0].deep_link_hosts, (std::vector<std::string>{"chat.test", "chat.example"}));
  unsetenv("KORVANE_SUPPORT_HOST");
  reload_settings();
}

TEST(SupportChat, OpenFailureAndClose) {
  set_main_thread();
  platform::HeadlessDesktop d;
  d.fake_support.open_failure = "a webview with label `support-chat` already exists";
  EXPECT_EQ(call(d, "open_support_chat_window", {{"url", "https://chat.test/"}}),
            "ERR 打开客服窗口失败: a webview with label `support-chat` already exists");
  // Closing succeeds even when no window is open, so a caller need not know whether there is one.
  // The failed open left no trace in the log either.
  EXPECT_EQ(call(d, "close_support_chat_window", json::object()), R"({"ok":true})");
  EXPECT_TRUE(d.fake_support.calls.empty()) << "nothing to close";
  d.fake_support.open_failure.reset();
  call(d, "open_support_chat_window", {{"url", "https://chat.test/"}});
  EXPECT_EQ(call(d, "close_support_chat_window", json::object()), R"({"ok":true})");
  EXPECT_EQ(d.fake_support.calls, (std::vector<std::string>{"open https://chat.test/", "close"}));
}

TEST(SupportChat, BridgeAddressesAndWhoMaySendThem) {
  struct Address {
    const char* a;
    bool bridge;
  };
  // The prefix must match exactly, with "://" and in lower case, but nothing has to follow it.
  const Address addresses[] = {
      {"korvane-bridge://close", true}, {"korvane-bridge://openDeepLink?u=x", true}, {"korvane-bridge://", true},
      {"korvane://project/abc", true},  {"korvane://", true},                       {"korvane-bridge:close", false},
      {"korvane:/x", false},           {"KORVANE://x", false},                      {"https://chat.test/", false},
      {"about:blank", false},
  };
  for (const auto& c : addresses) EXPECT_EQ(is_bridge_address(c.a), c.bridge) << c.a;

  const std::vector<std::string> hosts = {"chat.test", "127.0.0.1"};
  struct Forward {
    const char* address;
    const char* page;
    bool forwarded;
  };
  // The page's host is compared whole, ignoring case and port: CHAT.test:444 matches, while
  // chat.test.evil, which merely begins with a listed name, does not. Names are not resolved, so
  // localhost differs from 127.0.0.1. Pages without a host can't send deep links, but close is
  // forwarded from any page, even an empty address.
  const Forward cases[] = {
      {"korvane-bridge://openDeepLink?u=korvane%3A%2F%2Fkit%2Fk1", "https://chat.test/room", true},
      {"korvane://kit/k1", "http://127.0.0.1:9000/x", true},
      {"korvane://kit/k1", "https://CHAT.test:444/x", true},
      {"korvane-bridge://openDeepLink?u=x", "https://elsewhere.test/", false},
      {"korvane://kit/k1", "http://localhost:9000/", false},
      {"korvane://kit/k1", "https://chat.test.evil/", false},
      {"korvane://kit/k1", "about:blank", false},
      {"korvane://kit/k1", "data:text/html,x", false},
      {"korvane-bridge://close", "https://elsewhere.test/", true},
      {"korvane-bridge://close", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(forwards(c.address, c.page, hosts), c.forwarded) << c.address << " from " << c.page;
}

}  // namespace
}  // namespace kv::shell
