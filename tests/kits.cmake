korvane_test(kits_tests
  SOURCES kits_images_test.cpp kits_project_test.cpp kits_apply_test.cpp kits_global_test.cpp
  LIBS korvane_shell)
add_dependencies(kits_tests korvane-call)
