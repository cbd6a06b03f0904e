// The shell's own commands: the desktop around the interface.
#pragma once

#include "shell/command.h"

namespace kv::shell {

// {"dark", "ok"}: the calling window's theme, then the appearance of the whole application.
Result<json> set_window_appearance(const Args& a, Context& cx);

}  // namespace kv::shell
