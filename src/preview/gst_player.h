// A preview player on GStreamer: playbin with its video widget as an overlay child.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "preview/native_preview.h"

namespace kv::native_preview {

Result<std::unique_ptr<Player>> make_gst_player(GtkOverlay* overlay, const std::string& path,
                                                const std::vector<std::string>& sinks);

}  // namespace kv::native_preview
