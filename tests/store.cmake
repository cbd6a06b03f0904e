korvane_test(store_tests
  SOURCES store_tree_test.cpp store_project_test.cpp store_history_test.cpp store_lifecycle_test.cpp store_media_test.cpp
  LIBS korvane_commands)
