// The init script of the main view's top frame: the page's shell interface
// (window.__KV_SHELL__ and window.__KV_SHELL_INTERNALS__) and the native alert and confirm.
#pragma once

#include <string>
#include <string_view>

namespace kv::platform {

// Names of the shell's own calls and events behind the script interface.
inline constexpr const char* kResizeEvent = "kv://resize";
inline constexpr const char* kMoveEvent = "kv://move";

// The script with the bridge key inside its closure; `hosts_json` (a JSON object, ASCII) becomes
// window.__KV_SHELL__.hosts, frozen, so the page builds its addresses from the same settings.
std::string shell_init_script(std::string_view bridge_key, std::string_view hosts_json = "{}");

// "sha256-<base64>" of a script text, as script-src lists it.
std::string script_digest(std::string_view script);

}  // namespace kv::platform
