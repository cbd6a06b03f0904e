// The reference engine's detection speed on two cores: on a sample video and on the camera-like
// match as cameras and encoders commonly write it (the fixed IBBP of a hardware encoder, x264's
// medium defaults, P-frames only with keyframes 2 s and 10 s apart, H.265), at 1080p, and in
// the camera's own pattern at 720p and 4K (each generated on first use, side by side). Each
// input is timed against plain decoding of the same file (`ffmpeg -threads 2 -i X -f null -`)
// on the same cores, the two sides alternating over the rounds; the medians are compared with
// the targets and a miss exits non-zero. Beside them, goal-mouth footage with people
// (generate.py --people: a keeper in the goal, players and walkers crossing it, saves), as cheap
// cameras record it, where what counts is precision: per 10 minutes the candidates that match no
// goal and are not marked as possibly no ball, and those marked so; the goals found, and any
// goal marked so.
//
//   build/bench/detect [label words ...]   (only the inputs whose label holds one of the words)
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/app_dirs.h"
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
constexpr double kMaxFalsePer10Min = 1.0;  // candidates that match no goal and are not marked suspect
constexpr double kMaxSuspectPer10Min = 3.0;
constexpr double kToleranceSec = 1.0;       // a goal counts as found this close to its truth
constexpr double kPeopleToleranceSec = 2.0; // on footage at 10 fps, a frame is a tenth of a second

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

// The goal-mouth footage with people: the folder under the build's samples and the generator's
// seed, codec, picture size, frame rate and length.
struct People {
  const char* label;
  const char* folder;
  const char* seed;
  const char* codec;
  const char* size;
  const char* fps;
  const char* seconds;
};
const People kPeople[] = {
    {"people 576p 10 fps Xvid AVI", "people-576p10", "21", "xvid", "768x576", "10", "600"},
    {"people 480p 15 fps Xvid AVI", "people-480p15", "22", "xvid", "640x480", "15", "300"},
    {"people 720p 25 fps H.264", "people-720p25", "23", "h264", "1280x720", "25", "300"},
    {"people 576p 30 fps H.264", "people-576p30", "24", "h264", "768x576", "30", "300"},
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
  bool people = false;  // goal-mouth footage with people: held to the precision targets
  fs::path calibration;  // its own goal calibration, for footage with people
};

fs::path samples_dir(const char* folder) { return fs::path(KORVANE_CAMERA_SAMPLE_DIR).parent_path() / folder; }

// A generated folder to make: its label, folder and the generator's arguments.
struct Generated {
  const char* label;
  fs::path dir;
  std::vector<std::string> args;
};

// The generated folders that are missing, written by the sample generator, one process each.
void generate_missing(SampleProject& sample, const std::vector<Generated>& wanted) {
  const char* python = getenv("KORVANE_PYTHON");
  std::vector<std::pair<const Generated*, std::shared_ptr<Subprocess>>> running;
  for (const Generated& g : wanted) {
    if (fs::exists(g.dir / "truth.json")) continue;
    std::printf("generating %s in %s ...\n", g.label, g.dir.c_str());
    std::fflush(stdout);
    SpawnOptions o{{python && *python ? python : "/usr/bin/python3", KORVANE_SAMPLE_GENERATOR}};
    o.argv.insert(o.argv.end(), g.args.begin(), g.args.end());
    o.argv.insert(o.argv.end(), {"--out", g.dir.string()});
    o.capture_stdout = o.capture_stderr = false;
    auto child = Subprocess::spawn(o);
    if (!child) sample.fail(std::string(g.label) + ": " + child.error());
    running.emplace_back(&g, *child);
  }
  for (auto& [g, child] : running)
    if (!child->wait().success()) sample.fail(std::string(g->label) + ": the sample generator failed");
}

Input generated_input(SampleProject& sample, const Generated& g, int height) {
  const json truth = json::parse(std::ifstream(g.dir / "truth.json"), nullptr, false);
  if (!truth.is_object() || !truth.contains("videos") || truth["videos"].size() != 1)
    sample.fail(std::string(g.label) + ": no truth in " + (g.dir / "truth.json").string());
  const auto first = truth["videos"].begin();
  return {g.label, (g.dir / first.key()).string(), first.value(), height};
}

// The sample project's calibration, or that of the input's own camera, in place for its scan.
void calibrate_for(SampleProject& sample, const Input& in) {
  static std::string original;
  const fs::path rois = data_root() / "projects" / sample.id / "config" / "rois.json";
  if (!fs::exists(rois)) sample.fail("no calibration at " + rois.string());
  if (original.empty()) original = std::string(std::istreambuf_iterator<char>(std::ifstream(rois).rdbuf()), {});
  std::ofstream out(rois, std::ios::trunc);
  if (in.people)
    out << std::ifstream(in.calibration).rdbuf();
  else
    out << original;
  if (!out) sample.fail("cannot write " + rois.string());
}

// Whether the video stream has frames that no other frame refers to (B-frames, as ffprobe tells).
bool has_b_frames(const std::string& file) {
  auto r = run_capture(SpawnOptions{{"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=has_b_frames", "-of", "default=nw=1:nk=1", file}});
  return r && r->status.success() && std::atoi(r->out.c_str()) > 0;
}

// What a scan's candidates are against the truth: goals found by a candidate not marked suspect,
// goals whose only candidates are marked so, and the candidates that match no goal, marked or not.
struct Tally {
  int hits = 0, goals_suspect = 0, wrong = 0, suspect = 0;
};

Tally score(const json& items, const json& goals, double tolerance) {
  auto near = [&](const json& e, const json& g) { return std::fabs(e["t_sec"].get<double>() - g.get<double>()) <= tolerance; };
  auto marked = [](const json& e) { return e.value("suspect_no_ball", false); };
  Tally t;
  for (const auto& g : goals) {
    const bool plain = std::any_of(items.begin(), items.end(), [&](const json& e) { return near(e, g) && !marked(e); });
    const bool any = std::any_of(items.begin(), items.end(), [&](const json& e) { return near(e, g); });
    t.hits += plain;
    t.goals_suspect += any && !plain;
  }
  for (const auto& e : items)
    if (std::none_of(goals.begin(), goals.end(), [&](const json& g) { return near(e, g); })) ++(marked(e) ? t.suspect : t.wrong);
  return t;
}

const char* verdict(bool ok) { return ok ? "ok" : "MISSED"; }

struct Row {
  std::string label;
  double realtime, ratio;
  int hits, goals;
  double wrong, suspect;  // per 10 minutes
  int goals_suspect;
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
  std::vector<Generated> made;
  std::vector<int> heights;
  for (const Camera& c : kCameras)
    if (wanted(c.label, argc, argv)) {
      made.push_back({c.label, samples_dir(c.folder),
                      {"--camera-like", "--encodings", c.encoding, "--size", c.size, "--duration", c.seconds}});
      heights.push_back(std::atoi(std::strchr(c.size, 'x') + 1));
    }
  const std::size_t cameras = made.size();
  for (const People& p : kPeople)
    if (wanted(p.label, argc, argv)) {
      made.push_back({p.label, samples_dir(p.folder),
                      {"--people", "--seed", p.seed, "--codec", p.codec, "--size", p.size, "--fps", p.fps,
                       "--duration", p.seconds}});
      heights.push_back(std::atoi(std::strchr(p.size, 'x') + 1));
    }
  generate_missing(sample, made);
  for (std::size_t i = 0; i < made.size(); ++i) {
    inputs.push_back(generated_input(sample, made[i], heights[i]));
    if (i >= cameras) {
      inputs.back().people = true;
      inputs.back().calibration = made[i].dir / "goal_clip" / "config" / "rois.json";
    }
  }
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
    calibrate_for(sample, in);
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
    const double tolerance = in.people ? kPeopleToleranceSec : kToleranceSec;
    const Tally tally = score(result->value("items", json::array()), in.truth["goals"], tolerance);
    const int goals = static_cast<int>(in.truth["goals"].size());
    const double min_ratio = skippable ? kMinRatioSkippable : kMinRatioAllFrames;
    const bool realtime_due = in.height == 1080 && length / dec >= kMinRealTime1080;
    const bool ratio_ok = ratio >= min_ratio, realtime_ok = !realtime_due || realtime >= kMinRealTime1080;
    const double wrong = tally.wrong * 600.0 / length, suspect = tally.suspect * 600.0 / length;
    const bool found_ok = tally.hits == goals && tally.goals_suspect == 0 && wrong <= kMaxFalsePer10Min &&
                          (!in.people || suspect <= kMaxSuspectPer10Min);
    rows.push_back({in.label, realtime, ratio, tally.hits, goals, wrong, suspect, tally.goals_suspect,
                    ratio_ok && realtime_ok && found_ok});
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
    std::printf("  goals        %d of %d found within %.0f s, %d of them marked suspect; other candidates %d "
                "(%.1f per 10 min), %d more marked suspect (%.1f per 10 min)\n"
                "               (target: all, none marked, at most %.0f other per 10 min%s)  %s\n",
                tally.hits + tally.goals_suspect, goals, tolerance, tally.goals_suspect, tally.wrong, wrong,
                tally.suspect, suspect, kMaxFalsePer10Min,
                in.people ? ", at most 3 marked per 10 min" : "", verdict(found_ok));
    std::fflush(stdout);
  }
  std::printf("\n%-30s %10s %10s %8s %11s %13s %13s\n", "input", "real time", "/ decoding", "goals",
              "goals susp.", "false /10min", "suspect /10min");
  bool all_ok = true;
  for (const Row& r : rows) {
    std::printf("%-30s %9.1fx %9.2fx %5d/%-2d %11d %13.1f %13.1f  %s\n", r.label.c_str(), r.realtime, r.ratio,
                r.hits, r.goals, r.goals_suspect, r.wrong, r.suspect, verdict(r.ok));
    all_ok = all_ok && r.ok;
  }
  std::printf("load         %.1f at the end\n", load_average());
  std::printf("\n%s\n", all_ok ? "all targets met" : "a target was missed");
  return all_ok ? 0 : 1;
}
