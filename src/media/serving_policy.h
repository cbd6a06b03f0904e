// What the media server serves, and to whom: the per-run token in every address, the Host that
// must name the server itself, and the files in the allowed area (see media_server.h for the
// rules any caller may use).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_scope.h"

namespace kv::media_server {

// Random for each run; only the back end builds addresses with it.
const std::string& run_token();

// Whether the request's one Host header names this server: a page that reaches it under another
// host name (DNS rebinding) gets nothing.
bool host_is_ours(std::string_view host, std::uint16_t port);

// The file that the "{token}/{path key}" part of an address names, opened and checked; nothing
// for a wrong token, a key that does not decode to UTF-8 text, or a path that may not be served.
std::optional<OpenedFile> file_for(std::string_view token_and_key);

}  // namespace kv::media_server
