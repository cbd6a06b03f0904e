#include "media/curl_handle.h"

#include "core/quit.h"

namespace kv::media {
namespace {

// curl calls this at least once a second, also while a stalled peer sends nothing.
int abort_on_quit(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return quitting() ? 1 : 0; }

}  // namespace

CURLcode curl_started() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

CurlHandle::CurlHandle() : h_(curl_easy_init()) {
  if (!h_) return;
  curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, errors_);
  curl_easy_setopt(h_, CURLOPT_XFERINFOFUNCTION, abort_on_quit);
  curl_easy_setopt(h_, CURLOPT_NOPROGRESS, 0L);
}

CurlHandle::~CurlHandle() {
  if (h_) curl_easy_cleanup(h_);
}

std::string CurlHandle::error_text(CURLcode rc) const {
  return errors_[0] ? std::string(errors_) : std::string(curl_easy_strerror(rc));
}

}  // namespace kv::media
