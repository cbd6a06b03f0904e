// The media cache: one folder of plain files holding cloud videos fetched at most once, and
// their cover stills, trimmed by size and age after every fetch or hit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/command.h"

namespace kv::media {

namespace fs = std::filesystem;

// <bundle data folder>/media-cache, created on every call; "app_data_dir: {}" or
// "mkdir media-cache: {}".
Result<fs::path> app_media_root();

// Every character but ASCII letters, digits, "_", "-" and "." becomes one "_".
std::string safe_media_key(std::string_view key);

// The extension of the download address's last path segment when it is valid UTF-8 of at most
// 8 bytes, else "mp4".
std::string media_extension(std::string_view url);

struct CacheLimits {
  std::uint64_t cap_bytes;
  std::uint64_t grace_seconds;
};
// TQ_MEDIA_CACHE_MAX_GB (GiB, default 40, 1..500) and TQ_MEDIA_CACHE_GRACE_HOURS (default 24,
// 0..720), read from the environment now.
CacheLimits cache_limits();

// Removes the oldest files (never `kept`, part files, folders or files younger than the grace)
// until the folder is within the cap.
Status evict_media_cache(const fs::path& folder, const fs::path& kept);

// mediaKey, cdnUrl, sizeBytes -> {path, skipped, reason?}
Result<json> ensure_media_cached(const Args& a, Context& cx);

}  // namespace kv::media
