// korvane: the desktop application. Assembles the shell, registers the dialog component, the
// setup step and the command dispatcher, builds the application context on a thread of its
// own, and hands the main thread to the event loop.
//
//   korvane [--automation]   --automation lets WebKitWebDriver drive the main window (tests)
//   korvane --content-policy  (development builds) prints the pages' policy for the development
//                             server to send with the interface (scripts/dev)
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/setup.h"
#include "core/main_loop.h"
#include "core/open_files.h"
#include "core/pool.h"
#include "core/quit.h"
#include "jobs/reader.h"
#include "platform/painting.h"
#include "platform/shell.h"
#include "platform/ui_scheme.h"
#include "preview/gtk_host.h"
#include "shell/dispatcher.h"

namespace {

using namespace kv;

constexpr std::size_t kContextStack = 8u << 20;
constexpr int kStartFailure = 101;
constexpr auto kQuitWait = std::chrono::milliseconds(800);

// The context is complete before anything else happens: its thread is joined.
Result<platform::AppContext> build_context_on_own_thread() {
  std::optional<Result<platform::AppContext>> built;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        static_cast<std::optional<Result<platform::AppContext>>*>(out)->emplace(platform::build_app_context());
        return nullptr;
      },
      &built);
  pthread_attr_destroy(&attr);
  if (rc != 0) return err("cannot start the context thread: " + std::string(std::strerror(rc)));
  pthread_join(thread, nullptr);
  return std::move(*built);
}

bool dispatch_command(Call& call, Context& cx) { return dispatch(call, cx); }

// Whether the work still running after the quit began ends within a moment.
bool work_settled() {
  const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  };
  return shutdown_pool(left()) && jobs::wait_for_readers(left());
}

}  // namespace

int main(int argc, char** argv) {
  set_main_thread();
  // Before any thread: the media server's connections, jobs and saves share one budget.
  raise_open_files_limit();
  platform::ShellOptions options;
  bool print_policy = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
    if (platform::kDevUi && std::string_view(argv[i]) == "--content-policy") print_policy = true;
  }

  platform::choose_painting();
  platform::ShellBuilder builder(options);
  builder.dialogs();
  builder.setup(app::setup);
  builder.commands(dispatch_command);
  builder.video_overlay(native_preview::gtk_overlay);

  auto context = build_context_on_own_thread();
  if (!context) {
    std::fprintf(stderr, "Korvane: %s\n", context.error().c_str());
    return kStartFailure;
  }
  if (print_policy) {
    std::puts(context->policy.text("").c_str());
    return 0;
  }
  auto shell = builder.build(std::move(context).value());
  if (!shell) {
    std::fprintf(stderr, "error while running Korvane: %s\n", shell.error().c_str());
    return kStartFailure;
  }
  const int code = (*shell)->run();
  // Once the window has closed nothing may keep the process alive: children and transfers end
  // now, and work that does not end soon after is not waited for (every file it writes is
  // written atomically).
  begin_quit();
  shell->reset();
  if (!work_settled()) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
