// The support-chat window: an outside page that can ask the application for a deep link or to
// close the chat only through bridge addresses, which the window's navigation hook cancels
// and forwards to the main page as "support-bridge".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"

namespace kv::shell {

inline constexpr const char* kSupportLabel = "support-chat";
inline constexpr const char* kSupportTitle = "联系客服";
inline constexpr int kSupportWidth = 420, kSupportHeight = 720;
inline constexpr const char* kSupportBridgeEvent = "support-bridge";
// The report that the window is gone, with the address it was opened on in "url".
inline constexpr const char* kSupportClosedHref = "korvane-bridge://closed";

// {"label": "support-chat", "ok", "url": the trimmed address}
Result<json> open_support_chat_window(const Args& a, Context& cx);
// {"ok": true}, with or without a window.
Result<json> close_support_chat_window(const Args& a, Context& cx);

// "korvane-bridge://..." or "korvane://...".
bool is_bridge_address(std::string_view address);
// Whether the hook forwards a bridge address met while the window shows `page_url`: a close
// always; a deep link only from a page on one of `hosts`.
bool forwards(std::string_view address, std::string_view page_url, const std::vector<std::string>& hosts);

// The init script of every document of the window's main frame.
const std::string& support_init_script();

}  // namespace kv::shell
