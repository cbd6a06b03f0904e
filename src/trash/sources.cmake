list(APPEND KORVANE_COMMAND_SOURCES
  trash/into_trash.cpp
  trash/reconcile.cpp
  trash/restore.cpp
  trash/trash_commands.cpp
  trash/trash_index.cpp
)
