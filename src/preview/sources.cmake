# The native preview. Its state, commands and remux cache have no GTK (korvane_preview); the
# GStreamer player over the main window's GtkOverlay is korvane_preview_gtk, which the
# application hands to the desktop as the main window's video overlay.
korvane_module(preview USES media platform SOURCES
  native_preview.cpp
  preview_commands.cpp
  preview_remux.cpp)

pkg_check_modules(PREVIEW_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gstreamer-1.0)
korvane_module(preview TARGET korvane_preview_gtk USES platform SOURCES
  gst_host.cpp
  gst_player.cpp
  LIBS korvane_preview PkgConfig::PREVIEW_GTK)
