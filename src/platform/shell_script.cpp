/*
 * Builds the script that gives the main page its shell object, and computes digests of script
 * texts. shell_init_script() fills two placeholders in a fixed template; the rest happens in the
 * page. There, commands go through call(), which posts the key, the command name and the arguments
 * to the native message handler and unwraps the reply. Events come the other way, through the
 * internals object's emit() to the handlers that listen() stored.
 */
#include "platform/shell_script.h"

#include <openssl/sha.h>

#include "core/base64.h"

namespace kv::platform {
namespace {

// The key is hexadecimal, so it stands inside the string literal as it is.
constexpr std::string_view kKeyPlaceholder = "__KV_BRIDGE_KEY__";
// Stands outside quotes in the script, so the JSON text is read directly as a JavaScript object
// literal.
constexpr std::string_view kHostsPlaceholder = "__KV_HOSTS__";

// Without the message handler, or when the shell object already exists, the script returns at
// once, so a second run changes nothing. A reply is JSON text: an own "err" property, even a null
// one, rejects the promise with its value; otherwise "ok" resolves it. Arguments travel as a JSON
// string, with undefined sent as "{}". emit() walks a copy of the handlers, so one may unsubscribe
// while it runs, and one that throws is logged without stopping the rest. alert and confirm return
// promises and do not block, so a caller must await confirm's answer.
constexpr std::string_view kScript = R"JS(
(function () {
  "use strict";
  var port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kv;
  if (!port || window.__KV_SHELL__) return;
  var KEY = "__KV_BRIDGE_KEY__";
  var HOSTS = __KV_HOSTS__;
  var hasOwn = Object.prototype.hasOwnProperty;
  function nothing() {}

  function call(cmd, args) {
    var text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return port.postMessage({ k: KEY, c: String(cmd), a: text === undefined ? "{}" : text }).then(
      function (reply) {
        var r = JSON.parse(reply);
        if (hasOwn.call(r, "err")) throw r.err;
        return r.ok;
      },
      function (e) {
        throw String((e && e.message) || e);
      }
    );
  }

  var listeners = new Map();
  var nextId = 0;
  function listen(event, handler) {
    var name = String(event);
    var id = ++nextId;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(function () {
      var m = listeners.get(name);
      if (m) m.delete(id);
    });
  }
  function emit(event, payload) {
    var m = listeners.get(event);
    if (!m) return;
    Array.from(m.values()).forEach(function (h) {
      try {
        h({ event: event, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  var win = Object.freeze({
    label: "main",
    setTheme: function (theme) {
      return call("plugin:window|set_theme", { theme: theme === undefined ? null : theme }).then(nothing);
    },
    setBackgroundColor: function (color) {
      return call("plugin:window|set_background_color", { color: color }).then(nothing);
    },
    toggleMaximize: function () {
      return call("plugin:window|toggle_maximize", {}).then(nothing);
    },
    isMaximized: function () {
      return call("plugin:window|is_maximized", {});
    },
    scaleFactor: function () {
      return call("plugin:window|scale_factor", {});
    },
    onResized: function (cb) {
      return listen("kv://resize", function (e) { cb(e.payload); });
    },
    onMoved: function (cb) {
      return listen("kv://move", function (e) { cb(e.payload); });
    }
  });

  var shell = Object.freeze({
    platform: "linux",
    invoke: call,
    listen: listen,
    hosts: Object.freeze(Object.assign({}, HOSTS, {
      telemetryMirrors: Object.freeze((HOSTS.telemetryMirrors || []).slice())
    })),
    convertFileSrc: function (path) {
      return "kvasset://localhost/" + encodeURIComponent(String(path));
    },
    window: win
  });
  function fixed(name, value) {
    Object.defineProperty(window, name, { value: value, writable: false, configurable: false, enumerable: false });
  }
  fixed("__KV_SHELL__", shell);
  fixed("__KV_SHELL_INTERNALS__", Object.freeze({ emit: emit }));

  function text(message) {
    return message === undefined ? "" : String(message);
  }
  window.alert = function (message) {
    return call("plugin:dialog|message", { message: text(message) }).then(nothing);
  };
  window.confirm = function (message) {
    return call("plugin:dialog|confirm", { message: text(message) });
  };
})();
)JS";

}  // namespace

std::string shell_init_script(std::string_view bridge_key, std::string_view hosts_json) {
  std::string s(kScript);
  // Only the first occurrence is replaced, so the template must hold each placeholder exactly
  // once. If one were removed, find() would give npos and replace() would throw std::out_of_range.
  s.replace(s.find(kKeyPlaceholder), kKeyPlaceholder.size(), bridge_key);
  s.replace(s.find(kHostsPlaceholder), kHostsPlaceholder.size(), hosts_json);
  return s;
}

std::string script_digest(std::string_view script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  // The 32 raw digest bytes are encoded, not their hexadecimal form. Any changed byte gives
  // another digest, so it has to be taken from the finished text, after placeholders are filled.
  return "sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace kv::platform
