/*
 * Calls the commands that open links, reveal paths, open a project's folder, name the downloads
 * folder and set the window's appearance. Each call goes through the real dispatcher to a headless
 * desktop, whose fake launcher records what would be started and fails in the way the case asks
 * for. The launching tests compare both the answer and that record, so a refused request must also
 * have started nothing. Each case gets a fresh desktop, and tests that depend on HOME run inside a
 * temporary folder.
 */
#include "shell/shell_commands.h"

#include <gtest/gtest.h>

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
using platform::LaunchFailure;

// One call through the real dispatcher, from the window `label`.
std::string call(platform::HeadlessDesktop& desktop, const std::string& name, const std::string& args,
                 const std::string& label = "main") {
  Context cx{&desktop};
  // The arguments are dereferenced unchecked, so they must be valid JSON. The call waits up to ten
  // seconds for an answer.
  const auto w = dispatch_and_wait(command_table(), cx, name, *parse_json(args), std::chrono::seconds(10), label);
  if (!w.found) return not_found_text(name);
  if (!w.answer) return "<no answer>";
  // Two layers: the first dereference opens the optional answer, the second the result inside it.
  // The "ERR " prefix lets one string column in the tables hold both outcomes.
  return *w.answer ? (*w.answer)->dump() : "ERR " + w.answer->error();
}

// A temporary HOME (and data folder) for one test.
class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    set_main_thread();
    // The process id keeps test processes running side by side out of each other's folder; the
    // removal below clears what an earlier process with the same id may have left.
    base = fs::temp_directory_path() / ("kv-shell-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "home");
    // Must run before HOME is replaced. A variable that was not set is not saved, which is how
    // TearDown knows to leave it unset.
    for (const char* v : {"HOME", "XDG_DATA_HOME"})
      if (const char* old = std::getenv(v)) saved.emplace_back(v, old);
    setenv("HOME", (base / "home").c_str(), 1);
    // Without this the project folders could lie outside the temporary home, where
    // OpenProjectFolder expects them under .local/share.
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    for (const char* v : {"HOME", "XDG_DATA_HOME"}) unsetenv(v);
    for (const auto& [k, v] : saved) setenv(k.c_str(), v.c_str(), 1);
    fs::remove_all(base);
  }
  // Does no percent-encoding, so a path with a space has to be passed in already encoded.
  std::string uri(const fs::path& p) { return "file://" + p.string(); }
  fs::path base;
  std::vector<std::pair<std::string, std::string>> saved;
};

// The first member decides how the commands answer. With true the launch never began and the text
// is passed on to the caller; with false the commands use a fixed message of their own, or ignore
// the failure.
const LaunchFailure kNotStarted{true, "Failed to execute child process (No such file or directory)"};
const LaunchFailure kFailed{false, "No application is registered as handling this file"};

TEST_F(ShellCommands, OpenExternalUrl) {
  struct Case {
    const char* url;
    std::optional<LaunchFailure> failure;
    const char* want;
    const char* opened;  // "" when nothing is started
  };
  const Case cases[] = {
      {"https://example.com/a?b=1", {}, R"({"ok":true,"url":"https://example.com/a?b=1"})", "https://example.com/a?b=1"},
      {"  http://x.test/ \n", {}, R"({"ok":true,"url":"http://x.test/"})", "http://x.test/"},
      {"http://", {}, R"({"ok":true,"url":"http://"})", "http://"},
      {"\u3000https://x.test\u3000", {}, R"({"ok":true,"url":"https://x.test"})", "https://x.test"},
      {"", {}, "ERR 缺少链接", ""},
      {" \t ", {}, "ERR 缺少链接", ""},
      {"HTTPS://x", {}, "ERR 仅允许 http(s) 链接", ""},
      {"ftp://x", {}, "ERR 仅允许 http(s) 链接", ""},
      {"mailto:a@b.c", {}, "ERR 仅允许 http(s) 链接", ""},
      {"example.com", {}, "ERR 仅允许 http(s) 链接", ""},
      {"file:///etc/passwd", {}, "ERR 仅允许 http(s) 链接", ""},
      {"https://x.test", kFailed, "ERR 打开浏览器失败", "https://x.test"},
      {"https://x.test", kNotStarted, "ERR 无法打开浏览器: Failed to execute child process (No such file or directory)",
       "https://x.test"},
  };
  for (const auto& c : cases) {
    platform::HeadlessDesktop d;
    d.fake_launcher.open_failure = c.failure;
    EXPECT_EQ(call(d, "open_external_url", json{{"url", c.url}}.dump()), c.want) << c.url;
    const std::vector<std::string> opened = *c.opened ? std::vector<std::string>{std::string("open ") + c.opened}
                                                       : std::vector<std::string>{};
    EXPECT_EQ(d.fake_launcher.calls, opened) << c.url;
  }
}

TEST_F(ShellCommands, RevealPath) {
  const fs::path file = base / "home/out/clip 1.mp4", folder = base / "home/out";
  fs::create_directories(folder);
  std::ofstream(file) << "x";
  // The link is expected back under its own path, so it must not be resolved to the clip it points
  // to.
  fs::create_symlink(file, base / "home/link.mp4");
  // The launcher gets the space as %20, while the answer keeps the plain path.
  const std::string file_uri = uri(base / "home/out/clip%201.mp4");
  struct Case {
    std::string path;
    std::optional<LaunchFailure> show, open;
    std::string want;
    std::vector<std::string> calls;
  };
  const std::string answer_file = json{{"ok", true}, {"path", file.string()}}.dump();
  // A file is shown in its folder, whereas a folder is opened itself. A missing path is handed to
  // open as well, so its error comes from the launcher and not from a check beforehand.
  const Case cases[] = {
      {file.string(), {}, {}, answer_file, {"show " + file_uri}},
      {"  " + file.string() + "  ", {}, {}, answer_file, {"show " + file_uri}},
      {(base / "home/link.mp4").string(), {}, {}, json{{"ok", true}, {"path", (base / "home/link.mp4").string()}}.dump(),
       {"show " + uri(base / "home/link.mp4")}},
      // No file manager on the bus: the file's folder opens instead.
      {file.string(), kFailed, {}, answer_file, {"show " + file_uri, "open " + uri(folder)}},
      {file.string(), kFailed, kFailed, "ERR 打开访达失败", {"show " + file_uri, "open " + uri(folder)}},
      {folder.string(), {}, {}, json{{"ok", true}, {"path", folder.string()}}.dump(), {"open " + uri(folder)}},
      {(base / "missing").string(), {}, kFailed, "ERR 打开访达失败", {"open " + uri(base / "missing")}},
      {folder.string(), {}, kNotStarted,
       "ERR 无法打开路径: Failed to execute child process (No such file or directory)", {"open " + uri(folder)}},
      {"   ", {}, {}, "ERR 缺少路径", {}},
  };
  for (const auto& c : cases) {
    platform::HeadlessDesktop d;
    d.fake_launcher.show_failure = c.show;
    d.fake_launcher.open_failure = c.open;
    EXPECT_EQ(call(d, "cmd_reveal_path", json{{"path", c.path}}.dump()), c.want) << c.path;
    EXPECT_EQ(d.fake_launcher.calls, c.calls) << c.path;
  }
}

TEST_F(ShellCommands, OpenProjectFolder) {
  const std::string projects = uri(base / "home/.local/share/Korvane/projects");
  struct Case {
    const char* id;
    std::optional<LaunchFailure> failure;
    const char* want;
    std::vector<std::string> calls;
  };
  // The id has to be one plain folder name; an empty one, a dot name or one with a slash is turned
  // away before the launcher is reached. Whether the folder exists is not checked: none of these
  // is created here. A kFailed launch still answers true, and just kNotStarted is reported.
  const Case cases[] = {
      {"p_1_ab", {}, "true", {"open " + projects + "/p_1_ab"}},
      {"no-such-project", kFailed, "true", {"open " + projects + "/no-such-project"}},
      {"p_1", kNotStarted, "ERR Failed to execute child process (No such file or directory)", {"open " + projects + "/p_1"}},
      {"", {}, "ERR 项目不存在", {}},
      {"..", {}, "ERR 项目不存在", {}},
      {".", {}, "ERR 项目不存在", {}},
      {"a/b", {}, "ERR 项目不存在", {}},
      {"../../etc", {}, "ERR 项目不存在", {}},
  };
  for (const auto& c : cases) {
    platform::HeadlessDesktop d;
    d.fake_launcher.open_failure = c.failure;
    EXPECT_EQ(call(d, "cmd_open_project_folder", json{{"id", c.id}}.dump()), c.want) << c.id;
    EXPECT_EQ(d.fake_launcher.calls, c.calls) << c.id;
  }
}

TEST_F(ShellCommands, DownloadsDir) {
  const fs::path home = base / "home";
  fs::create_directories(base / "xdg-downloads");
  struct Case {
    const char* what;
    // No value unsets HOME and "" sets it to an empty string; both must lead to ".".
    std::optional<std::string> home;
    std::optional<std::string> desktop;
    bool plain_folder;
    std::string want;
  };
  // The desktop's folder wins if it exists and is not the home folder itself. Otherwise the answer
  // is Downloads under HOME, even when that folder has yet to be created. A missing HOME outranks
  // both, as the first case shows by offering a valid desktop folder.
  const Case cases[] = {
      {"HOME unset", std::nullopt, (base / "xdg-downloads").string(), true, "."},
      {"HOME empty", "", std::nullopt, false, "."},
      {"the desktop's folder", home.string(), (base / "xdg-downloads").string(), true, (base / "xdg-downloads").string()},
      {"desktop folder missing", home.string(), (base / "gone").string(), true, (home / "Downloads").string()},
      {"desktop names the home folder", home.string(), home.string(), true, (home / "Downloads").string()},
      {"Downloads in the home folder", home.string(), std::nullopt, true, (home / "Downloads").string()},
      {"no Downloads folder yet", home.string(), std::nullopt, false, (home / "Downloads").string()},
      {"desktop names the home folder, no Downloads yet", home.string(), home.string(), false,
       (home / "Downloads").string()},
  };
  for (const auto& c : cases) {
    // Clears what the previous case made, so that plain_folder alone decides whether the folder
    // exists.
    fs::remove_all(home / "Downloads");
    if (c.plain_folder) fs::create_directories(home / "Downloads");
    if (c.home) setenv("HOME", c.home->c_str(), 1);
    else unsetenv("HOME");
    platform::HeadlessDesktop d;
    d.fake_launcher.desktop_downloads = c.desktop;
    EXPECT_EQ(call(d, "cmd_downloads_dir", "{}"), json({{"label", "我的下载"}, {"ok", true}, {"path", c.want}}).dump())
        << c.what;
  }
}

// A plain test without the fixture, as it sets no environment and touches no files.
TEST(SetWindowAppearance, Cases) {
  set_main_thread();
  struct Case {
    const char* what;
    const char* args;
    const char* window;
    bool has_window;
    bool theme_fails;
    const char* appearance_failure;
    const char* want;
  };
  // The command needs the caller to be `main` and that window to exist. A call from `elsewhere`
  // gets the same message as a desktop without the window, although `main` is there.
  const Case cases[] = {
      {"dark", R"({"dark": true})", "main", true, false, nullptr, R"({"dark":true,"ok":true})"},
      {"light", R"({"dark": false})", "main", true, false, nullptr, R"({"dark":false,"ok":true})"},
      {"a refused theme is not reported", R"({"dark": false})", "main", true, true, nullptr,
       R"({"dark":false,"ok":true})"},
      {"appearance refused", R"({"dark": true})", "main", true, false, "无法创建窗口外观", "ERR 无法创建窗口外观"},
      {"no such window", R"({"dark": true})", "main", false, false, nullptr, "ERR 缺少主窗口"},
      {"another window calls", R"({"dark": true})", "elsewhere", true, false, nullptr, "ERR 缺少主窗口"},
      {"dark missing", "{}", "main", true, false, nullptr,
       "ERR invalid args `dark` for command `cmd_set_window_appearance`: "
       "command cmd_set_window_appearance missing required key dark"},
  };
  for (const auto& c : cases) {
    platform::HeadlessDesktop desktop;
    platform::FakeWindow* w = nullptr;
    if (c.has_window) {
      w = &desktop.fake_windows.add("main");
      w->theme_fails = c.theme_fails;
      if (c.appearance_failure) w->appearance_failure = c.appearance_failure;
    }
    EXPECT_EQ(call(desktop, "cmd_set_window_appearance", c.args, c.window), c.want) << c.what;
    // Successful answers are JSON objects and begin with a brace, failures with "ERR". After a
    // success the window must have been asked once for the theme and once for the appearance, even
    // where the theme was refused.
    if (w && std::string(c.want).starts_with("{")) {
      const bool dark = std::string(c.args).find("true") != std::string::npos;
      EXPECT_EQ(w->themes, (std::vector<std::optional<bool>>{dark})) << c.what;
      EXPECT_EQ(w->appearances, (std::vector<bool>{dark})) << c.what;
    }
  }
}

}  // namespace
}  // namespace kv
