# The native preview: its state and commands with a fake player, the remux cache with fake and
# real tools (no display), and the GStreamer player in a window of its own on a private Xvfb.
korvane_test(preview_tests
  SOURCES native_preview_test.cpp preview_remux_test.cpp
  LIBS korvane_shell)

# Each window test runs on its own display (tests/preview_display.sh), one at a time: they
# draw video in software and would starve each other and their neighbours. One after another
# they take about a minute, so they start among the first (COST) rather than after all the
# short tests, where the run would wait on them alone.
add_executable(preview_gtk_tests gst_player_test.cpp)
target_link_libraries(preview_gtk_tests PRIVATE korvane_preview_gtk korvane_shell GTest::gtest GTest::gtest_main korvane_warnings)
set_target_properties(preview_gtk_tests PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/preview_display.sh)
gtest_discover_tests(preview_gtk_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 RESOURCE_LOCK preview_display COST 150)

# Where GTK has no OpenGL, the player falls back to gtksink and still shows the video.
add_test(NAME Preview.FallsBackWithoutOpenGL
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/preview_display.sh $<TARGET_FILE:preview_gtk_tests>
          --gtest_filter=Preview.SeeksLandBeforeAndAfterTheFirstFrame)
set_tests_properties(Preview.FallsBackWithoutOpenGL PROPERTIES
  ENVIRONMENT GDK_GL=disable TIMEOUT 300 RESOURCE_LOCK preview_display COST 150)
