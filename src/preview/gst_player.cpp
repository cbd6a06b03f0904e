#include "preview/gst_player.h"

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "core/main_loop.h"
#include "core/settings.h"
#include "platform/gobject_ptr.h"

namespace kv::native_preview {
namespace {

using platform::GObjectUnref;
using platform::GPtr;

using Pipeline = std::shared_ptr<GstElement>;

// State changes, seeks and property changes run here, one after another: a pipeline can wait
// for the main loop from its streaming threads (the GTK sinks do), so the main thread must
// never wait for the pipeline.
void on_pipeline_thread(std::function<void()> fn) {
  static GThreadPool* pool = g_thread_pool_new(
      [](gpointer task, gpointer) {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(task));
        (*f)();
      },
      nullptr, 1, FALSE, nullptr);
  g_thread_pool_push(pool, new std::function<void()>(std::move(fn)), nullptr);
}

bool uses_hardware_decoder(GstElement* pipeline) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  bool hw = false;
  for (bool more = true; more;) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK: {
        GstElementFactory* f = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        const char* klass = f ? gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS) : nullptr;
        if (klass && std::strstr(klass, "Decoder") && std::strstr(klass, "Hardware")) hw = true;
        g_value_reset(&item);
        break;
      }
      case GST_ITERATOR_RESYNC:
        hw = false;
        gst_iterator_resync(it);
        break;
      default:
        more = false;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return hw;
}

// GtkOverlay's pass-through makes only the child's own window let the pointer by: windows below
// it still take it, and the sinks' widgets have such windows (gtkglsink's GL area an input-only
// event window, gtksink's drawing area a window of its own). They get no input shape too.
void set_input_through(GdkWindow* window, GtkWidget* owner, bool through) {
  for (GList* l = gdk_window_peek_children(window); l; l = l->next) {
    GdkWindow* child = GDK_WINDOW(l->data);
    gpointer user = nullptr;
    gdk_window_get_user_data(child, &user);
    if (owner && user != owner) continue;  // the page's windows beside it are left alone
    if (through) {
      cairo_region_t* none = cairo_region_create();
      gdk_window_input_shape_combine_region(child, none, 0, 0);
      cairo_region_destroy(none);
    } else {
      gdk_window_input_shape_combine_region(child, nullptr, 0, 0);
    }
    gdk_window_set_pass_through(child, through);
    set_input_through(child, nullptr, through);
  }
}

class GstPlayer final : public Player {
 public:
  GstPlayer(GtkOverlay* overlay, Pipeline pipeline, GPtr<GtkWidget> widget, GPtr<GstElement> size)
      : overlay_(GTK_OVERLAY(g_object_ref(overlay))),
        pipeline_(std::move(pipeline)),
        widget_(std::move(widget)),
        size_(std::move(size)) {
    position_handler_ = g_signal_connect(overlay_.get(), "get-child-position", G_CALLBACK(on_child_position), this);
    // the sink's input windows come with its realisation, after the first placement
    realize_handler_ = g_signal_connect_after(widget_.get(), "realize", G_CALLBACK(on_realize), this);
    GPtr<GstBus> bus(gst_element_get_bus(pipeline_.get()));
    bus_watch_ = gst_bus_add_watch(bus.get(), on_bus, this);
  }

  ~GstPlayer() override {
    if (refresh_) g_source_remove(refresh_);
    if (load_timer_) g_source_remove(load_timer_);
    g_source_remove(bus_watch_);
    g_signal_handler_disconnect(overlay_.get(), position_handler_);
    g_signal_handler_disconnect(widget_.get(), realize_handler_);
    gtk_widget_hide(widget_.get());
    // The widget stays in the overlay, hidden, until the pipeline has stopped: a GTK sink that
    // starts with its widget outside a window opens a window of its own.
    std::shared_ptr<GtkWidget> widget(widget_.release(), GObjectUnref{});
    std::shared_ptr<GtkOverlay> overlay(overlay_.release(), GObjectUnref{});
    on_pipeline_thread(
        [pipeline = std::move(pipeline_), widget = std::move(widget), overlay = std::move(overlay)]() mutable {
          gst_element_set_state(pipeline.get(), GST_STATE_NULL);
          pipeline.reset();
          // Moved, so that the last references of the GTK objects drop on the main thread.
          post_to_main([widget = std::move(widget), overlay = std::move(overlay)] {
            if (gtk_widget_get_parent(widget.get()) == GTK_WIDGET(overlay.get()))
              gtk_container_remove(GTK_CONTAINER(overlay.get()), widget.get());
            // the web view is drawn again over what the player's window covered: left alone,
            // that area (at the window's corner after a placement the player never drew) stays
            // blank until the pointer passes over it
            gtk_widget_queue_draw(GTK_WIDGET(overlay.get()));
          });
        });
  }

  void place(const Rect& r, bool pass_through) override {
    rect_ = GdkRectangle{static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                         static_cast<int>(std::lround(r.w)), static_cast<int>(std::lround(r.h))};
    if (!attached_) gtk_overlay_add_overlay(overlay_.get(), widget_.get());
    attached_ = true;
    gtk_overlay_set_overlay_pass_through(overlay_.get(), widget_.get(), pass_through);
    pass_through_ = pass_through;
    pass_input();
    gtk_widget_queue_resize(widget_.get());
    if (size_) fit_frames();
  }

  Rect placed() const override {
    return Rect{double(rect_.x), double(rect_.y), double(rect_.width), double(rect_.height)};
  }

  void set_shown(bool shown) override {
    if (shown)
      gtk_widget_show(widget_.get());
    else
      gtk_widget_hide(widget_.get());
  }

  void start(std::function<void(Status)> ready) override {
    ready_cb_ = std::move(ready);
    // A file whose first frame never comes (a stream that stalls the demuxer) is not shown.
    load_timer_ = g_timeout_add_seconds(kLoadSeconds, on_load_timeout, this);
    set_state(GST_STATE_PAUSED);
  }

  void play() override {
    playing_ = !ended_;
    set_state(GST_STATE_PLAYING);
  }

  void pause() override {
    playing_ = false;
    set_state(GST_STATE_PAUSED);
  }

  void seek(double seconds) override {
    seek_target_ = seconds;
    ended_ = false;
    if (!ready_ || seeking_)
      next_seek_ = seconds;
    else
      issue_seek(seconds);
  }

  // While a state change runs, playbin holds its lock and a GTK sink may be waiting for this
  // thread: a query then would never return, so the last answer stands in.
  double position() const override {
    if (seek_target_) return *seek_target_;
    if (changing_ > 0) return last_position_;
    gint64 ns = 0;
    if (!gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &ns) || ns < 0) return NAN;
    return last_position_ = double(ns) / GST_SECOND;
  }

  double duration() const override {
    if (changing_ > 0) return last_duration_;
    gint64 ns = 0;
    if (!gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &ns) || ns < 0) return NAN;
    return last_duration_ = double(ns) / GST_SECOND;
  }

  bool playing() const override { return playing_; }
  bool hardware_decoding() const override { return hw_; }

  void set_muted(bool muted) override {
    on_pipeline_thread([p = pipeline_, muted] { g_object_set(p.get(), "mute", gboolean(muted), nullptr); });
  }

  void set_volume(double volume) override {
    on_pipeline_thread([p = pipeline_, volume] { g_object_set(p.get(), "volume", volume, nullptr); });
  }

 private:
  // The frames follow the widget's size in device pixels. Paused, the frame on screen keeps its
  // old size until one comes through again: the same instant is shown anew once the placement
  // has settled (a drag of the splitter places the widget at every step).
  void fit_frames() {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(overlay_.get()));
    const int w = rect_.width * scale, h = rect_.height * scale;
    if (w <= 0 || h <= 0 || (w == frame_w_ && h == frame_h_)) return;
    frame_w_ = w;
    frame_h_ = h;
    on_pipeline_thread([size = std::shared_ptr<GstElement>(GST_ELEMENT(gst_object_ref(size_.get())), GObjectUnref{}), w, h] {
      size_frames(size.get(), w, h);
    });
    if (refresh_) g_source_remove(refresh_);
    refresh_ = g_timeout_add(kRefreshMs, on_refresh, this);
  }

  static gboolean on_refresh(gpointer data) {
    auto* self = static_cast<GstPlayer*>(data);
    self->refresh_ = 0;
    // playing, or a seek on its way, brings a frame of the new size anyway
    const double at = self->position();
    if (self->ready_ && !self->playing_ && !self->seeking_ && std::isfinite(at)) self->issue_seek(at);
    return G_SOURCE_REMOVE;
  }

  void set_state(GstState s) {
    ++changing_;
    on_pipeline_thread([this, p = pipeline_, s, alive = std::weak_ptr<int>(alive_)] {
      gst_element_set_state(p.get(), s);
      post_to_main([this, alive] {
        if (alive.lock() && --changing_ == 0 && std::exchange(load_waiting_, false)) finish_loading();
      });
    });
  }

  // Runs `fn` on the main loop later, unless this player is gone by then.
  void later_on_main(std::function<void()> fn) {
    post_to_main([alive = std::weak_ptr<int>(alive_), fn = std::move(fn)] {
      if (alive.lock()) fn();
    });
  }

  void issue_seek(double seconds) {
    seeking_ = true;
    const auto ns = static_cast<gint64>(std::llround(seconds * GST_SECOND));
    on_pipeline_thread([this, p = pipeline_, ns, alive = std::weak_ptr<int>(alive_)] {
      const bool sent = gst_element_seek_simple(p.get(), GST_FORMAT_TIME,
                                                GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), ns);
      if (!sent)
        post_to_main([this, alive] {
          if (alive.lock()) seek_landed();
        });
    });
  }

  // A seek has finished (or was refused): the next one waiting goes out, else the position is
  // the player's own again.
  void seek_landed() {
    seeking_ = false;
    if (next_seek_)
      issue_seek(*std::exchange(next_seek_, std::nullopt));
    else
      seek_target_.reset();
  }

  void finish_loading() {
    loaded(ok_status());
    seek_landed();  // a seek asked for while loading goes out now
  }

  void loaded(Status s) {
    if (load_timer_) g_source_remove(std::exchange(load_timer_, 0));
    if (auto cb = std::exchange(ready_cb_, nullptr)) later_on_main([cb, s] { cb(s); });
  }

  static gboolean on_load_timeout(gpointer data) {
    auto* self = static_cast<GstPlayer*>(data);
    self->load_timer_ = 0;
    if (!self->ready_) self->loaded(err("no first frame after " + std::to_string(kLoadSeconds) + " s"));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_bus(GstBus*, GstMessage* m, gpointer data) {
    auto* self = static_cast<GstPlayer*>(data);
    const bool from_pipeline = GST_MESSAGE_SRC(m) == GST_OBJECT(self->pipeline_.get());
    switch (GST_MESSAGE_TYPE(m)) {
      case GST_MESSAGE_ASYNC_DONE:
        if (!from_pipeline) break;
        if (!self->ready_) {
          // Prerolled on sound alone: the file's video has no decoder here.
          gint videos = 0;
          g_object_get(self->pipeline_.get(), "n-video", &videos, nullptr);
          if (videos <= 0) {
            self->loaded(err("no video stream the player can decode"));
            break;
          }
          self->ready_ = true;
          self->hw_ = uses_hardware_decoder(self->pipeline_.get());
          // the opening answers the duration: it waits until the state change has returned
          if (self->changing_ > 0)
            self->load_waiting_ = true;
          else
            self->finish_loading();
        } else if (self->seeking_) {
          self->seek_landed();
        }
        break;
      case GST_MESSAGE_EOS:
        self->playing_ = false;
        self->ended_ = true;
        break;
      case GST_MESSAGE_ERROR: {
        GError* e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        const std::string text = e ? e->message : "unknown error";
        g_clear_error(&e);
        self->playing_ = false;
        if (!self->ready_)
          self->loaded(err(text));
        else
          log_line("preview playback error: " + text);
        break;
      }
      default:
        break;
    }
    return G_SOURCE_CONTINUE;
  }

  void pass_input() {
    if (!gtk_widget_get_realized(widget_.get())) return;
    if (GdkWindow* slot = gtk_widget_get_parent_window(widget_.get())) set_input_through(slot, widget_.get(), pass_through_);
  }

  static void on_realize(GtkWidget*, gpointer data) { static_cast<GstPlayer*>(data)->pass_input(); }

  static gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* alloc, gpointer data) {
    auto* self = static_cast<GstPlayer*>(data);
    if (child != self->widget_.get()) return FALSE;
    gtk_widget_get_preferred_size(child, nullptr, nullptr);  // GTK wants a measure before an allocation
    *alloc = self->rect_;
    return TRUE;
  }

  static constexpr guint kRefreshMs = 120;
  static constexpr guint kLoadSeconds = 20;

  GPtr<GtkOverlay> overlay_;
  Pipeline pipeline_;
  GPtr<GtkWidget> widget_;
  GPtr<GstElement> size_;  // the frames' size before a cairo-drawn sink; null for the others
  int frame_w_ = 0, frame_h_ = 0;
  guint refresh_ = 0;
  guint load_timer_ = 0;
  gulong position_handler_ = 0;
  gulong realize_handler_ = 0;
  bool pass_through_ = false;
  guint bus_watch_ = 0;
  GdkRectangle rect_{0, 0, 0, 0};
  bool attached_ = false;
  bool ready_ = false, playing_ = false, ended_ = false, hw_ = false, seeking_ = false;
  std::optional<double> next_seek_;    // asked for before the player was ready or while a seek ran
  std::optional<double> seek_target_;  // answered as the position until the seek lands
  std::function<void(Status)> ready_cb_;
  int changing_ = 0;  // state changes queued or running on the pipeline thread
  bool load_waiting_ = false;  // loaded while a state change had not returned yet
  mutable double last_position_ = NAN, last_duration_ = NAN;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace

// gtksink paints each frame with cairo, scaled to its widget with cairo's best filter, and
// again on every redraw of the window around it: a 720p frame shown in a few hundred pixels
// costs the main thread several milliseconds each time. Scaled in the pipeline's own thread to
// the size it is shown at, the frame is painted one to one.
VideoSink make_video_sink(const std::vector<std::string>& sinks, GPtr<GtkWidget>& widget) {
  for (const auto& name : sinks) {
    GstElement* sink = gst_element_factory_make(name.c_str(), nullptr);
    if (!sink) continue;
    VideoSink out{sink, nullptr};
    if (name == "gtkglsink") {
      out.element = gst_element_factory_make("glsinkbin", nullptr);
      if (!out.element) {
        gst_object_unref(gst_object_ref_sink(sink));
        continue;
      }
      g_object_set(out.element, "sink", sink, nullptr);  // the bin takes the sink
    } else if (name == "gtksink") {
      GstElement* scale = gst_element_factory_make("videoscale", nullptr);
      GstElement* size = gst_element_factory_make("capsfilter", nullptr);
      GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
      if (scale && size && convert) {
        out.element = gst_bin_new(nullptr);
        gst_bin_add_many(GST_BIN(out.element), scale, size, convert, sink, nullptr);
        gst_element_link_many(scale, size, convert, sink, nullptr);
        GstPad* in = gst_element_get_static_pad(scale, "sink");
        gst_element_add_pad(out.element, gst_ghost_pad_new("sink", in));
        gst_object_unref(in);
        out.size = size;
      } else {
        for (GstElement* e : {scale, size, convert})
          if (e) gst_object_unref(gst_object_ref_sink(e));
      }
    }
    GtkWidget* w = nullptr;
    g_object_get(sink, "widget", &w, nullptr);
    widget.reset(w);
    return out;
  }
  return {};
}

void size_frames(GstElement* size, int width, int height) {
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, std::max(2, width), "height", G_TYPE_INT,
                                      std::max(2, height), "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  g_object_set(size, "caps", caps, nullptr);
  gst_caps_unref(caps);
}

Result<std::unique_ptr<Player>> make_gst_player(GtkOverlay* overlay, const std::string& path,
                                                const std::vector<std::string>& sinks) {
  GstElement* raw = gst_element_factory_make("playbin", nullptr);
  if (!raw) return err("无法创建 GStreamer 播放器（playbin）");
  Pipeline pipeline(GST_ELEMENT(gst_object_ref_sink(raw)), GObjectUnref{});
  GPtr<GtkWidget> widget;
  const VideoSink out = make_video_sink(sinks, widget);
  GstElement* video_sink = out.element;
  if (!video_sink || !widget) {
    std::string names;
    for (const auto& s : sinks) names += (names.empty() ? "" : " / ") + s;
    if (video_sink) gst_object_unref(gst_object_ref_sink(video_sink));
    return err("无法创建 GStreamer 视频输出（" + names + "）");
  }
  GError* e = nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> uri(gst_filename_to_uri(path.c_str(), &e), g_free);
  if (!uri) {
    std::string text = e ? e->message : path;
    g_clear_error(&e);
    gst_object_unref(gst_object_ref_sink(video_sink));
    return err("预览路径不可读: " + text);
  }
  g_object_set(pipeline.get(), "video-sink", video_sink, "uri", uri.get(), nullptr);
  GPtr<GstElement> size(out.size ? GST_ELEMENT(gst_object_ref(out.size)) : nullptr);
  return std::unique_ptr<Player>(new GstPlayer(overlay, std::move(pipeline), std::move(widget), std::move(size)));
}

}  // namespace kv::native_preview
