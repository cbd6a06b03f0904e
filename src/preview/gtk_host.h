// The desktop side of the native preview: players are GStreamer widgets laid over the main
// window's web view as children of its GtkOverlay.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/video_overlay.h"

namespace kv::native_preview {

// The video overlay of a window's page (main thread). Page pixels are scaled by the web view's
// "zoom-level" (1 when it has none). `sinks` are tried in order for the video widget.
std::shared_ptr<platform::VideoOverlay> gtk_overlay(GtkOverlay* overlay, GtkWidget* web_view,
                                                    const std::vector<std::string>& sinks = {"gtkglsink", "gtksink"});

}  // namespace kv::native_preview
