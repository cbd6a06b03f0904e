#include "app/setup.h"

#include <memory>

#include "platform/window_events.h"

namespace kv::app {

Result<std::uint16_t> start_media_server() { return err("media server not built yet"); }

void setup(platform::Desktop& desktop) {
  // The commands that need the port start the server themselves and report its failure.
  (void)start_media_server();
  platform::Window* main = desktop.windows().find("main");
  if (!main) return;
  (void)main->set_theme(true);
  (void)platform::apply_window_appearance(main, true);
  auto events = std::make_shared<platform::MainWindowEvents>(
      platform::main_loop_hooks([&desktop] { desktop.emit("native-preview-parent-resized", nullptr); }));
  main->on_event([events](platform::WindowEvent e) { events->handle(e); });
}

}  // namespace kv::app
