#include "store/projects.h"
#include "store_env.h"

namespace kv::store {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

class Review : public kv::testing::StoreEnv {
 protected:
  fs::path out(const std::string& id) const { return projects() / id / "out"; }
};

TEST_F(Review, StoredStateOrTheEmptyOne) {
  const json empty = {{"clips", json::object()}, {"confirmed", json::array()}, {"rejected", json::array()}};
  EXPECT_EQ(*call("cmd_get_review_state", {{"id", "p1"}}), empty);
  EXPECT_TRUE(fs::exists(projects() / "p1" / "config" / "params.json"));
  for (const char* text : {"[]", "{bad", ""}) {
    write_text(out("p1") / "review_state.json", text);
    EXPECT_EQ(*call("cmd_get_review_state", {{"id", "p1"}}), empty) << text;
  }
  write_text(out("p1") / "review_state.json", R"({"confirmed": ["a|t:1.000"]})");
  EXPECT_EQ(*call("cmd_get_review_state", {{"id", "p1"}}), json({{"confirmed", {"a|t:1.000"}}}));
}

TEST_F(Review, SavingFillsWhatIsAbsent) {
  struct Case {
    json payload;
    json confirmed;
  };
  const Case cases[] = {
      {{{"id", "p1"}}, json::array()},
      {{{"id", "p1"}, {"confirmed", nullptr}}, json::array()},
      {{{"id", "p1"}, {"confirmed", "text"}, {"extra", 1}}, "text"},
  };
  for (const auto& c : cases) {
    auto r = call("cmd_save_review_state", {{"payload", c.payload}});
    ASSERT_TRUE(r) << r.error();
    const json& state = (*r)["state"];
    EXPECT_EQ(state["confirmed"], c.confirmed);
    EXPECT_EQ(state["rejected"], json::array());
    EXPECT_EQ(state["clips"], json::object());
    EXPECT_EQ(state.size(), 4u);
    EXPECT_EQ(*read_json("p1", "out/review_state.json"), state);
  }
}

TEST_F(Review, ConfirmedPlan) {
  struct Case {
    json payload;
    json want;  // the plan written
    json events_file;
  };
  const json defaults = {{"clips", json::array()},  {"exportMode", "merge"},   {"indices", json::array()},
                         {"transition", "cut"},     {"transitionBlur", "mid"}, {"transitionDur", 1.0}};
  const auto with = [&](json extra) {
    json w = defaults;
    w.update(extra);
    return w;
  };
  const Case cases[] = {
      {{{"id", "p1"}}, defaults, nullptr},
      {{{"id", "p1"}, {"exportMode", ""}, {"eventsFile", "events_a.json"}}, with({{"exportMode", ""}}), "events_a.json"},
      {{{"id", "p1"}, {"mergedOutputName", "  决赛集锦  "}}, with({{"mergedOutputName", "决赛集锦"}}), nullptr},
      {{{"id", "p1"}, {"mergedOutputName", "   "}}, defaults, nullptr},
      {{{"id", "p1"}, {"transitionDur", 2}, {"indices", {1, 2}}}, with({{"transitionDur", 2.0}, {"indices", {1, 2}}}), nullptr},
      {{{"id", "p1"}, {"muteOriginalAudio", false}, {"watermarks", nullptr}, {"videoPath", "/v"}, {"stem", "s"}},
       with({{"muteOriginalAudio", false}}), nullptr},
      {{{"id", "p1"}, {"coverTitlePng", ""}, {"coverSec", 3}, {"audios", {{{"path", "/a.mp3"}}}}},
       with({{"coverTitlePng", ""}, {"coverSec", 3.0}, {"audios", {{{"path", "/a.mp3"}}}}}), nullptr},
  };
  for (const auto& c : cases) {
    auto r = call("cmd_save_confirmed", {{"payload", c.payload}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["confirmed"], c.want) << c.payload;
    EXPECT_EQ((*r)["eventsFile"], c.events_file);
    EXPECT_EQ(*read_json("p1", "out/confirmed.json"), c.want);
  }
  EXPECT_NE(read_text(out("p1") / "confirmed.json").find("\"transitionDur\": 1.0"), std::string::npos);
  // No tree is made for the plan: only the folders on its way.
  ASSERT_TRUE(call("cmd_save_confirmed", {{"payload", {{"id", "bare"}}}}));
  EXPECT_TRUE(fs::exists(out("bare") / "confirmed.json"));
  EXPECT_FALSE(fs::exists(projects() / "bare" / "config"));
}

}  // namespace
}  // namespace kv::store
