// The preview's playable copy: files that GStreamer is not given directly (anything outside the
// MP4 family, or an MP4 without a proper codec tag) are stream-copied once into an MP4 in the
// preview cache, named after the source's path, size and modification second. No GTK.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kv::preview_remux {

namespace fs = std::filesystem;

// The program to start for "ffprobe" or "ffmpeg": Debian's /usr/bin, then /usr/local/bin,
// else the bare name for the search path.
std::string bin(std::string_view name);

struct Tools {
  std::string ffprobe = bin("ffprobe");
  std::string ffmpeg = bin("ffmpeg");
};

// $XDG_DATA_HOME/Korvane/preview_cache (else $HOME/.local/share/...); not created.
fs::path cache_dir();

// SipHash-1-3 (keys 0) over the path text, 0xFF, size and modification second (both 8 bytes
// little-endian), as 16 lowercase hex digits + ".mp4".
std::string cache_name(std::string_view path_text, std::uint64_t size, std::uint64_t mtime_secs);
// The same for a file on disk; unreadable metadata counts as size 0 and time 0.
std::string cache_name_for(const fs::path& source);

// True when the probed container and tag let GStreamer play the file as it is.
bool plays_directly(std::string_view container, std::string_view tag);

struct Prepared {
  fs::path play_path;
  bool remuxed = false;
  std::string source_format;
  std::string tag;
};

// Decides between direct play and the cache copy for a canonical source path, making the copy
// when needed. The caller holds the remux lock.
Result<Prepared> prepare_preview_source(const fs::path& source, const Tools& tools = Tools{});

// Writes the stream copy of the first video stream through "<name>.partial.mp4".
Status remux_stream_copy(const fs::path& source, const fs::path& cache_file, const Tools& tools = Tools{});

// Canonicalises the path and prepares it under the process-wide remux lock; the failure texts
// of the preview open that come before the player.
Result<Prepared> prepare_for_open(const std::string& path, const Tools& tools = Tools{});

}  // namespace kv::preview_remux
