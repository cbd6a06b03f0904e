/*
 * Checks the arguments of the desktop commands, passes the work to the platform launcher or window
 * and shapes the JSON answer. Commands that take a Reply reject bad arguments at once and
 * otherwise answer from the launch callback, which holds its own copy of the reply. The others
 * answer through their return value.
 */
#include "shell/shell_commands.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/text.h"
#include "core/user_dirs.h"
#include "core/app_dirs.h"
#include "platform/desktop.h"
#include "shell/url_host.h"

namespace kv::shell {
namespace {

namespace fs = std::filesystem;
using platform::LaunchFailure;

// GLib builds a file URI from an absolute path only, so the path is made absolute first, or tried
// as given when that fails. A null result becomes an empty string.
std::string file_uri(const fs::path& path) {
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri((ec ? path : abs).c_str(), nullptr, nullptr), g_free);
  return uri ? uri.get() : "";
}

// The answer when the launch is done: `not_started` and `failed` give the failure texts.
platform::LaunchDone answer_when_done(Reply reply, json ok, std::string not_started, std::string failed) {
  // `not_started` is a prefix to the launcher's own text, while `failed` is sent alone.
  return [reply, ok = std::move(ok), not_started, failed](std::optional<LaunchFailure> f) {
    if (!f) return reply.resolve(ok);
    reply.reject(f->not_started ? not_started + f->text : failed);
  };
}

}  // namespace

void open_project_folder(const Args& a, Context& cx, Reply reply) {
  const std::string id = a.text("id");
  // The id must be one path component before it is joined below: an absolute path on the right of
  // `/` would replace the data root.
  if (!is_one_component(id)) return reply.reject("项目不存在");
  const fs::path folder = kv::data_root() / "projects" / id;
  // What the file manager makes of a missing folder is not reported, only a failed start.
  platform::desktop_or_none(cx).launcher().open(file_uri(folder), [reply](std::optional<LaunchFailure> f) {
    if (f && f->not_started) return reply.reject(f->text);
    reply.resolve(true);
  });
}

void reveal_path(const Args& a, Context& cx, Reply reply) {
  const std::string path = trim(a.text("path"));
  if (path.empty()) return reply.reject("缺少路径");
  auto done = answer_when_done(reply, json{{"ok", true}, {"path", lossy_utf8(path)}}, "无法打开路径: ", "打开访达失败");
  std::error_code ec;
  // The status follows symbolic links, so a link to a folder is opened like a folder.
  const fs::file_status st = fs::status(path, ec);
  platform::Launcher* launcher = &platform::desktop_or_none(cx).launcher();
  if (ec || !fs::exists(st) || fs::is_directory(st)) return launcher->open(file_uri(path), done);
  // A file is shown, never launched: without a file manager on the bus its folder opens.
  const std::string parent = file_uri(fs::absolute(path, ec).parent_path());
  // Any failure here leads to the second launch, and `done` then reports that launch's result
  // instead of the first failure.
  launcher->show_items(file_uri(path), [launcher, parent, done](std::optional<LaunchFailure> f) {
    if (!f) return done(std::nullopt);
    launcher->open(parent, done);
  });
}

void open_external_url(const Args& a, Context& cx, Reply reply) {
  const std::string url = trim(a.text("url"));
  if (url.empty()) return reply.reject("缺少链接");
  if (!is_http(url)) return reply.reject("仅允许 http(s) 链接");
  platform::desktop_or_none(cx).launcher().open(url, answer_when_done(reply, json{{"ok", true}, {"url", url}}, "无法打开浏览器: ",
                                                    "打开浏览器失败"));
}

Result<json> downloads_dir(const Args&, Context& cx) {
  const std::string path = kv::downloads_dir_given(platform::desktop_or_none(cx).launcher().download_dir());
  return json{{"label", "我的下载"}, {"ok", true}, {"path", lossy_utf8(path)}};
}

Result<json> set_window_appearance(const Args& a, Context& cx) {
  const bool dark = a.boolean("dark");
  platform::Window* window = platform::desktop_or_none(cx).windows().find(a.window);
  // Without a window only this step is skipped; the null pointer still goes on to the next call,
  // whose failure does fail the command.
  if (window) (void)window->set_theme(dark);  // the theme setter's failure is not reported
  KV_CHECK(platform::apply_window_appearance(window, dark));
  return json{{"dark", dark}, {"ok", true}};
}

}  // namespace kv::shell
