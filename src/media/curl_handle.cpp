#include "media/curl_handle.h"

namespace kv::media {

CURLcode curl_started() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

CurlHandle::CurlHandle() : h_(curl_easy_init()) {
  if (!h_) return;
  curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, errors_);
}

CurlHandle::~CurlHandle() {
  if (h_) curl_easy_cleanup(h_);
}

std::string CurlHandle::error_text(CURLcode rc) const {
  return errors_[0] ? std::string(errors_) : std::string(curl_easy_strerror(rc));
}

}  // namespace kv::media
