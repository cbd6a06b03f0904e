korvane_module(trash USES store kits SOURCES
  reconcile.cpp
  restore.cpp
  trash_commands.cpp)
