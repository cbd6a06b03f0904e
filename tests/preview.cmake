# The native preview: its state and commands with a fake player, the remux cache with fake and
# real tools (no display), and the GStreamer player in a window of its own on a private Xvfb.
korvane_test(preview_tests
  SOURCES native_preview_test.cpp preview_remux_test.cpp
  LIBS korvane_commands)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/preview_display.sh)
korvane_test(preview_gtk_tests
  SOURCES gst_player_test.cpp
  LIBS korvane_preview_gtk)
unset(CMAKE_CROSSCOMPILING_EMULATOR)

# Where GTK has no OpenGL, the player falls back to gtksink and still shows the video.
add_test(NAME Preview.FallsBackWithoutOpenGL
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/preview_display.sh $<TARGET_FILE:preview_gtk_tests>
          --gtest_filter=Preview.SeeksLandBeforeAndAfterTheFirstFrame)
set_tests_properties(Preview.FallsBackWithoutOpenGL PROPERTIES ENVIRONMENT GDK_GL=disable TIMEOUT 300)
