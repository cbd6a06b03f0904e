// The native video preview: one player laid over the page's player area in the main window,
// its process-wide state behind a lock, and the operations the preview commands and the main
// window's events call. Every operation runs on the main thread (in place when called there).
// No GTK here: the player itself comes from the main window's video overlay (preview/gtk_host.h
// makes the desktop's, tests use a fake).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "platform/video_overlay.h"

namespace kv::native_preview {

inline constexpr const char* kNotInWindow = "预览 WebView 尚未挂到窗口";
// The start of the failure of a player that could not show its file (then another way of
// preparing the file may).
inline constexpr std::string_view kNotPlayed = "预览播放失败: ";

using Frame = platform::OverlayFrame;
using Rect = platform::OverlayRect;
using Player = platform::OverlayPlayer;
using Host = platform::VideoOverlay;

// Runs `work` on the main thread and answers its result: in place on the main thread,
// otherwise queued on the main loop while the caller waits.
Result<json> on_main(const std::function<Result<json>()>& work);

// Opens a preview of a prepared file over the page rectangle of `host` (the main window's
// video overlay; null: "预览 WebView 尚未挂到窗口"), replacing any open one, and answers once its
// first frame is ready ("ready" true) or the preview was closed or replaced before that
// ("ready" false); a file the player cannot show fails with kNotPlayed and leaves no preview.
// `way` is how the file was prepared ("direct", "remux" or "transcode").
void open(std::shared_ptr<Host> host, const std::string& play_path, const std::string& source_format, const std::string& way,
          const Frame& frame, std::function<void(Result<json>)> done);

Result<json> set_frame(const Frame& frame);
// Places the open preview at the last frame the page set; {"ok": false, "reason": "no_preview"}
// without one.
Result<json> reapply_last_frame();
// Takes the preview out of its slot and tears it down; {"ok": true} either way.
json close();

Result<json> play();
Result<json> pause();
Result<json> seek(double seconds);
Result<json> status();
Result<json> set_visible(bool visible);
Result<json> set_muted(bool muted);
Result<json> set_volume(double volume);

}  // namespace kv::native_preview
