// Cover stills of cloud videos (one JPEG per media key in the media cache, from the service's
// cover image or from one frame of the video), the one-frame grab with ffmpeg, and local images
// read as data URLs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/command.h"

namespace kv::media {

// What ffmpeg reads: a network address (http and https only) or a local file.
struct FrameInput {
  std::string text;
  bool local = false;
};

// Writes one JPEG frame of the input at `seconds` (0 when not finite or below 0) to `output`,
// replacing it whole; the caller has made the folder of `output`. A network read or write that
// waits 15 s fails ffmpeg; a grab that takes 60 s in all is killed. Failures:
// "未找到 ffmpeg，无法从云端截一帧标定。可用 apt install ffmpeg", "启动 ffmpeg 失败：{}",
// "ffmpeg 截帧失败（exit {}）", "ffmpeg 未写出封面帧", "封面截取超时".
Status ffmpeg_one_frame(const FrameInput& input, const std::filesystem::path& output, double seconds);

// The two limits of the frame grab (15 s and 60 s); tests shorten them.
void set_frame_grab_limits(std::chrono::milliseconds network, std::chrono::milliseconds overall);

// "data:{type};base64,{bytes}", or nothing when the file cannot be read or is empty.
std::optional<std::string> read_image_data_url(const std::filesystem::path& path);

// mediaKey, coverUrl, videoCdnUrl, tSec -> {dataUrl, path, skipped, source}
Result<json> ensure_cover_still(const Args& a, Context& cx);

// path -> {dataUrl, height: null, ok: true, path, width: null}
Result<json> cmd_read_image_data_url(const Args& a, Context& cx);

}  // namespace kv::media
