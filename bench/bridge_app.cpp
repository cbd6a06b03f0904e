// The desktop shell for the bridge benchmark (bench/bridge.py): the real shell, bridge and
// dispatcher, plus "bench_echo", which answers the same value as cmd_camera_types straight
// from the bridge, without the dispatcher. The page calls each in turn, one call after the
// other; the time between two arrivals of the same command is one full round trip, measured
// here with a steady clock (the page's own clock is coarsened to 1 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/main_loop.h"
#include "core/pool.h"
#include "platform/shell.h"
#include "shell/dispatcher.h"
#include "store/camera_types.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

json g_echo;
struct Arrival {
  bool echo;
  Clock::time_point at;
};
std::vector<Arrival> g_arrivals;

json summary(bool echo) {
  std::vector<double> us;
  for (std::size_t i = 1; i < g_arrivals.size(); ++i)
    if (g_arrivals[i].echo == echo && g_arrivals[i - 1].echo == echo)
      us.push_back(std::chrono::duration<double, std::micro>(g_arrivals[i].at - g_arrivals[i - 1].at).count());
  std::sort(us.begin(), us.end());
  if (us.empty()) return json{{"n", 0}};
  const auto at = [&](double p) { return us[std::min(us.size() - 1, static_cast<std::size_t>(p * (us.size() - 1) + 0.5))]; };
  return json{{"n", us.size()}, {"p50_us", at(0.50)}, {"p95_us", at(0.95)}};
}

bool route(Call& call, Context& cx) {
  const auto now = Clock::now();
  if (call.name == "bench_reset") {
    g_arrivals.clear();
    call.answer(json(nullptr));
    return true;
  }
  if (call.name == "bench_report") {
    call.answer(json{{"dispatcher", summary(false)}, {"echo", summary(true)}});
    return true;
  }
  const bool echo = call.name == "bench_echo";
  g_arrivals.push_back({echo, now});
  if (echo) {
    call.answer(g_echo);
    return true;
  }
  return dispatch(call, cx);
}

}  // namespace

int main() {
  set_main_thread();
  Context none;
  g_echo = store::camera_types(Args("cmd_camera_types", "main", std::make_shared<json>(json::object())), none).value();
  g_arrivals.reserve(4096);
  auto context = platform::build_app_context();
  if (!context) return std::fprintf(stderr, "%s\n", context.error().c_str()), 101;
  auto shell = platform::ShellBuilder(platform::ShellOptions{true}).commands(route).build(std::move(context).value());
  if (!shell) return std::fprintf(stderr, "%s\n", shell.error().c_str()), 101;
  const int code = (*shell)->run();
  shell->reset();
  shutdown_pool();
  return code;
}
