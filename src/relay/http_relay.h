// The HTTP relay: the interface builds each request to the cloud service (headers, tokens,
// body) and the back end sends it with libcurl and answers {status, body, etag}. It keeps
// nothing between calls. The general request and the chunk upload go only to the cloud API
// host (https) or this machine; presigned PUTs may go to any http(s) address.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "relay/url_host.h"
#include "core/command.h"

namespace kv::relay {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The address the general request and the chunk upload may use: https to the cloud API host
// (it carries the bearer token), http or https to "127.0.0.1" or "localhost". The answer is the
// scheme and host the request is then pinned to, so that curl connects where the check looked.
std::optional<UrlHost> api_target(std::string_view url);
bool api_url_allowed(std::string_view url);

// The response's entity tag without its surrounding quotes; none when absent, not visible
// ASCII, or empty.
std::optional<std::string> extract_etag(const HeaderList& headers);

// Names inside a multipart Content-Disposition, escaped as browsers escape them so that a
// quote or line break cannot end the name and start a part of its own.
std::string multipart_name(std::string_view name);

Result<json> http_request(const Args& a, Context& cx);
Result<json> http_put_bytes(const Args& a, Context& cx);
Result<json> http_post_multipart_chunk(const Args& a, Context& cx);

}  // namespace kv::relay
