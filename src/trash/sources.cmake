list(APPEND KORVANE_COMMAND_SOURCES
  trash/trash_index.cpp
)
