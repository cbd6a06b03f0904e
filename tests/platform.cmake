# The desktop shell without a display: window events, bridge, schemes, policy, asset scope,
# setup step, and the shell commands, pickers and support chat against the headless fakes.
korvane_test(platform_tests
  SOURCES window_events_test.cpp bridge_test.cpp ui_scheme_test.cpp content_policy_test.cpp asset_scope_test.cpp
          setup_test.cpp shell_commands_test.cpp pickers_test.cpp support_chat_test.cpp support_url_test.cpp
          painting_test.cpp
  LIBS korvane_desktop)
