// The support-chat window on GTK: its own web context and content manager (no built-in
// scheme, no message handler), the support init script, and the navigation hook that cancels
// bridge addresses and forwards them to the main page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/desktop.h"
#include "platform/gobject_ptr.h"

namespace kv::platform {

class GtkSupportWindow : public SupportWindow {
 public:
  GtkSupportWindow(GtkApplication* app, Desktop& desktop) : app_(app), desktop_(desktop) {}
  ~GtkSupportWindow() override;

  bool is_open() override { return window_ != nullptr; }
  void request_close() override;
  Status open(const SupportWindowOptions& options) override;

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                   gpointer self);
  void forget();

  GtkApplication* app_;
  Desktop& desktop_;
  GPtr<WebKitWebContext> web_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<std::string> hosts_;
  std::string url_;
};

}  // namespace kv::platform
