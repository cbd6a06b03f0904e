#include "shell/shell_commands.h"

#include "platform/desktop.h"

namespace kv::shell {

Result<json> set_window_appearance(const Args& a, Context& cx) {
  const bool dark = a.boolean("dark");
  platform::Window* window = cx.desktop ? cx.desktop->windows().find(a.window) : nullptr;
  if (window) (void)window->set_theme(dark);  // the theme setter's failure is not reported
  KV_CHECK(platform::apply_window_appearance(window, dark));
  return json{{"dark", dark}, {"ok", true}};
}

}  // namespace kv::shell
