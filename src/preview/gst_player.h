// A preview player on GStreamer: playbin with its video widget as an overlay child.
#pragma once

#include <gst/gst.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "preview/native_preview.h"

namespace kv::native_preview {

Result<std::unique_ptr<Player>> make_gst_player(GtkOverlay* overlay, const std::string& path,
                                                const std::vector<std::string>& sinks);

// The video output for playbin: the first of `sinks` that exists (still floating) and its widget.
// `size` is set where the sink draws with cairo: frames are scaled to the size that
// `size_frames` names before they reach it.
struct VideoSink {
  GstElement* element = nullptr;
  GstElement* size = nullptr;
};
VideoSink make_video_sink(const std::vector<std::string>& sinks, platform::GPtr<GtkWidget>& widget);

// The frames' size in device pixels, square pixels, the picture letterboxed inside it. Any thread.
void size_frames(GstElement* size, int width, int height);

}  // namespace kv::native_preview
