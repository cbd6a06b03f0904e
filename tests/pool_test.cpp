/*
 * Sends one job through run_blocking_then and checks that the work ran off the main thread and its
 * answer on it.
 */
#include "core/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/main_loop.h"

namespace kv {
namespace {

TEST(Pool, ResultsComeBackOnTheMainLoop) {
  set_main_thread();
  const auto main_id = std::this_thread::get_id();
  std::atomic<int> done{0};
  std::thread::id worker_id, answer_id;
  run_blocking_then<int>(
      [&] {
        worker_id = std::this_thread::get_id();
        return 7;
      },
      [&](int v) {
        answer_id = std::this_thread::get_id();
        done = v;
      });
  // The callback stores `done` last, so both thread ids are written once the wait ends.
  ASSERT_TRUE(run_main_until([&] { return done.load() != 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(done, 7);
  EXPECT_NE(worker_id, main_id);
  EXPECT_EQ(answer_id, main_id);
}

}  // namespace
}  // namespace kv
