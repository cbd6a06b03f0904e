// The scheme and host of a URL as the WHATWG URL standard reads them, for the relay's address
// checks: the host of an http or https URL lower-cased, IPv4 addresses in dotted decimal, IPv6
// addresses compressed in brackets. Only the special schemes with an authority are read
// (http, https, ws, wss, ftp).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kv::relay {

struct UrlHost {
  std::string scheme;  // lower-case, without ":"
  std::string host;    // serialized host
  std::string port;    // decimal, empty when absent or the scheme's default
};

// Failure texts: "invalid URL" (what the standard rejects), "unsupported scheme", and
// "host outside ASCII" for a host that would need IDNA mapping: such a host is refused rather
// than mapped, so no non-ASCII spelling can stand for an allowed host.
Result<UrlHost> parse_url_host(std::string_view url);

}  // namespace kv::relay
