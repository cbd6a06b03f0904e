// cmd_list_projects over 1,000 projects against reading and parsing the same project.json
// files with no other work. Target: a ratio under 1.2.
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

constexpr int kProjects = 1000;
constexpr int kRounds = 15;

void make_projects() {
  for (int i = 0; i < kProjects; ++i) {
    store::Project p;
    p.id = "p_" + std::to_string(1700000000000LL + i) + "_" + std::to_string(i);
    p.name = "项目 " + std::to_string(i);
    p.cameraType = "fixed";
    p.goalSides = "both";
    p.createdAt = "2024-06-01T12:00:00+00:00";
    p.updatedAt = store::now();
    for (int m = 0; m < 3; ++m) {
      store::MediaItem item{"D0" + std::to_string(m) + "_20240601120000.mp4", "/media/x.mp4", "/videos/x.mp4"};
      item.capturedAtCamera = "2024-06-01T12:00:00.000000Z";
      item.capturedAtSource = "camera";
      p.media.push_back(item);
    }
    p.note = "周末联赛第 " + std::to_string(i) + " 场";
    // The store completes only a project folder that exists, as creating a project makes it.
    (void)make_dirs(store::projects_root() / p.id);
    (void)store::write_project(p);
  }
}

// Best of several rounds, the two sides taking turns so that both meet the same load.
template <class A, class B>
std::pair<double, double> best_ms(A&& a, B&& b) {
  const auto ms = [](auto&& f) {
    const auto t0 = clock_type::now();
    f();
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
  };
  double best_a = 1e30, best_b = 1e30;
  for (int r = 0; r < kRounds; ++r) {
    best_a = std::min(best_a, ms(a));
    best_b = std::min(best_b, ms(b));
  }
  return {best_a, best_b};
}

}  // namespace

int main() {
  set_main_thread();
  const bench::TempStore store("store");
  make_projects();

  std::size_t parsed = 0, listed = 0;
  const auto [reference, command] = best_ms(
      [&] {
        parsed = 0;
        for (const auto& e : fs::directory_iterator(store::projects_root())) {
          auto text = read_file(e.path() / "project.json");
          if (text && parse_json(*text)) ++parsed;
        }
      },
      [&] {
        std::optional<Result<json>> got;
        Call call{"cmd_list_projects", Parsed::of(json::object()), "main", [&](Result<json> r) { got = std::move(r); }};
        Context cx;
        dispatch(call, cx);
        listed = got && *got ? (*got)->size() : 0;
      });

  std::printf("store: cmd_list_projects over %zu projects %.1f ms, reading and parsing %zu files %.1f ms\n", listed,
              command, parsed, reference);
  // A listing that misses projects measures nothing.
  const bool all = listed == kProjects && parsed == kProjects;
  if (!all) std::printf("MISSED: %d projects were made\n", kProjects);
  return bench::report_ratio("time cmd_list_projects / reading and parsing", command / reference, bench::under(1.2)) && all
             ? 0
             : 1;
}
