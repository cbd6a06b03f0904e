korvane_test(jobs_tests
  SOURCES jobs_engine_test.cpp jobs_stages_test.cpp jobs_reader_test.cpp
  LIBS korvane_commands)
