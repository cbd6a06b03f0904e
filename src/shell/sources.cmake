list(APPEND KORVANE_COMMAND_SOURCES
  shell/shell_commands.cpp
)
