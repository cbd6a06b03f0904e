/*
 * Finds the codec name of a file's first video stream by running ffprobe, and remembers it in a
 * map shared under one mutex. The key joins path, size and modification time, so a file that
 * changes in either is probed again. A failed run gives an empty string.
 */
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <tuple>

#include "core/text.h"
#include "media/media_server.h"

namespace kv::media_server {
namespace {

using ProbeKey = std::tuple<std::string, long long, long long, long long>;  // path, size, mtime s, mtime ns

std::mutex g_mu;
std::map<ProbeKey, std::string> g_codecs;
constexpr std::size_t kMaxRemembered = 512;

std::string run_probe(const std::string& path) {
  return probe_output({"ffprobe", "-v", "error", "-protocol_whitelist", "file", "-select_streams", "v:0",
                       "-show_entries", "stream=codec_name", "-of", "default=nw=1:nk=1", "file:" + lossy_utf8(path)});
}

}  // namespace

std::string probe_output(std::vector<std::string> argv) {
  SpawnOptions o{std::move(argv)};
  o.capture_stderr = false;
  auto r = run_capture(o);
  if (!r || !r->status.success()) return "";
  return to_lower_ascii(trim(lossy_utf8(r->out)));
}

std::string probe_video_codec(const std::string& path) {
  struct stat st {};
  // Without a stat there is no key, so this answer is not remembered.
  if (::stat(path.c_str(), &st) != 0) return run_probe(path);
  const ProbeKey key{path, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  {
    std::lock_guard lock(g_mu);
    if (auto it = g_codecs.find(key); it != g_codecs.end()) return it->second;
  }
  // Runs outside the lock so that a slow probe does not hold up other lookups; two callers may
  // probe the same file at once.
  std::string codec = run_probe(path);
  std::lock_guard lock(g_mu);
  // At 512 entries the whole map is emptied before the new one goes in, which bounds its size.
  if (g_codecs.size() >= kMaxRemembered) g_codecs.clear();
  g_codecs[key] = codec;
  return codec;
}

}  // namespace kv::media_server
