#include "jobs/registry.h"

#include "core/ids.h"

namespace kv::jobs {

Registry& jobs_map() {
  // Never destroyed: detached reader threads may outlive static destruction, and a job's child
  // must not be waited for at exit (it dies with this process).
  static Registry* registry = new Registry;
  return *registry;
}

std::string new_job_id() { return millis_id("job_"); }

std::uint64_t elapsed_ms(Clock::time_point started) {
  const auto now = Clock::now();
  if (now < started) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
}

}  // namespace kv::jobs
