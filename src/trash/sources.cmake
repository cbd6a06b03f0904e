list(APPEND KORVANE_COMMAND_SOURCES
  trash/reconcile.cpp
  trash/restore.cpp
  trash/trash_commands.cpp
)
