/*
 * Checks the layer that starts the engine: how numbers become flags, how a failed run is reduced
 * to one line of text, and what run_job hands to the child and makes of its output. The first two
 * are plain functions tested on tables. The run_job tests start real Python processes whose fake
 * engines print fixed output or report the arguments, folder and environment they were given.
 * Environment variables are shared by the whole process, so the order of setting, reloading and
 * running matters in these tests.
 */
#include "jobs/engine.h"

#include "core/text.h"
#include "jobs_env.h"

namespace kv::jobs {
namespace {

TEST(NumberFlag, ShortestTextWithoutExponent) {
  struct Case {
    double v;
    const char* want;
  };
  // Whole values lose their fraction, so 1.0 becomes "1", and 0.1 stays at its shortest form. Very
  // large and very small values are written out in digits where usual formatting would switch to
  // an exponent.
  const Case cases[] = {{0, "0"},          {12.5, "12.5"}, {1.0, "1"},      {60, "60"},
                        {0.1, "0.1"},      {1.2345, "1.2345"}, {1e21, "1000000000000000000000"},
                        {1e-7, "0.0000001"}, {-3.25, "-3.25"}};
  for (const auto& c : cases) EXPECT_EQ(number_flag(c.v), c.want) << c.v;
}

TEST(EngineFailureText, RulesInOrder) {
  struct Case {
    const char* name;
    std::string out, err, want;
  };
  // A non-empty "error" text in a JSON line of stdout comes first. Next is the marker line nearest
  // the end of stderr, or of stdout if stderr is empty, then the last line, and at last a fixed
  // text. In the third case the search from the end passes "no marker" and stops at "RuntimeError:
  // a", before it reaches the Traceback line.
  const Case cases[] = {
      {"error line wins over markers and later ok lines",
       "{\"ok\":false,\"error\":\"E1\"}\n{\"ok\":true}\nplain", "Traceback\nRuntimeError: x", "E1"},
      {"empty or non-text error skipped", "{\"ok\":false,\"error\":\"\"}\n{\"error\":5}",
       "RuntimeError: y\nlast words", "RuntimeError: y"},
      {"the marker line nearest the end", "", "Traceback (most recent call last):\n  RuntimeError: a\nno marker",
       "RuntimeError: a"},
      {"stdout when stderr is empty: its last line", "first\nsecond", "", "second"},
      {"markers are case-sensitive", "", "error: lower\nlast", "last"},
      {"markers in stdout when stderr is empty", "没有可合并的片段\nplain", "", "没有可合并的片段"},
      {"nothing printed", "", "", "导出失败"},
      {"CRLF lines, trimmed", "a\r\nb\r", "", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_failure_text(c.out, c.err), c.want) << c.name;
}

class RunJob : public JobsEnv {};

TEST_F(RunJob, ResultsAndFailureTexts) {
  // An error the engine reports itself is kept at full length, here 5 characters and 500 more.
  const std::string long_error = "导出失败：" + std::string(500, 'x');
  // A marker line, in contrast, is shortened: "Error " and 274 more characters make 280. In UTF-8
  // that is 6 + 274 * 3 = 828 bytes, so the limit counts characters.
  const std::string cut_marker = "Error " + [] {
    std::string s;
    for (int i = 0; i < 274; ++i) s += "错";
    return s;
  }();
  struct Case {
    const char* engine;
    const char* fake_result;  // KORVANE_FAKE_RESULT for the echo engine
    // Without a value the run is expected to fail with want_error.
    std::optional<json> want;
    std::string want_error;
  };
  // With a clean exit an "ok" of false is still a successful run, left for the caller to judge. No
  // output gives an empty object, and a last line that is not JSON gives ok with the whole output
  // under "raw", progress lines included. A printed ok line does not save a run that fails: the
  // line just becomes the error text.
  const Case cases[] = {
      {"silent", nullptr, json::object(), ""},
      {"echo", "[1, 2]", json::array({1, 2}), ""},
      {"echo", "all done", json{{"ok", true}, {"raw", "{\"type\": \"progress\", \"stage\": \"boot\"}\nall done"}}, ""},
      {"ok_then_plain", nullptr, json{{"ok", true}, {"raw", "{\"ok\": true, \"path\": \"/x\"}\nfinished writing"}}, ""},
      {"echo", R"({"ok": false, "error": "no video"})", json{{"ok", false}, {"error", "no video"}}, ""},
      {"error_line_and_traceback", nullptr, std::nullopt, long_error},
      {"marker_lines", nullptr, std::nullopt, "RuntimeError: 片段无画面"},
      {"long_cjk_marker", nullptr, std::nullopt, cut_marker},
      {"killed_after_ok", nullptr, std::nullopt, "{\"ok\": true}"},
      {"stderr_flood", nullptr, json{{"ok", true}, {"count", 0}}, ""},
  };
  for (const auto& c : cases) {
    use_engine(c.engine);
    // The variable is cleared for cases without a fake result, or the value of an earlier case
    // would reach the engine.
    if (c.fake_result) setenv("KORVANE_FAKE_RESULT", c.fake_result, 1);
    else unsetenv("KORVANE_FAKE_RESULT");
    auto r = run_job("p1", "detect", {"--video", "v.mp4"});
    if (c.want) {
      ASSERT_TRUE(r) << c.engine << ": " << r.error();
      EXPECT_EQ(*r, *c.want) << c.engine;
    } else {
      ASSERT_FALSE(r) << c.engine << ": " << r->dump();
      EXPECT_EQ(r.error(), c.want_error) << c.engine;
      // Shortening a text must not split a multi-byte character.
      EXPECT_TRUE(is_valid_utf8(r.error()));
    }
  }
}

TEST_F(RunJob, CommandLineOfTheContract) {
  use_engine("echo");
  // The spaces at both ends and in the middle must reach the engine as one untouched argument.
  auto r = run_job("p1", "grab-frame", {"--video", " a b.mp4 ", "--t", "1.5"});
  ASSERT_TRUE(r) << r.error();
  const json want = {(engine / "job.py").string(), "--project", project().string(), "grab-frame",
                     "--video", " a b.mp4 ", "--t", "1.5"};
  EXPECT_EQ((*r)["argv"], want);
  EXPECT_EQ((*r)["cwd"], engine.string());
}

TEST_F(RunJob, EngineChildrenAreToldWhereTheNativeKernelIs) {
  use_engine("echo");
  // Fixed at build time and possibly empty, in which case the child must not see the variable at
  // all.
  const std::string built = KORVANE_DEFAULT_ENGINE_NATIVE;
  struct Case {
    const char* env;  // KORVANE_ENGINE_NATIVE of the back end, nullptr: unset
    json want;        // what the engine child sees, null: unset
  };
  // A value in the environment wins over the built-in one. An empty value is passed on as empty
  // and not replaced by the default.
  const Case cases[] = {
      {nullptr, built.empty() ? json(nullptr) : json(built)},
      {"/opt/kernel", "/opt/kernel"},
      {"", ""},  // hidden on purpose: the engine scans with cv2
  };
  for (const auto& c : cases) {
    if (c.env) setenv("KORVANE_ENGINE_NATIVE", c.env, 1);
    else unsetenv("KORVANE_ENGINE_NATIVE");
    auto r = run_job("p1", "detect", {"--video", "v.mp4"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["native"], c.want) << (c.env ? c.env : "unset");
  }
  unsetenv("KORVANE_ENGINE_NATIVE");
}

TEST_F(RunJob, EngineChildrenAreToldTheRecognisersSettings) {
  use_engine("echo");
  // XDG_CONFIG_HOME has to be set at this point, as a path cannot be built from a null pointer.
  const fs::path file = fs::path(getenv("XDG_CONFIG_HOME")) / "korvane" / "settings.json";
  struct Case {
    const char* settings;  // settings.json, nullptr: none
    const char* env;       // KORVANE_WHISPER_COMMAND of the back end, nullptr: unset
    json want;             // [command, model] as the engine child sees them
  };
  // In the last case the command from the environment wins over the one in the file, while the
  // model, set in neither place, stays null.
  const Case cases[] = {
      {nullptr, nullptr, json::array({nullptr, nullptr})},
      {R"({"whisperCommand": "/opt/w/whisper-cli", "whisperModel": "/opt/w/ggml-small.bin"})", nullptr,
       json::array({"/opt/w/whisper-cli", "/opt/w/ggml-small.bin"})},
      {R"({"whisperCommand": "/opt/w/whisper-cli"})", "whisper", json::array({"whisper", nullptr})},
  };
  for (const auto& c : cases) {
    fs::remove(file);
    if (c.settings) {
      fs::create_directories(file.parent_path());
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // the settings are reloaded.
      std::ofstream(file) << c.settings;
    }
    if (c.env) setenv("KORVANE_WHISPER_COMMAND", c.env, 1);
    else unsetenv("KORVANE_WHISPER_COMMAND");
    // Has to follow both the file and the variable, and to precede the run, for the case to take
    // effect.
    reload_settings();
    auto r = run_job("p1", "transcribe", {"--video", "v.mp4"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["whisper"], c.want) << (c.settings ? c.settings : "no settings file");
  }
  unsetenv("KORVANE_WHISPER_COMMAND");
  fs::remove(file);
  // Drops the values of the last case from memory too, now that their file is gone.
  reload_settings();
}

TEST_F(RunJob, StartFailures) {
  use_engine("echo");
  struct Case {
    const char* python;
    const char* project;
    const char* want;
  };
  // An empty interpreter name fails like a missing one instead of falling back to a default. The
  // last case has a working interpreter, so its error comes from the project id "../p1", which is
  // refused as an unknown project.
  const Case cases[] = {
      {"/nonexistent/python3", "p1", "无法启动 Python: No such file or directory (os error 2)"},
      {"", "p1", "无法启动 Python: No such file or directory (os error 2)"},
      {"/usr/bin/python3", "../p1", "项目不存在"},
  };
  for (const auto& c : cases) {
    setenv("KORVANE_PYTHON", c.python, 1);
    auto r = run_job(c.project, "detect", {});
    ASSERT_FALSE(r) << c.python;
    EXPECT_EQ(r.error(), c.want);
  }
}

}  // namespace
}  // namespace kv::jobs
