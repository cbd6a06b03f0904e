/*
 * Answers as if no preview were open: reapplying reports "no_preview", closing reports success.
 */
#include "platform/preview_hooks.h"

namespace kv::native_preview {

std::atomic<std::uint64_t> SUPPRESS_REAPPLY_UNTIL_MS{0};

Result<json> reapply_last_frame() { return json{{"ok", false}, {"reason", "no_preview"}}; }

json close() { return json{{"ok", true}}; }

}  // namespace kv::native_preview
