// How the page paints. WebKit paints on the GPU by default; on Mesa's software GL (no render
// node, or software GL forced) its painting workers crash the page's process now and then, so
// there the page paints on the CPU.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kv::platform {

// Whether a GPU render node (renderD*) is in `dri`.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// Whether the page should paint on the CPU, from LIBGL_ALWAYS_SOFTWARE's value (null when unset)
// and whether a render node exists.
bool paint_on_cpu(const char* always_software, bool render_node);

// Sets WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 where the page should paint on the CPU, unless the
// variable is already set (a user's own choice wins). Call before the first web view exists.
void choose_painting();

// Whether the page paints on the CPU, read as WebKit reads it: WEBKIT_SKIA_ENABLE_CPU_RENDERING
// set to anything but "0".
bool page_paints_on_cpu(const char* cpu_rendering);

// The web view features the main window turns off. On the CPU a scroller scrolled on a layer of
// its own (AsyncOverflowScrolling) has its content painted up to four windows' area ahead, a
// tile a frame, after every change of that content (the review list: 16 tiles for one filter);
// scrolled with the page, only the part that shows is painted.
std::vector<std::string> page_features_off(bool cpu);

// The preview's video sinks, best first. On software GL the GL sink emulates GL on the CPU and
// holds the window's main loop while the preview opens, so there the plain GTK sink draws.
std::vector<std::string> preview_sinks(bool software_gl);

}  // namespace kv::platform
