list(APPEND KORVANE_COMMAND_SOURCES
  store/camera_types.cpp
  store/history.cpp
  store/path_checks.cpp
  store/project_record.cpp
  store/tree.cpp
)
