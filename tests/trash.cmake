korvane_test(trash_tests
  SOURCES trash_index_test.cpp trash_commands_test.cpp trash_restore_test.cpp
  LIBS korvane_shell)
