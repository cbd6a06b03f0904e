/*
 * Keeps downloaded media in one flat folder, under names made from the key and the address's
 * extension. ensure_media_cached takes the key's lock, then either touches the file already there
 * or downloads to a part file and renames it into place. Both ways end in evict_media_cache, which
 * goes by modification time, so the touch is what keeps recently used files from being the oldest.
 * The result of that trim is dropped: a failed one does not fail the request.
 */
#include "media/media_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "core/app_dirs.h"
#include "media/download.h"
#include "store/path_checks.h"

namespace kv::media {
namespace {

constexpr auto kDownloadLimit = std::chrono::seconds(600);

// A decimal number as the variable holds it ("0.5", "+2", "1e3"), nothing around it.
std::optional<double> number_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view s(v);
  // from_chars takes no leading plus, so one is removed; "+-2" keeps its plus and is rejected.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  double out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // NaN would pass through the clamp in cache_limits, so it counts as unset, as does an overflow
  // such as "1e999"; "inf" parses and is clamped to the maximum.
  if (ec != std::errc() || end != s.data() + s.size() || std::isnan(out)) return std::nullopt;
  return out;
}

bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Drops the fraction, and saturates because casting a double too large for 64 bits is undefined.
std::uint64_t whole(double v) { return v >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(v); }

struct Entry {
  fs::path path;
  std::uint64_t size;
  timespec mtime;
};

bool older(const Entry& a, const Entry& b) {
  return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec : a.mtime.tv_nsec < b.mtime.tv_nsec;
}

}  // namespace

Result<fs::path> app_media_root() {
  const fs::path dir = app_data_dir() / "media-cache";
  if (auto made = make_dirs(dir); !made) return err("mkdir media-cache: " + made.error());
  return dir;
}

std::string safe_media_key(std::string_view key) { return store::underscore_others(key, key_char); }

std::string media_extension(std::string_view url) {
  url = url.substr(0, url.find('?'));
  const auto slash = url.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
  const auto dot = segment.rfind('.');
  if (segment == ".." || dot == std::string_view::npos || dot == 0) return "mp4";
  const std::string_view ext = segment.substr(dot + 1);
  if (ext.size() > 8 || !is_valid_utf8(ext) || ext.find('\0') != std::string_view::npos) return "mp4";
  return std::string(ext);
}

CacheLimits cache_limits() {
  const double gib = std::clamp(number_env("TQ_MEDIA_CACHE_MAX_GB").value_or(40.0), 1.0, 500.0);
  const double hours = std::clamp(number_env("TQ_MEDIA_CACHE_GRACE_HOURS").value_or(24.0), 0.0, 720.0);
  return {whole(gib * 1024 * 1024 * 1024), whole(hours * 3600)};
}

Status evict_media_cache(const fs::path& folder, const fs::path& kept) {
  const CacheLimits limits = cache_limits();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(error_text(ec));
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    // A link counts if it leads to a regular file, but with its own size and time, since removal
    // takes just the link.
    struct stat followed {}, own {};
    if (::stat(p.c_str(), &followed) != 0 || !S_ISREG(followed.st_mode)) continue;
    const std::string name = to_lower_ascii(p.filename().string());
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0) continue;
    if (::lstat(p.c_str(), &own) != 0) continue;
    const auto size = static_cast<std::uint64_t>(own.st_size);
    entries.push_back({p, size, own.st_mtim});
    total = total > UINT64_MAX - size ? UINT64_MAX : total + size;
  }
  if (total <= limits.cap_bytes) return ok_status();

  std::stable_sort(entries.begin(), entries.end(), older);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (const Entry& e : entries) {
    if (total <= limits.cap_bytes) break;
    if (e.path == kept) continue;
    // A modification time in the future has no age and is not protected.
    if (limits.grace_seconds > 0 && e.mtime.tv_sec <= now.tv_sec) {
      long long age = now.tv_sec - e.mtime.tv_sec;
      // Whole seconds only: written at 100.9 and seen at 102.1, 2 becomes 1. A file later within
      // the current second gets -1 and is not protected.
      if (now.tv_nsec < e.mtime.tv_nsec) --age;
      if (age >= 0 && static_cast<std::uint64_t>(age) < limits.grace_seconds) continue;
    }
    // The total falls only for a file really removed; after a failure the next oldest is tried.
    if (fs::remove(e.path, ec) && !ec) total = total > e.size ? total - e.size : 0;
  }
  return ok_status();
}

Result<json> ensure_media_cached(const Args& a, Context&) {
  const std::string key = a.text("mediaKey"), url = a.text("cdnUrl");
  const std::uint64_t size_bytes = a.u64("sizeBytes");
  try {
    if (trim(key).empty()) return err("mediaKey 为空");
    if (trim(url).empty()) return err("cdnUrl 为空");
    KV_TRY(const fs::path folder, app_media_root());
    const std::string safe = safe_media_key(key);
    const fs::path target = folder / (safe + "." + media_extension(url));
    // The part name leaves out the extension, so calls for one key with different extensions still
    // share one part file and one lock.
    const fs::path part = folder / (safe + ".part");

    // A second call for the key waits here, then finds the first one's file.
    NameLock lock(part.string());
    struct stat st {};
    // An empty file is a hit only when sizeBytes is 0; otherwise it is fetched again and replaced.
    if (::stat(target.c_str(), &st) == 0 && (size_bytes == 0 || st.st_size > 0)) {
      const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
      ::utimensat(AT_FDCWD, target.c_str(), times, 0);
      (void)evict_media_cache(folder, target);
      return json{{"path", lossy_utf8(target.string())}, {"skipped", true}, {"reason", "already_cached"}};
    }

    KV_CHECK(download_to_file(url, part, kDownloadLimit));
    std::error_code ec;
    // Both names are in one folder, so the rename is atomic and the target name never shows a
    // half-written download.
    fs::rename(part, target, ec);
    if (ec) return err(error_text(ec));
    (void)evict_media_cache(folder, target);
    return json{{"path", lossy_utf8(target.string())}, {"skipped", false}};
  } catch (const std::exception& e) {
    return err(std::string("缓存任务中断: ") + e.what());
  }
}

}  // namespace kv::media
