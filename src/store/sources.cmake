list(APPEND KORVANE_COMMAND_SOURCES
  store/camera_types.cpp
  store/history.cpp
  store/lifecycle.cpp
  store/media_links.cpp
  store/media_list.cpp
  store/path_checks.cpp
  store/project_record.cpp
  store/sample.cpp
  store/tree.cpp
)
