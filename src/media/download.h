// Downloads into the media cache: one GET through libcurl (http and https only, also after a
// redirect), streamed to a part file in 64 KiB pieces.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.h"

namespace kv::media {

// Fetches `url` into `part`, created or truncated only once a 2xx status has arrived. Failures:
// the client's error text, "download: {}" when no answer head came, "download HTTP {}" with the
// status and its reason phrase, or the system's text of a write.
Status download_to_file(const std::string& url, const std::filesystem::path& part, std::chrono::seconds limit);

// "404 Not Found".
std::string status_text(long code);

// Holds a name (the part file of a key) for its owner alone while it lives, so that two calls
// for one key never write the same part file at once.
class NameLock {
 public:
  explicit NameLock(const std::string& name);
  ~NameLock();
  NameLock(const NameLock&) = delete;
  NameLock& operator=(const NameLock&) = delete;

 private:
  std::shared_ptr<std::mutex> mu_;
};

}  // namespace kv::media
