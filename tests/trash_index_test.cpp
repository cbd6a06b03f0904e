/*
 * Exercises the trash store beneath the commands: reading and writing index.json, the days left,
 * the mapping from an id to its bag folder, purging a bag and copying a folder tree. Entries
 * pushed go to the front of the index, and a push first has to read that index, so a damaged one
 * blocks it. Ids become folder names, which is why their form is checked before a path is built
 * from them.
 */
#include "store/trash_index.h"

#include <regex>

#include "core/clock.h"
#include "store_env.h"

namespace kv::trash {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

class Trash : public kv::testing::StoreEnv {
 protected:
  fs::path index_file() const { return data() / "trash" / "index.json"; }
};

TEST_F(Trash, LoadingTheIndex) {
  // With no index the trash is empty, not in error, and the bags folder exists afterwards.
  EXPECT_TRUE(load_index()->empty());
  EXPECT_TRUE(fs::is_directory(data() / "trash" / "bags"));
  const std::string good = R"({"id": "t_1_a", "kind": "media", "name": "n", "deletedAt": "d", "expiresAt": "e"})";
  struct Case {
    std::string text;
    std::string want;  // "" loads; otherwise the start of the error
  };
  // Unknown keys are ignored and a missing list reads as empty, but a null list, a missing id or a
  // repeated one is an error. The last text is 11 characters long, hence column 11.
  const Case cases[] = {
      {"{}", ""},
      {"[]", ""},
      {R"({"other": 1})", ""},
      {"{\"items\": [" + good + "], \"more\": 2}", ""},
      {R"({"items": null})", "invalid type: null, expected a sequence at line 1 column "},
      {"{\"items\": [" + good + R"(, {"kind": "media", "name": "n", "deletedAt": "d", "expiresAt": "e"}]})",
       "missing field `id` at line 1 column "},
      {R"({"items": [{"id": "t_1_a", "id": "t_2_b", "kind": "k", "name": "n", "deletedAt": "d", "expiresAt": "e"}]})",
       "duplicate field `id`"},
      {R"({"items": [)", "EOF while parsing a value at line 1 column 11"},
  };
  for (const auto& c : cases) {
    write_text(index_file(), c.text);
    auto r = load_index();
    const std::string got = r ? "" : r.error();
    if (c.want.empty()) EXPECT_EQ(got, "") << c.text;
    else EXPECT_TRUE(got.starts_with(c.want)) << c.text << " -> " << got;
  }
  // Push refuses to touch a damaged index.
  EXPECT_FALSE(push_item("media", "x", nullptr));
  // The file still holds the last case's text; a push that started from an empty list would have
  // overwritten it and lost what could be recovered.
  EXPECT_EQ(read_text(index_file()), R"({"items": [)");

  // A bad entry in the middle is placed at its value, not at the end of the file.
  const Case placed[] = {
      {"{\n  \"items\": 5\n}", "invalid type: integer `5`, expected a sequence at line 2 column 12"},
      {"{\n  \"items\": [\n    " + good + ",\n    " +
           R"({"id": "t_2_b", "kind": 7, "name": "n", "deletedAt": "d", "expiresAt": "e"},)" + "\n    " + good +
           "\n  ]\n}",
       "invalid type: integer `7`, expected a string at line 4 column 29"},
      {"{\n  \"items\": [\n    " + good + ",\n    " +
           R"({"id": "t_2_b", "kind": "media", "deletedAt": "d", "expiresAt": "e"},)" + "\n    " + good +
           "\n  ]\n}",
       "missing field `name` at line 4 column 72"},
  };
  // Columns count from 1. In the first case two spaces, the quoted key, a colon and a space take
  // 11 columns, so the 5 stands at 12. A wrong type is placed at the value itself, a missing field
  // at the closing brace of its entry, column 72 in the third case.
  for (const auto& c : placed) {
    write_text(index_file(), c.text);
    EXPECT_EQ(load_index().error(), c.want) << c.text;
  }
}

TEST_F(Trash, PushedEntriesComeFirstWithSortedKeysAndThirtyDays) {
  // This entry has no meta, which reads as null.
  write_text(index_file(), R"({"items": [{"id": "t_1_a", "kind": "kit", "name": "old", "deletedAt": "d", "expiresAt": "e"}]})");
  auto first = push_item("project", "一", {{"projectId", "p_1"}});
  auto second = push_item("media", "二", {{"projectId", "p_1"}, {"media", {{"name", "a"}}}});
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::regex_match(first->id, std::regex("t_[0-9]{13}_[0-9a-f]+")));
  // The two pushes run back to back, so ids must differ however close the calls are.
  EXPECT_NE(first->id, second->id);
  // 30 days of 86400 seconds. Both stamps belong to one entry, so the clock's progress does not
  // matter.
  EXPECT_EQ(*parse_rfc3339(first->expiresAt) - *parse_rfc3339(first->deletedAt), std::chrono::seconds(2592000));
  auto items = *load_index();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "二");
  EXPECT_EQ(items[1].name, "一");
  EXPECT_EQ(items[2].meta, nullptr);  // written back as "meta": null
  const std::string text = read_text(index_file());
  EXPECT_NE(text.find("\"meta\": null"), std::string::npos);
  // find returns the first match, which lies in the newest entry, so these compare the key order
  // within one entry.
  EXPECT_LT(text.find("\"deletedAt\""), text.find("\"id\""));
  EXPECT_LT(text.find("\"kind\""), text.find("\"meta\""));
}

TEST_F(Trash, DaysLeft) {
  using namespace std::chrono;
  struct Case {
    std::string expires;
    int want;
  };
  const SysTime now = now_time();
  // Part days round down and the result stops at 0, also for past or unreadable times. The extra
  // minute in the second row keeps a full day left when serialize reads the clock a moment later.
  const Case cases[] = {
      {rfc3339(now + hours(29 * 24 + 23)), 29},
      {rfc3339(now + hours(24) + minutes(1)), 1},
      {rfc3339(now + hours(23)), 0},
      {rfc3339(now - hours(1)), 0},
      {"not a time", 0},
  };
  for (const auto& c : cases) {
    const json j = serialize({"t_1_a", "kit", "n", "d", c.expires, json::object()});
    EXPECT_EQ(j["daysLeft"], c.want) << c.expires;
    // The six stored fields and daysLeft.
    EXPECT_EQ(j.size(), 7u);
  }
}

TEST_F(Trash, BagIdsAreChecked) {
  struct Case {
    const char* id;
    bool ok;
  };
  // An id is t_, one or more digits, an underscore and one or more lowercase hex digits, with
  // nothing after them. An uppercase A, a g or an empty part is refused.
  const Case cases[] = {
      {"t_1718000000000_1a2b", true}, {"t_1_0", true},     {"t_1_", false},        {"t__a", false},
      {"t_1_A", false},               {"../x", false},     {"t_1_a/../../x", false}, {"", false},
      {"p_1_a", false},               {"t_1_ag", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bool(bag_dir(c.id)), c.ok) << c.id;
    if (!c.ok) {
      // The text is the one for an unknown entry, so callers need no separate case for malformed
      // ids.
      EXPECT_EQ(bag_dir(c.id).error(), "回收站条目不存在");
    }
  }
  EXPECT_EQ(*bag_dir("t_1_0"), data() / "trash" / "bags" / "t_1_0");
  // Asking for the path does not create the folder.
  EXPECT_FALSE(fs::exists(data() / "trash" / "bags" / "t_1_0"));

  write_text(data() / "trash" / "bags" / "t_1_0" / "sub" / "f", "x");
  write_text(data() / "keep" / "f", "x");
  purge_bag("t_1_0");
  // From the bags folder this path would lead exactly to data()/keep, so the file there shows that
  // a refused id removes nothing.
  purge_bag("../../keep");
  EXPECT_FALSE(fs::exists(data() / "trash" / "bags" / "t_1_0"));
  EXPECT_TRUE(fs::exists(data() / "keep" / "f"));
}

TEST_F(Trash, CopyFollowsLinksButNeverLoops) {
  const fs::path from = root / "project";
  write_text(root / "videos" / "v.mp4", "video bytes");
  write_text(from / "project.json", "{}");
  write_text(from / "config" / "rois.json", "{}");
  fs::create_directories(from / "media");
  // The first two links lead outside the tree and are copied as the content they point to. The
  // next two lead back to the project folder, one by full path and one as "..", and following them
  // would never end.
  fs::create_symlink(root / "videos" / "v.mp4", from / "media" / "v.mp4");
  fs::create_directory_symlink(root / "videos", from / "linked_folder");
  fs::create_directory_symlink(from, from / "config" / "back_to_root");
  fs::create_directory_symlink("..", from / "media" / "up");

  const fs::path to = root / "bag" / "t_1_0";
  ASSERT_TRUE(copy_dir(from, to));
  EXPECT_EQ(read_text(to / "media" / "v.mp4"), "video bytes");
  EXPECT_FALSE(fs::is_symlink(to / "media" / "v.mp4"));
  EXPECT_EQ(read_text(to / "linked_folder" / "v.mp4"), "video bytes");
  // Links to a folder being copied stay links.
  EXPECT_TRUE(fs::is_symlink(to / "config" / "back_to_root"));
  EXPECT_TRUE(fs::is_symlink(to / "media" / "up"));
  EXPECT_EQ(read_text(to / "config" / "rois.json"), "{}");

  fs::create_symlink(root / "nowhere.mp4", from / "media" / "dangling.mp4");
  // A link is followed to copy its content, so one without a target fails the whole copy instead
  // of being skipped.
  EXPECT_EQ(copy_dir(from, root / "bag2").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kv::trash
