korvane_test(jobs_tests
  SOURCES jobs_engine_test.cpp jobs_stages_test.cpp jobs_reader_test.cpp jobs_job_log_test.cpp jobs_engine_commands_test.cpp jobs_bg_jobs_test.cpp jobs_env_check_test.cpp
  LIBS korvane_commands)
