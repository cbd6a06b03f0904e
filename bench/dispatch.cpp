// Cost of one dispatched trivial command against calling its handler directly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "core/main_loop.h"
#include "ratio.h"
#include "shell/dispatcher.h"
#include "store/camera_types.h"

namespace {

using namespace kv;

Parsed empty_args() { return Parsed::of(json::object()); }

void BM_Direct(benchmark::State& state) {
  Context cx;
  auto values = std::make_shared<json>(json::object());
  for (auto _ : state) {
    Args a("cmd_camera_types", "main", values);
    auto r = store::camera_types(a, cx);
    benchmark::DoNotOptimize(r);
  }
}

void BM_Dispatched(benchmark::State& state) {
  Context cx;
  for (auto _ : state) {
    json got;
    Call call{"cmd_camera_types", empty_args(), "main", [&](Result<json> r) { got = std::move(r).value(); }};
    dispatch(call, cx);
    benchmark::DoNotOptimize(got);
  }
}

BENCHMARK(BM_Direct);
BENCHMARK(BM_Dispatched);

}  // namespace

int main(int argc, char** argv) {
  set_main_thread();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  // The ratio, measured again here so that both sides share one run: rounds in which the two
  // take turns, each round led by the other, and their medians.
  using clock = std::chrono::steady_clock;
  constexpr int kCalls = 200000, kRounds = 5;
  Context cx;
  auto values = std::make_shared<json>(json::object());
  const auto per_call = [](clock::time_point t0) {
    return std::chrono::duration<double, std::nano>(clock::now() - t0).count() / kCalls;
  };
  const auto direct_side = [&] {
    const auto t0 = clock::now();
    for (int i = 0; i < kCalls; ++i) {
      Args a("cmd_camera_types", "main", values);
      auto r = store::camera_types(a, cx);
      benchmark::DoNotOptimize(r);
    }
    return per_call(t0);
  };
  const auto dispatched_side = [&] {
    const auto t0 = clock::now();
    for (int i = 0; i < kCalls; ++i) {
      json got;
      Call call{"cmd_camera_types", empty_args(), "main", [&](Result<json> r) { got = std::move(r).value(); }};
      dispatch(call, cx);
      benchmark::DoNotOptimize(got);
    }
    return per_call(t0);
  };
  std::vector<double> direct_ns, dispatched_ns, overhead_ns;
  for (int round = 0; round < kRounds; ++round) {
    double d, x;
    if (round % 2 == 0) {
      d = direct_side();
      x = dispatched_side();
    } else {
      x = dispatched_side();
      d = direct_side();
    }
    direct_ns.push_back(d);
    dispatched_ns.push_back(x);
    overhead_ns.push_back(x - d);
  }
  const double direct = bench::median(direct_ns), dispatched = bench::median(dispatched_ns);
  const double overhead = bench::median(overhead_ns);
  std::printf("dispatch: %.0f ns per call, handler alone %.0f ns (medians of %d rounds): ratio %.2f, overhead %.0f ns\n",
              dispatched, direct, kRounds, dispatched / direct, overhead);
  // The target is a cost per call, so it is shown as the overhead against its bound.
  const bool met = overhead < 2000;
  std::printf("%-44s %6.0f ns (target under 2000 ns)  %s\n", "dispatch overhead per call", overhead,
              met ? "met" : "MISSED");
  return met ? 0 : 1;
}
