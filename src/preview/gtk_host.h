// The desktop side of the native preview: players are GStreamer widgets laid over the main
// window's web view as children of its GtkOverlay.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace kv::native_preview {

// Main thread, once the main window exists. Page pixels are scaled by the web view's
// "zoom-level" (1 when it has none); a null overlay removes the host. `sinks` are tried in
// order for the video widget.
void set_host(GtkOverlay* overlay, GtkWidget* web_view,
              const std::vector<std::string>& sinks = {"gtkglsink", "gtksink"});

}  // namespace kv::native_preview
