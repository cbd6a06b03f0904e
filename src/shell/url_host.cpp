/*
 * Turns the outcome of the shared address reader into either the parsed address or one fixed
 * failure text for each kind of fault.
 */
#include "shell/url_host.h"

namespace kv::shell {

Result<HttpUrl> parse_http_url(std::string_view text) {
  UrlRead read = read_url_host(text, Idn::map);
  // The scheme is tested before the result, so another scheme gets this text even if the address
  // reads well or has a further fault.
  if (read.scheme != "http" && read.scheme != "https") return err("relative URL without a base");
  if (read.url) return std::move(*read.url);
  switch (read.fault) {
    case UrlFault::empty_host: return err("empty host");
    case UrlFault::invalid_port: return err("invalid port number");
    case UrlFault::invalid_ipv4: return err("invalid IPv4 address");
    case UrlFault::invalid_ipv6: return err("invalid IPv6 address");
    case UrlFault::invalid_domain_character: return err("invalid domain character");
    case UrlFault::invalid_idn:
    case UrlFault::non_ascii_host: return err("invalid international domain name");
    case UrlFault::no_scheme:
    case UrlFault::unsupported_scheme: break;
  }
  return err("relative URL without a base");
}

}  // namespace kv::shell
