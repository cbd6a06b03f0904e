// The reference engine's detection speed on two inputs, on two cores: a sample video and a
// camera-like 1080p version of the same match (generated on first use). Each input is timed
// against plain decoding of the same file (`ffmpeg -threads 2 -i X -f null -`) on the same
// cores, the two sides alternating over the rounds; the medians are compared with the targets
// and a miss exits non-zero.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "detect_env.h"
#include "jobs/engine.h"

using namespace kv;
using namespace kv::bench;

namespace {

constexpr int kRounds = 3;
constexpr double kMinDecodeRatio = 0.8;     // detection speed / decoding speed, every input
constexpr double kMinRealTime1080 = 10.0;   // multiple of real time at 1080p
constexpr double kToleranceSec = 1.0;       // a goal counts as found this close to its truth

// Keeps this process and every child on the first two cores it may use.
std::vector<int> pin_to_two_cores() {
  cpu_set_t allowed, two;
  CPU_ZERO(&two);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; ++c)
    if (CPU_ISSET(c, &allowed)) {
      CPU_SET(c, &two);
      cores.push_back(c);
    }
  if (sched_setaffinity(0, sizeof two, &two) != 0) cores.clear();
  return cores;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Input {
  std::string label, file;
  json truth;  // the truth entry of the file: "goals", "durationSec"
  bool hd = false;
};

// The camera-like folder, written by the sample generator when it is not there yet.
Input camera_like(SampleProject& sample) {
  const fs::path dir = KORVANE_CAMERA_SAMPLE_DIR;
  if (!fs::exists(dir / "truth.json")) {
    std::printf("generating the camera-like input in %s (a few minutes) ...\n", dir.c_str());
    std::fflush(stdout);
    const char* python = getenv("KORVANE_PYTHON");
    auto r = run_capture(SpawnOptions{{python && *python ? python : "/usr/bin/python3", KORVANE_SAMPLE_GENERATOR,
                                       "--camera-like", "--out", dir.string()}});
    if (!r || !r->status.success())
      sample.fail("camera-like input: " + (r ? r->err : r.error()));
  }
  const json truth = json::parse(std::ifstream(dir / "truth.json"), nullptr, false);
  if (!truth.is_object() || !truth.contains("videos") || truth["videos"].empty())
    sample.fail("camera-like input: no truth in " + (dir / "truth.json").string());
  const auto first = truth["videos"].begin();
  return {"camera-like 1080p", (dir / first.key()).string(), first.value(), true};
}

// Goals of the truth found within the tolerance, and candidates that match no goal.
std::pair<int, int> score(const json& items, const json& goals) {
  auto near = [](double a, double b) { return std::fabs(a - b) <= kToleranceSec; };
  int hits = 0, wrong = 0;
  for (const auto& g : goals)
    hits += std::any_of(items.begin(), items.end(), [&](const json& e) { return near(e["t_sec"].get<double>(), g.get<double>()); });
  for (const auto& e : items)
    wrong += std::none_of(goals.begin(), goals.end(), [&](const json& g) { return near(e["t_sec"].get<double>(), g.get<double>()); });
  return {hits, wrong};
}

const char* verdict(bool ok) { return ok ? "ok" : "MISSED"; }

}  // namespace

int main() {
  SampleProject sample;
  const std::string name = "D01_20240601120000.mp4";
  const json truth = json::parse(std::ifstream(fs::path(KORVANE_SAMPLE_VIDEOS) / "truth.json"), nullptr, false);
  if (sample.source_of(name).empty() || !truth.is_object()) sample.fail("no sample video " + name);
  std::vector<Input> inputs{{"sample 720p", sample.source_of(name), truth["videos"][name], false}, camera_like(sample)};
  const std::vector<int> cores = pin_to_two_cores();
  if (cores.size() != 2) sample.fail("cannot pin to two cores");
  std::printf("cores        %d,%d (this process and every child); %d rounds, the sides alternating\n", cores[0],
              cores[1], kRounds);

  bool all_ok = true;
  for (const Input& in : inputs) {
    const double length = probe_duration(in.file);
    if (length <= 0) sample.fail("cannot read " + in.file);
    std::vector<double> detect_s, decode_s;
    Result<json> result = json();
    auto detect = [&] {
      detect_s.push_back(
          timed([&] { result = jobs::run_job(sample.id, "detect", {"--video", in.file, "--start-sec", "0"}); }));
      if (!result) sample.fail("detect: " + result.error());
    };
    auto decode = [&] {
      decode_s.push_back(timed([&] {
        (void)run_capture(SpawnOptions{{"ffmpeg", "-nostdin", "-v", "error", "-threads", "2", "-i", in.file, "-f",
                                        "null", "-"}});
      }));
    };
    for (int round = 0; round < kRounds; ++round) {
      if (round % 2 == 0) {
        detect();
        decode();
      } else {
        decode();
        detect();
      }
    }
    const double det = median(detect_s), dec = median(decode_s);
    const double ratio = dec / det, realtime = length / det;
    const auto [hits, wrong] = score(result->value("items", json::array()), in.truth["goals"]);
    const int goals = static_cast<int>(in.truth["goals"].size());
    const bool ratio_ok = ratio >= kMinDecodeRatio, realtime_ok = !in.hd || realtime >= kMinRealTime1080;
    const bool found_ok = hits == goals;
    all_ok = all_ok && ratio_ok && realtime_ok && found_ok;
    std::printf("\n%s: %s, %.1f s\n", in.label.c_str(), fs::path(in.file).filename().c_str(), length);
    std::printf("  detect       median %.2f s = %5.1fx real time", det, realtime);
    if (in.hd)
      std::printf("   (target: at least %.0fx)  %s", kMinRealTime1080, verdict(realtime_ok));
    std::printf("\n  decode only  median %.2f s = %5.1fx real time\n", dec, length / dec);
    std::printf("  ratio        detect runs at %.2fx the speed of decoding   (target: at least %.1fx)  %s\n", ratio,
                kMinDecodeRatio, verdict(ratio_ok));
    std::printf("  goals        %d of %d found within %.0f s, %d other candidates  %s\n", hits, goals, kToleranceSec,
                wrong, verdict(found_ok));
  }
  std::printf("\n%s\n", all_ok ? "all targets met" : "a target was missed");
  return all_ok ? 0 : 1;
}
