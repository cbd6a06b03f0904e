// The shell on GTK 3 and WebKitGTK: the application, its one web context with the two URI
// schemes and the persistent website data, automation for WebDriver, the main windows, the
// shell's own window and dialog calls, and the desktop the command handlers see.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "core/main_loop.h"
#include "core/app_dirs.h"
#include "core/file_lock.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/gtk_file_picker.h"
#include "platform/gtk_main_window.h"
#include "platform/gtk_message_box.h"
#include "platform/gtk_support_window.h"
#include "platform/shell.h"
#include "platform/ui_assets.h"
#include "platform/ui_scheme.h"

namespace kv::platform {
namespace {

// Every window shows the product logo from the built-in interface files; a build without
// them keeps the desktop's generic icon.
void set_default_icons() {
  GList* icons = nullptr;
  for (const char* path : {"/logo-256.png", "/logo-64.png"}) {
    const UiAsset* asset = find_ui_asset(path);
    if (!asset) continue;
    auto bytes = ui_asset_bytes(*asset);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
    // The loader must be closed even after a failed write, so the close comes first in the
    // condition and ok is looked at second.
    if (gdk_pixbuf_loader_close(loader, nullptr) && ok)
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
        icons = g_list_append(icons, g_object_ref(pixbuf));
    // The loader only lends its pixbuf; the list took a reference of its own, so the image
    // outlives the loader.
    g_object_unref(loader);
  }
  if (icons) gtk_window_set_default_icon_list(icons);
  // GTK keeps its own references to the default icons, so the list and its references are dropped
  // here; an empty list is fine too.
  g_list_free_full(icons, g_object_unref);
}

// Answers a request from a stream, which WebKit reads after this returns; both custom schemes end
// up here, the built-in one by way of the overload below.
void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status, const std::string& type,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response.get(), h);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish(WebKitURISchemeRequest* request, const SchemeAnswer& a) {
  // The bytes are a copy of the body, because WebKit may still be reading the stream after the
  // answer object is gone.
  GBytes* bytes = g_bytes_new(a.body.data(), a.body.size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  finish(request, stream.get(), static_cast<gint64>(a.body.size()), a.status, a.content_type, a.headers);
}

// Takes a colour string GDK can parse, or an array of three or four numbers from 0 to 255;
// anything else is an error. [255, 51, 0] becomes red 1, green 0.2, blue 0, and alpha stays at 1.
Result<GdkRGBA> color_of(const json& c) {
  GdkRGBA rgba{0, 0, 0, 1};
  if (c.is_string() && gdk_rgba_parse(&rgba, c.get<std::string>().c_str())) return rgba;
  if (c.is_array() && (c.size() == 3 || c.size() == 4)) {
    // Alpha uses the same 0 to 255 scale as the colours: a fourth element of 51 means an opacity
    // of 0.2, not a value already between 0 and 1.
    double* parts[] = {&rgba.red, &rgba.green, &rgba.blue, &rgba.alpha};
    for (std::size_t i = 0; i < c.size(); ++i) {
      if (!c[i].is_number() || c[i].get<double>() < 0 || c[i].get<double>() > 255) return err("invalid colour");
      *parts[i] = c[i].get<double>() / 255.0;
    }
    return rgba;
  }
  return err("invalid colour");
}

// The application id of one profile: the product's id and a digest of the data root, so that
// two profiles run side by side while a second start on the same one hands over to the first.
std::string instance_id(const std::string& identifier) {
  std::error_code ec;
  // Resolving links and dots gives two spellings of the same folder one digest; the weak form also
  // accepts a folder that does not exist yet. If it fails, the path is used as it stands.
  fs::path root = fs::weakly_canonical(data_root(), ec);
  if (ec) root = data_root();
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, root.c_str(), -1);
  // An element of an application id may not begin with a digit, which a hex digest can, hence the
  // letter in front. Sixteen of the 64 digits keep the id short.
  const std::string profile = ".p" + std::string(digest, 16);
  g_free(digest);
  const std::string id = identifier + profile;
  // An identifier that GApplication would refuse is replaced, but the profile part stays, so data
  // roots remain apart.
  return g_application_id_is_valid(id.c_str()) ? id : "app.korvane.korvane" + profile;
}

// A failure that stops the start, told where a desktop user sees it: a message box of its own,
// before any window, gone when answered.
void show_start_failure(const std::string& title, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The application's own loop is not running yet at this point, so the box gets a private one,
  // which the response handler ends.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); }),
                   loop);
  gtk_widget_show(dialog);
  g_main_loop_run(loop);
  gtk_widget_destroy(dialog);
  g_main_loop_unref(loop);
}

// One object plays three roles: the shell that runs the loop, the desktop that command handlers
// reach through context_, and the lookup of windows by label. The constructor only sets up the
// application, the support window and the bridge calls; run() settles which process owns the
// profile, and activate() then creates the web context and the windows.
class GtkShell : public Shell, public Desktop, public Windows {
 public:
  // Members are initialised in the order they are declared, so cx_ and context_ are ready when
  // bridge_ is built from them.
  GtkShell(AppContext cx, ShellOptions options, bool dialogs, SetupStep setup, CommandRoute route, OverlayMaker overlay)
      : cx_(std::move(cx)),
        options_(options),
        setup_(std::move(setup)),
        overlay_(std::move(overlay)),
        context_{this},
        bridge_(cx_.bridge_key, context_, route) {
    app_.reset(gtk_application_new(instance_id(cx_.identifier).c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->activate();
                     }),
                     this);
    support_ = std::make_unique<GtkSupportWindow>(app_.get(), *this);
    add_window_calls();
    if (dialogs) add_dialog_calls();
  }

  // The windows hold references to cx_ and bridge_, so they go while those still exist.
  ~GtkShell() override {
    support_.reset();
    windows_.clear();
    // Something else may still hold the web context, and its automation signal must not reach a
    // shell that is gone. web_ is null if the application was never activated.
    if (web_) g_signal_handlers_disconnect_by_data(web_.get(), this);
  }

  // Returns 0 after handing over to a running start, 1 when registration fails or the data root is
  // unusable or locked, and otherwise the exit status of the application.
  int run() override {
    GApplication* app = G_APPLICATION(app_.get());
    GError* error = nullptr;
    // Registering ahead of g_application_run tells whether another process already owns the id,
    // before the lock is tried or any web data is opened.
    if (!g_application_register(app, nullptr, &error)) {
      std::fprintf(stderr, "Korvane: %s\n", error->message);
      g_error_free(error);
      return 1;
    }
    if (g_application_get_is_remote(app)) {
      // Another start on this profile runs already: its window comes forward, this one ends.
      g_application_activate(app);
      // The activation is only queued on the bus and this process is about to exit; without the
      // flush the message could be lost.
      if (GDBusConnection* bus = g_application_get_dbus_connection(app)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      std::fprintf(stderr, "Korvane 已在运行（同一资料目录），已切换到它的窗口\n");
      return 0;
    }
    // Without a session bus (or on another one) GApplication cannot see the first start; the
    // profile's own lock can.
    const fs::path root = data_root();
    std::error_code ec;
    fs::create_directories(root, ec);
    // Three outcomes: an error when the folder or the lock file cannot be used, an empty optional
    // when another process holds the lock, and otherwise the lock itself.
    auto lock = ec ? Result<std::optional<FileLock>>(err(os_error_text(ec.value()))) : FileLock::try_take(root / "instance.lock");
    if (!lock) {
      // The folder itself is at fault (read-only, missing, ...): no other start is.
      const std::string text = data_root_unusable(root, os_errno_in(lock.error()));
      std::fprintf(stderr, "%s\n", text.c_str());
      log_line("instance.lock: " + lock.error());
      show_start_failure(cx_.product_name + " 无法启动", text);
      return 1;
    }
    if (!*lock) {
      std::fprintf(stderr, "Korvane 已在运行：资料目录 %s 正被另一个实例使用\n", root.c_str());
      return 1;
    }
    // Kept in a member so that the profile stays locked for as long as the shell exists, not just
    // until this function returns.
    instance_lock_.emplace(std::move(**lock));
    // GApplication gets a fixed program name and no arguments, so it never parses the real command
    // line. The array is writable because argv is not const.
    char name[] = "korvane";
    char* argv[] = {name, nullptr};
    return g_application_run(app, 1, argv);
  }

  // Desktop
  void emit(const std::string& event, const json& payload) override {
    // From another thread the event and payload are copied into a task that calls this again on
    // the main thread, so the caller returns before delivery and windows_ is walked on the main
    // thread only.
    if (!on_main_thread()) {
      post_to_main([this, event, payload] { emit(event, payload); });
      return;
    }
    for (auto& [label, w] : windows_)
      if (w->alive()) w->emit_to_page(event, payload);
  }
  Windows& windows() override { return *this; }
  Launcher& launcher() override { return desktop_launcher(); }
  Dialogs& dialogs() override { return picker_; }
  SupportWindow& support_window() override { return *support_; }

  // Windows
  Window* find(std::string_view label) override {
    // Closed windows keep their entry in windows_, so being in the map is not enough: a closed one
    // is reported as null, like an unknown label.
    auto it = windows_.find(std::string(label));
    return it != windows_.end() && it->second->alive() ? it->second.get() : nullptr;
  }

 private:
  // Called once, from activate(), before the windows that are built on this context.
  void make_web_context() {
    web_ = persistent_web_context("webview");
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_.get());
    // Secure makes WebKit treat pages and resources of these schemes like https ones; CORS-enabled
    // lets a page of another origin request them under the usual CORS rules.
    for (std::string_view scheme : {kUiScheme, kAssetScheme}) {
      const std::string s(scheme);
      webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
    }
    webkit_web_context_register_uri_scheme(
        web_.get(), std::string(kUiScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
          const auto& policy = static_cast<GtkShell*>(self)->cx_.policy;
          finish(request, serve_builtin(webkit_uri_scheme_request_get_path(request), policy));
        },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        web_.get(), std::string(kAssetScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve_asset(request); },
        this, nullptr);
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(web_.get(), TRUE);
      g_signal_connect(web_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
  }

  // The asset scope decides what may be read; a refusal keeps the status it chose and carries a
  // fixed text as its body.
  void serve_asset(WebKitURISchemeRequest* request) {
    const AssetLookup found = cx_.asset_scope.resolve(webkit_uri_scheme_request_get_uri(request));
    // Refusals carry the header too, since without it the page would see a bare network error
    // instead of the status.
    const std::vector<std::pair<std::string, std::string>> cors = {
        {"Access-Control-Allow-Origin", std::string(interface_origin())}};
    if (found.status != 200) {
      finish(request, SchemeAnswer{found.status, "text/plain; charset=utf-8", cors, "refused"});
      return;
    }
    GPtr<GFile> file(g_file_new_for_path(found.file.c_str()));
    GError* error = nullptr;
    GPtr<GFileInputStream> stream(g_file_read(file.get(), nullptr, &error));
    // A file that resolved but cannot be opened, for instance because it was removed in between,
    // is answered with 404.
    if (!stream) {
      if (error) g_error_free(error);
      finish(request, SchemeAnswer{404, "text/plain; charset=utf-8", cors, "refused"});
      return;
    }
    // The body is streamed from disk rather than loaded into memory first.
    finish(request, G_INPUT_STREAM(stream.get()), static_cast<gint64>(found.size), 200,
           content_type_for(found.file.native()), cors);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    const AppContext& cx = static_cast<GtkShell*>(self)->cx_;
    unsigned v[3] = {0, 0, 0};
    // Parts that are missing or not numeric stay 0: "1.4" gives 1, 4, 0, and "2.3.1-beta" gives 2,
    // 3, 1.
    std::sscanf(cx.version.c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, cx.product_name.c_str());
    webkit_application_info_set_version(info, v[0], v[1], v[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // A WebDriver session is given the view of the existing main window instead of a new one, or
    // null once that window is closed.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                       auto* main = static_cast<GtkShell*>(self)->find("main");
                       return main ? static_cast<MainWindow*>(main)->view() : nullptr;
                     }),
                     self);
  }

  // The loop has started: the declared windows first, then the setup step.
  void activate() {
    // The signal arrives again for each later start that hands over; building everything a second
    // time would replace the open windows.
    if (activated_) {
      // A second start on this profile handed over.
      log_line("another start on this profile: its window comes forward");
      if (MainWindow* w = main_window()) gtk_window_present(w->gtk_window());
      return;
    }
    activated_ = true;
    add_quit_key();
    // Only the one instance of a profile opens its web data.
    make_web_context();
    set_default_icons();
    for (const auto& decl : cx_.windows)
      windows_[decl.label] =
          std::make_unique<MainWindow>(app_.get(), web_.get(), decl, cx_, options_.automation, bridge_, overlay_);
    if (setup_) setup_(*this);
  }

  // The cast holds because windows_ stores nothing but MainWindow objects; the result is null once
  // the window has closed.
  MainWindow* main_window() { return static_cast<MainWindow*>(find("main")); }

  // The desktop's quit, Ctrl+Q: every window closes as its close button would close it, so the
  // application ends the way it ends when the last window is closed.
  void add_quit_key() {
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       shell->support_->request_close();
                       // gtk_window_close asks for a close as the title bar button does, so close
                       // handlers still run; the map keeps its entries.
                       for (auto& [label, w] : shell->windows_)
                         if (w->alive()) gtk_window_close(w->gtk_window());
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(quit));
    // The action map holds its own reference, so the one from creation is given up.
    g_object_unref(quit);
    const char* keys[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(app_.get(), "app.quit", keys);
  }

  void add_window_calls() {
    // Wraps a handler so that the main window is looked up at each call, not when the call is
    // registered: it does not exist yet then and may be closed later, in which case the call is
    // rejected.
    auto on_main = [this](auto fn) {
      return [this, fn](const json& args, Reply reply) {
        MainWindow* w = main_window();
        if (!w) return reply.reject(kNoMainWindow);
        fn(*w, args, reply);
      };
    };
    bridge_.add_internal("plugin:window|set_theme", on_main([](MainWindow& w, const json& a, Reply r) {
      const json& t = Fields(&a).get("theme");
      // Null passes on no choice, "dark" becomes true and "light" false; any other value is
      // rejected before the window is touched.
      if (!t.is_null() && t != "dark" && t != "light") return r.reject("invalid theme");
      r.answer(w.set_theme(t.is_null() ? std::nullopt : std::optional<bool>(t == "dark")) ? Result<json>(nullptr)
                                                                                          : Result<json>(err("theme")));
    }));
    bridge_.add_internal("plugin:window|set_background_color", on_main([](MainWindow& w, const json& a, Reply r) {
      auto c = color_of(Fields(&a).get("color"));
      if (!c) return r.reject(c.error());
      auto s = w.set_background(*c);
      r.answer(s ? Result<json>(nullptr) : Result<json>(err(s.error())));
    }));
    bridge_.add_internal("plugin:window|toggle_maximize", on_main([](MainWindow& w, const json&, Reply r) {
      if (gtk_window_is_maximized(w.gtk_window())) gtk_window_unmaximize(w.gtk_window());
      else gtk_window_maximize(w.gtk_window());
      // Maximizing is a request to the window manager, so this answers without waiting for the
      // state to change.
      r.resolve(nullptr);
    }));
    bridge_.add_internal("plugin:window|is_maximized", on_main([](MainWindow& w, const json&, Reply r) {
      // gboolean is an int; the conversion makes the page receive true or false instead of 1 or 0.
      r.resolve(bool(gtk_window_is_maximized(w.gtk_window())));
    }));
    bridge_.add_internal("plugin:window|scale_factor", on_main([](MainWindow& w, const json&, Reply r) {
      r.resolve(gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window())));
    }));
  }

  // window.alert and window.confirm: message boxes over the main window, answered when closed
  // (never a nested loop).
  void add_dialog_calls() {
    auto box = [this](bool confirm) {
      return [this, confirm](const json& args, Reply reply) {
        // Unlike the window calls, a box is still shown when there is no main window, just without
        // a parent.
        MainWindow* w = main_window();
        const std::string text = Fields(&args).text("message");
        GtkWidget* dialog = message_box(w ? w->gtk_window() : nullptr, confirm, text, cx_.product_name);
        // This handler returns before the user answers, so the reply moves to the heap. The signal
        // connection owns it and deletes it when the dialog is destroyed.
        auto* held = new Reply(std::move(reply));
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
              auto* r = static_cast<Reply*>(data);
              // The callback captures nothing, so a mark on the dialog tells the two kinds apart.
              // Closing a confirmation gives a response other than OK and so resolves to false.
              if (g_object_get_data(G_OBJECT(d), "kv-confirm")) r->resolve(response == GTK_RESPONSE_OK);
              else r->resolve(nullptr);
              // Destroying the dialog also releases the connection that owns the reply, so it
              // comes after the reply has been used.
              gtk_widget_destroy(GTK_WIDGET(d));
            }),
            held, [](gpointer data, GClosure*) { delete static_cast<Reply*>(data); }, GConnectFlags(0));
        if (confirm) g_object_set_data(G_OBJECT(dialog), "kv-confirm", GINT_TO_POINTER(1));
        // Return means OK, Escape or closing the box means Cancel.
        gtk_widget_show(dialog);
        // A focused button takes Return ahead of the default one, so the focus is moved off 取消,
        // which was added first in a confirmation.
        gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
      };
    };
    bridge_.add_internal("plugin:dialog|message", box(false));
    bridge_.add_internal("plugin:dialog|confirm", box(true));
  }

  // Members are destroyed in reverse order, so what others refer to stands first: cx_ and context_
  // before bridge_, and all of them before the windows.
  AppContext cx_;
  ShellOptions options_;
  SetupStep setup_;
  OverlayMaker overlay_;
  Context context_;
  Bridge bridge_;
  GPtr<GtkApplication> app_;
  // Null until the first activation.
  GPtr<WebKitWebContext> web_;
  std::map<std::string, std::unique_ptr<MainWindow>> windows_;
  GtkFilePicker picker_;
  std::unique_ptr<GtkSupportWindow> support_;
  std::optional<FileLock> instance_lock_;
  bool activated_ = false;
};

}  // namespace

Result<std::unique_ptr<Shell>> ShellBuilder::build(AppContext context) {
  // The windows' WM class ("korvane", "Korvane") comes from the program's name, which the desktop
  // entry's StartupWMClass names, however the binary was started.
  g_set_prgname("korvane");
  // The check variant reports a missing display as a failure, where gtk_init would end the
  // process.
  if (!gtk_init_check(nullptr, nullptr)) return err("failed to initialize GTK: cannot open the display");
  if (!route_) return err("no command handler registered");
  // The setup step and the overlay maker are moved into the shell, so one builder is good for one
  // successful build.
  return std::unique_ptr<Shell>(new GtkShell(std::move(context), options_, dialogs_, std::move(setup_), route_,
                                                std::move(overlay_)));
}

}  // namespace kv::platform
