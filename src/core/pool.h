// The worker pools for blocking work. Short work (file stats and reads, play URLs, probes) and
// long work that mostly waits (transfers, engine runs, remux, hashing of large files) run on
// pools of their own, so that a queue of long work never delays short work. Results return to
// the main loop with post_to_main.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kv {

// Runs short `fn` on the pool for short work.
void run_blocking(std::function<void()> fn);
// Runs `fn`, which may wait for minutes, on the pool for long work.
void run_long(std::function<void()> fn);

// Runs `work` on the pool for short work, then `done` with its result on the main loop.
template <class T>
void run_blocking_then(std::function<T()> work, std::function<void(T)> done);

// Stops both pools (work not yet started is dropped) and waits up to `limit` for the work they
// run; false when some of it was still running then.
bool shutdown_pool(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

}  // namespace kv

#include "core/main_loop.h"

template <class T>
void kv::run_blocking_then(std::function<T()> work, std::function<void(T)> done) {
  run_blocking([work = std::move(work), done = std::move(done)]() mutable {
    auto shared = std::make_shared<T>(work());
    post_to_main([done = std::move(done), shared]() mutable { done(std::move(*shared)); });
  });
}
