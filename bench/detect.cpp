// The reference engine's detection speed on two cores: on a sample video and on the camera-like
// match as cameras and encoders commonly write it (the fixed IBBP of a hardware encoder, x264's
// medium defaults, P-frames only with keyframes 2 s and 10 s apart, H.265), at 1080p, and in
// the camera's own pattern at 720p and 4K (each generated on first use, side by side). Each
// input is timed against plain decoding of the same file (`ffmpeg -threads 2 -i X -f null -`)
// on the same cores, the two sides alternating over the rounds; the medians are compared with
// the targets and a miss exits non-zero.
//
//   build/bench/detect [label words ...]   (only the inputs whose label holds one of the words)
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "detect_env.h"
#include "jobs/engine.h"
#include "ratio.h"

using namespace kv;
using namespace kv::bench;

namespace {

constexpr int kRounds = 3;
constexpr double kMinRatioAllFrames = 0.9;  // detection / decoding speed, streams whose every frame is a reference
constexpr double kMinRatioSkippable = 1.3;  // the same where some frames are referred to by none
// Multiple of real time at 1080p, where decoding alone reaches it on the same cores: below that
// a scan at decoding speed cannot (H.265 and x264's B-pyramids decode at 4x to 9x real time on two
// of these cores), and the row is held to its ratio to decoding instead.
constexpr double kMinRealTime1080 = 10.0;
constexpr double kMaxFalsePer10Min = 1.0;
constexpr double kToleranceSec = 1.0;       // a goal counts as found this close to its truth

// The camera-like inputs: the folder under the build's samples, the generator's encoding and size.
struct Camera {
  const char* label;
  const char* folder;
  const char* encoding;
  const char* size;
  const char* seconds;
};
const Camera kCameras[] = {
    {"camera 1080p IBBP", "camera", "ibbp", "1920x1080", "180"},
    {"camera 1080p x264 medium", "camera-x264", "x264", "1920x1080", "180"},
    {"camera 1080p P-only GOP 50", "camera-p50", "p50", "1920x1080", "180"},
    {"camera 1080p P-only GOP 250", "camera-p250", "p250", "1920x1080", "180"},
    {"camera 1080p H.265", "camera-hevc", "hevc", "1920x1080", "90"},
    {"camera 720p IBBP", "camera-720p", "ibbp", "1280x720", "180"},
    {"camera 4K IBBP", "camera-2160p", "ibbp", "3840x2160", "90"},
};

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

struct Input {
  std::string label, file;
  json truth;  // the truth entry of the file: "goals", "durationSec"
  int height = 0;
};

fs::path camera_dir(const Camera& c) { return fs::path(KORVANE_CAMERA_SAMPLE_DIR).parent_path() / c.folder; }

// The camera-like folders that are missing, written by the sample generator, one process each.
void generate_missing(SampleProject& sample, const std::vector<const Camera*>& wanted) {
  const char* python = getenv("KORVANE_PYTHON");
  std::vector<std::pair<const Camera*, std::shared_ptr<Subprocess>>> running;
  for (const Camera* c : wanted) {
    if (fs::exists(camera_dir(*c) / "truth.json")) continue;
    std::printf("generating %s in %s ...\n", c->label, camera_dir(*c).c_str());
    std::fflush(stdout);
    SpawnOptions o{{python && *python ? python : "/usr/bin/python3", KORVANE_SAMPLE_GENERATOR, "--camera-like",
                    "--encodings", c->encoding, "--size", c->size, "--duration", c->seconds, "--out",
                    camera_dir(*c).string()}};
    o.capture_stdout = o.capture_stderr = false;
    auto child = Subprocess::spawn(o);
    if (!child) sample.fail(std::string(c->label) + ": " + child.error());
    running.emplace_back(c, *child);
  }
  for (auto& [c, child] : running)
    if (!child->wait().success()) sample.fail(std::string(c->label) + ": the sample generator failed");
}

Input camera_input(SampleProject& sample, const Camera& c) {
  const fs::path dir = camera_dir(c);
  const json truth = json::parse(std::ifstream(dir / "truth.json"), nullptr, false);
  if (!truth.is_object() || !truth.contains("videos") || truth["videos"].size() != 1)
    sample.fail(std::string(c.label) + ": no truth in " + (dir / "truth.json").string());
  const auto first = truth["videos"].begin();
  return {c.label, (dir / first.key()).string(), first.value(), std::atoi(std::strchr(c.size, 'x') + 1)};
}

// Whether the video stream has frames that no other frame refers to (B-frames, as ffprobe tells).
bool has_b_frames(const std::string& file) {
  auto r = run_capture(SpawnOptions{{"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=has_b_frames", "-of", "default=nw=1:nk=1", file}});
  return r && r->status.success() && std::atoi(r->out.c_str()) > 0;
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

struct Row {
  std::string label;
  double realtime, ratio;
  int hits, goals, wrong;
  bool ok;
};

bool wanted(const std::string& label, int argc, char** argv) {
  if (argc < 2) return true;
  for (int i = 1; i < argc; ++i)
    if (label.find(argv[i]) != std::string::npos) return true;
  return false;
}

double load_average() {
  double avg[1] = {0};
  return getloadavg(avg, 1) == 1 ? avg[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
  SampleProject sample;
  const std::string name = "D01_20240601120000.mp4";
  const json truth = json::parse(std::ifstream(fs::path(KORVANE_SAMPLE_VIDEOS) / "truth.json"), nullptr, false);
  if (sample.source_of(name).empty() || !truth.is_object()) sample.fail("no sample video " + name);
  std::vector<Input> inputs;
  if (wanted("sample 720p", argc, argv))
    inputs.push_back({"sample 720p", sample.source_of(name), truth["videos"][name], 720});
  std::vector<const Camera*> cameras;
  for (const Camera& c : kCameras)
    if (wanted(c.label, argc, argv)) cameras.push_back(&c);
  generate_missing(sample, cameras);
  for (const Camera* c : cameras) inputs.push_back(camera_input(sample, *c));
  if (inputs.empty()) sample.fail("no input's label holds any of the words given");

  const std::vector<int> cores = pin_to_two_cores();
  if (cores.size() != 2) sample.fail("cannot pin to two cores");
  std::printf("cores        %d,%d (this process and every child); %d rounds, the sides alternating; load %.1f\n",
              cores[0], cores[1], kRounds, load_average());

  std::vector<Row> rows;
  for (const Input& in : inputs) {
    const double length = probe_duration(in.file);
    if (length <= 0) sample.fail("cannot read " + in.file);
    const bool skippable = has_b_frames(in.file);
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
    const double min_ratio = skippable ? kMinRatioSkippable : kMinRatioAllFrames;
    const bool realtime_due = in.height == 1080 && length / dec >= kMinRealTime1080;
    const bool ratio_ok = ratio >= min_ratio, realtime_ok = !realtime_due || realtime >= kMinRealTime1080;
    const bool found_ok = hits == goals && wrong * 600.0 / length <= kMaxFalsePer10Min;
    rows.push_back({in.label, realtime, ratio, hits, goals, wrong, ratio_ok && realtime_ok && found_ok});
    std::printf("\n%s: %s, %.1f s, %s\n", in.label.c_str(), fs::path(in.file).filename().c_str(), length,
                skippable ? "frames that none refers to" : "every frame a reference");
    std::printf("  detect       median %.2f s = %5.1fx real time", det, realtime);
    if (realtime_due)
      std::printf("   (target: at least %.0fx)  %s", kMinRealTime1080, verdict(realtime_ok));
    else if (in.height == 1080)
      std::printf("   (no real-time target: decoding alone is below %.0fx)", kMinRealTime1080);
    std::printf("\n  decode only  median %.2f s = %5.1fx real time\n", dec, length / dec);
    std::printf("  ratio        detect runs at %.2fx the speed of decoding   (target: at least %.1fx)  %s\n", ratio,
                min_ratio, verdict(ratio_ok));
    std::printf("  goals        %d of %d found within %.0f s, %d other candidates (target: all, at most %.0f per "
                "10 min)  %s\n",
                hits, goals, kToleranceSec, wrong, kMaxFalsePer10Min, verdict(found_ok));
    std::fflush(stdout);
  }
  std::printf("\n%-30s %10s %10s %8s %6s\n", "input", "real time", "/ decoding", "recall", "false");
  bool all_ok = true;
  for (const Row& r : rows) {
    std::printf("%-30s %9.1fx %9.2fx %7.0f%% %6d  %s\n", r.label.c_str(), r.realtime, r.ratio,
                100.0 * r.hits / std::max(1, r.goals), r.wrong, verdict(r.ok));
    all_ok = all_ok && r.ok;
  }
  std::printf("load         %.1f at the end\n", load_average());
  std::printf("\n%s\n", all_ok ? "all targets met" : "a target was missed");
  return all_ok ? 0 : 1;
}
