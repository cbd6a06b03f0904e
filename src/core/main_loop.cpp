/*
 * Hands functions to GLib's default main context, at once or after a delay, and can run that
 * context until a condition holds. Both posting calls go through attach_once; the main thread's id
 * is stored apart and serves only on_main_thread.
 */
#include "core/main_loop.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace kv {
namespace {
// The default id belongs to no running thread, so on_main_thread is false until set_main_thread
// has been called.
std::atomic<std::thread::id> g_main_id{};

// Runs `fn` once when `src` fires, on the default main context; takes the source.
void attach_once(GSource* src, std::function<void()> fn) {
  // GLib carries one pointer, so the function lives on the heap until the source is destroyed,
  // when the notifier below deletes it.
  auto* boxed = new std::function<void()>(std::move(fn));
  // Idle sources otherwise have a lower priority and would wait behind busy default ones.
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      src,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(src, g_main_context_default());
  // The context holds its own reference after the attach.
  g_source_unref(src);
  g_main_context_wakeup(g_main_context_default());
}

}  // namespace

void set_main_thread() { g_main_id = std::this_thread::get_id(); }
bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> fn) { attach_once(g_idle_source_new(), std::move(fn)); }
void post_to_main_after(unsigned ms, std::function<void()> fn) { attach_once(g_timeout_source_new(ms), std::move(fn)); }

// `done` is tested before the clock, so even a zero timeout checks it once.
bool run_main_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  GMainContext* ctx = g_main_context_default();
  // A timer source keeps the loop from sleeping past the deadline.
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = false;
  while (!(ok = done()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(ctx, TRUE);
  g_source_remove(tick);
  return ok;
}

}  // namespace kv
