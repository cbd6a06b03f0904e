// The command that turns a local video path into an address of the media server.
#pragma once

#include "core/command.h"

namespace kv::media {

// payload MediaPlayArg {path, mode?, transcode?} -> {codec, mode, note, ok, path, proxy, transcode, url}
Result<json> cmd_media_play_url(const Args& a, Context& cx);

}  // namespace kv::media
