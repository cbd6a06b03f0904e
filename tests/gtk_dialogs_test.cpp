// The native dialogs as GTK draws them: the message boxes of window.alert and window.confirm and
// the open-file dialog carry the system's own Chinese labels, whatever the process's locale.
#include "platform/gtk_file_picker.h"
#include "platform/gtk_message_box.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::platform {
namespace {

// Builds the message boxes and opens the file picker, then reads button labels back from the live
// GTK widgets to compare with the expected Chinese text. The fixture initialises GTK before each
// test, because widgets need a display. Looking labels up by response id also catches a right
// label wired to the wrong response. A missing button or label becomes a marker string, so the
// comparison fails readably instead of passing null on.
std::string label_of(GtkDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  if (!button) return "<none>";
  const char* label = gtk_button_get_label(GTK_BUTTON(button));
  return label ? label : "<no label>";
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // gtk_dialog_get_action_area: a message box has one
// Every button of the dialog's action area, in its order.
std::vector<std::string> buttons_of(GtkDialog* dialog) {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(dialog)));
  for (GList* c = children; c; c = c->next)
    if (GTK_IS_BUTTON(c->data) && gtk_widget_get_visible(GTK_WIDGET(c->data))) {
      const char* label = gtk_button_get_label(GTK_BUTTON(c->data));
      out.push_back(label ? label : "<no label>");
    }
  // Frees only the list cells; the buttons still belong to the dialog.
  g_list_free(children);
  return out;
}
#pragma GCC diagnostic pop

class NativeDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run through tests/preview_display.sh)";
  }
};
TEST_F(NativeDialogs, MessageBoxesSayCancelAndOkInChinese) {
  struct Case {
    bool confirm;
    std::vector<std::string> buttons;
  };
  const Case cases[] = {{true, {"取消", "确定"}}, {false, {"确定"}}};
  for (const auto& c : cases) {
    GtkWidget* box = message_box(nullptr, c.confirm, "确定终止「全片扫描」？", "Korvane");
    EXPECT_EQ(buttons_of(GTK_DIALOG(box)), c.buttons) << c.confirm;
    EXPECT_EQ(label_of(GTK_DIALOG(box), GTK_RESPONSE_OK), "确定");
    EXPECT_EQ(label_of(GTK_DIALOG(box), GTK_RESPONSE_CANCEL), c.confirm ? "取消" : "<none>");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Korvane");
    // GTK itself holds a reference to a toplevel window, so the box lives until it is destroyed
    // explicitly.
    gtk_widget_destroy(box);
  }
}

TEST_F(NativeDialogs, TheOpenFileDialogSaysOpenAndCancelInChinese) {
  GtkFilePicker picker;
  bool answered = false;
  picker.pick_files({"Image", {"png"}}, [&](std::optional<std::vector<std::string>> chosen) {
    answered = true;
    EXPECT_FALSE(chosen);
  });
  GtkDialog* shown = nullptr;
  // The dialog may appear only after some main loop turns, so this tries up to 200 times with 10
  // ms pauses, about two seconds.
  for (int i = 0; i < 200 && !shown; ++i) {
    while (gtk_events_pending()) gtk_main_iteration();
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) shown = GTK_DIALOG(w->data);
    g_list_free(all);
    if (!shown) g_usleep(10000);
  }
  ASSERT_TRUE(shown) << "no file dialog shown";
  EXPECT_EQ(label_of(shown, GTK_RESPONSE_ACCEPT), "打开");
  EXPECT_EQ(label_of(shown, GTK_RESPONSE_CANCEL), "取消");
  // Cancelling must reach the callback as an empty optional; the loop then drains pending events
  // before the flag is checked.
  gtk_dialog_response(shown, GTK_RESPONSE_CANCEL);
  while (gtk_events_pending()) gtk_main_iteration();
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace kv::platform
