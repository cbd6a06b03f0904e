/*
 * Writes project records, compares or edits the bytes of project.json as plain text, and checks
 * what the readers and the project commands make of the result. A record goes from a Project
 * through write_project to the file and comes back through read_project, while read_project_json
 * and the listing take the same file to JSON and must agree with it. Expected errors carry line
 * and column numbers, so they depend on the exact layout of the written file and on the values in
 * sample_project. The fixture makes the folder p1 before each test but puts no project.json in it.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>

#include "core/json_reader.h"
#include "store/projects.h"
#include "store_env.h"

namespace kv::store {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

class Record : public kv::testing::StoreEnv {
 protected:
  void SetUp() override {
    StoreEnv::SetUp();
    make_project_folder("p1");
  }
};

// The two media items differ so that optional fields are seen both present and absent: the first
// has the capture fields, the second videoDeferred and venueComplexId. ballColor and frameStep are
// not set here, so the "white" and 2 in the expected file come from the defaults of Project. Tests
// below search the written file for these values and count its lines, so a change here must be
// carried into them.
Project sample_project(const std::string& id) {
  Project p;
  p.id = id;
  p.name = "周末联赛";
  p.cameraType = "fixed";
  p.goalSides = "both";
  p.createdAt = p.updatedAt = "2024-06-01T12:00:00+00:00";
  MediaItem a{"a.mp4", "/m/a.mp4", "/v/a.mp4"};
  a.capturedAtCamera = "2024-06-01T10:00:00Z";
  a.capturedAtSource = "camera";
  MediaItem b{"b.mp4", "/m/b.mp4", "/v/b.mp4"};
  b.videoDeferred = true;
  b.venueComplexId = 42;
  p.media = {a, b};
  p.status.roi = true;
  p.note = "备注";
  return p;
}

TEST_F(Record, FileKeepsDeclaredOrderAndLeavesOutAbsentFields) {
  ASSERT_TRUE(write_project(sample_project("p1")));
  // Comparing raw text pins what a JSON comparison would miss: key order, two-space indent,
  // unescaped Chinese text and no newline after the last brace.
  EXPECT_EQ(read_text(projects() / "p1" / "project.json"), R"({
  "id": "p1",
  "name": "周末联赛",
  "cameraType": "fixed",
  "goalSides": "both",
  "media": [
    {
      "name": "a.mp4",
      "path": "/m/a.mp4",
      "source": "/v/a.mp4",
      "capturedAtCamera": "2024-06-01T10:00:00Z",
      "capturedAtSource": "camera"
    },
    {
      "name": "b.mp4",
      "path": "/m/b.mp4",
      "source": "/v/b.mp4",
      "videoDeferred": true,
      "venueComplexId": 42
    }
  ],
  "ballColor": "white",
  "frameStep": 2,
  "createdAt": "2024-06-01T12:00:00+00:00",
  "updatedAt": "2024-06-01T12:00:00+00:00",
  "status": {
    "roi": true,
    "mask": false,
    "audio": false,
    "subtitles": false,
    "tested": false
  },
  "note": "备注"
})");
  auto back = read_project("p1");
  ASSERT_TRUE(back) << back.error();
  // Comparing both sides as JSON covers the fields to_json writes. videoDeferred is then read
  // directly, since the first item has no such key in the file and its absence must not read as
  // true.
  EXPECT_EQ(to_json(*back), to_json(sample_project("p1")));
  EXPECT_FALSE(back->media[0].videoDeferred);
  EXPECT_TRUE(back->media[1].videoDeferred);
}

TEST_F(Record, ReadingRules) {
  const std::string base = R"("id": "p1", "name": "n", "cameraType": "fixed", "goalSides": "both", "ballColor": "white",
      "createdAt": "t", "updatedAt": "t", "status": {"roi": false, "mask": false, "audio": false, "subtitles": false,
      "tested": false})";
  const std::string media = R"("media": [{"name": "a", "path": "p", "source": "s"}])";
  struct Case {
    std::string text;
    std::string want;  // "" reads fine; otherwise the message, followed by its position
  };
  // Unknown names are ignored, even when one occurs twice, but a known name may occur once only,
  // even if both values are null. 4294967296 is 2^32, one more than a u32 holds. The case for
  // `mask` cuts the text from "mask" up to "audio" out of base, which removes just that field. The
  // byte \xff can't occur in UTF-8, and such a file is answered like a project that isn't there,
  // with no position.
  const Case cases[] = {
      {"{" + base + ", " + media + R"(, "frameStep": 2, "extra": {"x": 1}, "note": null})", ""},
      {"{" + base + ", " + media + "}", "missing field `frameStep`"},
      {"{" + base + ", " + media + R"(, "frameStep": 2, "name": "again"})", "duplicate field `name`"},
      {"{" + base + R"(, "media": [{"name": "a", "path": "p", "source": "s", "videoDeferred": null}], "frameStep": 2})",
       "invalid type: null, expected a boolean"},
      {"{" + base + ", " + media + R"(, "frameStep": -1})", "invalid value: integer `-1`, expected u32"},
      {"{" + base + ", " + media + R"(, "frameStep": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"{" + base + ", " + media + R"(, "frameStep": 1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {"{" + base + ", " + media + R"(, "frameStep": 2} x)", "trailing characters"},
      {"{" + base + ", " + media + R"(, "frameStep": 2, "note": null, "note": null})", "duplicate field `note`"},
      {"{" + base + ", " + media + R"(, "frameStep": 2, "other": 1, "other": 2, "venueComplexId": 7})", ""},
      {"{" + base + R"(, "media": [{"name": "a", "path": "p", "source": "s", "cdnUrl": 5}], "frameStep": 2})",
       "invalid type: integer `5`, expected a string"},
      {"{" + base + R"(, "media": {}, "frameStep": 2})", "invalid type: map, expected a sequence"},
      {"{" + base.substr(0, base.find("\"mask\"")) + base.substr(base.find("\"audio\"")) + ", " + media +
           R"(, "frameStep": 2})",
       "missing field `mask`"},
      {"\xff", "项目不存在"},
  };
  for (const auto& c : cases) {
    write_text(projects() / "p1" / "project.json", c.text);
    auto r = read_project("p1");
    const std::string got = r ? "" : r.error();
    // The list reads the same file straight into its generic form.
    if (r) {
      EXPECT_EQ(*read_project_json(projects() / "p1" / "project.json"), to_json(*r)) << c.text;
    }
    // Messages without a position are compared whole. For the others the column stays open, as it
    // varies with the length of the appended text.
    if (c.want.empty() || c.want == "项目不存在") EXPECT_EQ(got, c.want) << c.text;
    else EXPECT_TRUE(got.starts_with(c.want + " at line 3 column ")) << got;
  }
  // A field missing from the top-level object is placed at its closing brace.
  ASSERT_TRUE(write_project(sample_project("p1")));
  auto pretty = read_text(projects() / "p1" / "project.json");
  // The 15 characters are the field and its comma. The line break stays, so the file keeps its 34
  // lines and the closing brace its place.
  pretty.replace(pretty.find("\"frameStep\": 2,"), 15, "");
  write_text(projects() / "p1" / "project.json", pretty);
  EXPECT_EQ(read_project("p1").error(), "missing field `frameStep` at line 34 column 1");
  EXPECT_EQ(read_project("nope").error(), "项目不存在");
}

// A record failure far from the end of the file names the line and column of the value it is
// about (a container at its closing bracket).
TEST_F(Record, FailuresPointAtTheOffendingValue) {
  ASSERT_TRUE(write_project(sample_project("p1")));
  const std::string pretty = read_text(projects() / "p1" / "project.json");
  struct Case {
    const char* from;
    const char* to;
    const char* want;
  };
  const Case cases[] = {
      {R"("frameStep": 2,)", R"("frameStep": "2",)", "invalid type: string \"2\", expected u32 at line 23 column 18"},
      {R"("frameStep": 2,)", R"("frameStep": -1,)", "invalid value: integer `-1`, expected u32 at line 23 column 17"},
      {R"("roi": true,)", R"("roi": null,)", "invalid type: null, expected a boolean at line 27 column 15"},
      {R"("venueComplexId": 42)", R"("venueComplexId": 4.5)",
       "invalid type: floating point `4.5`, expected i64 at line 19 column 27"},
      {R"("videoDeferred": true)", R"("videoDeferred": null)",
       "invalid type: null, expected a boolean at line 18 column 27"},
      {R"("cameraType": "fixed",)", R"("cameraType": "fixed", "name": "again",)",
       "duplicate field `name` at line 4 column 40"},
      {R"("note": "备注")", R"("note": "备注", "venueName": 5)",
       "invalid type: integer `5`, expected a string at line 33 column 34"},
      {"      \"source\": \"/v/a.mp4\",\n", "", "missing field `source` at line 12 column 5"},
  };
  for (const auto& c : cases) {
    std::string text = pretty;
    const auto at = text.find(c.from);
    // Without this check a text no longer in the sample would make replace throw instead of naming
    // the case.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::string_view(c.from).size(), c.to);
    write_text(projects() / "p1" / "project.json", text);
    EXPECT_EQ(read_project("p1").error(), c.want) << c.to;
    EXPECT_EQ(read_project_json(projects() / "p1" / "project.json").error(), c.want) << c.to;
  }
}

// The folder is the project: a moved or copied folder reads and writes as itself, whatever id
// its project.json still names.
TEST_F(Record, TheFolderNameIsTheId) {
  make_project_folder("inner");
  ASSERT_TRUE(write_project(sample_project("inner")));
  // The rename leaves "inner" as the id inside the file, so file and folder now disagree.
  fs::rename(projects() / "inner", projects() / "outer");
  auto p = read_project("outer");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->id, "outer");
  // With logs gone, the next write has to restore the tree, and has to do so under outer rather
  // than bring inner back.
  fs::remove_all(projects() / "outer" / "logs");
  ASSERT_TRUE(write_project(*p));
  EXPECT_FALSE(fs::exists(projects() / "inner"));
  EXPECT_TRUE(fs::is_directory(projects() / "outer" / "logs" / "jobs"));
  EXPECT_EQ(read_project("outer")->id, "outer");

  // The copy starts with the same bytes as outer. A rename that trusted the id in the file would
  // change the wrong project, so the text of outer is kept for comparison.
  fs::copy(projects() / "outer", projects() / "copy", fs::copy_options::recursive);
  const std::string original = read_text(projects() / "outer" / "project.json");
  auto renamed = call("cmd_rename_project", {{"payload", {{"id", "copy"}, {"name", "副本"}}}});
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ((*renamed)["id"], "copy");
  EXPECT_EQ(read_text(projects() / "outer" / "project.json"), original);
  EXPECT_EQ(read_project("copy")->name, "副本");
  EXPECT_NE(read_text(projects() / "copy" / "project.json").find("\"id\": \"copy\""), std::string::npos);

  // Listed under their folders, never two with one id, also before the copy was ever written.
  fs::copy(projects() / "outer", projects() / "copy2", fs::copy_options::recursive);
  // A multiset keeps repeated ids, where a set would hide two projects listed under one. p1 is not
  // expected, since its folder has no project.json.
  std::multiset<std::string> ids;
  const json listed = *call("cmd_list_projects", json::object());
  for (const auto& p : listed) ids.insert(p["id"].get<std::string>());
  EXPECT_EQ(ids, (std::multiset<std::string>{"copy", "copy2", "outer"}));
}

// The listing gives each project as the project reader answers it: a media item not deferred,
// whether the file says so or leaves it out, has no videoDeferred; a deferred one keeps it.
TEST_F(Record, ListingAnswersWhatTheReaderReads) {
  Project p = sample_project("p1");
  ASSERT_TRUE(write_project(p));
  json file = parse_json_value(read_text(projects() / "p1" / "project.json")).value();
  file["media"][0]["videoDeferred"] = false;
  // The file is written directly because the project writer leaves a false videoDeferred out. The
  // temporary stream closes at the end of this statement, so the text is complete before the
  // listing reads it.
  std::ofstream(projects() / "p1" / "project.json") << file.dump(2);
  const json listed = *call("cmd_list_projects", json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], to_json(*read_project("p1")));
  EXPECT_FALSE(listed[0]["media"][0].contains("videoDeferred"));
  EXPECT_EQ(listed[0]["media"][1]["videoDeferred"], true);
}

// A writer killed at any moment leaves a project.json that reads.
TEST_F(Record, KilledWriterNeverLeavesATornRecord) {
  Project p = sample_project("p1");
  // A record exists before the first fork, so a child killed before it finishes a single write
  // still leaves something to read.
  ASSERT_TRUE(write_project(p));
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no exit: only the signal ends the child, so it never returns into the test
      // runner. The note grows from 1000 to 5999 characters and starts over, so successive records
      // differ in length and a partly overwritten file would not parse.
      for (int i = 0;; ++i) {
        p.note = std::string(static_cast<std::size_t>(1000 + i % 5000), 'x');
        p.updatedAt = now();
        (void)write_project(p);
      }
    }
    usleep(std::uniform_int_distribution<useconds_t>(100, 5000)(rng));
    kill(child, SIGKILL);
    // Waiting ensures the child is gone before the file is read, and leaves no zombie behind in
    // any of the 200 rounds.
    waitpid(child, nullptr, 0);
    auto back = read_project("p1");
    ASSERT_TRUE(back) << "round " << round << ": " << back.error();
  }
}

}  // namespace
}  // namespace kv::store
