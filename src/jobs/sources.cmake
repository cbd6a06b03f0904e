list(APPEND KORVANE_COMMAND_SOURCES
  jobs/bg_jobs.cpp
  jobs/engine.cpp
  jobs/engine_commands.cpp
  jobs/env_check.cpp
  jobs/job_log.cpp
  jobs/reader.cpp
  jobs/registry.cpp
  jobs/stages.cpp
)
