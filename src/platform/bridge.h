// The bridge between the main page and the back end: each call from the page carries the
// per-run key, and only the main view's top frame showing the built-in interface gets that key
// (through its init script). Commands go to the dispatcher; the shell's own window and dialog
// calls go to the internal table. Every call is answered exactly once with an envelope:
// {"ok": value} or {"err": "message text"}.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/call.h"

namespace kv::platform {

using CommandRoute = bool (*)(Call&, Context&);

struct BridgeCall {
  std::string key;
  std::string command;
  std::string args;      // JSON text of the arguments object
  std::string page_url;  // the address the main view shows
};

// An internal call of the shell's script interface ("plugin:window|set_theme", ...).
using InternalCall = std::function<void(const json& args, Reply reply)>;

class Bridge {
 public:
  Bridge(std::string key, Context& cx, CommandRoute route) : key_(std::move(key)), cx_(cx), route_(route) {}

  void add_internal(std::string name, InternalCall fn) { internal_[std::move(name)] = std::move(fn); }
  // `answer` runs once, on the main loop, with the envelope text.
  void call(BridgeCall c, std::function<void(std::string)> answer);

  static std::string envelope(const Result<json>& r);

 private:
  std::string key_;
  Context& cx_;
  CommandRoute route_;
  std::map<std::string, InternalCall, std::less<>> internal_;
};

// 32 random bytes in hexadecimal.
std::string fresh_bridge_key();

}  // namespace kv::platform
