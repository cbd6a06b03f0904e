// How an http or https address reads for the support chat and the external links: its scheme,
// host and port (core/url_host.h reads it), with the failure texts the chat reports.
#pragma once

#include <string_view>

#include "core/result.h"
#include "core/url_host.h"

namespace kv::shell {

using HttpUrl = kv::UrlHost;

// Failures: "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid international domain name", "relative URL without a base"
// (also for any scheme but http and https).
Result<HttpUrl> parse_http_url(std::string_view text);

// Starts with "https://" or "http://" (exactly, in lower case).
inline bool is_http(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

}  // namespace kv::shell
