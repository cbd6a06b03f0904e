korvane_test(store_tests
  SOURCES store_tree_test.cpp store_project_test.cpp store_history_test.cpp store_lifecycle_test.cpp store_media_test.cpp store_events_test.cpp store_coverage_test.cpp store_calibration_test.cpp
          store_check_test.cpp store_review_test.cpp store_export_test.cpp store_damaged_test.cpp
  LIBS korvane_shell)
add_dependencies(store_tests korvane-call)
