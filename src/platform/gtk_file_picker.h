// The open-file dialog on GTK: GtkFileChooserNative, shown with "response" (no nested loop).
#pragma once

#include "platform/dialogs.h"

namespace kv::platform {

class GtkFilePicker : public Dialogs {
 public:
  void pick_files(const FileFilter& filter, PickDone done) override;
};

}  // namespace kv::platform
