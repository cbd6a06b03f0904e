list(APPEND KORVANE_COMMAND_SOURCES
  trash/restore.cpp
  trash/trash_commands.cpp
  trash/trash_index.cpp
)
