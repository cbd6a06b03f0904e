/*
 * Decides whether pages paint on the CPU, and maps such decisions to web view features and video
 * sinks. choose_painting() weighs the environment against the presence of a render node and leaves
 * its verdict in an environment variable.
 */
#include "platform/painting.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace kv::platform {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  // A missing or unreadable directory sets ec, which ends the loop and answers false instead of
  // throwing.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

bool paint_on_cpu(const char* always_software, bool render_node) {
  // Unset, empty, "0" and "false" do not force software; "1" does, even when a render node exists.
  const bool forced = always_software && *always_software && std::strcmp(always_software, "0") != 0 &&
                      std::strcmp(always_software, "false") != 0;
  return forced || !render_node;
}

void choose_painting() {
  if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return;
  if (paint_on_cpu(std::getenv("LIBGL_ALWAYS_SOFTWARE"), has_render_node()))
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

bool page_paints_on_cpu(const char* cpu_rendering) { return cpu_rendering && std::strcmp(cpu_rendering, "0") != 0; }

std::vector<std::string> page_features_off(bool cpu) {
  if (cpu) return {"AsyncOverflowScrolling"};
  return {};
}

std::vector<std::string> preview_sinks(bool software_gl) {
  if (software_gl) return {"gtksink"};
  return {"gtkglsink", "gtksink"};
}

}  // namespace kv::platform
