// The local media server: a small HTTP/1.1 server on 127.0.0.1 that streams local video files to
// the web view, either as the file's own bytes (with ranges) or as a live H.264 transcode in
// fragmented MP4. It answers only the addresses the back end builds: each carries a random
// per-run token, the Host header must name the server itself, and the CORS header names the
// application's own origin.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_scope.h"
#include "core/result.h"
#include "core/subprocess.h"

namespace kv::media_server {

// The origin of the built-in interface, the only one named in "Access-Control-Allow-Origin".
#ifdef KORVANE_DEV_UI
inline constexpr std::string_view kAppOrigin = "http://127.0.0.1:5179";  // the development server's pages
#else
inline constexpr std::string_view kAppOrigin = "kvapp://app";
#endif

// Starts the server once per process (later calls answer the same port); failures read
// "media bind: {}" or "media addr: {}" and leave the server unstarted, so a later call tries again.
Result<std::uint16_t> ensure_started();

// The address of a file on a route ("direct", "proxy", "transcode" or "m") of the running
// server: "http://127.0.0.1:{port}/{route}/{token}/{key}".
std::string url_for(std::uint16_t port, std::string_view route, std::string_view path_text);

// URL-safe Base64 without "=" (the path key), and its strict reading.
std::string encode_path_key(std::string_view bytes);
std::optional<std::string> decode_path_key(std::string_view key);

// A readable regular file in the allowed area, opened first and then checked by what the
// descriptor really is, so that a path swapped for a link in between cannot lead out of the
// area; the answer is served from this same descriptor. Failures: "空路径",
// "路径不可读：{} ({})", "不是文件：{}", "路径不在允许范围内：{}".
Result<OpenedFile> open_readable(std::string_view path);

// The resolved path of open_readable, with its failures.
Result<std::string> canonicalize_readable(std::string_view path);

// The allowed area: the home folder and the data roots, compared by whole components, and
// wherever a media link of a project under the data root leads (the same file, by device and
// inode, looked up at each call).
bool in_allowed_area(const std::filesystem::path& resolved, const struct stat& st);

// How many connections the server holds at once (half the process's open files, up to 1,024):
// a new one beyond them takes the place of the oldest that waits for its client (a request head
// not yet complete, or the reading out after an answer), else of the answer whose client has
// taken no more bytes for longest, once that is 3 s; else it is closed. Tests lower it.
void set_connection_cap(int connections);

// How long a write may wait for the client to take more bytes before the connection is
// dropped (30 s); tests shorten it.
void set_write_timeout(std::chrono::milliseconds timeout);

// A probe program's standard output, trimmed and lower-case; "" when it could not start or did
// not exit 0.
std::string probe_output(std::vector<std::string> argv);

// The lower-case codec of the file's first video stream, "" when none is found. Remembered per
// (path, size, modification time).
std::string probe_video_codec(const std::string& path);

bool webview_needs_proxy(std::string_view codec);

// The encoders a transcode tries in order: a working VA-API encoder when a one-time probe finds
// one, then libx264.
enum class Encoder { Vaapi, X264 };
std::vector<Encoder> transcode_encoders();

// Starts ffmpeg turning the open file (checked by open_readable) into fragmented MP4 H.264 on
// its standard output; it reads that descriptor, never the path.
Result<std::shared_ptr<Subprocess>> spawn_transcoder(int file, Encoder encoder);

}  // namespace kv::media_server
