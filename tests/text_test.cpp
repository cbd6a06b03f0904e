/*
 * Runs the text helpers over small tables of input and wanted output: UTF-8 repair, trimming,
 * cutting by character, file name stems, path components and system error texts. Each case stands
 * alone, with no state shared between tests.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, want;
  };
  // E6 AF is the start of a real character, so it becomes one U+FFFD; C0 cannot start one and ED
  // cannot be followed by A0, so there each byte is replaced. The split before "b" keeps the hex
  // escape from swallowing it.
  const Case cases[] = {
      {"plain", "plain"},
      {"比赛", "比赛"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE6\xAF", "\xEF\xBF\xBD"},             // a cut three-byte character is one replacement
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.want) << c.in;
    // Repair leaves valid text unchanged, so equality of input and output is also the wanted
    // validity.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.want) << c.in;
  }
}

TEST(Trim, UnicodeWhiteSpace) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"  a b  ", "a b"}, {"\t\n", ""}, {"\xE3\x80\x80名称\xE3\x80\x80", "名称"}, {"\xC2\xA0x\xE2\x80\x83", "x"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.in;
}

TEST(CutChars, StopsOnCharacterBoundaries) {
  // Two characters are six bytes here.
  EXPECT_EQ(cut_chars("比赛进球", 2), "比赛");
  EXPECT_EQ(cut_chars("abc", 10), "abc");
  EXPECT_EQ(count_chars("a比b"), 3u);
}

TEST(SafeStem, Cases) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Each byte outside the kept set becomes an underscore: two three-byte characters give six.
  const Case cases[] = {
      {"D09_20240601.mp4", "D09_20240601_mp4"}, {"比赛", "______"}, {"", "media"}, {"a-b_c", "a-b_c"}, {"../x", "___x"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_stem(c.in), c.want) << c.in;
}

TEST(OneComponent, RefusesAnythingThatLeavesTheFolder) {
  struct Case {
    std::string in;
    bool ok;
  };
  // The explicit length 3 keeps the zero byte inside the string.
  const Case cases[] = {
      {"p_1_a", true}, {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"/", false},
      {std::string("a\0b", 3), false}, {"...", true}, {"名称", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_one_component(c.in), c.ok) << c.in;
}

TEST(OsErrorText, NamesTheNumber) { EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)"); }

}  // namespace
}  // namespace kv
