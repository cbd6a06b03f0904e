// The GStreamer player in a real GTK window (on the private display the test runner gives each
// test): a GtkOverlay over a page widget painted magenta, driven through the command table.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "core/main_loop.h"
#include "core/subprocess.h"
#include "platform/desktop.h"
#include "preview/gst_player.h"
#include "preview/gtk_host.h"
#include "preview/native_preview.h"
#include "preview/preview_remux.h"
#include "shell/dispatcher.h"

// The page: a drawing area with a page zoom, as the web view has.
G_DECLARE_FINAL_TYPE(KvTestPage, kv_test_page, KV, TEST_PAGE, GtkDrawingArea)
struct _KvTestPage {
  GtkDrawingArea parent;
  double zoom;
};
G_DEFINE_TYPE(KvTestPage, kv_test_page, GTK_TYPE_DRAWING_AREA)

static void kv_test_page_init(KvTestPage* self) { self->zoom = 1.0; }
static void kv_test_page_class_init(KvTestPageClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = [](GObject* o, guint, const GValue* v, GParamSpec*) {
    KV_TEST_PAGE(o)->zoom = g_value_get_double(v);
  };
  object->get_property = [](GObject* o, guint, GValue* v, GParamSpec*) {
    g_value_set_double(v, KV_TEST_PAGE(o)->zoom);
  };
  g_object_class_install_property(object, 1, g_param_spec_double("zoom-level", "", "", 0.1, 10, 1, G_PARAM_READWRITE));
  GTK_WIDGET_CLASS(klass)->draw = [](GtkWidget*, cairo_t* cr) -> gboolean {
    cairo_set_source_rgb(cr, 1, 0, 1);
    cairo_paint(cr);
    return TRUE;
  };
}

namespace kv::native_preview {
namespace {

namespace fs = std::filesystem;

class Display : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run through tests/preview_display.sh)";
    gst_init(nullptr, nullptr);
    set_main_thread();
  }
};
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new Display);

// Generated videos, made once per test process: 320x240 H.264 at 25 frames a second.
fs::path media(const std::string& name) {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/kv-gst-media-XXXXXX";
    return fs::path(mkdtemp(tmpl));
  }();
  static const std::map<std::string, std::pair<std::string, std::string>> kGraphs = {
      // four quadrants: red, green / blue, yellow; 2 s
      {"quad.mp4",
       {"color=red:s=160x120:r=25:d=2[a];color=0x00ff00:s=160x120:r=25:d=2[b];color=blue:s=160x120:r=25:d=2[c];"
        "color=yellow:s=160x120:r=25:d=2[d];[a][b]hstack[t];[c][d]hstack[u];[t][u]vstack",
        "mp4"}},
      // red for one second, then green
      {"halves.mp4",
       {"color=red:s=320x240:r=25:d=1[a];color=0x00ff00:s=320x240:r=25:d=1[b];[a][b]concat=n=2:v=1", "mp4"}},
      // an MPEG-PS recording, as surveillance recorders write them
      {"dvr.mpg", {"testsrc2=size=320x240:rate=25:duration=1", "mpeg"}},
  };
  const fs::path out = dir / name;
  if (!fs::exists(out)) {
    const auto& [graph, format] = kGraphs.at(name);
    auto r = run_capture(
        SpawnOptions{{preview_remux::bin("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                      "lavfi", "-i", graph, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", format, out.string()}});
    EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  }
  return out;
}

struct Rgb {
  int r, g, b;
};
const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0}, kPage{255, 0, 255};
bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) < 48 && std::abs(a.g - b.g) < 48 && std::abs(a.b - b.b) < 48; }
std::ostream& operator<<(std::ostream& o, Rgb c) { return o << "(" << c.r << "," << c.g << "," << c.b << ")"; }

using Answer = std::shared_ptr<std::optional<Result<json>>>;

// One context for every call (a call left waiting still refers to it); its main window is a
// page in an overlay of the test's own.
platform::HeadlessDesktop desktop;
Context cx{&desktop};

Answer start_call(const std::string& name, const json& args) {
  auto got = std::make_shared<std::optional<Result<json>>>();
  Call c{name, Parsed::of(args), "main", [got](Result<json> r) { *got = std::move(r); }};
  EXPECT_TRUE(dispatch(c, cx)) << name;
  return got;
}

json call(const std::string& name, const json& args = json::object()) {
  // patient: a remux or an open on a busy machine can take longer than half a minute
  const auto w = dispatch_and_wait(command_table(), cx, name, Parsed::of(args), std::chrono::seconds(90));
  EXPECT_TRUE(w.found) << name;
  if (!w.answer) return "<no answer>";
  return *w.answer ? **w.answer : json("ERR " + w.answer->error());
}

json open_args(const fs::path& path, double x, double y, double w, double h) {
  return {{"payload", {{"path", path.string()}, {"x", x}, {"y", y}, {"w", w}, {"h", h}, {"ignoreMouse", true}}}};
}

json frame_args(double x, double y, double w, double h, bool ignore_mouse = true) {
  return {{"payload", {{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"ignoreMouse", ignore_mouse}}}};
}

// Generous: what is waited for comes in well under a second on a quiet machine.
bool wait_for(const std::function<bool()>& done) { return run_main_until(done, std::chrono::seconds(45)); }

class Preview : public ::testing::Test {
 protected:
  virtual std::vector<std::string> sinks() const { return {"gtkglsink", "gtksink"}; }

  void SetUp() override {
    char tmpl[] = "/tmp/kv-gst-data-XXXXXX";
    data_ = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    overlay_ = GTK_OVERLAY(gtk_overlay_new());
    page_ = GTK_WIDGET(g_object_new(kv_test_page_get_type(), nullptr));
    gtk_container_add(GTK_CONTAINER(overlay_), page_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));
    gtk_widget_show_all(window_);
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(page_) && gtk_widget_get_allocated_width(page_) == 640; }));
    desktop.fake_windows.add("main").overlay = gtk_overlay(overlay_, page_, sinks());
  }

  void TearDown() override {
    EXPECT_EQ(call("cmd_preview_close"), json({{"ok", true}}));
    EXPECT_TRUE(wait_for([&] { return players().empty(); }));
    desktop.fake_windows.windows.erase("main");
    gtk_widget_destroy(window_);
    fs::remove_all(data_);
  }

  std::vector<GtkWidget*> players() const {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay_));
    for (GList* l = children; l; l = l->next)
      if (l->data != page_) out.push_back(GTK_WIDGET(l->data));
    g_list_free(children);
    return out;
  }

  GtkWidget* player() const {
    auto p = players();
    return p.size() == 1 ? p[0] : nullptr;
  }

  // Where the player lies in the overlay (each overlay child has a window of its own, so its
  // allocation starts at 0, 0).
  GdkRectangle where() const {
    GdkRectangle a{};
    if (GtkWidget* p = player()) {
      gtk_widget_get_allocation(p, &a);
      if (!gtk_widget_translate_coordinates(p, GTK_WIDGET(overlay_), 0, 0, &a.x, &a.y)) a.x = a.y = -1;
    }
    return a;
  }

  // The colour on screen at a point of the window.
  Rgb pixel(int x, int y) const {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(window_), &ox, &oy);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox + x, oy + y, 1, 1);
    if (!shot) return Rgb{-1, -1, -1};
    const guchar* px = gdk_pixbuf_get_pixels(shot);
    Rgb c{px[0], px[1], px[2]};
    g_object_unref(shot);
    return c;
  }

  bool shows(int x, int y, Rgb want) const {
    return wait_for([&] { return near(pixel(x, y), want); });
  }

  fs::path cache() const { return preview_remux::cache_dir(); }

  fs::path data_;
  GtkWidget* window_ = nullptr;
  GtkOverlay* overlay_ = nullptr;
  GtkWidget* page_ = nullptr;
};

TEST_F(Preview, Mp4OpensDirectly) {
  fs::create_symlink(media("quad.mp4"), data_ / "link.mp4");
  const json opened = call("cmd_preview_open", open_args(data_ / "link.mp4", 100, 80, 320, 240));
  ASSERT_EQ(opened["ok"], true) << opened;
  EXPECT_EQ(opened["engine"], "gstreamer");
  EXPECT_EQ(opened["path"], fs::canonical(media("quad.mp4")).string());
  EXPECT_EQ(opened["remuxed"], false);
  EXPECT_EQ(opened["sourceFormat"], "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(opened["note"], "GStreamer 直出原片");
  EXPECT_EQ(opened["hw"], false);
  EXPECT_NEAR(opened["duration"].get<double>(), 2.0, 0.05);
  EXPECT_FALSE(fs::exists(cache()));

  const json st = call("cmd_preview_status");
  EXPECT_EQ(st["open"], true);
  EXPECT_EQ(st["playing"], false);
  EXPECT_EQ(st["t"], 0.0);
  EXPECT_EQ(st["engine"], "gstreamer");
}

// GStreamer here has no MPEG-PS demuxer: the recording is stream-copied into an MP4 once, and
// the next open goes to that copy straight away.
TEST_F(Preview, MpegPsIsRemuxedOnceAndTheCacheReused) {
  const json first = call("cmd_preview_open", open_args(media("dvr.mpg"), 0, 0, 320, 240));
  ASSERT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["remuxed"], true);
  EXPECT_EQ(first["way"], "remux");
  EXPECT_EQ(first["sourceFormat"], "mpeg");
  EXPECT_EQ(fs::path(first["path"].get<std::string>()).parent_path(), cache());
  EXPECT_EQ(first["note"], "源是监控容器（非标准 MP4），已流复制成可播缓存；未重编码。检测仍用原片。");

  EXPECT_TRUE(wait_for([&] { return fs::exists(fs::path(first["path"].get<std::string>()).replace_extension("json")); }));
  const json again = call("cmd_preview_open", open_args(media("dvr.mpg"), 0, 0, 320, 240));
  ASSERT_EQ(again["ok"], true) << again;
  EXPECT_EQ(again["path"], first["path"]);
  EXPECT_EQ(again["way"], "remux");
  EXPECT_EQ(std::distance(fs::directory_iterator(cache()), fs::directory_iterator()), 2);  // the copy and its record
}

// A file no way shows: no player is left over the page (least of all the video shown before),
// and the failure is one sentence naming the file's container and codec (nor can ffmpeg read
// it, so the scan and the export cannot help either).
TEST_F(Preview, AFileNothingShowsLeavesNoPictureAndOneSentence) {
  const fs::path junk = data_ / "people.avi";
  std::ofstream(junk) << std::string(4096, 'j');
  ASSERT_EQ(call("cmd_preview_open", open_args(media("quad.mp4"), 100, 80, 320, 240))["ok"], true);
  EXPECT_EQ(call("cmd_preview_open", open_args(junk, 100, 80, 320, 240)),
            "ERR 无法预览「people.avi」（AVI · 未知编码）：这段视频解不出画面，检测与导出也无法进行，请转成 MP4 后重新导入");
  EXPECT_EQ(call("cmd_preview_status")["open"], false);
  EXPECT_TRUE(wait_for([&] { return players().empty(); }));
  EXPECT_TRUE(shows(260, 200, kPage));
}

TEST_F(Preview, OpensReplaceEachOtherAndAMissingPathShowsNothing) {
  ASSERT_EQ(call("cmd_preview_open", open_args(media("quad.mp4"), 100, 80, 320, 240))["ok"], true);
  ASSERT_EQ(call("cmd_preview_open", open_args(media("halves.mp4"), 100, 80, 320, 240))["ok"], true);
  EXPECT_TRUE(wait_for([&] { return players().size() == 1; })) << players().size();

  // a path that does not open takes the shown video away: it is no picture of the asked one
  EXPECT_EQ(call("cmd_preview_open", open_args("/no/such/clip.mp4", 0, 0, 320, 240)),
            "ERR 预览路径不可读: No such file or directory (os error 2) (/no/such/clip.mp4)");
  EXPECT_EQ(call("cmd_preview_status")["open"], false);
  EXPECT_TRUE(wait_for([&] { return players().empty(); }));
}

TEST_F(Preview, PlacementFollowsThePageRectangle) {
  ASSERT_EQ(call("cmd_preview_open", open_args(media("quad.mp4"), 100, 80, 320, 240))["ok"], true);
  const json same = call("cmd_preview_set_frame", frame_args(100, 80, 320, 240));
  EXPECT_EQ(same["sizeChanged"], false) << same;
  EXPECT_EQ(same["w"], 320.0);

  const json small = call("cmd_preview_set_frame", frame_args(30, 40, 10, 10, false));
  EXPECT_EQ(small["wantW"], 32.0);
  EXPECT_EQ(small["wantH"], 32.0);
  EXPECT_EQ(small["sizeChanged"], true);
  EXPECT_TRUE(wait_for([&] { return where().width == 32; }));
  const GdkRectangle a = where();
  EXPECT_EQ(a.x, 30);
  EXPECT_EQ(a.y, 40);
  EXPECT_EQ(a.height, 32);
  EXPECT_FALSE(gtk_overlay_get_overlay_pass_through(overlay_, player()));
  call("cmd_preview_set_frame", frame_args(30, 40, 10, 10, true));
  EXPECT_TRUE(gtk_overlay_get_overlay_pass_through(overlay_, player()));

  // Hidden stays hidden, whatever the page places.
  EXPECT_EQ(call("cmd_preview_set_visible", {{"visible", false}}), json({{"ok", true}, {"visible", false}}));
  EXPECT_EQ(call("cmd_preview_set_frame", frame_args(100, 80, 320, 240))["ok"], true);
  EXPECT_FALSE(gtk_widget_get_visible(player()));
  EXPECT_TRUE(shows(260, 200, kPage));
}

// A rectangle that lets the pointer through leaves the page beneath the one under it, over
// every input window of the sink's widget; one that takes the pointer gives it to the video.
TEST_F(Preview, APassingThroughVideoLeavesThePointerToThePage) {
  ASSERT_EQ(call("cmd_preview_open", open_args(media("quad.mp4"), 100, 80, 320, 240))["ok"], true);
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(window_), &ox, &oy);
  gdk_device_warp(pointer, gdk_display_get_default_screen(display), ox + 260, oy + 200);
  const auto under_pointer = [&]() -> GtkWidget* {
    gint x = 0, y = 0;
    GdkWindow* w = gdk_device_get_window_at_position(pointer, &x, &y);
    gpointer owner = nullptr;
    if (w) gdk_window_get_user_data(w, &owner);
    return static_cast<GtkWidget*>(owner);
  };
  for (bool through : {true, false, true}) {
    ASSERT_EQ(call("cmd_preview_set_frame", frame_args(100, 80, 320, 240, through))["ok"], true);
    EXPECT_TRUE(wait_for([&] { return (under_pointer() == page_) == through; })) << "pass-through " << through;
  }
}

TEST_F(Preview, PageZoomScalesThePlacement) {
  g_object_set(page_, "zoom-level", 1.5, nullptr);
  ASSERT_EQ(call("cmd_preview_open", open_args(media("quad.mp4"), 10, 20, 100, 50))["ok"], true);
  const json placed = call("cmd_preview_set_frame", frame_args(10, 20, 100, 50));
  EXPECT_EQ(placed["wantW"], 150.0);
  EXPECT_EQ(placed["wantH"], 75.0);
  EXPECT_TRUE(wait_for([&] { return where().width == 150; }));
  const GdkRectangle a = where();
  EXPECT_EQ(a.x, 15);
  EXPECT_EQ(a.y, 30);
  EXPECT_EQ(a.height, 75);
}

TEST_F(Preview, SeeksLandBeforeAndAfterTheFirstFrame) {
  auto opened = start_call("cmd_preview_open", open_args(media("halves.mp4"), 100, 80, 320, 240));
  ASSERT_TRUE(wait_for([] { return (*status())["open"] == true; }));
  EXPECT_FALSE(opened->has_value()) << "the first frame came before the seek";
  EXPECT_EQ(call("cmd_preview_seek", {{"seconds", 1.5}}), json({{"ok", true}, {"t", 1.5}}));
  ASSERT_TRUE(wait_for([&] { return opened->has_value(); }));
  ASSERT_TRUE(**opened) << (*opened)->error();

  EXPECT_TRUE(shows(260, 200, kGreen)) << pixel(260, 200);
  EXPECT_TRUE(wait_for([] { return std::abs((*status())["t"].get<double>() - 1.5) <= 0.04; }));
  EXPECT_NEAR(call("cmd_preview_status")["t"].get<double>(), 1.5, 0.04);

  call("cmd_preview_seek", {{"seconds", 0.5}});
  EXPECT_TRUE(shows(260, 200, kRed)) << pixel(260, 200);
  EXPECT_NEAR(call("cmd_preview_status")["t"].get<double>(), 0.5, 0.04);
}

TEST_F(Preview, EndOfStreamStopsPlaying) {
  ASSERT_EQ(call("cmd_preview_open", open_args(media("quad.mp4"), 0, 0, 320, 240))["ok"], true);
  EXPECT_EQ(call("cmd_preview_set_volume", {{"volume", 1.7}}), json({{"ok", true}, {"volume", 1.0}}));
  EXPECT_EQ(call("cmd_preview_set_muted", {{"muted", true}}), json({{"muted", true}, {"ok", true}}));
  EXPECT_EQ(call("cmd_preview_play"), json({{"ok", true}, {"playing", true}}));
  EXPECT_EQ(call("cmd_preview_status")["playing"], true);
  EXPECT_TRUE(wait_for([] { return (*status())["playing"] == false; }));
  EXPECT_GT(call("cmd_preview_status")["t"].get<double>(), 1.9);
}

// The page polls the status while the player changes state; a state change can hold the
// pipeline while a GTK sink waits for the main thread, so a status must never wait on the
// pipeline. A main thread stuck here is ended by the alarm.
TEST_F(Preview, StatusAnswersWhileTheStateChanges) {
  alarm(300);
  for (int round = 0; round < 6; ++round) {
    // hidden (parked under a dialog) or shown
    call("cmd_preview_set_visible", {{"visible", round % 3 != 0}});
    auto opened = start_call("cmd_preview_open", open_args(media(round % 2 ? "quad.mp4" : "halves.mp4"), 0, 0, 320, 240));
    for (int i = 0; i < 400 && !opened->has_value(); ++i) {
      EXPECT_EQ((*status())["ok"], true);
      g_main_context_iteration(nullptr, FALSE);
    }
    ASSERT_TRUE(wait_for([&] { return opened->has_value(); }));
    for (const char* change : {"cmd_preview_play", "cmd_preview_pause", "cmd_preview_play"}) {
      start_call(change, json::object());
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ((*status())["ok"], true);
        g_main_context_iteration(nullptr, FALSE);
      }
    }
  }
  alarm(0);
}

// The video's pixels inside the page rectangle and nowhere else, with each video widget.
class Screenshot : public Preview, public ::testing::WithParamInterface<const char*> {
 protected:
  std::vector<std::string> sinks() const override { return {GetParam()}; }
};

TEST_P(Screenshot, VideoFillsExactlyThePageRectangle) {
  ASSERT_EQ(call("cmd_preview_open", open_args(media("quad.mp4"), 100, 80, 320, 240))["ok"], true);
  ASSERT_TRUE(shows(180, 140, kRed)) << pixel(180, 140);
  struct Case {
    int x, y;
    Rgb want;
  };
  const Case cases[] = {
      {180, 140, kRed}, {340, 140, kGreen}, {180, 260, kBlue}, {340, 260, kYellow},  // quadrant centres
      {103, 83, kRed},  {416, 83, kGreen},  {103, 316, kBlue}, {416, 316, kYellow},  // just inside the corners
      {96, 140, kPage}, {180, 76, kPage},   {423, 260, kPage}, {340, 323, kPage},    // just outside the edges
      {20, 20, kPage},  {600, 450, kPage},
  };
  for (const auto& c : cases) EXPECT_TRUE(near(pixel(c.x, c.y), c.want)) << c.x << "," << c.y << " " << pixel(c.x, c.y);
}

// Paused and placed anew at another size, the same instant fills the new rectangle.
TEST_P(Screenshot, APausedPictureFollowsANewSize) {
  ASSERT_EQ(call("cmd_preview_open", open_args(media("quad.mp4"), 100, 80, 320, 240))["ok"], true);
  ASSERT_TRUE(shows(180, 140, kRed)) << pixel(180, 140);
  EXPECT_EQ(call("cmd_preview_set_frame", frame_args(100, 80, 160, 120))["sizeChanged"], true);
  EXPECT_TRUE(wait_for([&] { return where().width == 160; }));
  struct Case {
    int x, y;
    Rgb want;
  };
  const Case cases[] = {
      {140, 110, kRed}, {220, 110, kGreen}, {140, 170, kBlue}, {220, 170, kYellow},  // quadrant centres
      {103, 83, kRed},  {256, 196, kYellow},                                          // just inside the corners
      {264, 110, kPage}, {140, 204, kPage},                                           // just outside the edges
  };
  for (const auto& c : cases) EXPECT_TRUE(shows(c.x, c.y, c.want)) << c.x << "," << c.y << " " << pixel(c.x, c.y);
}

INSTANTIATE_TEST_SUITE_P(Sinks, Screenshot, ::testing::Values("gtkglsink", "gtksink"));

// The software sink paints with cairo, scaled to its widget on every redraw of the window (a
// slow filter on the main thread): its frames come already at the size they are shown.
TEST(VideoSink, TheSoftwareSinkGetsFramesAtTheSizeItShows) {
  struct Case {
    int src_w, src_h, w, h;
  };
  const Case cases[] = {
      {1280, 720, 320, 180},  // the same shape, smaller
      {640, 480, 320, 180},   // another shape: letterboxed inside the size
      {1280, 720, 161, 91},   // odd sizes
  };
  for (const auto& c : cases) {
    platform::GPtr<GtkWidget> widget;
    const VideoSink out = make_video_sink({"gtksink"}, widget);
    ASSERT_TRUE(out.element && out.size && widget);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), widget.get());
    gtk_widget_show_all(window);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
    GstElement* shape = gst_element_factory_make("capsfilter", nullptr);
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, c.src_w, "height", G_TYPE_INT, c.src_h, nullptr);
    g_object_set(shape, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(pipeline), src, shape, out.element, nullptr);
    ASSERT_TRUE(gst_element_link_many(src, shape, out.element, nullptr));
    size_frames(out.size, c.w, c.h);
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    // the GTK sink waits for the main loop: it runs while the pipeline prerolls
    ASSERT_TRUE(wait_for([&] {
      GstState st = GST_STATE_NULL;
      return gst_element_get_state(pipeline, &st, nullptr, 0) == GST_STATE_CHANGE_SUCCESS && st == GST_STATE_PAUSED;
    }));
    GstIterator* it = gst_bin_iterate_sinks(GST_BIN(out.element));
    GValue item = G_VALUE_INIT;
    ASSERT_EQ(gst_iterator_next(it, &item), GST_ITERATOR_OK);
    GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(g_value_get_object(&item)), "sink");
    GstCaps* got = gst_pad_get_current_caps(pad);
    ASSERT_TRUE(got);
    int w = 0, h = 0, num = 0, den = 0;
    const GstStructure* st = gst_caps_get_structure(got, 0);
    gst_structure_get_int(st, "width", &w);
    gst_structure_get_int(st, "height", &h);
    gst_structure_get_fraction(st, "pixel-aspect-ratio", &num, &den);
    EXPECT_EQ(w, c.w) << c.src_w << "x" << c.src_h;
    EXPECT_EQ(h, c.h) << c.src_w << "x" << c.src_h;
    EXPECT_EQ(num, den);
    gst_caps_unref(got);
    gst_object_unref(pad);
    g_value_unset(&item);
    gst_iterator_free(it);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    gtk_widget_destroy(window);
  }
}

}  // namespace
}  // namespace kv::native_preview
