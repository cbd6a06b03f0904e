/*
 * Shows an outside chat page in one GTK window at a time and turns the page's bridge navigations
 * into kSupportBridgeEvent events for the desktop. open() prepares the script, window and view,
 * connects signals with this object as their data, then loads the address; the handlers run later
 * from the main loop. window_ and view_ belong to GTK, so they are cleared through forget() when
 * the window is destroyed or replaced. The web context is made on the first open() and kept for
 * later windows.
 */
#include "platform/gtk_support_window.h"

#include "platform/gtk_main_window.h"

namespace kv::platform {

GtkSupportWindow::~GtkSupportWindow() {
  if (window_) {
    // Without this, destroying the window would run the destroy handler, which would emit a closed
    // report from an object already being destructed.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void GtkSupportWindow::forget() {
  window_ = nullptr;
  view_ = nullptr;
}

void GtkSupportWindow::request_close() {
  // The close is only queued, so is_open() stays true until the destroy handler has run forget().
  if (window_) gtk_window_close(window_);
}

Status GtkSupportWindow::open(const SupportWindowOptions& options) {
  // A window still closing is replaced at once.
  if (window_) {
    GtkWindow* old = window_;
    g_signal_handlers_disconnect_by_data(old, this);
    forget();
    gtk_widget_destroy(GTK_WIDGET(old));
  }
  if (!web_) {
    web_ = persistent_web_context("support-webview");
    // The hidden frames of an https page must not be refused as mixed content before the hook sees them.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, "korvane-bridge");
    webkit_security_manager_register_uri_scheme_as_secure(security, "korvane");
  }
  hosts_ = options.deep_link_hosts;

  GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  WebKitUserScript* script =
      webkit_user_script_new(support_init_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  // The content manager holds its own reference to the script, so ours is dropped here.
  webkit_user_script_unref(script);

  window_ = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_window_set_title(window_, kSupportTitle);
  gtk_window_set_default_size(window_, kSupportWidth, kSupportHeight);
  // Both properties can be set only at construction, so the view is made with g_object_new and the
  // script is already in the content manager by then.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_.get(), "user-content-manager",
                                       content.get(), nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  url_ = options.url;
  // However it goes (its own close button too), the page hears of it, so it can release what it
  // held for the chat; a window replaced by a newer one is disconnected first and says nothing.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* w = static_cast<GtkSupportWindow*>(self);
                     const std::string url = w->url_;
                     // Cleared before the event goes out, so whoever reacts to it by asking
                     // is_open() finds the window gone.
                     w->forget();
                     w->desktop_.emit(kSupportBridgeEvent, json{{"href", kSupportClosedHref}, {"url", url}});
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, options.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  gtk_window_present(window_);
  return ok_status();
}

gboolean GtkSupportWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                            gpointer self) {
  // Other decisions, such as those on responses, keep WebKit's default handling, as FALSE means
  // not handled.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* w = static_cast<GtkSupportWindow*>(self);
  WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const std::string address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  if (!is_bridge_address(address)) return FALSE;
  // This is the top page's address, not the hidden frame's, so a deep link is judged by the page
  // that holds the frame. With no address yet the empty string is passed, and only a close gets
  // through.
  const char* page = webkit_web_view_get_uri(view);
  if (forwards(address, page ? page : "", w->hosts_))
    w->desktop_.emit(kSupportBridgeEvent, json{{"href", address}});
  // Cancelled whether or not it was forwarded: a deep link from an unlisted host is dropped
  // without an event and does not load either.
  webkit_policy_decision_ignore(d);
  return TRUE;
}

}  // namespace kv::platform
