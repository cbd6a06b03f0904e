// The native video preview: one player laid over the page's player area in the main window,
// its process-wide state behind a lock, and the operations the preview commands and the main
// window's events call. Every operation runs on the main thread (in place when called there).
// No GTK here: the player itself comes from a Host (preview/gtk_host.h on the desktop, a fake
// in tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace kv::native_preview {

inline constexpr const char* kNotInWindow = "预览 WebView 尚未挂到窗口";

// Unix time in milliseconds until which the main window's events skip re-placing the preview
// on a move; stored by their resize handling, read by their move handling.
extern std::atomic<std::uint64_t> SUPPRESS_REAPPLY_UNTIL_MS;

// The page rectangle of the player area: page pixels, origin at the top left of the viewport.
struct Frame {
  double x = 0, y = 0, w = 0, h = 0;
  bool ignore_mouse = false;
};

// A rectangle in the host's pixels.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

// One open video over the page. Destroying it hides it at once and stops it without waiting.
class Player {
 public:
  virtual ~Player() = default;
  // Moves and sizes the player; `pass_through` lets pointer events reach the page beneath.
  virtual void place(const Rect& r, bool pass_through) = 0;
  // The size the last placement gives the player.
  virtual Rect placed() const = 0;
  virtual void set_shown(bool shown) = 0;
  // Starts loading paused; `ready` runs once on the main thread when the first frame is
  // ready or loading failed, and never after the player is gone.
  virtual void start(std::function<void(Status)> ready) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  // An exact seek; one asked for before the player is ready is kept and applied then.
  virtual void seek(double seconds) = 0;
  virtual double position() const = 0;  // seconds; not finite when unknown
  virtual double duration() const = 0;  // seconds; not finite or 0 when unknown
  virtual bool playing() const = 0;     // false after the end of the stream
  virtual bool hardware_decoding() const = 0;
  virtual void set_muted(bool muted) = 0;
  virtual void set_volume(double volume) = 0;
};

// Where players appear: the main window's overlay over its web view.
class Host {
 public:
  virtual ~Host() = default;
  // The page rectangle in host pixels (the web view's zoom applied), or
  // "预览 WebView 尚未挂到窗口" while the web view is not in a window.
  virtual Result<Rect> rect_for(const Frame& f) = 0;
  // A player of the file, not yet shown or started.
  virtual Result<std::unique_ptr<Player>> make_player(const std::string& path) = 0;
};

// Main thread; null removes the host (previews already open stay until closed).
void install_host(std::shared_ptr<Host> host);
bool has_host();

// Runs `work` on the main thread and answers its result: in place on the main thread,
// otherwise queued on the main loop while the caller waits.
Result<json> on_main(const std::function<Result<json>()>& work);

// Opens a preview of a prepared file over the page rectangle, replacing any open one, and
// answers once its first frame is ready (or loading failed; then no preview is left).
void open(const std::string& play_path, const std::string& source_format, bool remuxed, const Frame& frame,
          std::function<void(Result<json>)> done);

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
