// cmd_merge_detect_events of 10,000 events into a file of 10,000, against parsing that file
// and writing it back once with no other work. Target: a ratio under 2.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "core/files.h"
#include "core/json_reader.h"
#include "core/main_loop.h"
#include "core/settings.h"
#include "shell/dispatcher.h"
#include "store/projects.h"
#include "ratio.h"
#include "store_bench.h"

namespace {

using namespace kv;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int kEvents = 10000;
constexpr int kRounds = 5;

json events(int first) {
  json out = json::array();
  for (int i = 0; i < kEvents; ++i)
    out.push_back({{"video", "D01_20240601120000.mp4"},
                   {"t_sec", (first + i) * 0.37},
                   {"score", 0.5 + (i % 50) / 100.0},
                   {"kind", "goal"},
                   {"box", {100 + i % 7, 200, 40, 40}}});
  return out;
}

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

}  // namespace

int main() {
  set_main_thread();
  const bench::TempStore store("events");
  // The store completes only a project folder that exists, as creating a project makes it.
  (void)make_dirs(store::projects_root() / "p1");
  const auto tree = store::ensure_project_tree("p1");
  if (!tree) {
    std::fprintf(stderr, "project tree: %s\n", tree.error().c_str());
    return 1;
  }
  const fs::path file = *tree / "out" / "events_D01_20240601120000.json";
  const std::string existing = dump_pretty(events(0));
  const json payload = {{"payload", {{"id", "p1"}, {"video", "D01_20240601120000.mp4"}, {"items", events(kEvents / 2)}}}};

  double reference = 1e30, merge = 1e30;
  std::size_t total = 0;
  for (int r = 0; r < kRounds; ++r) {
    (void)atomic_write(file, existing);
    auto t0 = clock_type::now();
    auto doc = parse_json_value(*read_file(file));
    (void)atomic_write(file, dump_pretty(*doc));
    reference = std::min(reference, ms_since(t0));

    // Half the payload is already in the file: the merge drops those by their keys.
    std::optional<Result<json>> got;
    Call call{"cmd_merge_detect_events", Parsed::of(payload), "main", [&](Result<json> a) { got = std::move(a); }};
    Context cx;
    t0 = clock_type::now();
    dispatch(call, cx);
    merge = std::min(merge, ms_since(t0));
    total = got && *got ? (**got)["total"].get<std::size_t>() : 0;
  }
  std::printf("events: merging %d events into %d (%zu after) %.1f ms, parsing and writing the file %.1f ms\n", kEvents,
              kEvents, total, merge, reference);
  // Half the payload is new: a merge that ends with another count did not merge.
  const bool merged = total == kEvents + kEvents / 2;
  if (!merged) std::printf("MISSED: the merged file should hold %d events\n", kEvents + kEvents / 2);
  return bench::report_ratio("time merge / parsing and writing the file", merge / reference, bench::under(2)) && merged ? 0 : 1;
}
