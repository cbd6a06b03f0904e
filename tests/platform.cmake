# The desktop shell without a display: window events, bridge, schemes, policy, asset scope,
# setup step, and the shell commands, pickers and support chat against the headless fakes.
korvane_test(platform_tests
  SOURCES window_events_test.cpp bridge_test.cpp ui_scheme_test.cpp content_policy_test.cpp asset_scope_test.cpp
          setup_test.cpp shell_commands_test.cpp pickers_test.cpp support_chat_test.cpp support_url_test.cpp
          painting_test.cpp
  LIBS korvane_desktop korvane_app)
# The web view's settings and the native dialogs, on a private display (WebKit's settings read GTK's).
add_executable(platform_gtk_tests page_features_test.cpp gtk_dialogs_test.cpp)
target_link_libraries(platform_gtk_tests PRIVATE korvane_gtk GTest::gtest GTest::gtest_main korvane_warnings)
set_target_properties(platform_gtk_tests PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/preview_display.sh)
gtest_discover_tests(platform_gtk_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
