#include "media/cover_still.h"

#include <signal.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>

#include "core/base64.h"
#include "core/file_scope.h"
#include "core/files.h"
#include "core/subprocess.h"
#include "core/text.h"
#include "media/download.h"
#include "media/media_cache.h"
#include "store/path_checks.h"

namespace kv::media {
namespace {

constexpr auto kCoverDownloadLimit = std::chrono::seconds(120);

std::atomic<long long> g_grab_network_ms{15000};
std::atomic<long long> g_grab_overall_ms{60000};

// The wording of an exit status: "exit status: 1", "signal: 9 (SIGKILL)".
std::string exit_text(const ExitStatus& s) {
  if (s.signal == 0) return "exit status: " + std::to_string(s.code);
  const char* name = sigabbrev_np(s.signal);
  return "signal: " + std::to_string(s.signal) + (name ? " (SIG" + std::string(name) + ")" : "");
}

// A local image read for the page: at most this many bytes.
constexpr std::uint64_t kImageReadLimit = 32ull << 20;

struct ImageKind {
  std::string_view magic;  // at the start of the file; "?" matches any byte
  std::string_view type;
};
constexpr ImageKind kImageMagic[] = {
    {"\x89PNG\r\n\x1a\n", "image/png"},
    {"\xff\xd8\xff", "image/jpeg"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"RIFF????WEBP", "image/webp"},
    {std::string_view("BM????\0\0\0\0", 10), "image/bmp"},  // the reserved fields are zero
};
struct ImageExtension {
  std::string_view ext, type;
};
constexpr ImageExtension kImageExtensions[] = {
    {"png", "image/png"}, {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
    {"gif", "image/gif"}, {"webp", "image/webp"}, {"bmp", "image/bmp"},
};

bool starts_like(std::string_view bytes, std::string_view magic) {
  if (bytes.size() < magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i)
    if (magic[i] != '?' && magic[i] != bytes[i]) return false;
  return true;
}

// The image type the bytes announce, else the one the name's extension gives (the text after
// the last "." unless that "." begins the name); nothing for anything else.
std::optional<std::string_view> image_type(const fs::path& path, std::string_view bytes) {
  for (const auto& k : kImageMagic)
    if (starts_like(bytes, k.magic)) return k.type;
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string ext = to_lower_ascii(name.substr(dot + 1));
  for (const auto& e : kImageExtensions)
    if (ext == e.ext) return e.type;
  return std::nullopt;
}

std::string data_url(std::string_view type, std::string_view bytes) {
  return "data:" + std::string(type) + ";base64," + base64_encode(bytes);
}

// Up to `limit` bytes of the file and whether there was more.
std::optional<std::pair<std::string, bool>> read_bounded(int fd, std::uint64_t limit) {
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return std::pair{std::move(bytes), false};
    if (bytes.size() + static_cast<std::size_t>(n) > limit) return std::pair{std::move(bytes), true};
    bytes.append(buf, static_cast<std::size_t>(n));
  }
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
                  input.local ? "file" : "http,https,tcp,tls"}};
  // A host that stops sending fails the read instead of holding ffmpeg (and the key's lock).
  if (!input.local) o.argv.insert(o.argv.end(), {"-rw_timeout", std::to_string(g_grab_network_ms.load() * 1000)});
  o.argv.insert(o.argv.end(), {"-ss", time_text, "-i", input.local ? "file:" + input.text : input.text, "-frames:v",
                               "1", "-q:v", "2", tmp.string()});
  o.capture_stdout = false;
  o.capture_stderr = false;
  auto child = Subprocess::spawn(o);
  if (!child) return err("启动 ffmpeg 失败：" + child.error());
  // And whatever else keeps it busy ends at the overall limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_grab_overall_ms.load());
  std::optional<ExitStatus> done;
  while (!(done = (*child)->try_wait()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::error_code ec;
  if (!done) {
    (*child)->kill(SIGKILL);
    (*child)->wait();
    fs::remove(tmp, ec);
    return err("封面截取超时");
  }
  const ExitStatus status = *done;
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

void set_frame_grab_limits(std::chrono::milliseconds network, std::chrono::milliseconds overall) {
  g_grab_network_ms.store(network.count());
  g_grab_overall_ms.store(overall.count());
}

std::optional<std::string> read_image_data_url(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes || bytes->empty()) return std::nullopt;
  return data_url(image_type(path, *bytes).value_or("image/jpeg"), *bytes);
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
  // Opened first and checked after, so the file read is the file that was checked.
  auto file = open_and_resolve(path);
  if (!file) return err(store::is_regular_followed(path) ? "无法读取图片" : "图片不存在：" + path);
  if (!S_ISREG(file->st.st_mode)) return err("图片不存在：" + path);
  if (!FileScope::for_user().admits(file->real)) return err("路径不在允许范围内：" + lossy_utf8(file->real.string()));
  const std::string too_big = "图片超过 32 MiB：" + path;
  if (static_cast<std::uint64_t>(file->st.st_size) > kImageReadLimit) return err(too_big);
  const auto read = read_bounded(file->fd.get(), kImageReadLimit);
  if (!read || read->first.empty()) return err("无法读取图片");
  if (read->second) return err(too_big);
  const auto type = image_type(path, read->first);
  if (!type) return err("不是图片：" + path);
  return json{{"ok", true}, {"dataUrl", data_url(*type, read->first)}, {"path", path}, {"width", nullptr}, {"height", nullptr}};
}

}  // namespace kv::media
