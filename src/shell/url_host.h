// How an http or https address reads by the WHATWG URL rules, as far as the support chat needs
// it: its scheme, host and port. No C++ URL library in Debian follows those rules, so this is
// the small part of them for special schemes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kv::shell {

struct HttpUrl {
  std::string scheme;                  // "http" or "https"
  std::string host;                    // serialized: lower-case ASCII domain, dotted IPv4, "[v6]"
  std::optional<std::uint16_t> port;   // absent for none or the scheme's default
};

// Failures: "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid international domain name", "relative URL without a base".
Result<HttpUrl> parse_http_url(std::string_view text);

}  // namespace kv::shell
