// The scheme, host and port of an address with a special scheme (http, https, ws, wss, ftp), read
// by the WHATWG URL rules: hosts lower-cased, IPv4 in dotted decimal whatever its spelling, IPv6
// compressed in brackets, the scheme's default port dropped. No C++ URL library in Debian
// follows those rules, so this is the part of them that host checks need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct UrlHost {
  std::string scheme;                 // lower-case, without ":"
  std::string host;                   // serialized host
  std::optional<std::uint16_t> port;  // absent when none or the scheme's default
};

enum class UrlFault {
  no_scheme,           // nothing that reads as a scheme: a relative address
  unsupported_scheme,  // a scheme, but not a special one
  empty_host,
  invalid_port,
  invalid_ipv4,
  invalid_ipv6,
  invalid_domain_character,
  invalid_idn,         // an international name that does not map to ASCII
  non_ascii_host,      // a name needing IDNA where the caller refuses mapping
};

// How a host that needs IDNA mapping is treated: mapped to its ASCII form, or refused (so no
// other spelling can stand for a host on an allow-list; "xn--" labels are refused too).
enum class Idn { map, refuse };

struct UrlRead {
  std::optional<UrlHost> url;
  UrlFault fault = UrlFault::no_scheme;  // when url is absent
  std::string scheme;                    // lower-case, once one was read
};

UrlRead read_url_host(std::string_view text, Idn idn);

}  // namespace kv
