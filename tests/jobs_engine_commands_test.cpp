/*
 * Checks the synchronous engine commands against fake engines: which flags each command builds
 * from its payload, and what it makes of the engine's answer. The default "echo" engine answers
 * with its own command line, which flags_of() cuts down to the flags, unless KORVANE_FAKE_RESULT
 * supplies another answer. Tests that need both run a command once without the variable and once
 * with it. Further tests cover the status flags stored in the project record, the error for an
 * absent engine and a main thread that stays responsive.
 */
#include "jobs/engine_commands.h"

#include "core/base64.h"
#include "jobs_env.h"

namespace kv::jobs {
namespace {

class EngineCommands : public JobsEnv {
 protected:
  void SetUp() override {
    JobsEnv::SetUp();
    use_engine("echo");
  }
  // Adds the id of the project that JobsEnv creates, so the cases list just the fields they are
  // about.
  static json payload(json fields) {
    fields["id"] = "p1";
    return {{"payload", fields}};
  }
  // The flags after the engine command, from the echo engine's answer.
  static json flags_of(const json& result) {
    const json& argv = result["argv"];
    // Skips four entries: job.py, --project, the project folder and the command name. An answer
    // with a shorter argv must not be passed in.
    return json(std::vector<json>(argv.begin() + 4, argv.end()));
  }
  // Reads the record from disk on each call, so it shows what a command really stored. The record
  // has to exist.
  static store::ProjectStatus status() { return store::read_project("p1")->status; }
};

TEST_F(EngineCommands, GrabFrameNamesTheFileByMillisecondsAndAddsTheDataUrl) {
  struct Case {
    std::optional<double> t;
    const char* frame;
    const char* t_flag;
  };
  // Milliseconds are cut, not rounded: 2.9999 s is 2999.9 ms and names frame_2999. A missing time
  // counts as 0, and a negative one keeps its sign in both name and flag.
  const Case cases[] = {{std::nullopt, "frame_0.jpg", "0"}, {1.2345, "frame_1234.jpg", "1.2345"},
                        {2.9999, "frame_2999.jpg", "2.9999"}, {-0.5, "frame_-500.jpg", "-0.5"}};
  for (const auto& c : cases) {
    json fields = {{"videoPath", "v.mp4"}};
    // Left out altogether when the case has no time, rather than sent as null.
    if (c.t) fields["t"] = *c.t;
    auto r = call("cmd_grab_frame", payload(fields));
    ASSERT_TRUE(r) << r.error();
    const std::string frame = (project() / "frames" / c.frame).string();
    EXPECT_EQ(flags_of(*r), (json{"--video", "v.mp4", "--t", c.t_flag, "--out", frame}));
    // The literal is split because "f" is a hex digit: written in one piece, the escape \xd8 would
    // swallow the first letter of "frame".
    EXPECT_EQ((*r)["dataUrl"], "data:image/jpeg;base64," + base64_encode("\xff\xd8" "frame")) << c.frame;
  }

  const fs::path other = root / "other.jpg";
  write_text(other, "other");
  struct Result {
    std::string engine_says;
    std::optional<std::string> data;
  };
  // The picture is read from the path the engine answers, here other.jpg and not the requested
  // frame file. An unreadable path, a false "ok" or an "ok" that is the text "true" leaves the
  // answer without a dataUrl but is no error of the command.
  const Result results[] = {
      {R"({"ok": true, "path": ")" + other.string() + "\"}", "other"},
      {R"({"ok": true, "path": "/nonexistent.jpg"})", std::nullopt},
      {R"({"ok": false, "error": "no frame"})", std::nullopt},
      {R"({"ok": "true"})", std::nullopt},
  };
  for (const auto& c : results) {
    setenv("KORVANE_FAKE_RESULT", c.engine_says.c_str(), 1);
    auto r = call("cmd_grab_frame", payload({{"videoPath", "v.mp4"}, {"t", 3}}));
    ASSERT_TRUE(r) << r.error();
    // The engine's answer has to come through unchanged, with dataUrl as the one possible
    // addition.
    json want = json::parse(c.engine_says);
    if (c.data) want["dataUrl"] = "data:image/jpeg;base64," + base64_encode(*c.data);
    EXPECT_EQ(*r, want);
  }
}

TEST_F(EngineCommands, ReadinessFlagsFollowTheResult) {
  struct Case {
    const char* command;
    const char* engine_says;
    store::ProjectStatus want;
  };
  // Audio extraction and the minute test set their flag only for a boolean true in "ok"; a missing
  // "ok" or the text "true" is not enough. Recognition sets both audio and subtitles even when the
  // answer says false or is not JSON.
  const Case cases[] = {
      {"cmd_extract_audio", R"({"ok": true, "wav": "a.wav"})", {.audio = true}},
      {"cmd_extract_audio", R"({"wav": "a.wav"})", {}},
      {"cmd_extract_audio", R"({"ok": "true"})", {}},
      {"cmd_recognize_audio", R"({"ok": false})", {.audio = true, .subtitles = true}},
      {"cmd_recognize_audio", "not json", {.audio = true, .subtitles = true}},
      {"cmd_run_minute_test", R"({"ok": true, "count": 1})", {.tested = true}},
      {"cmd_run_minute_test", R"({"ok": false})", {}},
  };
  for (const auto& c : cases) {
    auto p = *store::read_project("p1");
    // Clears the flags left by the previous case, which would otherwise hide a flag that was not
    // set.
    p.status = {};
    ASSERT_TRUE(store::write_project(p));
    setenv("KORVANE_FAKE_RESULT", c.engine_says, 1);
    auto r = call(c.command, payload({{"videoPath", "v.mp4"}}));
    ASSERT_TRUE(r) << c.command << ": " << r.error();
    const auto s = status();
    // Compares all five flags, so one that was set by mistake fails too; no case expects roi or
    // mask.
    EXPECT_EQ(std::tie(s.roi, s.mask, s.audio, s.subtitles, s.tested),
              std::tie(c.want.roi, c.want.mask, c.want.audio, c.want.subtitles, c.want.tested))
        << c.command << " " << c.engine_says;
    // Still the time JobsEnv wrote: marking a step as done does not count as an edit of the
    // project.
    EXPECT_EQ(store::read_project("p1")->updatedAt, "2024-01-01T00:00:00+00:00");
  }

  // The engine's work is done, but the record it should mark is missing.
  fs::remove(project() / "project.json");
  setenv("KORVANE_FAKE_RESULT", R"({"ok": true})", 1);
  auto r = call("cmd_extract_audio", payload({{"videoPath", "v.mp4"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "项目不存在");
}

TEST_F(EngineCommands, DetectFlags) {
  struct Case {
    const char* command;
    json fields;
    json want;
  };
  // The minute test replaces the given maxSec of 5 by 60. Plain detection starts at 0 by default
  // and leaves --max-sec out when no limit is given; an empty video path is passed on as it is.
  const Case cases[] = {
      {"cmd_run_minute_test", {{"videoPath", "v.mp4"}, {"startSec", 30}, {"maxSec", 5}},
       {"--video", "v.mp4", "--start-sec", "30", "--max-sec", "60"}},
      {"cmd_run_detect", {{"videoPath", "v.mp4"}}, {"--video", "v.mp4", "--start-sec", "0"}},
      {"cmd_run_detect", {{"videoPath", ""}, {"startSec", 12.5}, {"maxSec", 60}},
       {"--video", "", "--start-sec", "12.5", "--max-sec", "60"}},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, payload(c.fields));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(flags_of(*r), c.want) << c.command;
  }
}

TEST_F(EngineCommands, ExportAnswer) {
  const fs::path downloads = home / "Downloads";
  fs::create_directories(downloads);
  const std::string out = project().string() + "/out/";
  struct Case {
    json fields;
    const char* engine_says;
    json want_flags;
    json want;  // the answer without "result"
  };
  // A relative events file is resolved against the project's out folder, so an empty name yields
  // the folder itself, while an absolute one stays. A blank or absent outDir means Downloads, but
  // an empty exportMode is kept and not replaced by "separate". Plain text from the engine counts
  // as ok with no files. In the last case the engine's own keys win over the computed ones, even
  // null for outDir and files, and fileCount stays 7 instead of being counted.
  const Case cases[] = {
      {{{"eventsFile", "events_a.json"}, {"outDir", "  "}},
       R"({"ok": true, "files": ["a.mp4", "b.mp4"]})",
       {"--events", out + "events_a.json", "--confirmed", out + "confirmed.json", "--out", downloads.string(),
        "--export-mode", "separate", "--transition", "cut", "--transition-dur", "1", "--transition-blur", "mid"},
       {{"ok", true}, {"outDir", downloads.string()}, {"exportMode", "separate"}, {"transition", "cut"},
        {"transitionDur", 1.0}, {"transitionBlur", "mid"}, {"merged", nullptr}, {"files", {"a.mp4", "b.mp4"}},
        {"fileCount", 2}}},
      {{{"eventsFile", ""}, {"outDir", (root / "x" / "y").string()}, {"exportMode", ""}, {"transition", "fade"},
        {"transitionDur", 0.5}, {"transitionBlur", "high"}},
       "all done",
       {"--events", out, "--confirmed", out + "confirmed.json", "--out", (root / "x" / "y").string(), "--export-mode", "",
        "--transition", "fade", "--transition-dur", "0.5", "--transition-blur", "high"},
       {{"ok", true}, {"outDir", (root / "x" / "y").string()}, {"exportMode", ""}, {"transition", "fade"},
        {"transitionDur", 0.5}, {"transitionBlur", "high"}, {"merged", nullptr}, {"files", json::array()},
        {"fileCount", 0}}},
      {{{"eventsFile", "/abs/events_b.json"}},
       R"({"ok": false, "outDir": null, "merged": "m.mp4", "files": null, "fileCount": 7})",
       {"--events", "/abs/events_b.json", "--confirmed", out + "confirmed.json", "--out", downloads.string(),
        "--export-mode", "separate", "--transition", "cut", "--transition-dur", "1", "--transition-blur", "mid"},
       {{"ok", false}, {"outDir", nullptr}, {"exportMode", "separate"}, {"transition", "cut"}, {"transitionDur", 1.0},
        {"transitionBlur", "mid"}, {"merged", "m.mp4"}, {"files", nullptr}, {"fileCount", 7}}},
  };
  for (const auto& c : cases) {
    // The flags come from a first run whose answer is the engine's own command line.
    unsetenv("KORVANE_FAKE_RESULT");
    auto echo = call("cmd_export_clips", payload(c.fields));
    ASSERT_TRUE(echo) << echo.error();
    // Unlike the other commands, export wraps the engine's answer under "result" and puts its own
    // summary around it.
    EXPECT_EQ(flags_of((*echo)["result"]), c.want_flags);

    setenv("KORVANE_FAKE_RESULT", c.engine_says, 1);
    auto r = call("cmd_export_clips", payload(c.fields));
    ASSERT_TRUE(r) << r.error();
    json got = *r;
    got.erase("result");
    EXPECT_EQ(got, c.want) << c.engine_says;
  }
  // The second case named a folder whose parent did not exist either, so the command creates the
  // whole path.
  EXPECT_TRUE(fs::is_directory(root / "x" / "y"));

  // A missing eventsFile is refused, in contrast to the empty one accepted above.
  auto no_events = call("cmd_export_clips", payload(json::object()));
  ASSERT_FALSE(no_events);
  EXPECT_EQ(no_events.error(), "缺少 eventsFile");

  // A plain file in the place of a parent folder makes creating the export folder fail. Just the
  // start of the message is compared, because a detail follows it.
  write_text(root / "file", "");
  auto bad_dir = call("cmd_export_clips", payload({{"eventsFile", "e.json"}, {"outDir", (root / "file" / "d").string()}}));
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error().rfind("无法创建导出目录: ", 0), 0u) << bad_dir.error();
}

// The engine runs on the pool: the main thread answers other commands meanwhile.
// Without the engine folder every engine command names what is missing, not the interpreter.
TEST_F(EngineCommands, AMissingEngineIsNamed) {
  fs::remove_all(engine);
  // Built from the path after the folder is gone, since the message has to name the job.py that
  // was looked for.
  const std::string want = "缺少检测引擎：" + (engine / "job.py").string() + "（检测/导出不可用）";
  struct Case {
    const char* command;
    json fields;
  };
  // Covers the synchronous commands and both kinds of background job, which must all give the same
  // text.
  const Case cases[] = {
      {"cmd_grab_frame", {{"videoPath", "v.mp4"}}},
      {"cmd_extract_audio", {{"videoPath", "v.mp4"}}},
      {"cmd_run_minute_test", {{"videoPath", "v.mp4"}}},
      {"cmd_run_detect", {{"videoPath", "v.mp4"}}},
      {"cmd_export_clips", {{"eventsFile", "events_v.json"}, {"outDir", (root / "films").string()}}},
      {"cmd_job_start", {{"command", "detect"}, {"videoPath", "v.mp4"}}},
      {"cmd_job_start", {{"command", "export-clips"}, {"eventsFile", "events_v.json"}, {"outDir", (root / "films").string()}}},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, payload(c.fields));
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), want) << c.command;
  }
  // The check for the engine comes before any job log is created. The logs folder itself has to
  // exist, because is_empty throws on a missing path.
  EXPECT_TRUE(fs::is_empty(project() / "logs" / "jobs"));
}

TEST_F(EngineCommands, MainThreadStaysFreeWhileTheEngineRuns) {
  use_engine("waits_for_gate");
  const fs::path gate = root / "gate";
  // An empty optional means no answer yet, which keeps waiting apart from an answer that is an
  // error.
  std::optional<Result<json>> detect, list;
  Context cx;
  // The gate's path travels as the video path, which tells the fake engine which file to wait for.
  // The callbacks write to locals of this test by reference, so the test has to outlast them.
  Call first{"cmd_run_detect", Parsed::of(payload({{"videoPath", gate.string()}})), "main",
             [&](Result<json> r) { detect = std::move(r); }};
  ASSERT_TRUE(dispatch(first, cx));
  Call second{"cmd_job_list", Parsed::of(json::object()), "main", [&](Result<json> r) { list = std::move(r); }};
  ASSERT_TRUE(dispatch(second, cx));
  run_main_until([&] { return list.has_value(); }, std::chrono::seconds(60));
  EXPECT_TRUE(list.has_value());
  // The list was requested second but is answered first, while detection still waits for its gate.
  EXPECT_FALSE(detect.has_value());
  // Creating the file lets the engine finish; doing it any earlier would make the check above
  // meaningless.
  write_text(gate, "");
  run_main_until([&] { return detect.has_value(); }, std::chrono::seconds(60));
  // Tests two things: that an answer arrived at all and that it is not an error.
  ASSERT_TRUE(detect && *detect);
  EXPECT_EQ(**detect, (json{{"ok", true}, {"count", 0}}));
}

}  // namespace
}  // namespace kv::jobs
