#include "core/pool.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <memory>
#include <mutex>
#include <thread>

namespace kv {
namespace {

std::mutex g_mu;
std::unique_ptr<asio::thread_pool> g_pool;

asio::thread_pool& pool() {
  std::lock_guard lock(g_mu);
  if (!g_pool) {
    // Blocking work waits on processes and sockets more than on the CPU.
    const unsigned n = std::max(4u, 2 * std::thread::hardware_concurrency());
    g_pool = std::make_unique<asio::thread_pool>(n);
  }
  return *g_pool;
}

}  // namespace

void run_blocking(std::function<void()> fn) { asio::post(pool(), std::move(fn)); }

void shutdown_pool() {
  std::unique_ptr<asio::thread_pool> p;
  {
    std::lock_guard lock(g_mu);
    p = std::move(g_pool);
  }
  if (p) {
    p->stop();
    p->join();
  }
}

}  // namespace kv
