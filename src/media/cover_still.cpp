#include "media/cover_still.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "core/base64.h"
#include "core/files.h"
#include "core/subprocess.h"
#include "core/text.h"
#include "media/download.h"
#include "media/media_cache.h"
#include "store/path_checks.h"

namespace kv::media {
namespace {

constexpr auto kCoverDownloadLimit = std::chrono::seconds(120);

// The wording of an exit status: "exit status: 1", "signal: 9 (SIGKILL)".
std::string exit_text(const ExitStatus& s) {
  if (s.signal == 0) return "exit status: " + std::to_string(s.code);
  const char* name = sigabbrev_np(s.signal);
  return "signal: " + std::to_string(s.signal) + (name ? " (SIG" + std::string(name) + ")" : "");
}

std::string image_type(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return "image/jpeg";
  const std::string ext = to_lower_ascii(name.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return "image/jpeg";
}

bool names_image_file(const std::string& url) {
  const std::string bare = to_lower_ascii(url.substr(0, url.find('?')));
  if (bare.size() < 4) return false;
  for (const char* ext : {".jpg", ".jpeg", ".png", ".webp", ".gif", ".bmp"}) {
    const std::string_view e(ext);
    if (bare.size() >= e.size() && bare.compare(bare.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

// The cover image, downloaded and turned into the still; a cover ffmpeg cannot read is kept as
// it came (a JPEG cover needs no conversion).
Status still_from_cover_image(const std::string& url, const fs::path& folder, const std::string& safe,
                              const fs::path& still) {
  const fs::path raw = folder / (safe + ".cover.raw");
  const fs::path part = folder / (safe + ".cover.part");
  if (auto got = download_to_file(url, part, kCoverDownloadLimit); !got) return err("下载封面失败：" + got.error());
  std::error_code ec;
  fs::rename(part, raw, ec);
  if (ec) return err("下载封面失败：" + error_text(ec));
  if (ffmpeg_one_frame({raw.string(), true}, still, 0)) {
    fs::remove(raw, ec);
  } else {
    fs::rename(raw, still, ec);
  }
  if (!store::is_regular_followed(still)) return err("封面下载后无法写成 JPEG");
  return ok_status();
}

}  // namespace

Status ffmpeg_one_frame(const FrameInput& input, const fs::path& output, double seconds) {
  if (!find_program("ffmpeg")) return err("未找到 ffmpeg，无法从云端截一帧标定。可用 apt install ffmpeg");
  const double t = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  char time_text[64];
  std::snprintf(time_text, sizeof time_text, "%.3f", t);

  // ffmpeg writes a hidden sibling that is renamed into place, so a still is never torn.
  static std::atomic<unsigned> counter{0};
  const fs::path tmp = output.parent_path() / ("." + output.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                                               "-" + std::to_string(counter.fetch_add(1)) + ".jpg");
  SpawnOptions o{{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-protocol_whitelist",
                  input.local ? "file" : "http,https,tcp,tls", "-ss", time_text, "-i",
                  input.local ? "file:" + input.text : input.text, "-frames:v", "1", "-q:v", "2", tmp.string()}};
  o.capture_stdout = false;
  o.capture_stderr = false;
  auto child = Subprocess::spawn(o);
  if (!child) return err("启动 ffmpeg 失败：" + child.error());
  const ExitStatus status = (*child)->wait();
  std::error_code ec;
  if (!status.success()) {
    fs::remove(tmp, ec);
    return err("ffmpeg 截帧失败（exit " + exit_text(status) + "）");
  }
  if (!store::is_regular_followed(tmp)) return err("ffmpeg 未写出封面帧");
  fs::rename(tmp, output, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return err("ffmpeg 未写出封面帧");
  }
  return ok_status();
}

std::optional<std::string> read_image_data_url(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes || bytes->empty()) return std::nullopt;
  return "data:" + image_type(path) + ";base64," + base64_encode(*bytes);
}

Result<json> ensure_cover_still(const Args& a, Context&) {
  const std::string key = a.text("mediaKey");
  try {
    if (trim(key).empty()) return err("mediaKey 为空");
    KV_TRY(const fs::path folder, app_media_root());
    const std::string safe = safe_media_key(key);
    const fs::path still = folder / (safe + ".cover.jpg");
    // Two calls for one key take turns: they would write the same files.
    NameLock lock(still.string());
    const std::string path = lossy_utf8(still.string());

    if (store::is_regular_followed(still))
      if (auto data = read_image_data_url(still))
        return json{{"path", path}, {"dataUrl", *data}, {"skipped", true}, {"source", "cached"}};

    const std::string cover = trim(a.text("coverUrl")), video = trim(a.text("videoCdnUrl"));
    std::string source;
    if (!cover.empty()) {
      source = "poster";
      if (names_image_file(cover)) KV_CHECK(still_from_cover_image(cover, folder, safe, still));
      else KV_CHECK(ffmpeg_one_frame({cover, false}, still, 0));
    } else if (!video.empty()) {
      source = "ffmpeg";
      KV_CHECK(ffmpeg_one_frame({video, false}, still, a.f64("tSec")));
    } else {
      return err("没有封面或视频 CDN，无法截帧标定");
    }
    auto data = read_image_data_url(still);
    if (!data) return err("封面帧写出后无法读取");
    return json{{"path", path}, {"dataUrl", *data}, {"skipped", false}, {"source", source}};
  } catch (const std::exception& e) {
    return err(std::string("截帧任务中断: ") + e.what());
  }
}

Result<json> cmd_read_image_data_url(const Args& a, Context&) {
  const std::string path = a.text("path");
  if (!store::is_regular_followed(path)) return err("图片不存在：" + path);
  auto data = read_image_data_url(path);
  if (!data) return err("无法读取图片");
  return json{{"ok", true}, {"dataUrl", *data}, {"path", path}, {"width", nullptr}, {"height", nullptr}};
}

}  // namespace kv::media
