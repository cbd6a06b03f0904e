// The preview commands of the command table: argument reading around the native preview.
#pragma once

#include "core/command.h"

namespace kv::preview {

// Probes and any stream copy run on the worker pool; only the player's GTK work runs on the
// main loop, and the answer comes once the first frame is ready.
void open(const Args& a, Context& cx, Reply reply);

Result<json> set_frame(const Args& a, Context& cx);
Result<json> play(const Args& a, Context& cx);
Result<json> pause(const Args& a, Context& cx);
Result<json> seek(const Args& a, Context& cx);
Result<json> status(const Args& a, Context& cx);
Result<json> set_visible(const Args& a, Context& cx);
Result<json> set_muted(const Args& a, Context& cx);
Result<json> set_volume(const Args& a, Context& cx);
Result<json> close(const Args& a, Context& cx);

}  // namespace kv::preview
