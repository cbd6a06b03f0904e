korvane_module(kits USES store SOURCES
  apply_kit.cpp
  global_kits.cpp
  kit_images.cpp
  project_kits.cpp)
