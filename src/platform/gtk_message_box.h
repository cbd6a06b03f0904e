// The message boxes of window.alert and window.confirm on GTK.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace kv::platform {

// A modal box over `parent` (may be null) with `text`: for a confirmation 取消 and 确定 (the
// responses GTK_RESPONSE_CANCEL and GTK_RESPONSE_OK), else 确定 alone; Return means 确定.
// Not shown yet; the caller connects "response" and shows it.
GtkWidget* message_box(GtkWindow* parent, bool confirm, const std::string& text, const std::string& title);

}  // namespace kv::platform
