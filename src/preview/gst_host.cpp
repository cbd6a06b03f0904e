#include <gst/gst.h>

#include <algorithm>
#include <optional>

#include "platform/gobject_ptr.h"
#include "preview/gst_player.h"
#include "preview/gtk_host.h"

namespace kv::native_preview {
namespace {

using platform::GObjectUnref;
using platform::GPtr;

class GtkHost final : public Host {
 public:
  GtkHost(GtkOverlay* overlay, GtkWidget* web_view, std::vector<std::string> sinks)
      : overlay_(GTK_OVERLAY(g_object_ref(overlay))),
        view_(web_view ? GTK_WIDGET(g_object_ref(web_view)) : nullptr),
        sinks_(std::move(sinks)) {}

  Result<Rect> rect_for(const Frame& f) override {
    GtkWidget* page = view_ ? view_.get() : GTK_WIDGET(overlay_.get());
    if (!gtk_widget_is_toplevel(gtk_widget_get_toplevel(page))) return err(kNotInWindow);
    int ox = 0, oy = 0;
    if (view_ && !gtk_widget_translate_coordinates(view_.get(), GTK_WIDGET(overlay_.get()), 0, 0, &ox, &oy))
      ox = oy = 0;
    const double z = zoom();
    return Rect{ox + f.x * z, oy + f.y * z, f.w * z, f.h * z};
  }

  Result<std::unique_ptr<Player>> make_player(const std::string& path) override {
    std::vector<std::string> sinks = sinks_;
    // Making a GL context to find out costs the main loop a while: asked only when it matters.
    if (std::ranges::find(sinks, "gtkglsink") != sinks.end() && !gl_works()) std::erase(sinks, "gtkglsink");
    return make_gst_player(overlay_.get(), path, sinks.empty() ? sinks_ : sinks);
  }

 private:
  // The web view's page zoom; a widget without one draws page pixels one to one.
  double zoom() const {
    if (!view_) return 1.0;
    GParamSpec* prop = g_object_class_find_property(G_OBJECT_GET_CLASS(view_.get()), "zoom-level");
    if (!prop || prop->value_type != G_TYPE_DOUBLE) return 1.0;
    double z = 1.0;
    g_object_get(view_.get(), "zoom-level", &z, nullptr);
    return z > 0 ? z : 1.0;
  }

  // gtkglsink draws through a GDK GL context of the window; where GTK cannot make one (no GL,
  // GDK_GL=disable) its element still exists and fails only once the video starts.
  bool gl_works() {
    if (gl_works_) return *gl_works_;
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(overlay_.get())));
    if (!window) return true;  // not realised yet: ask again next time
    GError* e = nullptr;
    GPtr<GdkGLContext> context(gdk_window_create_gl_context(window, &e));
    gl_works_ = context && gdk_gl_context_realize(context.get(), &e);
    g_clear_error(&e);
    return *gl_works_;
  }

  GPtr<GtkOverlay> overlay_;
  GPtr<GtkWidget> view_;
  std::vector<std::string> sinks_;
  std::optional<bool> gl_works_;
};

}  // namespace

std::shared_ptr<platform::VideoOverlay> gtk_overlay(GtkOverlay* overlay, GtkWidget* web_view,
                                                    const std::vector<std::string>& sinks) {
  gst_init(nullptr, nullptr);
  return std::make_shared<GtkHost>(overlay, web_view, sinks);
}

}  // namespace kv::native_preview
