#include "preview/preview_commands.h"

#include "core/main_loop.h"
#include "core/settings.h"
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

namespace {

// One way of showing the file: prepared on the pool, played on the main loop; a player that
// cannot show it hands the file to the next way, and the last way's failure is one sentence.
void attempt(std::string path, native_preview::Frame frame, std::weak_ptr<native_preview::Host> overlay, Reply reply,
             std::optional<preview_remux::Way> failed) {
  run_long([path, frame, overlay, reply, failed] {
    auto prepared = preview_remux::prepare_for_open(path, {}, failed);
    post_to_main([path, prepared, frame, overlay, reply] {
      if (!prepared) {
        reply.reject(prepared.error());
        return;
      }
      const std::string way = preview_cache::way_name(prepared->way);
      native_preview::open(overlay.lock(), prepared->play_path.string(), prepared->source_format, way, frame,
                           [path, prepared = *prepared, frame, overlay, reply](Result<json> r) {
                             if (r) {
                               if (r->value("ready", false)) run_long([prepared] { preview_remux::showed(prepared); });
                               reply.answer(std::move(r));
                               return;
                             }
                             if (!r.error().starts_with(native_preview::kNotPlayed)) {
                               reply.reject(r.error());
                               return;
                             }
                             log_line("preview of " + prepared.source.string() + " (" +
                                      preview_cache::way_name(prepared.way) + "): " + r.error());
                             attempt(path, frame, overlay, reply, prepared.way);
                           });
    });
  });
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
  // The video shown so far goes at once: while this one is prepared, or when it cannot be
  // shown, the area shows no picture of another video under this one's name.
  native_preview::close();
  // The preparation may copy a whole file, or wait for another open's copy of it; a window
  // gone meanwhile takes its overlay with it.
  attempt(p.text("path"), frame_of(p), std::weak_ptr(host), std::move(reply), std::nullopt);
}

Result<json> set_frame(const Args& a, Context&) { return native_preview::set_frame(frame_of(a.payload())); }
Result<json> play(const Args&, Context&) { return native_preview::play(); }
Result<json> pause(const Args&, Context&) { return native_preview::pause(); }
Result<json> seek(const Args& a, Context&) { return native_preview::seek(a.f64("seconds")); }
Result<json> status(const Args&, Context&) {
  auto st = native_preview::status();
  // A copy under way shows its share in the page's loading chip.
  if (json copying = preview_remux::preparing(); st && !copying.empty()) (*st)["preparing"] = std::move(copying);
  return st;
}
Result<json> set_visible(const Args& a, Context&) { return native_preview::set_visible(a.boolean("visible")); }
Result<json> set_muted(const Args& a, Context&) { return native_preview::set_muted(a.boolean("muted")); }
Result<json> set_volume(const Args& a, Context&) { return native_preview::set_volume(a.f64("volume")); }
Result<json> close(const Args&, Context&) { return native_preview::close(); }

}  // namespace kv::preview
