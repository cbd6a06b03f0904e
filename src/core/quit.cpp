/*
 * Sets the quit flag before killing the children, so that work woken by a child's death already
 * sees it.
 */
#include "core/quit.h"

#include <atomic>

#include "core/subprocess.h"

namespace kv {
namespace {

std::atomic<bool> g_quitting{false};

}  // namespace

bool quitting() { return g_quitting.load(); }

void begin_quit() {
  g_quitting = true;
  kill_all_children();
}

}  // namespace kv
