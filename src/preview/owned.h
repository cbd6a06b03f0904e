// GObject references owned by C++ members and captures.
#pragma once

#include <glib-object.h>

#include <memory>

namespace kv::native_preview {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Owned = std::unique_ptr<T, GObjectUnref>;

}  // namespace kv::native_preview
