#include "platform/gtk_file_picker.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/gtk_main_window.h"

namespace kv::platform {
namespace {

// "mp4" -> "*.[mM][pP]4": the extension in any letter case.
std::string any_case_pattern(const std::string& ext) {
  std::string out = "*.";
  for (char c : ext) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      // An entry that is no local file has no path and is left out.
      if (char* path = g_file_get_path(G_FILE(f->data))) {
        chosen->push_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  (*static_cast<PickDone*>(data))(std::move(chosen));
  g_object_unref(dialog);
}

}  // namespace

void GtkFilePicker::pick_files(const FileFilter& filter, PickDone done) {
  // The system's own labels on the buttons, whatever translations the locale has.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, main_gtk_window(), GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
  GtkFileFilter* f = gtk_file_filter_new();
  gtk_file_filter_set_name(f, filter.name.c_str());
  for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, any_case_pattern(ext).c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), f);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new PickDone(std::move(done)),
                        [](gpointer data, GClosure*) { delete static_cast<PickDone*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace kv::platform
