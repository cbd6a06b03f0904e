// The live transcode of a file as the media server streams it: fragmented MP4 H.264 from ffmpeg,
// written to the client's socket by a thread of its own.
#pragma once

#include <string>
#include <string_view>

#include "core/file_scope.h"

namespace kv::media_server {

// Sends the transcode of the checked descriptor on `sock`, head first, and returns when the
// stream has ended, the client has gone or no encoder gave output (then nothing was sent). At
// most two run at once; one waiting for its turn gives up after a minute.
void serve_transcode(int sock, const OpenedFile& file, int timeout_ms);

// The head of a stream's answer without its body (a HEAD request).
std::string stream_head();

// A whole write from a thread that may block; false when the client has not taken more bytes
// for `timeout_ms` or has gone.
bool send_blocking(int fd, std::string_view data, int timeout_ms, bool more = false);

}  // namespace kv::media_server
