// The main loop is GLib's default main context: the GTK loop in the application, a plain
// GMainLoop in the headless tools and tests. Work handed back from other threads is queued on
// it, never run in place.
#pragma once

#include <chrono>
#include <functional>

namespace kv {

// Marks the calling thread as the main thread (once, at start).
void set_main_thread();
bool on_main_thread();

// Queues `fn` to run on the main loop.
void post_to_main(std::function<void()> fn);
// Queues `fn` to run on the main loop once `ms` milliseconds have passed.
void post_to_main_after(unsigned ms, std::function<void()> fn);

// Runs the main loop until `done` answers true or the time-out passes (tools and tests).
bool run_main_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace kv
