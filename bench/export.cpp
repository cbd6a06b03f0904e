// A separate-mode export of 10 clips through cmd_export_clips, against the same ffmpeg runs
// (the same cut points and codec settings, recorded from the export itself) started directly.
// Half the clips come from a sample video with dense keyframes (stream copies), half from a
// copy with a keyframe every 10 s (re-encodes).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/files.h"
#include "detect_env.h"
#include "ratio.h"

using namespace kv;
using namespace kv::bench;

namespace {

constexpr double kClipSec = 6.0;

// The ffmpeg runs recorded by the wrapper: arguments ending in NUL, a run ending in "\x01".
std::vector<std::vector<std::string>> recorded_runs(const std::string& log) {
  std::vector<std::vector<std::string>> runs(1);
  std::size_t at = 0, nul;
  while ((nul = log.find('\0', at)) != std::string::npos) {
    std::string arg = log.substr(at, nul - at);
    at = nul + 1;
    if (arg == "\x01") runs.emplace_back();
    else runs.back().push_back(std::move(arg));
  }
  runs.pop_back();
  return runs;
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
  return s;
}

}  // namespace

int main() {
  SampleProject sample;
  const std::string dense = sample.source_of("D01_20240601120000.mp4");
  const auto real_ffmpeg = find_program("ffmpeg");
  if (dense.empty() || !real_ffmpeg) sample.fail("no sample video or no ffmpeg");

  const fs::path sparse = sample.root / "sparse_keyframes.mp4";
  auto made = run_capture(SpawnOptions{{*real_ffmpeg, "-nostdin", "-v", "error", "-i",
                                        sample.source_of("D02_20240601150000.mp4"), "-t", "90", "-c:v", "libx264",
                                        "-preset", "ultrafast", "-g", "250", "-keyint_min", "250", "-sc_threshold",
                                        "0", "-c:a", "copy", sparse.string()}});
  if (!made || !made->status.success()) sample.fail("could not write the sparse-keyframe video");
  if (auto added = call("cmd_add_media_paths", {{"id", sample.id}, {"paths", {sparse.string()}}}); !added)
    sample.fail("add media: " + added.error());

  json clips = json::array();
  for (int i = 0; i < 5; ++i) {
    clips.push_back({{"video", "D01_20240601120000.mp4"}, {"start", 10.1 + 30 * i}, {"end", 10.1 + 30 * i + kClipSec}});
    clips.push_back({{"video", "sparse_keyframes.mp4"}, {"start", 3.3 + 15 * i}, {"end", 3.3 + 15 * i + kClipSec}});
  }
  const fs::path project = sample.root / "home" / "data" / "Korvane" / "projects" / sample.id;
  if (!atomic_write(project / "out" / "confirmed.json", json{{"clips", clips}}.dump())) sample.fail("plan");

  // Every ffmpeg the engine starts goes through a wrapper that records its arguments.
  const fs::path bin = sample.root / "bin", log = sample.root / "ffmpeg.log";
  (void)make_dirs(bin);
  (void)atomic_write(bin / "ffmpeg", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >> \"$KV_FFMPEG_LOG\"\n"
                                     "printf '\\001\\0' >> \"$KV_FFMPEG_LOG\"\nexec " + *real_ffmpeg + " \"$@\"\n");
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  const std::string path = getenv("PATH");
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  setenv("KV_FFMPEG_LOG", log.c_str(), 1);

  // An untimed export records the ffmpeg runs (and warms the page cache for both sides); then
  // rounds in which the export and the same runs started directly take turns, each round led by
  // the other, without the recording wrapper.
  const auto export_to = [&](const fs::path& dir) {
    return call("cmd_export_clips", {{"payload", {{"id", sample.id}, {"eventsFile", "events.json"},
                                                  {"outDir", dir.string()}, {"exportMode", "separate"}}}});
  };
  const fs::path recorded = sample.root / "recorded";
  Result<json> answer = export_to(recorded);
  setenv("PATH", path.c_str(), 1);
  if (!answer) sample.fail("export: " + answer.error());
  const auto runs = recorded_runs(*read_file(log));
  int copies = 0;
  for (const auto& argv : runs) copies += std::find(argv.begin(), argv.end(), "copy") != argv.end() ? 1 : 0;

  constexpr int kRounds = 3;
  std::vector<double> exported, direct;
  for (int round = 0; round < kRounds; ++round) {
    const auto export_side = [&] {
      const fs::path out = sample.root / ("export" + std::to_string(round));
      exported.push_back(timed([&] { answer = export_to(out); }));
      if (!answer) sample.fail("export: " + answer.error());
    };
    const auto direct_side = [&] {
      const fs::path again = sample.root / ("direct" + std::to_string(round));
      (void)make_dirs(again);
      direct.push_back(timed([&] {
        int n = 0;
        for (auto argv : runs) {
          // The engine hands ffmpeg its output file by descriptor; here it writes a named file.
          const std::string named = "file:" + (again / ("clip" + std::to_string(n++) + ".mp4")).string();
          for (auto& a : argv) a = a.starts_with("file:/proc/self/fd/") ? named : replaced(a, recorded.string(), again.string());
          argv.insert(argv.begin(), *real_ffmpeg);
          (void)run_capture(SpawnOptions{argv});
        }
      }));
    };
    if (round % 2 == 0) {
      export_side();
      direct_side();
    } else {
      direct_side();
      export_side();
    }
  }

  double worst = 0;
  const json& files = (*answer)["files"];
  for (std::size_t i = 0; i < files.size() && i < clips.size(); ++i) {
    const double asked = clips[i]["start"], start = files[i].value("start", asked);
    worst = std::max({worst, std::abs(start - asked), std::abs(probe_duration(files[i]["path"]) - (clips[i]["end"].get<double>() - asked))});
  }
  std::printf("clips        %zu written (%d stream copies, %zu re-encodes), cut within %.2f s of the asked times\n",
              files.size(), copies, runs.size() - copies, worst);
  const double e = median(exported), d = median(direct);
  std::printf("export       %.2f s through cmd_export_clips (median of %d rounds)\n", e, kRounds);
  std::printf("ffmpeg only  %.2f s for the same %zu ffmpeg runs (median of %d rounds)\n", d, runs.size(), kRounds);
  const bool met = report_ratio("time export / ffmpeg only", e / d, under(1.1));
  return files.size() == clips.size() && met ? 0 : 1;
}
