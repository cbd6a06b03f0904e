list(APPEND KORVANE_COMMAND_SOURCES
  store/camera_types.cpp
)
