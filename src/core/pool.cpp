#include "core/pool.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace kv {
namespace {

// Long work mostly waits on sockets and child processes: its threads cost little while they
// wait, so there are enough for every transfer and engine run the interface keeps in flight.
constexpr unsigned kLongThreads = 64;

std::mutex g_mu;
std::unique_ptr<asio::thread_pool> g_short, g_long;

asio::thread_pool& pool(std::unique_ptr<asio::thread_pool>& slot, unsigned threads) {
  std::lock_guard lock(g_mu);
  if (!slot) slot = std::make_unique<asio::thread_pool>(threads);
  return *slot;
}

unsigned short_threads() { return std::max(4u, 2 * std::thread::hardware_concurrency()); }

}  // namespace

void run_blocking(std::function<void()> fn) { asio::post(pool(g_short, short_threads()), std::move(fn)); }

void run_long(std::function<void()> fn) { asio::post(pool(g_long, kLongThreads), std::move(fn)); }

bool shutdown_pool(std::chrono::milliseconds limit) {
  std::shared_ptr<asio::thread_pool> short_pool, long_pool;
  {
    std::lock_guard lock(g_mu);
    short_pool = std::move(g_short);
    long_pool = std::move(g_long);
  }
  for (auto* p : {short_pool.get(), long_pool.get()})
    if (p) p->stop();
  const auto join = [short_pool, long_pool] {
    for (auto* p : {short_pool.get(), long_pool.get()})
      if (p) p->join();
  };
  if (limit == std::chrono::milliseconds::max()) {
    join();
    return true;
  }
  // A joiner of its own, so that work that will not end cannot hold up the caller; the pools
  // then stay alive with it.
  std::packaged_task<void()> task(join);
  auto joined = task.get_future();
  std::thread(std::move(task)).detach();
  return joined.wait_for(limit) == std::future_status::ready;
}

}  // namespace kv
