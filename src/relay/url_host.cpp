/*
 * Passes the relay's URLs to the shared reader with IDNA mapping refused, and turns its faults
 * into fixed error texts.
 */
#include "relay/url_host.h"

namespace kv::relay {

Result<UrlHost> parse_url_host(std::string_view url) {
  UrlRead read = read_url_host(url, Idn::refuse);
  if (read.url) return std::move(*read.url);
  switch (read.fault) {
    case UrlFault::unsupported_scheme: return err("unsupported scheme");
    case UrlFault::non_ascii_host: return err("host outside ASCII");
    // All remaining faults share this text, including a fault added to UrlFault later without a
    // case here.
    default: return err("invalid URL");
  }
}

}  // namespace kv::relay
