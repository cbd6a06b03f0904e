// The shell's own commands: the desktop around the interface (file manager, browser, the
// downloads folder, the window appearance).
#pragma once

#include "core/command.h"

namespace kv::shell {

// true, once the file manager has been started on the project's folder.
void open_project_folder(const Args& a, Context& cx, Reply reply);
// {"ok", "path"}: a file shown selected in the file manager (its folder opened when there is
// none), anything else opened; answered when the launch is done.
void reveal_path(const Args& a, Context& cx, Reply reply);
// {"ok", "url"}: an http(s) link in the default browser.
void open_external_url(const Args& a, Context& cx, Reply reply);
// {"label": "我的下载", "ok", "path"}
Result<json> downloads_dir(const Args& a, Context& cx);
// {"dark", "ok"}: the calling window's theme, then the appearance of the whole application.
Result<json> set_window_appearance(const Args& a, Context& cx);

}  // namespace kv::shell
