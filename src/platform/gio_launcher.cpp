// The launcher on GIO: default handlers through GAppInfo, the file manager over the session bus.
#include <gio/gio.h>

#include <memory>

#include "platform/launcher.h"

namespace kv::platform {
namespace {

// Takes over `e` and frees it, so the caller must not touch it afterwards. The first field is true
// when a process could not be started, as opposed to an error from GIO or the bus.
LaunchFailure failure_of(GError* e) {
  LaunchFailure f{e->domain == G_SPAWN_ERROR, e->message};
  g_error_free(e);
  return f;
}

// What show_items() carries across its two asynchronous steps; one callback at a time owns it.
struct Pending {
  std::string uri;
  LaunchDone done;
};

class GioLauncher : public Launcher {
 public:
  void open(const std::string& uri, LaunchDone done) override {
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          // Takes back the heap copy passed as user data below, so it is freed once the answer has
          // been given.
          std::unique_ptr<LaunchDone> done(static_cast<LaunchDone*>(data));
          GError* e = nullptr;
          if (g_app_info_launch_default_for_uri_finish(result, &e)) (*done)(std::nullopt);
          else (*done)(failure_of(e));
        },
        new LaunchDone(std::move(done)));
  }

  void show_items(const std::string& file_uri, LaunchDone done) override {
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          GError* e = nullptr;
          GDBusConnection* bus = g_bus_get_finish(result, &e);
          if (!bus) return p->done(failure_of(e));
          // "^as" needs the closing null and copies the strings, so the array may go out of scope
          // while the call is under way.
          const char* uris[] = {p->uri.c_str(), nullptr};
          g_dbus_connection_call(
              bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
              "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
              [](GObject* source, GAsyncResult* reply, gpointer data) {
                std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                GError* e = nullptr;
                GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), reply, &e);
                if (!v) return p->done(failure_of(e));
                g_variant_unref(v);
                p->done(std::nullopt);
              },
              p.release());
          // The pending call keeps its own reference to the connection.
          g_object_unref(bus);
        },
        new Pending{file_uri, std::move(done)});
  }

  std::optional<std::string> download_dir() override {
    // GLib caches these folders for the process; reloading picks up a change made while the
    // application runs.
    g_reload_user_special_dirs_cache();
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (!dir) return std::nullopt;
    return std::string(dir);
  }
};

}  // namespace

Launcher& desktop_launcher() {
  static GioLauncher launcher;
  return launcher;
}

}  // namespace kv::platform
