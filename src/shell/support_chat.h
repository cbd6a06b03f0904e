// The support-chat commands: open the window on an outside page (it forwards deep links and
// its close through bridge addresses, platform/support_window.h) and close it.
#pragma once

#include "core/command.h"

namespace kv::shell {

// {"label": "support-chat", "ok", "url": the trimmed address}
Result<json> open_support_chat_window(const Args& a, Context& cx);
// {"ok": true}, with or without a window.
Result<json> close_support_chat_window(const Args& a, Context& cx);

}  // namespace kv::shell
