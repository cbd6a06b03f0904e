// The libcurl set-up every transfer shares: the library started once per process, and easy
// handles that speak http and https only, never raise signals, keep their error text and abort
// when the application quits.
#pragma once

#include <curl/curl.h>

#include <string>

namespace kv::media {

// Starts libcurl on the first call; every call answers that start's code.
CURLcode curl_started();

class CurlHandle {
 public:
  CurlHandle();
  ~CurlHandle();
  // The handle points at its own error buffer: it stays where it was made.
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;

  // Null when no handle could be made.
  CURL* get() const { return h_; }
  // The error buffer's text, else curl's text of `rc`.
  std::string error_text(CURLcode rc) const;

 private:
  CURL* h_;
  char errors_[CURL_ERROR_SIZE] = {};
};

}  // namespace kv::media
