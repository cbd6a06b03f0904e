// GObject references owned by C++ members.
#pragma once

#include <glib-object.h>

#include <memory>

namespace kv::platform {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace kv::platform
