list(APPEND KORVANE_COMMAND_SOURCES
  shell/pickers.cpp
  shell/shell_commands.cpp
  shell/support_chat.cpp
  shell/url_host.cpp
)
