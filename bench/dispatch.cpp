// Cost of one dispatched trivial command against calling its handler directly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "core/main_loop.h"
#include "shell/dispatcher.h"
#include "store/camera_types.h"

namespace {

using namespace kv;

Parsed empty_args() { return Parsed::of(json::object()); }

void BM_Direct(benchmark::State& state) {
  Context cx;
  auto values = std::make_shared<const json>(json::object());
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

  // The ratio, measured again here so that both sides share one run.
  using clock = std::chrono::steady_clock;
  constexpr int kCalls = 200000;
  Context cx;
  auto values = std::make_shared<const json>(json::object());
  auto t0 = clock::now();
  for (int i = 0; i < kCalls; ++i) {
    Args a("cmd_camera_types", "main", values);
    auto r = store::camera_types(a, cx);
    benchmark::DoNotOptimize(r);
  }
  auto t1 = clock::now();
  for (int i = 0; i < kCalls; ++i) {
    json got;
    Call call{"cmd_camera_types", empty_args(), "main", [&](Result<json> r) { got = std::move(r).value(); }};
    dispatch(call, cx);
    benchmark::DoNotOptimize(got);
  }
  auto t2 = clock::now();
  const double direct = std::chrono::duration<double, std::nano>(t1 - t0).count() / kCalls;
  const double dispatched = std::chrono::duration<double, std::nano>(t2 - t1).count() / kCalls;
  std::printf("dispatch: %.0f ns per call, handler alone %.0f ns: ratio %.2f, overhead %.0f ns (target under 2000 ns)\n",
              dispatched, direct, dispatched / direct, dispatched - direct);
  return 0;
}
