// A native video laid over a window's page: where the page's player area lies in the
// overlay's pixels, and the players made there. The desktop's windows offer one (windows.h); the
// native preview (preview/) plays in it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace kv::platform {

// The page rectangle of the player area: page pixels, origin at the top left of the viewport.
struct OverlayFrame {
  double x = 0, y = 0, w = 0, h = 0;
  bool ignore_mouse = false;
};

// A rectangle in the overlay's pixels.
struct OverlayRect {
  double x = 0, y = 0, w = 0, h = 0;
};

// One open video over the page. Destroying it hides it at once and stops it without waiting.
class OverlayPlayer {
 public:
  virtual ~OverlayPlayer() = default;
  // Moves and sizes the player; `pass_through` lets pointer events reach the page beneath.
  virtual void place(const OverlayRect& r, bool pass_through) = 0;
  // The size the last placement gives the player.
  virtual OverlayRect placed() const = 0;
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
class VideoOverlay {
 public:
  virtual ~VideoOverlay() = default;
  // The page rectangle in host pixels (the web view's zoom applied), or
  // "预览 WebView 尚未挂到窗口" while the web view is not in a window.
  virtual Result<OverlayRect> rect_for(const OverlayFrame& f) = 0;
  // A player of the file, not yet shown or started.
  virtual Result<std::unique_ptr<OverlayPlayer>> make_player(const std::string& path) = 0;
};

}  // namespace kv::platform
