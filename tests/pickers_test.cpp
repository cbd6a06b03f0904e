/*
 * Runs the audio, media and image pick commands through the real dispatcher with a headless
 * desktop whose dialogs answer what the test put in. A fake ffprobe, alone on PATH, supplies the
 * audio durations, so results don't depend on installed tools. The fixture changes the
 * process-wide PATH and puts it back after each test.
 */
#include "shell/pickers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/main_loop.h"
#include "platform/desktop.h"
#include "shell/dispatcher.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Flattens the outcome to one string a test can compare: the JSON text of a success, "ERR " and
// the message of a failure, or a marker when no answer arrives within 20 seconds.
std::string call(platform::HeadlessDesktop& desktop, const std::string& name) {
  Context cx{&desktop};
  const auto w = dispatch_and_wait(command_table(), cx, name, *parse_json("{}"), std::chrono::seconds(20));
  if (!w.found) return not_found_text(name);
  if (!w.answer) return "<no answer>";
  return *w.answer ? (*w.answer)->dump() : "ERR " + w.answer->error();
}

// A fake ffprobe on PATH that checks its arguments and that the file exists, then prints
// `out` and exits with `code`.
class Pickers : public ::testing::Test {
 protected:
  void SetUp() override {
    set_main_thread();
    // The process id keeps test programs running at the same time out of each other's folder.
    base = fs::temp_directory_path() / ("kv-pickers-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "bin");
    fs::create_directories(base / "media");
    if (const char* p = std::getenv("PATH")) old_path = p;
    // PATH holds only this folder, so removing the fake really means that no ffprobe is found. The
    // fake still runs because its interpreter has an absolute path and it uses shell builtins
    // only.
    setenv("PATH", (base / "bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(base);
  }
  // `out` lands inside single quotes in the script, so it must not contain one itself. Wrong
  // arguments exit with 3 and a missing file with 4, which a caller sees as a failed probe.
  void fake_ffprobe(const std::string& out, int code) {
    std::ofstream f(base / "bin/ffprobe");
    f << "#!/bin/sh\n"
      << "[ $# -eq 7 ] && [ \"$1 $2 $3 $4 $5 $6\" = "
         "\"-v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1\" ] || exit 3\n"
      << "[ -e \"$7\" ] || exit 4\n"
      << "printf '%s' '" << out << "'\nexit " << code << "\n";
    // The script must be complete and closed before it is run: buffered text would be missing, and
    // Linux refuses to execute a file still open for writing.
    f.close();
    chmod((base / "bin/ffprobe").c_str(), 0755);
  }
  std::string media(const std::string& name) {
    std::ofstream(base / "media" / name) << "x";
    return (base / "media" / name).string();
  }
  fs::path base;
  std::string old_path;
};

TEST_F(Pickers, AudioDurationFromFfprobe) {
  struct Case {
    std::optional<std::string> out;  // nothing: no ffprobe on PATH
    int code;
    double want;
  };
  // Only a finite number above zero, with nothing but white space around it, from a run that exits
  // with 0 is taken. Everything else gives 30 seconds: "12.5 s" has trailing text, and "12.5" with
  // exit code 1 is not believed.
  const Case cases[] = {
      {"12.5\n", 0, 12.5}, {"  7.25 \n", 0, 7.25}, {"1e2", 0, 100.0}, {"", 0, 30.0},  {"N/A\n", 0, 30.0},
      {"0", 0, 30.0},      {"-3", 0, 30.0},        {"inf", 0, 30.0},  {"nan", 0, 30.0}, {"12.5", 1, 30.0},
      {"12.5 s", 0, 30.0}, {std::nullopt, 0, 30.0},
  };
  const std::string file = media("bgm.mp3");
  for (const auto& c : cases) {
    fs::remove(base / "bin/ffprobe");
    if (c.out) fake_ffprobe(*c.out, c.code);
    EXPECT_EQ(shell::probe_duration(file), c.want) << c.out.value_or("<missing>") << " exit " << c.code;
  }
}

TEST_F(Pickers, AnswersInTheDialogsOrder) {
  fake_ffprobe("45.5", 0);
  // The names run against the order of choice, b.mp3 before a.wav, so an answer sorted by name
  // would fail.
  const std::string a = media("b.mp3"), b = media("a.wav");
  // Neither byte is valid UTF-8, and each one becomes its own U+FFFD in the answer.
  const std::string odd = (base / "media" / "\xff\xfe.mp3").string();
  std::ofstream(odd) << "x";
  const std::string odd_text = (base / "media").string() + "/\xEF\xBF\xBD\xEF\xBF\xBD.mp3";

  platform::HeadlessDesktop d;
  d.fake_dialogs.chosen = std::vector<std::string>{a, b, odd};
  const json want_audio = json::array({
      {{"duration", 45.5}, {"name", "b.mp3"}, {"path", a}},
      {{"duration", 45.5}, {"name", "a.wav"}, {"path", b}},
      // The file itself is probed; its path comes back as text with U+FFFD.
      {{"duration", 45.5}, {"name", "\xEF\xBF\xBD\xEF\xBF\xBD.mp3"}, {"path", odd_text}},
  });
  EXPECT_EQ(call(d, "cmd_pick_audio"), want_audio.dump());
  EXPECT_EQ(call(d, "cmd_pick_media"), json::array({a, b, odd_text}).dump());
  EXPECT_EQ(call(d, "cmd_pick_images"), json::array({a, b, odd_text}).dump());
  // Each command opened one dialog, so the recorded filters stand in the order of the three calls
  // above.
  ASSERT_EQ(d.fake_dialogs.filters.size(), 3u);
  EXPECT_EQ(d.fake_dialogs.filters[0].name, "Audio");
  EXPECT_EQ(d.fake_dialogs.filters[0].extensions,
            (std::vector<std::string>{"mp3", "wav", "m4a", "aac", "flac", "ogg", "mp4"}));
  EXPECT_EQ(d.fake_dialogs.filters[1].name, "Video");
  EXPECT_EQ(d.fake_dialogs.filters[1].extensions, (std::vector<std::string>{"mp4", "mov", "mkv", "avi"}));
  EXPECT_EQ(d.fake_dialogs.filters[2].name, "Image");
  EXPECT_EQ(d.fake_dialogs.filters[2].extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "webp", "gif"}));

  // A cancelled dialog is an empty list and not an error.
  d.fake_dialogs.chosen.reset();  // cancelled
  for (const char* cmd : {"cmd_pick_audio", "cmd_pick_media", "cmd_pick_images"}) EXPECT_EQ(call(d, cmd), "[]") << cmd;
}

TEST(AudioItem, NameOfThePath) {
  struct Case {
    const char* path;
    const char* name;
  };
  // A trailing slash, ".." and the root leave no usable file name, so the item gets the general
  // name 音频. Only the folder part is cut off: "a.b.wav" stays whole.
  const Case cases[] = {{"/m/进球.mp3", "进球.mp3"}, {"/m/a.b.wav", "a.b.wav"}, {"/m/dir/", "音频"}, {"/m/..", "音频"}, {"/", "音频"}};
  for (const auto& c : cases) EXPECT_EQ(shell::audio_item(c.path)["name"], c.name) << c.path;
}

}  // namespace
}  // namespace kv
