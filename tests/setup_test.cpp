/*
 * Runs the application's setup on a headless desktop: the main window gets a dark theme and an
 * event handler that turns a resize into desktop events, and without a main window the other
 * window is left alone.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/main_loop.h"

namespace kv::app {
namespace {

TEST(Setup, DarkMainWindowAndItsEventHandler) {
  set_main_thread();
  platform::HeadlessDesktop desktop;
  auto& main = desktop.fake_windows.add("main");
  main.appearance_failure = "无法创建窗口外观";  // ignored, like a refused theme
  main.theme_fails = true;
  auto& other = desktop.fake_windows.add("support-chat");
  setup(desktop);
  // Both refusals are in force, yet the theme request is recorded and the handler attached, so
  // setup carries on past them.
  EXPECT_EQ(main.themes, (std::vector<std::optional<bool>>{true}));
  ASSERT_EQ(main.handlers.size(), 1u);
  EXPECT_TRUE(other.handlers.empty()) << "only the main window's events are handled";

  main.send(platform::WindowEvent::Resized);
  // The first event must be there as soon as send returns, before the loop runs below.
  ASSERT_EQ(desktop.events.size(), 1u);
  EXPECT_EQ(desktop.events[0].name, "native-preview-parent-resized");
  EXPECT_TRUE(desktop.events[0].payload.is_null());
  // The trailing event comes from a timer on the main loop.
  EXPECT_TRUE(run_main_until([&] { return desktop.events.size() == 2; }, std::chrono::seconds(5)));
}

TEST(Setup, WithoutMainWindowNothingHappens) {
  platform::HeadlessDesktop desktop;
  auto& other = desktop.fake_windows.add("support-chat");
  setup(desktop);
  EXPECT_TRUE(other.themes.empty());
  EXPECT_TRUE(other.appearances.empty());
  EXPECT_TRUE(other.handlers.empty());
  EXPECT_FALSE(start_media_server());
}

}  // namespace
}  // namespace kv::app
