#include "shell/shell_commands.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/main_loop.h"
#include "platform/desktop.h"
#include "shell/dispatcher.h"

namespace kv {
namespace {

// One call through the real dispatcher, from the window `label`.
std::string call(platform::HeadlessDesktop& desktop, const std::string& name, const std::string& args,
                 const std::string& label = "main") {
  std::optional<Result<json>> got;
  Call c{name, *parse_json(args), label, [&](Result<json> r) { got = std::move(r); }};
  Context cx{&desktop};
  if (!dispatch(c, cx)) return not_found_text(name);
  run_main_until([&] { return got.has_value(); }, std::chrono::seconds(10));
  if (!got) return "<no answer>";
  return *got ? (*got)->dump() : "ERR " + got->error();
}

TEST(SetWindowAppearance, Cases) {
  set_main_thread();
  struct Case {
    const char* what;
    const char* args;
    const char* window;
    bool has_window;
    bool theme_fails;
    const char* appearance_failure;
    const char* want;
  };
  const Case cases[] = {
      {"dark", R"({"dark": true})", "main", true, false, nullptr, R"({"dark":true,"ok":true})"},
      {"light", R"({"dark": false})", "main", true, false, nullptr, R"({"dark":false,"ok":true})"},
      {"a refused theme is not reported", R"({"dark": false})", "main", true, true, nullptr,
       R"({"dark":false,"ok":true})"},
      {"appearance refused", R"({"dark": true})", "main", true, false, "无法创建窗口外观", "ERR 无法创建窗口外观"},
      {"no such window", R"({"dark": true})", "main", false, false, nullptr, "ERR 缺少主窗口"},
      {"another window calls", R"({"dark": true})", "elsewhere", true, false, nullptr, "ERR 缺少主窗口"},
      {"dark missing", "{}", "main", true, false, nullptr,
       "ERR invalid args `dark` for command `cmd_set_window_appearance`: "
       "command cmd_set_window_appearance missing required key dark"},
  };
  for (const auto& c : cases) {
    platform::HeadlessDesktop desktop;
    platform::FakeWindow* w = nullptr;
    if (c.has_window) {
      w = &desktop.fake_windows.add("main");
      w->theme_fails = c.theme_fails;
      if (c.appearance_failure) w->appearance_failure = c.appearance_failure;
    }
    EXPECT_EQ(call(desktop, "cmd_set_window_appearance", c.args, c.window), c.want) << c.what;
    if (w && std::string(c.want).starts_with("{")) {
      const bool dark = std::string(c.args).find("true") != std::string::npos;
      EXPECT_EQ(w->themes, (std::vector<std::optional<bool>>{dark})) << c.what;
      EXPECT_EQ(w->appearances, (std::vector<bool>{dark})) << c.what;
    }
  }
}

}  // namespace
}  // namespace kv
