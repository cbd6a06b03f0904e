// What the preview plays for a video. GStreamer's playbin opens most camera files as they are
// (AVI, MKV, MOV, MP4, WebM; MJPEG, MPEG-4 Part 2, H.264, H.265, VP9, FFV1), so a file goes to
// the player as it is first; a raw stream without a container, or a file whose container the
// player cannot open, is stream-copied once into an MP4 in the preview cache; what it cannot
// decode at all is transcoded there to H.264, the last resort. The way that showed a version of
// a file is kept (media/preview_cache.h), and a file that cannot be shown is not tried again
// until it changes. No GTK.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "media/preview_cache.h"

namespace kv::preview_remux {

namespace fs = std::filesystem;
using preview_cache::cache_dir;
using preview_cache::cache_name;
using preview_cache::cache_name_for;
using preview_cache::Way;

// The program to start for "ffprobe" or "ffmpeg": Debian's /usr/bin, then /usr/local/bin,
// else the bare name for the search path.
std::string bin(std::string_view name);

struct Tools {
  std::string ffprobe = bin("ffprobe");
  std::string ffmpeg = bin("ffmpeg");
};

// What ffprobe tells of a source: the container and the first video stream ("" where it tells
// nothing, all of it without ffprobe), and the length in seconds (0 unknown).
struct Probed {
  std::string container, codec, tag;
  double length = 0;
};
Probed probe(const fs::path& source, const Tools& tools = Tools{});

// "AVI · msmpeg4v3": the container as a user knows it and the codec.
std::string format_label(const Probed& p, const fs::path& source);
// The one sentence a user sees when a video cannot be shown; `decodes` false when ffmpeg could
// not decode it either (the transcode failed), so that the scan and the export cannot help.
std::string failure_text(const fs::path& source, const Probed& p, bool decodes = true);

// The way a file never shown before is tried first, and the one after `failed` did not show
// it (none: nothing is left to try).
Way first_way(const Probed& p);
std::optional<Way> next_way(Way failed, const Probed& p);

struct Prepared {
  fs::path source;     // canonical
  fs::path play_path;  // the source, or its copy in the cache
  Way way = Way::Direct;
  bool remuxed = false;  // played from the cache
  bool remembered = false;  // the way is the one that showed this version before
  std::string source_format;
  std::string tag;
  Probed probed;
};

// Makes the file ready for the way to try now: the one remembered for this version of the
// source, else the first (or, after `failed`, the next). A remux that fails goes on to the
// transcode; a file with no way left fails with the sentence of `failure_text`, which is kept
// for that version of the file. Raw tool output goes to the log.
Result<Prepared> prepare_preview_source(const fs::path& source, const Tools& tools = Tools{},
                                        std::optional<Way> failed = std::nullopt);

// Writes the stream copy of the first video stream through "<name>.partial.mp4"; the failure
// text carries ffmpeg's own words (for the log).
Status remux_stream_copy(const fs::path& source, const fs::path& cache_file, const Tools& tools = Tools{});
// Writes an H.264 transcode of the first video stream through "<name>.partial.mp4", telling
// `progress` the share done (0 to 1) as ffmpeg reports it against `length` seconds.
Status transcode_copy(const fs::path& source, const fs::path& cache_file, double length, const Tools& tools = Tools{},
                      const std::function<void(double)>& progress = nullptr);

// Canonicalises the path and prepares it; the failure texts of the preview open that come
// before the player. Two preparations of one file never run at once.
Result<Prepared> prepare_for_open(const std::string& path, const Tools& tools = Tools{},
                                  std::optional<Way> failed = std::nullopt);

// The player showed the prepared file: its way is kept for this version of the source.
void showed(const Prepared& p);
// The player could not show it either way: the sentence a user sees, kept for this version.
std::string give_up(const Prepared& p, bool decodes = true);

// The preparations running now that make a copy: [{"path", "way", "pct"}] (pct null while
// unknown), for the page's loading chip.
json preparing();

}  // namespace kv::preview_remux
