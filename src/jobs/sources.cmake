korvane_module(jobs USES store media SOURCES
  bg_jobs.cpp
  engine.cpp
  engine_commands.cpp
  env_check.cpp
  job_log.cpp
  reader.cpp
  registry.cpp
  stages.cpp)
# Where engine children find the native scan kernel unless their environment names it.
set_property(SOURCE jobs/engine.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  KORVANE_DEFAULT_ENGINE_NATIVE="${KORVANE_ENGINE_NATIVE_DIR}")
