// The scheme and host of a URL for the relay's address checks (core/url_host.h reads it).
#pragma once

#include <string_view>

#include "core/result.h"
#include "core/url_host.h"

namespace kv::relay {

using kv::UrlHost;

// Failure texts: "invalid URL" (what the standard rejects), "unsupported scheme", and
// "host outside ASCII" for a host that would need IDNA mapping: such a host is refused rather
// than mapped, so no non-ASCII spelling can stand for an allowed host.
Result<UrlHost> parse_url_host(std::string_view url);

}  // namespace kv::relay
