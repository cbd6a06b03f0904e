#include <gst/gst.h>

#include "preview/gst_player.h"
#include "preview/gtk_host.h"
#include "preview/owned.h"

namespace kv::native_preview {
namespace {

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
    if (view_ && !gtk_widget_translate_coordinates(view_.get(), GTK_WIDGET(overlay_.get()), 0, 0, &ox, &oy)) ox = oy = 0;
    const double z = zoom();
    return Rect{ox + f.x * z, oy + f.y * z, f.w * z, f.h * z};
  }

  Result<std::unique_ptr<Player>> make_player(const std::string& path) override {
    return make_gst_player(overlay_.get(), path, sinks_);
  }

 private:
  // The web view's page zoom; a widget without one draws page pixels one to one.
  double zoom() const {
    if (!view_) return 1.0;
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(view_.get()), "zoom-level");
    if (!spec || spec->value_type != G_TYPE_DOUBLE) return 1.0;
    double z = 1.0;
    g_object_get(view_.get(), "zoom-level", &z, nullptr);
    return z > 0 ? z : 1.0;
  }

  Owned<GtkOverlay> overlay_;
  Owned<GtkWidget> view_;
  std::vector<std::string> sinks_;
};

}  // namespace

void set_host(GtkOverlay* overlay, GtkWidget* web_view, const std::vector<std::string>& sinks) {
  gst_init(nullptr, nullptr);
  install_host(overlay ? std::make_shared<GtkHost>(overlay, web_view, sinks) : nullptr);
}

}  // namespace kv::native_preview
