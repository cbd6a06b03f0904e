/*
 * Drives a Bridge the way a page would, with a key, a command name, arguments as JSON text and the
 * page's address, and compares the JSON envelope that comes back. Commands go through route into a
 * small table, while one internal call is registered on the bridge itself. Answers may arrive
 * later through the main loop, so the call helper pumps that loop until one is there. A last test
 * checks the form of freshly made keys.
 */
#include "platform/bridge.h"
#include "platform/ui_scheme.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "core/main_loop.h"
#include "shell/dispatcher.h"

namespace kv::platform {
namespace {

Result<json> echo(const Args& a, Context&) { return json(a.text("x")); }
Result<json> later(const Args&, Context&) { return json("later"); }

// The two entries differ in where they run: echo on the main thread, later on the pool, so both
// ways of answering are exercised.
const Command kTable[] = {
    {"echo", {arg::text("x")}, Run::Main, Lock::None, echo},
    {"later", {}, Run::Pool, Lock::None, later},
};
bool route(Call& call, Context& cx) { return dispatch(kTable, call, cx); }

// As long as the keys fresh_bridge_key makes, so the wrong-key case differs in content alone and
// the prefix case in length.
const std::string kKey(64, 'a');

std::string call(Bridge& b, BridgeCall c) {
  std::optional<std::string> got;
  b.call(std::move(c), [&](std::string e) { got = std::move(e); });
  // Returns at once if the callback has already run; otherwise it runs main-loop work for up to
  // ten seconds. A missing answer then shows up as a failed comparison, not as a hang.
  run_main_until([&] { return got.has_value(); }, std::chrono::seconds(10));
  return got.value_or("<no answer>");
}

TEST(Bridge, AnswersOnlyTheBuiltInPageWithTheKey) {
  set_main_thread();
  Context cx;
  Bridge b(kKey, cx, route);
  // Replies with n + 1, so the expected 2 for n = 1 shows that the arguments reached the handler
  // and its reply came back.
  b.add_internal("plugin:test|ping", [](const json& args, Reply r) { r.resolve(args.value("n", 0) + 1); });
  struct Case {
    const char* what;
    BridgeCall call;
    const char* want;
  };
  const std::string page = "kvapp://app/index.html";
  // The wrong-key and other-page cases send echo without its required x and still expect the ACL
  // text, so the refusal has to come before the arguments are checked. The text is the same
  // whether the key or the page is at fault. The look-alike host begins with the real one, which a
  // plain prefix comparison of hosts would let through.
  const Case cases[] = {
      {"command", {kKey, "echo", R"({"x": "hi"})", page}, R"({"ok":"hi"})"},
      {"answered from the pool", {kKey, "later", "{}", page}, R"({"ok":"later"})"},
      {"internal call", {kKey, "plugin:test|ping", R"({"n": 1})", page}, R"({"ok":2})"},
      {"unknown name", {kKey, "nope", "{}", page}, R"({"err":"Command nope not found"})"},
      {"argument error", {kKey, "echo", "{}", page},
       R"({"err":"invalid args `x` for command `echo`: command echo missing required key x"})"},
      {"arguments not JSON", {kKey, "echo", "{", page},
       R"({"err":"invalid arguments of echo: EOF while parsing an object at line 1 column 1"})"},
      {"no key", {"", "echo", R"({"x": "hi"})", page}, R"({"err":"Command echo not allowed by ACL"})"},
      {"wrong key", {std::string(64, 'b'), "echo", "{}", page}, R"({"err":"Command echo not allowed by ACL"})"},
      {"key prefix", {kKey.substr(0, 10), "echo", "{}", page}, R"({"err":"Command echo not allowed by ACL"})"},
      {"other page", {kKey, "echo", "{}", "https://support.example/chat"}, R"({"err":"Command echo not allowed by ACL"})"},
      {"blank page", {kKey, "echo", "{}", "about:blank"}, R"({"err":"Command echo not allowed by ACL"})"},
      {"look-alike host", {kKey, "echo", "{}", "kvapp://app.evil/index.html"}, R"({"err":"Command echo not allowed by ACL"})"},
      {"internal call from elsewhere", {kKey, "plugin:test|ping", "{}", "about:blank"},
       R"({"err":"Command plugin:test|ping not allowed by ACL"})"},
      // the development server's page: answered in a development build only, and with the key
      {"development server", {kKey, "echo", R"({"x": "hi"})", "http://127.0.0.1:5179/index.html"},
       kDevUi ? R"({"ok":"hi"})" : R"({"err":"Command echo not allowed by ACL"})"},
      {"development server without the key", {"", "echo", R"({"x": "hi"})", "http://127.0.0.1:5179/index.html"},
       R"({"err":"Command echo not allowed by ACL"})"},
      {"another port of the loopback", {kKey, "echo", R"({"x": "hi"})", "http://127.0.0.1:5180/index.html"},
       R"({"err":"Command echo not allowed by ACL"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(b, c.call), c.want) << c.what;
}

TEST(Bridge, KeysAreFresh) {
  const std::string a = fresh_bridge_key(), b = fresh_bridge_key();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  // Finding no character outside the set means the key is made up of lower-case hex digits alone.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace kv::platform
