/*
 * Finds a way to show a video file and makes the cached copy that way needs. An open is serialized
 * per file, then refused if an earlier failure is kept, and otherwise probed and given a way: the
 * file itself, a stream copy into MP4, or an H.264 transcode. When the player fails, the caller
 * comes back with the failed way and gets the next one, until none is left and the failure is
 * kept. Kept failures, per-file locks and copy progress share one in-process record, while a way
 * that worked is handed to the preview cache.
 */
#include "preview/preview_remux.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "core/files.h"
#include "core/settings.h"
#include "core/subprocess.h"
#include "core/text.h"
#include "media/media_server.h"

namespace kv::preview_remux {
namespace {

using preview_cache::finished_copy;
using preview_cache::remux_file_for;
using preview_cache::transcode_file_for;

bool one_of(std::string_view v, std::initializer_list<std::string_view> list) {
  for (auto s : list)
    if (v == s) return true;
  return false;
}

// The probe may name a family of formats: "mov,mp4,m4a" gives "mov". Without a comma, find returns
// npos and the whole text is taken.
std::string first_piece(std::string_view container) { return trim(container.substr(0, container.find(','))); }

bool mp4_family(std::string_view container) {
  return one_of(first_piece(container), {"mov", "mp4", "m4a", "3gp", "3g2", "mj2", "isom", "mp42", "avc1"});
}

// A bare elementary stream has no index to seek on and no length a player can tell.
bool raw_stream(std::string_view container) {
  return one_of(first_piece(container), {"h264", "hevc", "mpegvideo", "m4v", "mjpeg"});
}

// Codecs that an MP4 carries and the player then decodes.
bool fits_mp4(std::string_view codec) {
  return one_of(codec, {"h264", "hevc", "mpeg4", "mpeg2video", "mpeg1video", "mjpeg"});
}

// Keeps the dot, so "A.MOV" gives ".mov" and a name without an extension gives an empty string.
std::string extension_of(const fs::path& source) { return to_lower_ascii(source.extension().string()); }

std::string display_name(const fs::path& source) { return lossy_utf8(source.filename().string()); }

// Failures kept for a version of a file (its cache key), and the preparations under way.
struct Memory {
  // Guards the three maps and is held briefly. The per-file mutexes in `busy` are held for a whole
  // preparation, and must not be waited for while this one is held.
  std::mutex mu;
  // Lives in memory only, so a restart gives a failed file another chance.
  std::map<std::string, std::string> failed;
  std::map<std::string, std::shared_ptr<std::mutex>> busy;
  std::map<std::string, std::pair<Way, double>> copying;  // source path → way, share (< 0 unknown)
};
Memory& memory() {
  static Memory m;
  return m;
}

// Returns a copy, so the text stays valid after the lock is released.
std::optional<std::string> failure_kept(const fs::path& source) {
  Memory& m = memory();
  std::lock_guard lock(m.mu);
  const auto it = m.failed.find(cache_name_for(source));
  if (it == m.failed.end()) return std::nullopt;
  return it->second;
}

void keep_failure(const fs::path& source, const std::string& text) {
  Memory& m = memory();
  std::lock_guard lock(m.mu);
  m.failed[cache_name_for(source)] = text;
}

// The share of a copy being made, for the page; cleared when the copy ends.
class Copying {
 public:
  // The share starts unknown. A stream copy reports no progress, so its share stays at -1 until
  // the entry is erased.
  Copying(const fs::path& source, Way way) : key_(lossy_utf8(source.string())) { set(way, -1); }
  // Running in the destructor, the erase covers failed copies too, so no finished job lingers in
  // the page's list.
  ~Copying() {
    Memory& m = memory();
    std::lock_guard lock(m.mu);
    m.copying.erase(key_);
  }
  void set(Way way, double share) {
    Memory& m = memory();
    std::lock_guard lock(m.mu);
    m.copying[key_] = {way, share};
  }

 private:
  std::string key_;
};

// One ffmpeg run; its failure text when it did not start or did not exit 0.
Status copy_attempt(const std::string& program, const fs::path& source, const fs::path& tmp, bool hvc1_tag) {
  // The "file:" prefix makes ffmpeg take the name as a plain path even if it contains a colon or
  // starts with a dash. Only the first video stream is copied, so the preview copy has no sound.
  SpawnOptions o;
  o.argv = {program, "-y",    "-hide_banner", "-loglevel", "error", "-nostdin", "-i", "file:" + source.string(),
            "-map",  "0:v:0", "-c",           "copy"};
  if (hvc1_tag) o.argv.insert(o.argv.end(), {"-tag:v", "hvc1"});
  o.argv.insert(o.argv.end(), {"-movflags", "+faststart", "file:" + tmp.string()});
  auto r = run_capture(o);
  if (!r) return err("启动 ffmpeg 失败（" + program + "）: " + r.error());
  if (!r->status.success()) return err(trim(lossy_utf8(r->err)));
  return ok_status();
}

Status check_ffmpeg(const std::string& program) {
  std::error_code ec;
  // A name without a slash is resolved through PATH when it is started, so it passes here and a
  // missing program shows up as a spawn failure.
  if (program.find('/') != std::string::npos && !fs::is_regular_file(program, ec))
    return err("未找到 ffmpeg（" + program + "）。预览 remux 需要它。");
  return ok_status();
}

// "abc.mp4" becomes "abc.partial.mp4" in the same folder. The shared folder keeps the final rename
// on one filesystem, and the .mp4 ending tells ffmpeg which container to write.
fs::path partial_of(const fs::path& cache_file) {
  std::string name = cache_file.filename().string();
  if (name.ends_with(".mp4")) name.resize(name.size() - 4);
  return cache_file.parent_path() / (name + ".partial.mp4");
}

// Works on its own copy of `p`, so after a failure the caller's value is still unmarked and can be
// used for the next way.
Result<Prepared> copy_way(Prepared p, Way way, const Tools& tools) {
  p.way = way;
  p.remuxed = true;
  p.play_path = way == Way::Remux ? remux_file_for(p.source) : transcode_file_for(p.source);
  // A copy already in the cache is used as it is, without running ffmpeg.
  if (finished_copy(p.play_path)) return p;
  const std::string what = way == Way::Remux ? "remux" : "transcode";
  log_line("preview " + what + " start → " + p.play_path.string() + " (format=" + p.probed.container +
           ", codec=" + p.probed.codec + ", tag=" + p.probed.tag + ")");
  Copying copying(p.source, way);
  Status made = way == Way::Remux ? remux_stream_copy(p.source, p.play_path, tools)
                                  : transcode_copy(p.source, p.play_path, p.probed.length, tools,
                                                   [&](double share) { copying.set(way, share); });
  if (!made) return err(made.error());
  log_line("preview " + what + " done → " + p.play_path.string());
  return p;
}

}  // namespace

// Looks in the usual folders first, so the tool is found even when PATH lacks them; otherwise the
// bare name is left to the PATH lookup.
std::string bin(std::string_view name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
    std::string p = dir + std::string(name);
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::string(name);
}

// Reads lines such as "codec_name=h264" and keeps four known keys. Keys missing from the output
// leave their fields at the defaults.
Probed probe(const fs::path& source, const Tools& tools) {
  const std::string out = media_server::probe_output(
      {tools.ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
       "format=format_name,duration:stream=codec_name,codec_tag_string", "-of", "default=nw=1", "file:" + source.string()});
  Probed p;
  for (std::size_t start = 0; start < out.size();) {
    std::size_t end = out.find('\n', start);
    // The last line may lack a newline, so the end of the text closes it.
    if (end == std::string::npos) end = out.size();
    const std::string_view line = std::string_view(out).substr(start, end - start);
    if (const auto eq = line.find('='); eq != std::string_view::npos) {
      const std::string_view key = line.substr(0, eq);
      const std::string value = trim(line.substr(eq + 1));
      if (key == "format_name") p.container = value;
      else if (key == "codec_name") p.codec = value;
      else if (key == "codec_tag_string") p.tag = value;
      else if (key == "duration") {
        char* stop = nullptr;
        const double d = std::strtod(value.c_str(), &stop);
        // "N/A" parses no characters and leaves the length unset, as do zero, negative and
        // non-finite values.
        if (stop != value.c_str() && std::isfinite(d) && d > 0) p.length = d;
      }
    }
    start = end + 1;
  }
  return p;
}

// Names the file by its probed container; the extension only picks a name within a family or
// stands in when the probe gave none. "matroska,webm" with codec vp9 in a .webm file gives "WebM ·
// vp9".
std::string format_label(const Probed& p, const fs::path& source) {
  static const std::map<std::string, std::string> kNames = {
      {"avi", "AVI"},          {"mpeg", "MPEG-PS"},         {"mpegts", "MPEG-TS"},     {"flv", "FLV"},
      {"asf", "ASF"},          {"h264", "H.264 裸流"},      {"hevc", "H.265 裸流"},    {"mpegvideo", "MPEG 视频裸流"},
      {"m4v", "MPEG-4 裸流"},  {"mjpeg", "MJPEG 裸流"},     {"ogg", "Ogg"},
  };
  const std::string piece = first_piece(p.container);
  const std::string ext = extension_of(source);
  std::string container;
  if (piece == "matroska") container = ext == ".webm" ? "WebM" : "MKV";
  else if (mp4_family(p.container)) container = ext == ".mov" ? "MOV" : "MP4";
  else if (const auto it = kNames.find(piece); it != kNames.end()) container = it->second;
  else if (!piece.empty()) container = to_upper_ascii(piece);
  else container = ext.size() > 1 ? to_upper_ascii(ext.substr(1)) : "未知格式";
  // a codec no decoder knows is told by its tag as cameras write it (HKVS), when the file
  // gives one that reads (the probe's answer comes lower-cased)
  if (p.codec.empty() || p.codec == "unknown" || p.codec == "none")
    return container + " · 未知编码" +
           (p.tag.empty() || p.tag.find('[') != std::string::npos ? "" : " " + to_upper_ascii(p.tag));
  return container + " · " + p.codec;
}

// `decodes` picks the ending: either detection and export still work, or the video cannot be
// decoded at all and has to be converted.
std::string failure_text(const fs::path& source, const Probed& p, bool decodes) {
  return "无法预览「" + display_name(source) + "」（" + format_label(p, source) + "）：" +
         (decodes ? "检测与导出不受影响" : "这段视频解不出画面，检测与导出也无法进行，请转成 MP4 后重新导入");
}

// A raw H.264 stream starts with a remux to gain an index; an AVI is first tried as it is.
Way first_way(const Probed& p) { return raw_stream(p.container) && fits_mp4(p.codec) ? Way::Remux : Way::Direct; }

// The ways run in one direction, so retries end. H.264 in AVI goes direct, remux, transcode.
std::optional<Way> next_way(Way failed, const Probed& p) {
  switch (failed) {
    // A file already in the MP4 family skips the remux, which would put the same stream back into
    // the same kind of container.
    case Way::Direct: return fits_mp4(p.codec) && !mp4_family(p.container) ? Way::Remux : Way::Transcode;
    case Way::Remux: return Way::Transcode;
    case Way::Transcode: return std::nullopt;
  }
  return std::nullopt;
}

Result<Prepared> prepare_preview_source(const fs::path& source, const Tools& tools, std::optional<Way> failed) {
  // Checked before the probe, so a file version that has failed for good costs no further ffprobe
  // or ffmpeg run.
  if (auto kept = failure_kept(source)) return err(*kept);
  Prepared p;
  p.source = source;
  p.play_path = source;
  p.probed = probe(source, tools);
  p.source_format = p.probed.container;
  p.tag = p.probed.tag;
  Way way;
  if (!failed) {
    // The remembered way is consulted on a first try only; after a failure it could hand back the
    // very way that just failed.
    if (auto known = preview_cache::verdict_for(source)) {
      p.way = known->way;
      p.play_path = known->play;
      p.remuxed = known->way != Way::Direct;
      // Tells showed() that there is nothing new to store.
      p.remembered = true;
      return p;
    }
    way = first_way(p.probed);
  } else {
    const auto next = next_way(*failed, p.probed);
    // Even the transcode could not be shown, so the failure is kept and later opens stop at the
    // top.
    if (!next) return err(give_up(p));
    way = *next;
  }
  if (way == Way::Direct) return p;
  // This failure is not kept, so opening the file again works once ffmpeg is installed.
  if (Status tool = check_ffmpeg(tools.ffmpeg); !tool) {
    log_line("preview of " + source.string() + ": " + tool.error());
    return err("无法预览「" + display_name(source) + "」：未找到 ffmpeg，可用 apt install ffmpeg 安装；检测与导出不受影响");
  }
  if (way == Way::Remux) {
    auto copied = copy_way(p, Way::Remux, tools);
    if (copied) return copied;
    log_line("preview remux of " + source.string() + " failed: " + copied.error());
    // A failed remux goes on to the transcode within the same call, without a round trip through
    // the player.
    way = Way::Transcode;
  }
  auto transcoded = copy_way(p, Way::Transcode, tools);
  if (transcoded) return transcoded;
  log_line("preview transcode of " + source.string() + " failed: " + transcoded.error());
  // A full disk or a cache folder that cannot be written says nothing of the file itself.
  if (transcoded.error().find("No space left") != std::string::npos || transcoded.error().starts_with("预览缓存"))
    return err("无法预览「" + display_name(source) + "」：预览缓存写不进去（磁盘满或无权限），请腾出空间后重选；检测与导出不受影响");
  // ffmpeg could not decode it for the transcode, nor can the scan or the export
  return err(give_up(p, false));
}

// ffmpeg writes to the partial name and the rename follows only on success, so an interrupted run
// does not leave a half-written file under the cache name.
Status remux_stream_copy(const fs::path& source, const fs::path& cache_file, const Tools& tools) {
  if (auto made = make_dirs(cache_file.parent_path()); !made) return err("预览缓存目录失败: " + made.error());
  const fs::path tmp = partial_of(cache_file);
  std::error_code ec;
  // Clears what an interrupted run may have left; a missing file is no error here.
  fs::remove(tmp, ec);
  KV_CHECK(check_ffmpeg(tools.ffmpeg));

  // Some streams refuse the hvc1 tag (H.264 among them); the plain copy is the fallback.
  auto first = copy_attempt(tools.ffmpeg, source, tmp, true);
  if (!first) {
    auto second = copy_attempt(tools.ffmpeg, source, tmp, false);
    if (!second) {
      fs::remove(tmp, ec);
      // Both texts are reported, since the first attempt may have failed for another reason than
      // the tag.
      return err("预览 remux 失败（源可能是监控 MPEG-PS）。ffmpeg: " + first.error() + " | " + second.error());
    }
  }
  fs::rename(tmp, cache_file, ec);
  if (ec) return err("写入预览缓存失败: " + error_text(ec));
  return ok_status();
}

Status transcode_copy(const fs::path& source, const fs::path& cache_file, double length, const Tools& tools,
                      const std::function<void(double)>& progress) {
  if (auto made = make_dirs(cache_file.parent_path()); !made) return err("预览缓存目录失败: " + made.error());
  const fs::path tmp = partial_of(cache_file);
  std::error_code ec;
  fs::remove(tmp, ec);
  KV_CHECK(check_ffmpeg(tools.ffmpeg));
  // The scale filter rounds down to even numbers because yuv420p needs them: a width of 3840
  // becomes 1920, 853 becomes 852, and -2 derives an even height that keeps the proportions.
  SpawnOptions o;
  // A keyframe every two seconds keeps exact seeks short; at most 1920 wide, even sizes.
  o.argv = {tools.ffmpeg, "-y", "-hide_banner", "-loglevel", "error", "-nostdin", "-nostats", "-i",
            "file:" + source.string(), "-map", "0:v:0", "-an", "-c:v", "libx264", "-preset", "veryfast", "-crf", "20",
            "-force_key_frames", "expr:gte(t,n_forced*2)", "-vf", "scale='trunc(min(1920,iw)/2)*2':-2",
            "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-progress", "pipe:1", "file:" + tmp.string()};
  o.die_with_parent = true;
  auto child = Subprocess::spawn(o);
  if (!child) return err("启动 ffmpeg 失败（" + tools.ffmpeg + "）: " + child.error());
  std::string pending, errors;
  (*child)->drain(
      [&](std::string_view chunk) {
        // A chunk can end in the middle of a line; the rest waits in `pending` for the next chunk.
        pending.append(chunk);
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
          const std::string_view line = std::string_view(pending).substr(0, nl);
          // out_time_us is microseconds of output written so far
          if (line.starts_with("out_time_us=") && progress && length > 0) {
            const double us = std::strtod(std::string(line.substr(12)).c_str(), nullptr);
            // With a length of 120 seconds, out_time_us=30000000 gives 30 / 120 = 0.25. The cap
            // covers output that runs slightly past the probed length.
            if (std::isfinite(us) && us >= 0) progress(std::min(1.0, us / 1e6 / length));
          }
        }
      },
      [&](std::string_view chunk) {
        // Beyond the limit the text is dropped but the pipe is still read, so a talkative ffmpeg
        // does not block on a full pipe.
        if (errors.size() < 16384) errors.append(chunk);
      });
  if (!(*child)->wait().success()) {
    fs::remove(tmp, ec);
    return err("预览转码失败。ffmpeg: " + trim(lossy_utf8(errors)));
  }
  fs::rename(tmp, cache_file, ec);
  if (ec) return err("写入预览缓存失败: " + error_text(ec));
  return ok_status();
}

// Entry point for opens. Exceptions become error results, so the caller has one failure path to
// handle.
Result<Prepared> prepare_for_open(const std::string& path, const Tools& tools, std::optional<Way> failed) {
  try {
    std::error_code ec;
    // Links and relative spellings resolve to one path, so they share the same lock and cache key.
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return err("预览路径不可读: " + error_text(ec) + " (" + path + ")");
    std::shared_ptr<std::mutex> own;
    {
      Memory& m = memory();
      std::lock_guard lock(m.mu);
      auto& slot = m.busy[cache_name_for(canonical)];
      if (!slot) slot = std::make_shared<std::mutex>();
      // The shared pointer is copied while the map is locked; the wait on it comes after that lock
      // is released, so other files can proceed.
      own = slot;
    }
    // Two opens of one file never write the same copy at once; other files do not wait.
    std::lock_guard held(*own);
    // An open that had to wait runs the full check afterwards, and so finds the other open's
    // finished copy or its kept failure.
    return prepare_preview_source(canonical, tools, failed);
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

// Meant to be called once the player has shown the file. A verdict that cannot be stored is only
// logged, as the preview itself works.
void showed(const Prepared& p) {
  if (p.remembered) return;
  if (Status kept = preview_cache::remember(p.source, p.way); !kept)
    log_line("preview of " + p.source.string() + ": the way it showed was not kept: " + kept.error());
}

// Takes the record's mutex through keep_failure, so it must not be called with that mutex held.
std::string give_up(const Prepared& p, bool decodes) {
  std::string text = failure_text(p.source, p.probed, decodes);
  keep_failure(p.source, text);
  return text;
}

// One entry per copy under way, an empty array when there is none. A share of 0.2537 becomes
// round(253.7) / 10 = 25.4 percent, and an unknown share becomes null.
json preparing() {
  Memory& m = memory();
  std::lock_guard lock(m.mu);
  json out = json::array();
  for (const auto& [path, state] : m.copying)
    out.push_back({{"path", path},
                   {"way", preview_cache::way_name(state.first)},
                   {"pct", state.second < 0 ? json(nullptr) : json(std::round(state.second * 1000) / 10)}});
  return out;
}

}  // namespace kv::preview_remux
