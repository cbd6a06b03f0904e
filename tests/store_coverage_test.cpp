/*
 * Drives the two scan coverage commands through the dispatcher against out/scan_coverage.json of
 * one project, p1. Each save builds on what the file already holds, so tests with several cases
 * delete or rewrite it between them. The answer of a save is compared with the file on disk or
 * with a later read. Damaged content is handled differently by the two commands: a read answers an
 * empty document, while a save first keeps the old bytes in a second file.
 */
#include "store/projects.h"
#include "store_env.h"

namespace kv::store {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

class Coverage : public kv::testing::StoreEnv {
 protected:
  void SetUp() override {
    StoreEnv::SetUp();
    make_project_folder("p1");
  }
  // Sends the saves in order for one video and returns the ranges of the last answer, so the
  // result shows what accumulated. Only the last save can carry the replace flag.
  static json ranges_after(const std::vector<json>& saves, bool replace_last = false) {
    json doc;
    for (std::size_t i = 0; i < saves.size(); ++i) {
      json payload{{"id", "p1"}, {"video", "v.mp4"}, {"ranges", saves[i]}};
      if (replace_last && i + 1 == saves.size()) payload["replace"] = true;
      auto r = call("cmd_save_scan_coverage", {{"payload", payload}});
      EXPECT_TRUE(r) << r.error();
      doc = (*r)["coverage"];
    }
    return doc["videos"]["v.mp4"]["ranges"];
  }
  fs::path file() const { return projects() / "p1" / "out" / "scan_coverage.json"; }
};

TEST_F(Coverage, MergingRanges) {
  struct Case {
    std::vector<json> saves;
    json want;
  };
  // A gap of 0.0000005 is closed, one of 0.00001 stays. In the fifth row a text start counts as 0,
  // so ["a", 5] covers 0 to 5 and joins [5, 10, 15], whose third number is ignored, into 0 to 10;
  // empty, reversed and too short pairs drop out.
  const Case cases[] = {
      {{{{0, 60}}, {{60, 120}}}, {{0.0, 120.0}}},
      {{{{0, 60}}, {{60.0000005, 120}}}, {{0.0, 120.0}}},
      {{{{0, 60}}, {{60.00001, 120}}}, {{0.0, 60.0}, {60.00001, 120.0}}},
      {{{{10, 20}, {0, 100}}}, {{0.0, 100.0}}},
      {{{{5, 5}, {60, 0}, {5}, {5, 10, 15}, {"a", 5}, {-10, -5}, 7}}, {{-10.0, -5.0}, {0.0, 10.0}}},
      {{{{300, 360}}, {{0, 120}}}, {{0.0, 120.0}, {300.0, 360.0}}},
      {{nullptr}, json::array()},
      {{{{0, 10}}, {{"x", 1}}}, {{0.0, 10.0}}},
  };
  for (const auto& c : cases) {
    // Without this the ranges of the previous case would merge into the next.
    fs::remove(file());
    EXPECT_EQ(ranges_after(c.saves), c.want) << json(c.saves);
  }
  fs::remove(file());
  // An empty list with replace clears the 0 to 10 saved just before.
  EXPECT_EQ(ranges_after({{{0, 10}}, json::array()}, true), json::array());
}

TEST_F(Coverage, OtherVideosAndMembersStayAsTheyWere) {
  write_text(file(), R"({"extra": 1, "videos": {"w.mp4": {"ranges": [[50, 60], [0, 10]], "note": "x"},
                                                 "v.mp4": {"ranges": [[30, 40], [0, 35], [9, 1]], "note": "gone"}}})");
  // Ranges that are no list add nothing, yet the stored ones are still tidied: [9, 1] is reversed
  // and goes, [0, 35] and [30, 40] overlap and become [0, 40].
  auto r = call("cmd_save_scan_coverage", {{"payload", {{"id", "p1"}, {"video", "v.mp4"}, {"ranges", json::object()}}}});
  ASSERT_TRUE(r) << r.error();
  const json& doc = (*r)["coverage"];
  EXPECT_EQ(doc["extra"], 1);
  EXPECT_EQ(doc["videos"]["w.mp4"], json::parse(R"({"ranges": [[50, 60], [0, 10]], "note": "x"})"));
  EXPECT_EQ(doc["videos"]["v.mp4"]["ranges"], json::parse("[[0.0, 40.0]]"));
  // The saved video's entry is built anew, so extra members in it are lost, unlike those at the
  // top level.
  EXPECT_FALSE(doc["videos"]["v.mp4"].contains("note"));
  EXPECT_TRUE(doc["videos"]["v.mp4"]["updatedAt"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(*read_json("p1", "out/scan_coverage.json"), doc);
  // Pins the two-space indentation and the decimal point on whole numbers.
  EXPECT_NE(read_text(file()).find("[\n          0.0,\n          40.0\n        ]"), std::string::npos);
}

TEST_F(Coverage, ReadingAndDamagedFiles) {
  EXPECT_EQ(*call("cmd_get_scan_coverage", {{"id", "p1"}}), json({{"videos", json::object()}}));
  write_text(file(), R"({"videos": [1], "keep": true})");
  EXPECT_EQ(*call("cmd_get_scan_coverage", {{"id", "p1"}}), json({{"videos", json::object()}, {"keep", true}}));
  for (const char* bad : {"{\"videos\": {", "", "\xff"}) {
    write_text(file(), bad);
    EXPECT_EQ(*call("cmd_get_scan_coverage", {{"id", "p1"}}), json({{"videos", json::object()}})) << bad;
  }
}

// A save over a file it cannot use keeps that file beside the new one, logs it, and the
// project records coverage again; a file it cannot even read stays and fails the save.
TEST_F(Coverage, SaveSetsADamagedFileAsideAndRecovers) {
  struct Case {
    const char* text;
    json want_other;  // members besides "videos" the new document carries
  };
  const Case cases[] = {
      {"{\"videos\": {", json::object()},
      {"", json::object()},
      {"\xff", json::object()},
      {"[[0, 60]]", json::object()},
      {"null", json::object()},
      {R"({"videos": [1], "keep": true})", {{"keep", true}}},
  };
  const fs::path out = file().parent_path();
  const auto damaged = [&] {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(out))
      if (e.path().filename().string().starts_with("scan_coverage.json.damaged-")) found.push_back(e.path());
    return found;
  };
  for (const auto& c : cases) {
    write_text(file(), c.text);
    ::testing::internal::CaptureStderr();
    auto r = call("cmd_save_scan_coverage", {{"payload", {{"id", "p1"}, {"video", "v"}, {"ranges", {{0, 1}}}}}});
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    json want = c.want_other;
    want["videos"]["v"] = {{"ranges", {{0.0, 1.0}}}, {"updatedAt", (*r)["coverage"]["videos"]["v"]["updatedAt"]}};
    EXPECT_EQ((*r)["coverage"], want) << c.text;
    EXPECT_EQ(*call("cmd_get_scan_coverage", {{"id", "p1"}}), want) << c.text;
    const auto aside = damaged();
    ASSERT_EQ(aside.size(), 1u) << c.text;
    EXPECT_EQ(read_text(aside[0]), c.text);
    EXPECT_NE(log.find("[korvane] scan coverage: "), std::string::npos) << log;
    EXPECT_NE(log.find(aside[0].string()), std::string::npos) << log;
    // The check for exactly one kept file in the next case depends on this.
    fs::remove(aside[0]);
  }

  // A file that only lacks "videos" loses nothing and is not set aside.
  write_text(file(), R"({"keep": 1})");
  ASSERT_TRUE(call("cmd_save_scan_coverage", {{"payload", {{"id", "p1"}, {"video", "v"}}}}));
  EXPECT_EQ((*read_json("p1", "out/scan_coverage.json"))["keep"], 1);
  EXPECT_TRUE(damaged().empty());

  fs::remove(file());
  // A folder in the file's place has no text to read or keep, so the save must fail and move
  // nothing.
  fs::create_directories(file() / "inner");
  EXPECT_EQ(call("cmd_save_scan_coverage", {{"payload", {{"id", "p1"}, {"video", "v"}, {"ranges", {{0, 1}}}}}}).error(),
            "scan_coverage 损坏");
  EXPECT_TRUE(fs::is_directory(file() / "inner"));
  EXPECT_TRUE(damaged().empty());
}

}  // namespace
}  // namespace kv::store
