# The native preview. Its state, commands and remux cache have no GTK and join the command
# library; the GStreamer player over the main window's GtkOverlay is korvane_preview_gtk, which
# the application links.
list(APPEND KORVANE_COMMAND_SOURCES
  preview/native_preview.cpp
  preview/preview_commands.cpp
  preview/preview_remux.cpp
)

pkg_check_modules(PREVIEW_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gstreamer-1.0)
add_library(korvane_preview_gtk STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gst_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gst_player.cpp
)
target_link_libraries(korvane_preview_gtk PUBLIC korvane_commands PkgConfig::PREVIEW_GTK PRIVATE korvane_warnings)
