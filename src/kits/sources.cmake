list(APPEND KORVANE_COMMAND_SOURCES
  kits/apply_kit.cpp
  kits/global_kits.cpp
  kits/kit_images.cpp
  kits/project_kits.cpp
)
