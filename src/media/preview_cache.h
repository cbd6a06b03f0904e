// The preview cache: where the playable copies of videos that the preview cannot show as they
// are live, named after the source's path, size and modification second, and how the preview
// showed each version of a file (played directly, from a stream copy or from an H.264
// transcode), found out once and kept beside the copies. The web player's addresses follow the
// same record. No GTK.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kv::preview_cache {

namespace fs = std::filesystem;

// $XDG_DATA_HOME/Korvane/preview_cache (else $HOME/.local/share/...); not created.
fs::path cache_dir();

// SipHash-1-3 (keys 0) over the path text, 0xFF, size and modification second (both 8 bytes
// little-endian), as 16 lowercase hex digits + ".mp4".
std::string cache_name(std::string_view path_text, std::uint64_t size, std::uint64_t mtime_secs);
// The same for a file on disk; unreadable metadata counts as size 0 and time 0.
std::string cache_name_for(const fs::path& source);

// How the preview shows a file.
enum class Way { Direct, Remux, Transcode };
const char* way_name(Way way);

// The stream copy ("<key>.mp4") and the transcode ("<key>.h264.mp4") of a source.
fs::path remux_file_for(const fs::path& source);
fs::path transcode_file_for(const fs::path& source);

// A finished copy: a regular file of more than 1024 bytes (anything smaller is made again).
bool finished_copy(const fs::path& file);

struct Verdict {
  Way way = Way::Direct;
  fs::path play;  // the source itself, or its copy in the cache
};

// How this version of the source was shown last; none when it never was, or when its copy has
// gone from the cache since.
std::optional<Verdict> verdict_for(const fs::path& source);
// Keeps how the source was shown ("<key>.json", written whole).
Status remember(const fs::path& source, Way way);

}  // namespace kv::preview_cache
