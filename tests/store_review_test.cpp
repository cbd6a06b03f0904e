/*
 * Drives the commands that load and save a project's review state and its confirmed plan, and
 * compares their answers with the files left under out/. A save that names changed candidates is
 * applied to the state in the file, while a save without names replaces that state. Cases within a
 * test share one project, so where saves merge, each expected result builds on what the earlier
 * cases stored and their order matters.
 */
#include "store/projects.h"
#include "store_env.h"

namespace kv::store {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

class Review : public kv::testing::StoreEnv {
 protected:
  void SetUp() override {
    StoreEnv::SetUp();
    make_project_folder("p1");
  }
  fs::path out(const std::string& id) const { return projects() / id / "out"; }
};

TEST_F(Review, StoredStateOrTheEmptyOne) {
  const json empty = {{"clips", json::object()}, {"confirmed", json::array()}, {"rejected", json::array()}};
  EXPECT_EQ(*call("cmd_get_review_state", {{"id", "p1"}}), empty);
  // Asking for the state is enough to build the project tree, even though no state was stored.
  EXPECT_TRUE(fs::exists(projects() / "p1" / "config" / "params.json"));
  write_text(out("p1") / "review_state.json", R"({"confirmed": ["a|t:1.000"]})");
  // A stored state is answered as it is: the missing rejected and clips are not filled in on
  // reading, only on saving.
  EXPECT_EQ(*call("cmd_get_review_state", {{"id", "p1"}}), json({{"confirmed", {"a|t:1.000"}}}));
}

TEST_F(Review, SavingFillsWhatIsAbsent) {
  struct Case {
    json payload;
    json confirmed;
  };
  // An absent and a null confirmed both become an empty array. Another value is stored without a
  // check of its type, as "text" shows.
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
    // The count is the same for the case with `extra`, so an unknown name in the payload does not
    // reach the file.
    EXPECT_EQ(state.size(), 4u);
    EXPECT_EQ(*read_json("p1", "out/review_state.json"), state);
  }
}

// The payload as an array of its values: the four of the first form, or with the names of the
// changed candidates as a fifth.
TEST_F(Review, ArrayFormOfFourOrFiveValues) {
  const std::string prefix = "invalid args `payload` for command `cmd_save_review_state`: ";
  struct Case {
    json payload;
    std::string want;  // "" saves
    json confirmed;
  };
  // The values stand in the order id, confirmed, rejected, clips, changed. The second case names
  // only b, so it is added to the a that the first case stored, and the result holds both. Six
  // values are too many for either form, and three too few.
  const Case cases[] = {
      {{"p1", {"a|t:1.000"}, json::array(), json::object()}, "", {"a|t:1.000"}},
      {{"p1", {"b|t:2.000"}, nullptr, nullptr, {"b|t:2.000"}}, "", {"a|t:1.000", "b|t:2.000"}},
      {{"p1", json::array(), nullptr}, prefix + "invalid length 3, expected struct ReviewStateArg with 4 elements", nullptr},
      {{"p1", nullptr, nullptr, nullptr, nullptr, 6}, prefix + "invalid length 6, expected fewer elements in array", nullptr},
  };
  for (const auto& c : cases) {
    auto r = call("cmd_save_review_state", {{"payload", c.payload}});
    EXPECT_EQ(r ? "" : r.error(), c.want) << c.payload;
    // A refused payload has no state of its own to compare, so its confirmed is a mere
    // placeholder.
    if (r) {
      EXPECT_EQ((*read_json("p1", "out/review_state.json"))["confirmed"], c.confirmed) << c.payload;
    }
  }
}

// Two windows on one project: each save names the candidates it decided, and what the other
// window decided on the rest since stays, both in the file and in the answer.
TEST_F(Review, SavesThatNameTheirCandidatesMergeWithTheFile) {
  struct Step {
    const char* who;
    json payload;  // besides the id
    json confirmed, rejected, clips;  // the file after the step
  };
  const json w1 = {{"end", 20.0}, {"goalT", 10.0}, {"start", 5.0}, {"trimmed", true}};
  // A named candidate takes its place from the payload, and one found in neither list goes back to
  // pending and loses its clip. What the payload says about unnamed candidates is ignored: when A
  // confirms k3, its lists know nothing of the rejected k2, yet k2 stays rejected. A newly decided
  // candidate goes to the end, so k2 follows k1 and k3 once it is confirmed. An empty `changed` is
  // not the same as a missing one: the first keeps the file, the second replaces it.
  const Step steps[] = {
      {"A confirms k1", {{"confirmed", {"k1"}}, {"clips", {{"k1", w1}}}, {"changed", {"k1"}}}, {"k1"}, json::array(), {{"k1", w1}}},
      // B read the state before A's save: its memory holds nothing of k1
      {"B rejects k2", {{"rejected", {"k2"}}, {"changed", {"k2"}}}, {"k1"}, {"k2"}, {{"k1", w1}}},
      {"A confirms k3, its memory without B's reject",
       {{"confirmed", {"k1", "k3"}}, {"clips", {{"k1", w1}}}, {"changed", {"k3"}}}, {"k1", "k3"}, {"k2"}, {{"k1", w1}}},
      {"B confirms k2: the newer decision wins", {{"confirmed", {"k2"}}, {"changed", {"k2"}}}, {"k1", "k3", "k2"}, json::array(), {{"k1", w1}}},
      {"A takes k1 back to pending, window and all", {{"confirmed", {"k3"}}, {"changed", {"k1", "events_a.json|4"}}},
       {"k3", "k2"}, json::array(), json::object()},
      {"a save that names nothing changes nothing", {{"confirmed", json::array()}, {"changed", json::array()}}, {"k3", "k2"}, json::array(), json::object()},
      {"a save without the names replaces the whole state", {{"confirmed", {"k9"}}}, {"k9"}, json::array(), json::object()},
  };
  for (const auto& s : steps) {
    json payload = s.payload;
    payload["id"] = "p1";
    auto r = call("cmd_save_review_state", {{"payload", payload}});
    ASSERT_TRUE(r) << s.who << ": " << r.error();
    const json file = *read_json("p1", "out/review_state.json");
    EXPECT_EQ(file["confirmed"], s.confirmed) << s.who;
    EXPECT_EQ(file["rejected"], s.rejected) << s.who;
    EXPECT_EQ(file["clips"], s.clips) << s.who;
    // The answer has to be the merged state, not an echo of the payload, or a window would never
    // learn of the other's decisions.
    EXPECT_EQ((*r)["state"], file) << s.who;
  }
}

// Saves from two processes at once, each deciding its own candidates: none is lost.
TEST_F(Review, SavesFromTwoProcessesLoseNoDecision) {
  constexpr int kEach = 30;
  std::vector<std::vector<json>> calls(2);
  for (int p = 0; p < 2; ++p) {
    // The list grows with each call, as a window's memory does, but `changed` holds just the
    // newest key. Process 0 fills confirmed and process 1 rejected, and neither ever sends the
    // other's keys.
    json mine = json::array();
    for (int i = 0; i < kEach; ++i) {
      const std::string key = "w" + std::to_string(p) + "|t:" + std::to_string(i) + ".000";
      mine.push_back(key);
      json payload = {{"id", "p1"}, {"changed", {key}}};
      payload[p ? "rejected" : "confirmed"] = mine;
      calls[p].push_back({{"cmd", "cmd_save_review_state"}, {"args", {{"payload", payload}}}});
    }
  }
  // The tree is made up front, so neither process has to create it while the other is saving.
  ASSERT_TRUE(ensure_project_tree("p1"));
  for (const auto& answers : run_processes(calls))
    for (const auto& a : answers) EXPECT_TRUE(a.contains("ok")) << a;
  const json file = *read_json("p1", "out/review_state.json");
  // Had one process written back a state read before the other's save, a key would be gone and one
  // list would hold fewer than 30.
  EXPECT_EQ(file["confirmed"].size(), std::size_t{kEach});
  EXPECT_EQ(file["rejected"].size(), std::size_t{kEach});
}

TEST_F(Review, ConfirmedPlan) {
  struct Case {
    json payload;
    json want;  // the plan written
    json events_file;
  };
  const json defaults = {{"clips", json::array()},  {"exportMode", "merge"},   {"indices", json::array()},
                         {"transition", "cut"},     {"transitionBlur", "mid"}, {"transitionDur", 1.0}};
  // Works on a copy of the defaults and lays the given keys over it, so a case lists only what
  // differs from the plan of an empty payload.
  const auto with = [&](json extra) {
    json w = defaults;
    w.update(extra);
    return w;
  };
  // An omitted exportMode becomes "merge", but an empty one is kept. The output name is trimmed,
  // and left out if nothing remains. A null watermarks, videoPath and stem do not enter the plan,
  // and eventsFile comes back beside it rather than in it. Whole numbers given for durations and
  // seconds are stored as floating point.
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
  // JSON comparison treats 1 and 1.0 as equal, so only the text can show that the number was
  // written in floating form. The file is the one left by the last case, which uses the default
  // duration.
  EXPECT_NE(read_text(out("p1") / "confirmed.json").find("\"transitionDur\": 1.0"), std::string::npos);
  // No tree is made for the plan: only the folders on its way.
  make_project_folder("bare");
  ASSERT_TRUE(call("cmd_save_confirmed", {{"payload", {{"id", "bare"}}}}));
  EXPECT_TRUE(fs::exists(out("bare") / "confirmed.json"));
  EXPECT_FALSE(fs::exists(projects() / "bare" / "config"));
}

}  // namespace
}  // namespace kv::store
