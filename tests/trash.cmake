korvane_test(trash_tests
  SOURCES trash_index_test.cpp
  LIBS korvane_commands)
