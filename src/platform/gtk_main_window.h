// The main window on GTK: a GtkOverlay holding the web view (the native preview lays its
// widget over it), the bridge's message handler, the navigation policy and the window events.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_context.h"
#include "platform/bridge.h"
#include "platform/gobject_ptr.h"
#include "platform/shell.h"
#include "platform/windows.h"

namespace kv::platform {

class MainWindow : public Window {
 public:
  MainWindow(GtkApplication* app, WebKitWebContext* web, const WindowDecl& decl, const AppContext& cx,
             bool automation, Bridge& bridge, const OverlayMaker& overlay);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  const std::string& label() const override { return label_; }
  Status set_theme(std::optional<bool> dark) override;
  Status apply_appearance(bool dark) override;
  void on_event(std::function<void(WindowEvent)> handler) override { handlers_.push_back(std::move(handler)); }
  std::shared_ptr<VideoOverlay> video_overlay() override { return video_; }

  bool alive() const { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return window_; }
  GtkOverlay* overlay() const { return overlay_; }
  WebKitWebView* view() const { return view_; }

  // Sends an event to the page when it is the built-in interface; main thread only.
  void emit_to_page(const std::string& event, const json& payload);
  Status set_background(const GdkRGBA& color);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent e, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  void send(WindowEvent e);

  std::string label_;
  std::string start_url_;
  const AppContext& cx_;
  Bridge& bridge_;
  GtkWindow* window_ = nullptr;  // owned by GTK until destroyed
  GtkOverlay* overlay_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<VideoOverlay> video_;  // the main window's, while it lives
  GPtr<WebKitUserContentManager> content_;
  GPtr<GtkCssProvider> css_;
  std::vector<std::function<void(WindowEvent)>> handlers_;
  int width_, height_, x_ = 0, y_ = 0;  // the last configured size and position
};

// The main window; null without one.
GtkWindow* main_gtk_window();

// A web context whose website data and cache persist in `folder` under the application's data
// and cache folders.
GPtr<WebKitWebContext> persistent_web_context(const char* folder);

}  // namespace kv::platform
