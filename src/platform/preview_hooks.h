// What the window events and the appearance need of the native preview. The preview module
// owns these; until it is built they answer as if no preview were open.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/json.h"
#include "core/result.h"

namespace kv::native_preview {

// Unix time in milliseconds until which re-placing the preview on a move is skipped; the
// main-window event handling stores and reads it.
extern std::atomic<std::uint64_t> SUPPRESS_REAPPLY_UNTIL_MS;

// Moves and sizes the open preview to the last frame the page set, on the main thread.
Result<json> reapply_last_frame();
// Takes the open preview out of its slot and hides it; {"ok": true} either way.
json close();

}  // namespace kv::native_preview
