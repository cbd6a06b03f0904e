// The setup step: runs once when the event loop starts, after the main window exists.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "platform/desktop.h"

namespace kv::app {

// Starts the local media server, gives the main window its dark look and installs the
// main-window event handler. Never fails.
void setup(platform::Desktop& desktop);

// Stands in for the media server's start until that module is wired in; answers a failure.
Result<std::uint16_t> start_media_server();

}  // namespace kv::app
