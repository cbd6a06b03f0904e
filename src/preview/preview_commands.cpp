#include "preview/preview_commands.h"

#include "core/main_loop.h"
#include "core/pool.h"
#include "platform/desktop.h"
#include "preview/native_preview.h"
#include "preview/preview_remux.h"

namespace kv::preview {
namespace {

native_preview::Frame frame_of(const Fields& p) {
  return native_preview::Frame{p.f64("x"), p.f64("y"), p.f64("w"), p.f64("h"), p.boolean("ignoreMouse")};
}

}  // namespace

void open(const Args& a, Context& cx, Reply reply) {
  // The preview always lies over the main window's page, whichever window asked.
  platform::Window* main = platform::desktop_or_none(cx).windows().find("main");
  std::shared_ptr<native_preview::Host> host = main ? main->video_overlay() : nullptr;
  if (!host) {
    reply.reject(native_preview::kNotInWindow);
    return;
  }
  const Fields p = a.payload();
  // The preparation may remux a whole file, or wait for another one's remux; a window gone
  // meanwhile takes its overlay with it.
  run_long([path = p.text("path"), frame = frame_of(p), overlay = std::weak_ptr(host), reply] {
    auto prepared = preview_remux::prepare_for_open(path);
    post_to_main([prepared, frame, overlay, reply] {
      if (!prepared) {
        reply.reject(prepared.error());
        return;
      }
      native_preview::open(overlay.lock(), prepared->play_path.string(), prepared->source_format, prepared->remuxed,
                           frame, [reply](Result<json> r) { reply.answer(std::move(r)); });
    });
  });
}

Result<json> set_frame(const Args& a, Context&) { return native_preview::set_frame(frame_of(a.payload())); }
Result<json> play(const Args&, Context&) { return native_preview::play(); }
Result<json> pause(const Args&, Context&) { return native_preview::pause(); }
Result<json> seek(const Args& a, Context&) { return native_preview::seek(a.f64("seconds")); }
Result<json> status(const Args&, Context&) { return native_preview::status(); }
Result<json> set_visible(const Args& a, Context&) { return native_preview::set_visible(a.boolean("visible")); }
Result<json> set_muted(const Args& a, Context&) { return native_preview::set_muted(a.boolean("muted")); }
Result<json> set_volume(const Args& a, Context&) { return native_preview::set_volume(a.f64("volume")); }
Result<json> close(const Args&, Context&) { return native_preview::close(); }

}  // namespace kv::preview
