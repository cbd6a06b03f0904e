/*
 * Shows the native dialog for several files and answers with what was chosen. Each chosen path is
 * admitted for reading before the answer goes out, so the page can use a path as soon as it has
 * it. Videos and images answer straight from the dialog's callback. Audio files go on to the pool
 * first, where ffprobe is run for each file in turn.
 */
#include "shell/pickers.h"

#include <charconv>
#include <cmath>
#include <filesystem>

#include "core/file_scope.h"
#include "core/pool.h"
#include "core/subprocess.h"
#include "core/text.h"
#include "platform/desktop.h"

namespace kv::shell {
namespace {

// Extensions are written without a dot. "mp4" is in both the video and the audio list, so such a
// file can be picked through either dialog.
const platform::FileFilter kVideo{"Video", {"mp4", "mov", "mkv", "avi"}};
const platform::FileFilter kImage{"Image", {"png", "jpg", "jpeg", "webp", "gif"}};
const platform::FileFilter kAudio{"Audio", {"mp3", "wav", "m4a", "aac", "flac", "ogg", "mp4"}};
// Stands in for a length that could not be read, so the answer always carries a positive number.
constexpr double kUnknownDuration = 30.0;

// What the user chose the page may read, wherever it lies (a picture on a USB stick).
void admit_all(const std::vector<std::string>& chosen) {
  for (const auto& p : chosen) admit_picked_file(p);
}

// The callback keeps its own copy of the Reply, since the dialog may finish after this function
// has returned.
void pick_paths(const platform::FileFilter& filter, Context& cx, Reply reply) {
  platform::desktop_or_none(cx).dialogs().pick_files(filter, [reply](std::optional<std::vector<std::string>> chosen) {
    // Starts as an array so that a cancelled dialog answers [] and not null.
    json paths = json::array();
    if (chosen) {
      admit_all(*chosen);
      // JSON text must be UTF-8, which a file name need not be. The admission above uses the path
      // as the dialog gave it.
      for (const auto& p : *chosen) paths.push_back(lossy_utf8(p));
    }
    reply.resolve(std::move(paths));
  });
}

}  // namespace

void pick_media(const Args&, Context& cx, Reply reply) { pick_paths(kVideo, cx, std::move(reply)); }
void pick_images(const Args&, Context& cx, Reply reply) { pick_paths(kImage, cx, std::move(reply)); }

void pick_audio(const Args&, Context& cx, Reply reply) {
  platform::desktop_or_none(cx).dialogs().pick_files(kAudio, [reply](std::optional<std::vector<std::string>> chosen) {
    if (!chosen) return reply.resolve(json::array());
    admit_all(*chosen);
    // Probing starts a process per file and waits for it, so it must not run in the dialog's
    // callback. The files are probed one after another, which keeps the dialog's order.
    run_blocking([reply, paths = std::move(*chosen)] {
      json items = json::array();
      for (const auto& p : paths) items.push_back(audio_item(p));
      reply.resolve(std::move(items));
    });
  });
}

double probe_duration(const std::string& path) {
  SpawnOptions o;
  // The output options leave just the bare number, such as "12.480000", with no key or section
  // lines around it. The path is an argument of its own, so spaces in it need no quoting.
  o.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", path};
  auto run = run_capture(o);
  // Covers both an ffprobe that could not be run and one that ended with an error.
  if (!run || !run->status.success()) return kUnknownDuration;
  // The trailing line break has to go, because the check below demands that the whole text is the
  // number.
  const std::string text = trim(lossy_utf8(run->out));
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // "12.48" passes. "N/A" fails to parse, "12.48x" stops before the end, and "1e999" is out of
  // range. from_chars accepts "inf" and "nan", so isfinite has to refuse them. Zero and negative
  // lengths also give the fallback.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v <= 0)
    return kUnknownDuration;
  return v;
}

json audio_item(const std::string& path) {
  // Only the shown name falls back to the fixed label when is_one_component refuses it; the path
  // in the answer stays that of the chosen file.
  const std::string name = std::filesystem::path(path).filename().string();
  // The file itself is probed; the answer carries its path as text.
  return json{{"duration", probe_duration(path)}, {"name", is_one_component(name) ? lossy_utf8(name) : "音频"}, {"path", lossy_utf8(path)}};
}

}  // namespace kv::shell
