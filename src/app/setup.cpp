#include "app/setup.h"

#include <memory>

#include "media/media_server.h"
#include "platform/window_events.h"
#include "preview/native_preview.h"

namespace kv::app {

void setup(platform::Desktop& desktop) {
  // The commands that need the port start the server themselves and report its failure.
  (void)media_server::ensure_started();
  platform::Window* main = desktop.windows().find("main");
  if (!main) return;
  (void)main->set_theme(true);
  (void)platform::apply_window_appearance(main, true);
  auto events = std::make_shared<platform::MainWindowEvents>(platform::main_loop_hooks(
      [&desktop] { desktop.emit("native-preview-parent-resized", nullptr); },
      [] { (void)native_preview::reapply_last_frame(); }, [] { (void)native_preview::close(); }));
  main->on_event([events](platform::WindowEvent e) { events->handle(e); });
}

}  // namespace kv::app
