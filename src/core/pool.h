// The worker pool for blocking work (processes, network, file reads). Results return to the
// main loop with post_to_main.
#pragma once

#include <functional>
#include <memory>

namespace kv {

// Runs `fn` on the pool.
void run_blocking(std::function<void()> fn);

// Runs `work` on the pool, then `done` with its result on the main loop.
template <class T>
void run_blocking_then(std::function<T()> work, std::function<void(T)> done);

void shutdown_pool();

}  // namespace kv

#include "core/main_loop.h"

template <class T>
void kv::run_blocking_then(std::function<T()> work, std::function<void(T)> done) {
  run_blocking([work = std::move(work), done = std::move(done)]() mutable {
    auto shared = std::make_shared<T>(work());
    post_to_main([done = std::move(done), shared]() mutable { done(std::move(*shared)); });
  });
}
