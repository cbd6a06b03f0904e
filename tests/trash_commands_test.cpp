/*
 * Covers expiry and the commands that list, purge and empty the trash. Tests write index entries
 * with save_index and bags with with_bag, run a command through ok or fails, and then look at the
 * reply, the index and the bags folder, which have to agree. An index that cannot be read is
 * rebuilt from the records inside the bags, so damage to it costs no entry that has one.
 */
#include "core/clock.h"
#include "kits_env.h"
#include "trash/commands.h"
#include "store/trash_index.h"

namespace kv::trash {
namespace {

using namespace std::chrono_literals;
using kv::testing::read_text;
using kv::testing::write_text;

TEST(TrashExpiry, AnEntryGoesWhenItsTimeIsNotLaterThanNow) {
  const SysTime now = *parse_rfc3339("2030-01-01T00:00:00+00:00");
  struct Case {
    std::string expires;
    bool expired;
  };
  // Equality counts as expired, and one nanosecond more does not, so the text form must keep
  // nanoseconds. Offsets are applied before comparing: 08:00:00+08:00 is midnight UTC, exactly
  // now, while 19:00:01-05:00 is one second after it. A time that cannot be parsed counts as
  // expired.
  const Case cases[] = {
      {rfc3339(now), true},
      {rfc3339(now + 1ns), false},
      {rfc3339(now - 1s), true},
      {rfc3339(now + 1s), false},
      {"2030-01-01T08:00:00+08:00", true},
      {"2030-01-01T08:00:01+08:00", false},
      {"2029-12-31T19:00:01-05:00", false},
      {"not a time", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_expired({"t_1_1", "media", "n", "", c.expires, nullptr}, now), c.expired) << c.expires;
}

class TrashCommands : public kv::testing::KitEnv {
 protected:
  // An entry of the trash's own id form, expiring `after` from now, with a bag holding one file.
  static TrashItem entry(int n, std::string expires, const char* kind = "project") {
    // entry(1, ...) gets the id t_1001_a1. Nothing is written here: save_index stores the entry
    // and with_bag makes its folder.
    TrashItem t{"t_100" + std::to_string(n) + "_a" + std::to_string(n), kind, "entry " + std::to_string(n),
                rfc3339(now_time()), std::move(expires), {{"n", n}}};
    return t;
  }
  void with_bag(const TrashItem& t) { write_text(bags() / t.id / "project.json", "{}"); }
  static std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& t : list["items"]) out.push_back(t["id"]);
    return out;
  }
};

TEST_F(TrashCommands, ListingDropsExpiredEntriesWithTheirBags) {
  const SysTime now = now_time();
  // The extra hour and minute absorb the time the test itself takes: 12 days and 1 hour still
  // rounds down to 12, and 30 days less an hour gives 29. Entry 5 has 0 days left yet stays, since
  // expiry goes by the exact time and not by the day count. Entry 3 goes because its time is
  // unreadable.
  const std::vector<TrashItem> items = {
      entry(1, rfc3339(now + 12 * 24h + 1h)), entry(2, rfc3339(now - 1s)),       entry(3, "yesterday"),
      entry(4, rfc3339(now + 30 * 24h - 1h)), entry(5, rfc3339(now + 1min)),
  };
  ASSERT_TRUE(save_index(items));
  for (const auto& t : items) with_bag(t);
  const json list = ok("cmd_trash_list", json::object());
  EXPECT_EQ(list["ttlDays"], 30);
  EXPECT_EQ(ids(list), (std::vector<std::string>{items[0].id, items[3].id, items[4].id}));
  EXPECT_EQ(list["items"][0]["daysLeft"], 12);
  EXPECT_EQ(list["items"][1]["daysLeft"], 29);
  EXPECT_EQ(list["items"][2]["daysLeft"], 0);
  EXPECT_EQ(list["items"][0]["meta"], (json{{"n", 1}}));
  for (int i : {1, 2}) EXPECT_FALSE(fs::exists(bags() / items[i].id)) << i;
  for (int i : {0, 3, 4}) EXPECT_TRUE(fs::exists(bags() / items[i].id)) << i;
  EXPECT_EQ(load_index()->size(), 3u);

  // A bag already gone does not stop the listing.
  fs::remove_all(bags());
  // Neither entry has a bag now. The expired one is dropped all the same, and the other stays
  // listed.
  ASSERT_TRUE(save_index({entry(6, rfc3339(now - 1h)), items[0]}));
  EXPECT_EQ(ids(ok("cmd_trash_list", json::object())), (std::vector<std::string>{items[0].id}));
}

TEST_F(TrashCommands, EmptyAndDamagedIndex) {
  EXPECT_EQ(ok("cmd_trash_list", json::object()), (json{{"items", json::array()}, {"ttlDays", 30}}));
  EXPECT_EQ(json::parse(read_text(data() / "trash" / "index.json")), (json{{"items", json::array()}}));
  // Each command sets a damaged index aside and works on the entries of the bags' records.
  const TrashItem kept = entry(1, rfc3339(now_time() + 1h));
  with_bag(kept);
  // The record in the bag is what lets the purge below count 1 although the index is unreadable.
  ASSERT_TRUE(keep_record(bags() / kept.id, kept));
  const auto damaged = [&] {
    write_text(data() / "trash" / "index.json", R"({"items": null})");
  };
  damaged();
  // The id is well formed but unknown, so the answer is about the entry and not about the damaged
  // index.
  EXPECT_EQ(fails("cmd_trash_restore", {{"id", "t_1_1"}}), "回收站条目不存在");
  damaged();
  EXPECT_EQ(fails("cmd_trash_purge", {{"id", "t_1_1"}}), "回收站条目不存在");
  damaged();
  EXPECT_EQ(ok("cmd_trash_empty", json::object()), (json{{"ok", true}, {"purged", 1}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(bags()), {}), 0);
  // The index is damaged afresh before each of three commands, so three copies must stand side by
  // side; a reused name would leave fewer.
  std::size_t aside = 0;
  for (const auto& f : fs::directory_iterator(data() / "trash"))
    if (f.path().filename().string().starts_with("index.json.damaged-")) {
      EXPECT_EQ(read_text(f.path()), R"({"items": null})");
      ++aside;
    }
  EXPECT_EQ(aside, 3u);
}

TEST_F(TrashCommands, PurgeRemovesOneEntryAndItsBag) {
  // The second entry has no bag, and purging it still succeeds.
  const std::vector<TrashItem> items = {entry(1, rfc3339(now_time() + 1h)), entry(2, rfc3339(now_time() + 1h), "kit")};
  ASSERT_TRUE(save_index(items));
  with_bag(items[0]);
  write_text(global() / "k_still.jpg", "S");
  EXPECT_EQ(ok("cmd_trash_purge", {{"id", items[0].id}}), (json{{"ok", true}, {"id", items[0].id}}));
  EXPECT_FALSE(fs::exists(bags() / items[0].id));
  EXPECT_EQ(fails("cmd_trash_purge", {{"id", items[0].id}}), "回收站条目不存在");
  ok("cmd_trash_purge", {{"id", items[1].id}});
  EXPECT_TRUE(load_index()->empty());
  // Purging a kit's entry leaves the library's own files alone.
  EXPECT_EQ(read_text(global() / "k_still.jpg"), "S");
}

TEST_F(TrashCommands, EmptyPurgesEveryBag) {
  // Emptying ignores expiry: one entry has an hour left, one has an unreadable time and one is
  // just due, and all three count as purged.
  const std::vector<TrashItem> items = {entry(1, rfc3339(now_time() + 1h)), entry(2, "x"), entry(3, rfc3339(now_time()))};
  ASSERT_TRUE(save_index(items));
  for (const auto& t : items) with_bag(t);
  EXPECT_EQ(ok("cmd_trash_empty", json::object()), (json{{"ok", true}, {"purged", 3}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(bags()), {}), 0);
  EXPECT_EQ(json::parse(read_text(data() / "trash" / "index.json")), (json{{"items", json::array()}}));
  // Emptying an empty trash is a success with a count of 0.
  EXPECT_EQ(ok("cmd_trash_empty", json::object())["purged"], 0);
}

}  // namespace
}  // namespace kv::trash
