// Media links: a project's media/<name> is a symbolic link to the canonical source file, or a
// copy where no link can be made; capture times come from the file's tags through ffprobe.
#include <algorithm>
#include <cmath>
#include <map>

#include "core/files.h"
#include "core/json_reader.h"
#include "core/settings.h"
#include "core/subprocess.h"
#include "core/text.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::store {
namespace {
std::optional<json> probe_streams(const fs::path& path);
std::optional<std::string> created_at_of(const json& doc);
double length_of(const json& doc);
}  // namespace

bool is_the_source_itself(const fs::path& link, const fs::path& source) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(link, ec)) || ec) return false;
  return fs::equivalent(link, source, ec) && !ec;
}

std::string canonical_text(const std::string& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  return ec ? path : lossy_utf8(real.string());
}

Status link_or_copy(const fs::path& link, const fs::path& source) {
  if (is_the_source_itself(link, source)) return ok_status();
  std::error_code ec;
  // Anything but a real folder is cleared: a file, a link (to a folder too), a dangling link.
  if (exists_entry(link) && !fs::is_directory(fs::symlink_status(link, ec))) fs::remove(link, ec);
  fs::create_symlink(source, link, ec);
  if (!ec) return ok_status();
  std::error_code copy_ec;
  fs::copy_file(source, link, fs::copy_options::overwrite_existing, copy_ec);
  if (copy_ec) return err(error_text(copy_ec));
  return ok_status();
}

Status second_media_name(const fs::path& current, const fs::path& target) {
  std::error_code ec;
  const bool taken = exists_entry(target);
  if (fs::is_symlink(fs::symlink_status(current, ec))) {
    const fs::path to = fs::read_symlink(current, ec);
    if (ec) return err(error_text(ec));
    if (!taken) return make_symlink(to, target);
    if (fs::is_symlink(fs::symlink_status(target, ec)) && fs::read_symlink(target, ec) == to) return ok_status();
    return err("目标文件已存在");
  }
  if (taken) return fs::equivalent(current, target, ec) ? ok_status() : err("目标文件已存在");
  if (make_hardlink(current, target)) return ok_status();
  return rename_path(current, target);
}

std::string free_media_name(const fs::path& media, const std::string& wanted, const std::string& source,
                            const std::vector<MediaItem>& items) {
  const std::string real = canonical_text(source);
  // An item of that name that leads to another file keeps it.
  const auto held = [&](const std::string& name) {
    return std::any_of(items.begin(), items.end(), [&](const MediaItem& m) {
      return m.name == name && media_item_readable(m) && canonical_text(m.source) != real;
    });
  };
  const auto free = [&](const std::string& name) {
    if (held(name)) return false;
    const fs::path at = media / fs::path(name);
    std::error_code ec;
    const auto st = fs::symlink_status(at, ec);
    if (ec || !fs::exists(st) || fs::is_symlink(st) || is_the_source_itself(at, source)) return true;
    // A file there is replaced only as an item's own: one that no item names is the user's.
    const std::string shown = lossy_utf8(at.string());
    return !fs::is_directory(st) &&
           std::any_of(items.begin(), items.end(), [&](const MediaItem& m) { return fs::path(m.path) == fs::path(shown); });
  };
  if (free(wanted)) return wanted;
  const fs::path w(wanted);
  const std::string stem = w.stem().string(), ext = w.extension().string();
  for (int n = 2;; ++n) {
    std::string name = stem + " (" + std::to_string(n) + ")" + ext;
    if (free(name)) return name;
  }
}

Result<MediaItem> link_media(std::string_view id, const std::string& source, const std::vector<MediaItem>& items) {
  KV_TRY(fs::path dir, project_dir(id));
  const fs::path media = dir / "media";
  KV_CHECK(make_dirs(media));
  // A NUL would cut the path short in every system call.
  const auto own = source.find('\0') == std::string::npos ? last_component(source) : std::nullopt;
  if (!own) return err("无效文件名");

  std::error_code ec;
  fs::path resolved = fs::canonical(source, ec);
  if (ec) resolved = source;

  const std::string name = free_media_name(media, lossy_utf8(*own), resolved.string(), items);
  const fs::path link = media / fs::path(name);
  KV_CHECK(link_or_copy(link, resolved));

  MediaItem item;
  item.name = name;
  item.path = lossy_utf8(link.string());
  item.source = lossy_utf8(resolved.string());
  // One ffprobe run gives both the capture time and the length; the source is asked only when
  // the link tells no capture time.
  const auto doc = probe_streams(link);
  item.capturedAtCamera = doc ? created_at_of(*doc) : std::nullopt;
  item.durationSec = doc ? std::optional(length_of(*doc)) : std::nullopt;
  if (!item.capturedAtCamera || !item.durationSec) {
    const auto second = probe_streams(resolved);
    if (!item.capturedAtCamera && second) item.capturedAtCamera = created_at_of(*second);
    if (!item.durationSec && second) item.durationSec = length_of(*second);
  }
  if (item.capturedAtCamera) item.capturedAtSource = "camera";
  return item;
}

namespace {

// ffprobe's account of a file's format and streams; none when ffprobe is missing, fails or
// prints something else.
std::optional<json> probe_streams(const fs::path& path) {
  const auto ffprobe = find_program("ffprobe");
  if (!ffprobe) return std::nullopt;
  // "file:" keeps a name that looks like an option or another protocol a plain local file.
  SpawnOptions opts;
  opts.argv = {*ffprobe, "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
               "file:" + fs::absolute(path).string()};
  auto run = run_capture(opts);
  if (!run || !run->status.success()) return std::nullopt;
  auto doc = parse_json_value(run->out);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

double positive_seconds(const json& v) {
  if (!v.is_string()) return 0;
  try {
    const double s = std::stod(v.get_ref<const std::string&>());
    return std::isfinite(s) && s > 0 ? s : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// A picture stream (a still, or a cover embedded in an audio file) is not footage.
bool has_moving_video(const json& doc) {
  const auto f = doc.find("format");
  if (f == doc.end() || !f->is_object()) return false;
  const std::string format = f->value("format_name", "");
  if (format == "image2" || format.ends_with("_pipe")) return false;
  // A raw stream from a recorder tells no length at all and is footage all the same (its length
  // is found by a scan); a length told as 0 is no footage.
  if (const auto d = f->find("duration"); d != f->end() && positive_seconds(*d) <= 0) return false;
  const auto s = doc.find("streams");
  if (s == doc.end() || !s->is_array()) return false;
  return std::any_of(s->begin(), s->end(), [](const json& stream) {
    if (!stream.is_object() || stream.value("codec_type", "") != "video") return false;
    const auto d = stream.find("disposition");
    return !(d != stream.end() && d->is_object() && d->value("attached_pic", 0) == 1);
  });
}

// "「<name>」..." with what keeps the file out, or ok for a file ffprobe reads as footage.
Status check_video_file(const std::string& path, const std::string& name) {
  const std::string shown = "「" + lossy_utf8(name) + "」";
  if (!is_regular_followed(path)) return err(shown + "不存在，未导入");
  // Without ffprobe nothing can be told; the environment check names the missing tool.
  if (!find_program("ffprobe")) return ok_status();
  const auto doc = probe_streams(path);
  if (!doc || !has_moving_video(*doc)) return err(shown + "不是可读的视频，未导入");
  return ok_status();
}

}  // namespace

Result<VideoPaths> sort_video_paths(const std::vector<std::string>& paths) {
  VideoPaths out;
  for (const auto& path : paths) {
    const auto name = path.find('\0') == std::string::npos ? last_component(path) : std::nullopt;
    if (!name) return err("无效文件名");
    if (Status video = check_video_file(path, *name)) out.videos.push_back(path);
    else out.refused.push_back(video.error());
  }
  return out;
}

namespace {

std::optional<std::string> created_at_of(const json& doc) {
  std::vector<const json*> tags;
  if (auto f = doc.find("format"); f != doc.end() && f->is_object())
    if (auto t = f->find("tags"); t != f->end() && t->is_object()) tags.push_back(&*t);
  if (auto s = doc.find("streams"); s != doc.end() && s->is_array())
    for (const auto& stream : *s)
      if (stream.is_object())
        if (auto t = stream.find("tags"); t != stream.end() && t->is_object()) tags.push_back(&*t);

  for (const json* t : tags)
    for (const char* key : {"creation_time", "com.apple.quicktime.creationdate", "creation_date", "date", "DATE"})
      if (auto v = t->find(key); v != t->end() && v->is_string())
        if (std::string text = trim(v->get_ref<const std::string&>()); !text.empty()) return text;
  return std::nullopt;
}

// The container's length, as the engine reads it; else the first video stream's own.
double length_of(const json& doc) {
  if (auto f = doc.find("format"); f != doc.end() && f->is_object())
    if (const double s = positive_seconds(f->value("duration", json())); s > 0) return s;
  if (auto s = doc.find("streams"); s != doc.end() && s->is_array())
    for (const auto& stream : *s)
      if (stream.is_object() && stream.value("codec_type", "") == "video")
        if (const double d = positive_seconds(stream.value("duration", json())); d > 0) return d;
  return 0;
}

}  // namespace

std::optional<std::string> probe_camera_created_at(const fs::path& path) {
  const auto doc = probe_streams(path);
  return doc ? created_at_of(*doc) : std::nullopt;
}

std::optional<double> probe_media_length(const fs::path& path) {
  const auto doc = probe_streams(path);
  if (!doc) return std::nullopt;
  return length_of(*doc);
}

Result<Project> fill_media_lengths(std::string_view id) {
  KV_TRY(Project before, read_project(id));
  // Probed outside the lock: a project of many videos keeps no writer waiting meanwhile.
  std::map<std::string, double> lengths;
  for (const auto& item : before.media) {
    if (item.durationSec || item.videoDeferred || !media_item_readable(item)) continue;
    auto length = probe_media_length(media_path_readable(item.source) ? item.source : item.path);
    if (length) lengths[item.name] = *length;
  }
  if (lengths.empty()) return before;
  auto lock = lock_files();
  KV_TRY(Project p, read_project(id));
  bool changed = false;
  for (auto& item : p.media)
    if (const auto it = lengths.find(item.name); it != lengths.end() && !item.durationSec && !item.videoDeferred) {
      item.durationSec = it->second;
      changed = true;
    }
  if (!changed) return p;
  return write_project(p);
}

bool media_path_readable(std::string_view path) {
  if (path.empty()) return false;
  std::error_code ec;
  const fs::path real = fs::canonical(fs::path(path), ec);
  return !ec && fs::is_regular_file(real, ec);
}

bool media_item_readable(const MediaItem& m) { return media_path_readable(m.source) || media_path_readable(m.path); }

Result<Project> repair_broken_media_links(std::string_view id) {
  auto lock = lock_files();
  settle_media_rename_or_log(id);
  KV_TRY(Project p, read_project(id));
  KV_TRY(const fs::path dir, project_dir(id));
  bool changed = false;
  for (auto& item : p.media) {
    if (media_item_readable(item)) continue;
    if (!is_one_component(item.name)) continue;
    const fs::path candidate = sample_root() / item.name;
    if (!is_regular_followed(candidate)) continue;
    // Mended under its own name only: its calibration, events and decisions are kept by that name.
    auto fresh = free_media_name(dir / "media", item.name, candidate.string(), p.media) == item.name
                     ? link_media(id, candidate.string(), p.media)
                     : Result<MediaItem>(err("media/" + item.name + " 已被占用"));
    if (!fresh) {
      log_plain_line("repair media " + item.name + " failed: " + fresh.error());
      continue;
    }
    item = std::move(*fresh);
    changed = true;
  }
  if (!changed) return p;
  p.updatedAt = now();
  return write_project(p);
}

}  // namespace kv::store
