list(APPEND KORVANE_COMMAND_SOURCES
  store/calibration.cpp
  store/camera_types.cpp
  store/coverage.cpp
  store/damaged_files.cpp
  store/events.cpp
  store/export_draft.cpp
  store/history.cpp
  store/lifecycle.cpp
  store/media_links.cpp
  store/media_list.cpp
  store/path_checks.cpp
  store/project_check.cpp
  store/project_record.cpp
  store/review.cpp
  store/sample.cpp
  store/tree.cpp
)
