#include "platform/gtk_message_box.h"

namespace kv::platform {

GtkWidget* message_box(GtkWindow* parent, bool confirm, const std::string& text, const std::string& title) {
  // The buttons carry the system's own words, not GTK's stock labels, which follow the locale's
  // translations and read "Cancel" / "OK" where none is installed.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  if (confirm) gtk_dialog_add_button(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  return dialog;
}

}  // namespace kv::platform
