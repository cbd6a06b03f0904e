// The head of an answer of the media server, as Beast writes it.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <initializer_list>
#include <string>
#include <utility>

namespace kv::media_server {

namespace http = boost::beast::http;

using Head = std::initializer_list<std::pair<http::field, std::string>>;

inline std::string head_text(http::status status, Head fields) {
  http::response_header<> h;
  h.version(11);
  h.result(status);
  for (const auto& [name, value] : fields) h.insert(name, value);
  http::fields::writer w{h, h.version(), h.result_int()};
  return boost::beast::buffers_to_string(w.get());
}

}  // namespace kv::media_server
