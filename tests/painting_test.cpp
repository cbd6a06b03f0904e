/*
 * Checks how the program decides between CPU and GL drawing. The deciding functions take their
 * inputs as arguments and are run through tables. The folder lookup gets a scratch folder, and
 * choose_painting reads and writes the process environment, so its test sets and clears the
 * variables around each call.
 */
#include "platform/painting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace kv::platform {
namespace {

TEST(Painting, CpuWhereOnlySoftwareGlPaints) {
  // "0", "false" and the empty string count as unset, so the render node decides: with "0", a node
  // gives GL and no node gives the CPU.
  struct Case {
    const char* always_software;
    bool render_node;
    bool cpu;
  } cases[] = {
      {nullptr, true, false}, {nullptr, false, true}, {"1", true, true},  {"true", true, true},
      {"0", true, false},     {"", true, false},      {"false", true, false}, {"0", false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(paint_on_cpu(c.always_software, c.render_node), c.cpu)
        << (c.always_software ? c.always_software : "(unset)") << " node=" << c.render_node;
}

// Here the empty string means on, unlike in the table above: of these values only unset and "0"
// keep the page off the CPU.
TEST(Painting, ThePageIsOnTheCpuAsWebKitReadsItsVariable) {
  struct Case {
    const char* value;
    bool cpu;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"", true}, {"yes", true}};
  for (const Case& c : cases) EXPECT_EQ(page_paints_on_cpu(c.value), c.cpu) << (c.value ? c.value : "(unset)");
}

TEST(Painting, PreviewDrawsWithoutGlOnSoftwareGl) {
  EXPECT_EQ(preview_sinks(true), std::vector<std::string>{"gtksink"});
  EXPECT_EQ(preview_sinks(false), (std::vector<std::string>{"gtkglsink", "gtksink"}));
}

TEST(Painting, RenderNodeFoundOnlyByItsName) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "painting-dri";
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(has_render_node(dir)) << "a missing folder";
  std::filesystem::create_directories(dir);
  // The folder now exists and is not empty, so the next check fails for a lookup that accepts any
  // device entry.
  std::ofstream(dir / "card0").put('x');
  EXPECT_FALSE(has_render_node(dir)) << "a card without a render node";
  std::ofstream(dir / "renderD128").put('x');
  EXPECT_TRUE(has_render_node(dir));
  std::filesystem::remove_all(dir);
}

TEST(Painting, AUsersOwnSettingWins) {
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);
  choose_painting();
  EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  // Software GL is forced, so the expected "1" does not depend on whether the machine running the
  // test has a render node.
  choose_painting();
  EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
  ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
}

}  // namespace
}  // namespace kv::platform
