// The reference engine's detection speed on a sample video, as a multiple of real time, on two
// cores; beside it, plain decoding of the same video on the same cores.
#include <sched.h>

#include <cstdio>

#include "detect_env.h"
#include "jobs/engine.h"

using namespace kv;
using namespace kv::bench;

namespace {

// Keeps this process and every child on the first two cores it may use.
int pin_to_two_cores() {
  cpu_set_t allowed, two;
  CPU_ZERO(&two);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  int n = 0;
  for (int c = 0; c < CPU_SETSIZE && n < 2; ++c)
    if (CPU_ISSET(c, &allowed)) {
      CPU_SET(c, &two);
      ++n;
    }
  return sched_setaffinity(0, sizeof two, &two) == 0 ? n : 0;
}

}  // namespace

int main() {
  SampleProject sample;
  const std::string name = "D01_20240601120000.mp4";
  const std::string video = sample.source_of(name);
  const double length = probe_duration(video);
  if (video.empty() || length <= 0) sample.fail("no sample video " + name);
  const int cores = pin_to_two_cores();

  Result<json> result = json();
  const double detect = timed([&] {
    result = jobs::run_job(sample.id, "detect", {"--video", video, "--start-sec", "0"});
  });
  if (!result) sample.fail("detect: " + result.error());
  const double decode = timed([&] {
    (void)run_capture(SpawnOptions{{"ffmpeg", "-nostdin", "-v", "error", "-i", video, "-an", "-f", "null", "-"}});
  });

  std::printf("video        %s, %.1f s, on %d cores\n", name.c_str(), length, cores);
  std::printf("detect       %.2f s  = %.1fx real time (target: at least 8x), %s candidates\n", detect, length / detect,
              result->value("count", json()).dump().c_str());
  std::printf("decode only  %.2f s  = %.1fx real time\n", decode, length / decode);
  std::printf("ratio        detect takes %.2fx the time of decoding the video\n", detect / decode);
  return 0;
}
