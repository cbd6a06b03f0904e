/*
 * Builds a GTK window around one WebKit view and joins its page to the back end. Calls from the
 * page enter through on_message, pass the bridge and are answered through a held reply, while
 * events travel the other way through emit_to_page. The navigation handlers work as a pair:
 * on_decide_policy refuses foreign addresses, and on_load_changed brings the interface back when
 * one was committed all the same. Closing the window clears its widget pointers although the
 * object lives on, so methods check them before use.
 */
#include "platform/gtk_main_window.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/app_dirs.h"
#include "platform/gtk_page_features.h"
#include "platform/painting.h"
#include "platform/shell_script.h"
#include "platform/ui_scheme.h"

namespace kv::platform {
namespace {

// Not owned: set by the constructor of the window labelled "main" and cleared when that window is
// destroyed, so main_gtk_window() returns no dangling pointer.
MainWindow* g_main = nullptr;

// The same colour as the background declared in build_app_context(), so applying the dark
// appearance at start causes no visible change.
constexpr const char* kDarkBackground = "#0c0d0e";
constexpr const char* kLightBackground = "#eef0ec";

// The desktop's own preference, taken before the first theme change, for set_theme(nullopt).
std::optional<gboolean> g_desktop_prefers_dark;

// With no value it restores what the desktop had. If that was FALSE, prefer_dark(true) remembers
// FALSE and sets TRUE, and prefer_dark(nullopt) sets FALSE again.
Status prefer_dark(std::optional<bool> dark) {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return err("无法创建窗口外观");
  // Read once and before the first write below; a later read would return our own setting instead
  // of the desktop's.
  if (!g_desktop_prefers_dark) {
    gboolean v = FALSE;
    g_object_get(s, "gtk-application-prefer-dark-theme", &v, nullptr);
    g_desktop_prefers_dark = v;
  }
  g_object_set(s, "gtk-application-prefer-dark-theme", dark ? gboolean(*dark) : *g_desktop_prefers_dark, nullptr);
  return ok_status();
}

// A missing or non-text property becomes "" and is not converted. A message without "k" thus
// reaches the bridge with an empty key, which cannot match the 64 characters of a fresh one.
std::string text_of(JSCValue* message, const char* name) {
  GPtr<JSCValue> v(jsc_value_object_get_property(message, name));
  if (!v || !jsc_value_is_string(v.get())) return "";
  std::unique_ptr<char, decltype(&g_free)> s(jsc_value_to_string(v.get()), g_free);
  return s ? s.get() : "";
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated by the application";
  }
  return "unknown reason";
}

}  // namespace

// The order matters: the script and message handler are in place before the view exists, and the
// signals are connected before the first load at the end. GTK owns the window and its children, so
// those members are plain pointers; css_ and content_ hold references of their own.
MainWindow::MainWindow(GtkApplication* app, WebKitWebContext* web, const WindowDecl& decl, const AppContext& cx,
                       bool automation, Bridge& bridge, const OverlayMaker& overlay)
    : label_(decl.label), start_url_(decl.url), cx_(cx), bridge_(bridge), width_(decl.width), height_(decl.height) {
  window_ = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window_, decl.title.c_str());
  gtk_window_set_default_size(window_, decl.width, decl.height);
  GdkGeometry min{};
  min.min_width = decl.min_width;
  min.min_height = decl.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &min, GDK_HINT_MIN_SIZE);
  // Attached to this window's own style context, so the rule that set_background() loads does not
  // reach other windows.
  css_.reset(gtk_css_provider_new());
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css_.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  content_.reset(webkit_user_content_manager_new());
  // WebKit's patterns name no port: the navigation policy keeps every other loopback page out of
  // this view, and the bridge checks the page's address whole.
  const char* builtin_only[] = {"kvapp://app/*", kDevUi ? "http://127.0.0.1/*" : nullptr, nullptr};
  // Top frame only, because the script carries the bridge key and embedded frames must not get it.
  // It runs at document start, so the page's own scripts already find the shell interface.
  WebKitUserScript* script = webkit_user_script_new(cx.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, builtin_only, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "kv", nullptr);
  // The "::kv" detail must equal the name registered above, or the page's messages never reach
  // on_message.
  g_signal_connect(content_.get(), "script-message-with-reply-received::kv", G_CALLBACK(on_message), this);

  // These properties can be set only at construction, hence g_object_new and no setters
  // afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content_.get(),
                                       "is-controlled-by-automation", automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  for (const std::string& name :
       turn_off_features(settings, page_features_off(page_paints_on_cpu(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")))))
    std::fprintf(stderr, "Korvane: this WebKit has no feature %s to turn off\n", name.c_str());
  // Driven by WebDriver (the window tests), the page's own log goes to our output with the rest,
  // where the reader of a failed run finds it.
  if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // The page's own process can end under the window (a crash in the GL stack, memory); the
  // window then stays blank, so say on stderr why.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     std::fprintf(stderr, "Korvane: the %s window's page process ended: %s\n",
                                  static_cast<MainWindow*>(self)->label().c_str(), termination_text(reason));
                   }),
                   this);
  // The page's window.close() and a WebDriver close both end up here: close as the user would.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* w = static_cast<MainWindow*>(self);
                     // This goes through "delete-event", so the handlers get CloseRequested here
                     // too. window_ is null once the window has been destroyed.
                     if (w->window_) gtk_window_close(w->window_);
                   }),
                   this);

  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));

  GdkRGBA bg;
  // A colour that does not parse leaves the default background; that is no reason to fail the
  // window.
  if (gdk_rgba_parse(&bg, decl.background.c_str())) (void)set_background(bg);

  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     static_cast<MainWindow*>(self)->send(WindowEvent::ScaleFactorChanged);
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<MainWindow*>(self)->send(WindowEvent::Focused);
                     // FALSE lets GTK carry on with its own focus handling.
                     return FALSE;
                   }),
                   this);
  // The close is never held back: the handlers run and the window goes on closing.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<MainWindow*>(self)->send(WindowEvent::CloseRequested);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* w = static_cast<MainWindow*>(self);
                     // The handlers hear of the end while g_main and the widget pointers are still
                     // set. After that the overlay's player is dropped, and the pointers become
                     // null so that later calls see a closed window.
                     w->send(WindowEvent::Destroyed);
                     if (g_main == w) g_main = nullptr;
                     w->video_.reset();
                     w->window_ = nullptr;
                     w->overlay_ = nullptr;
                     w->view_ = nullptr;
                   }),
                   this);

  if (label_ == "main") {
    g_main = this;
    // The native preview lays its player over this page.
    if (overlay)
      video_ = overlay(overlay_, GTK_WIDGET(view_),
                       preview_sinks(paint_on_cpu(std::getenv("LIBGL_ALWAYS_SOFTWARE"), has_render_node())));
  }
  // Comes last so that even the first navigation passes on_decide_policy and on_load_changed.
  webkit_web_view_load_uri(view_, start_url_.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

// Signals are disconnected before the widget is destroyed; otherwise the "destroy" handler would
// run on an object that is being torn down. The registered handlers therefore get no Destroyed
// event on this path. If the user closed the window earlier, window_ is null and only the content
// manager, which this object keeps alive, is left to disconnect.
MainWindow::~MainWindow() {
  if (g_main == this) g_main = nullptr;
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

// Runs the handlers in place, one after another, before the calling signal handler goes on.
void MainWindow::send(WindowEvent e) {
  for (auto& h : handlers_) h(e);
}

// Changes the GTK preference for the whole application and leaves the background alone;
// apply_appearance() changes both.
Status MainWindow::set_theme(std::optional<bool> dark) { return prefer_dark(dark); }

Status MainWindow::apply_appearance(bool dark) {
  // Checked before prefer_dark(), so a closed window does not leave the theme changed with no
  // background to go with it.
  if (!alive()) return err(kNoMainWindow);
  KV_CHECK(prefer_dark(dark));
  GdkRGBA bg;
  gdk_rgba_parse(&bg, dark ? kDarkBackground : kLightBackground);
  return set_background(bg);
}

// Colours two layers: the web view, which shows until the page paints, and the window behind it.
// Loading the CSS replaces the rule from the previous call.
Status MainWindow::set_background(const GdkRGBA& color) {
  if (!alive()) return err(kNoMainWindow);
  webkit_web_view_set_background_color(view_, &color);
  // GTK's text form is valid CSS: "#0c0d0e" comes back as "rgb(12,13,14)".
  std::unique_ptr<char, decltype(&g_free)> text(gdk_rgba_to_string(&color), g_free);
  const std::string css = std::string("window { background-color: ") + text.get() + "; }";
  gtk_css_provider_load_from_data(css_.get(), css.c_str(), -1, nullptr);
  return ok_status();
}

void MainWindow::emit_to_page(const std::string& event, const json& payload) {
  // The event is dropped without an error when the window is closed or the view shows something
  // other than the built-in interface.
  if (!view_ || !is_builtin_url(webkit_web_view_get_uri(view_) ? webkit_web_view_get_uri(view_) : "")) return;
  // Name and payload travel as arguments of the function, never spliced into its text.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  // The dictionary keys become the parameter names in the script below, so they must stay the same
  // in both places.
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(dump_compact(payload).c_str()));
  webkit_web_view_call_async_javascript_function(
      view_, "var i = window.__KV_SHELL_INTERNALS__; if (i) i.emit(event, JSON.parse(payload));", -1,
      g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A message that is not an object leaves key, command and arguments empty and still goes to the
// bridge, whose refusal gives the page an answer.
gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  BridgeCall call;
  if (jsc_value_is_object(value)) {
    call.key = text_of(value, "k");
    call.command = text_of(value, "c");
    call.args = text_of(value, "a");
  }
  // Asked of the view and not taken from the message, so a page cannot claim another address.
  call.page_url = w->view_ && webkit_web_view_get_uri(w->view_) ? webkit_web_view_get_uri(w->view_) : "";
  // The reply and the value's context stay alive until the answer, which may come later.
  auto held = std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
                                                        webkit_script_message_reply_unref);
  auto context = std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), g_object_unref);
  // The callback captures no pointer to the window, so an answer may arrive after the window has
  // closed.
  w->bridge_.call(std::move(call), [held, context](std::string envelope) {
    GPtr<JSCValue> v(jsc_value_new_string(context.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(held.get(), v.get());
  });
  // TRUE tells WebKit that this handler takes care of the reply, even if it comes later.
  return TRUE;
}

// TRUE means the decision was made here. An allowed support page in a frame passes both the
// navigation and the response step; the same address in the main frame passes the first and is
// refused at the second.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                      gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // WebKit asks here for the main frame and for sub-frames alike: anything the frame-src
      // of the policy allows passes (a main-frame load of those is refused at its response).
      WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
      // The two about: addresses are documents without a request that frames use; about:blank in
      // the main frame is undone by on_load_changed.
      if (is_builtin_url(uri) || uri == "about:blank" || uri == "about:srcdoc" || w->cx_.policy.frame_allows(uri))
        webkit_policy_decision_use(d);
      else
        webkit_policy_decision_ignore(d);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Links leave the application through the command that opens them, never a new view.
      webkit_policy_decision_ignore(d);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
      const std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
      if (webkit_response_policy_decision_is_main_frame_main_resource(r) && !is_builtin_url(uri))
        webkit_policy_decision_ignore(d);
      else
        webkit_policy_decision_use(d);
      return TRUE;
    }
  }
  // Other kinds of decision are left to WebKit's default.
  return FALSE;
}

void MainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent e, gpointer self) {
  // A main-frame document that needs no response (about:blank) never meets the response
  // policy: bring the interface back.
  auto* w = static_cast<MainWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  // Once committed, the view's address is that of the new document. start_url_ must itself count
  // as built-in, or each commit would start another load.
  if (e == WEBKIT_LOAD_COMMITTED && !is_builtin_url(uri ? uri : "")) webkit_web_view_load_uri(view, w->start_url_.c_str());
}

gboolean MainWindow::on_configure(GtkWidget* widget, GdkEventConfigure* e, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  // The event also comes when nothing changed, so it is compared with the last known geometry. The
  // size starts as the declared one: a first event with 1280 by 840 reports no resize.
  const bool resized = e->width != w->width_ || e->height != w->height_;
  const bool moved = e->x != w->x_ || e->y != w->y_;
  // Stored before anything is sent, so a handler that causes another configure event is compared
  // with the new values.
  w->width_ = e->width, w->height_ = e->height, w->x_ = e->x, w->y_ = e->y;
  const int scale = gtk_widget_get_scale_factor(widget);
  if (resized) {
    w->send(WindowEvent::Resized);
    // The page gets device pixels: at scale 2, 1280 by 840 is sent as 2560 by 1680. The position
    // below is scaled likewise.
    w->emit_to_page(kResizeEvent, {{"width", e->width * scale}, {"height", e->height * scale}});
  }
  if (moved) {
    w->send(WindowEvent::Moved);
    w->emit_to_page(kMoveEvent, {{"x", e->x * scale}, {"y", e->y * scale}});
  }
  return FALSE;
}

// Null before the main window is built and after it is destroyed; callers must allow for that.
GtkWindow* main_gtk_window() { return g_main ? g_main->gtk_window() : nullptr; }

// Keeps the site data and the cache of `folder` under separate roots, so clearing the cache folder
// leaves cookies and storage in place. The caller owns the returned context.
GPtr<WebKitWebContext> persistent_web_context(const char* folder) {
  const fs::path data = data_root() / folder;
  const fs::path cache = app_cache_dir() / folder;
  GPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(), "base-cache-directory",
                   cache.c_str(), nullptr)));
  // The context takes its own reference to the manager, so the local one may go.
  return GPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager.get()));
}

}  // namespace kv::platform
