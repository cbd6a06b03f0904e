korvane_test(jobs_tests
  SOURCES jobs_engine_test.cpp jobs_stages_test.cpp jobs_reader_test.cpp jobs_job_log_test.cpp jobs_engine_commands_test.cpp jobs_bg_jobs_test.cpp jobs_env_check_test.cpp
  LIBS korvane_shell)
set_property(SOURCE jobs_engine_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  KORVANE_DEFAULT_ENGINE_NATIVE="${KORVANE_ENGINE_NATIVE_DIR}")

# With the reference engine on the sample videos (built by the `samples` target).
korvane_test(jobs_e2e_tests
  SOURCES jobs_e2e_test.cpp
  LIBS korvane_shell)
target_compile_definitions(jobs_e2e_tests PRIVATE
  KORVANE_ENGINE_SOURCE="${CMAKE_SOURCE_DIR}/engine"
  KORVANE_SAMPLE_VIDEOS="${KORVANE_SAMPLE_DIR}")
add_dependencies(jobs_e2e_tests samples)
