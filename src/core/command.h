// The handler contract: what a command handler receives (its arguments, a context) and how it
// answers (a value or a message text now, or a reply later). Handlers are plain functions that
// know nothing of the bridge or the command table.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kv {

namespace platform {
class Desktop;
}

// What handlers may reach besides their arguments.
struct Context {
  platform::Desktop* desktop = nullptr;  // windows, events, launcher, dialogs; null when headless without one
};

// A read-only view of an object of validated fields.
class Fields {
 public:
  explicit Fields(const json* obj) : obj_(obj) {}

  bool has(std::string_view key) const;
  const json& get(std::string_view key) const;  // null when absent
  std::string text(std::string_view key, std::string_view fallback = "") const;
  double f64(std::string_view key, double fallback = 0) const;
  std::uint64_t u64(std::string_view key, std::uint64_t fallback = 0) const;
  bool boolean(std::string_view key, bool fallback = false) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<double> opt_f64(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  Fields record(std::string_view key) const;
  const json& raw() const { return *obj_; }

 private:
  const json* obj_;
};

// The arguments of one call after reading: plain arguments by key, the record under
// "payload", and the label of the calling window.
class Args : public Fields {
 public:
  Args(std::string command, std::string window, std::shared_ptr<json> values)
      : Fields(values.get()), command(std::move(command)), window(std::move(window)), values_(std::move(values)) {}
  Fields payload() const { return record("payload"); }
  // The value under `key` moved out (null when absent), for a handler that keeps a large
  // argument, such as a scan's thousands of events, rather than copying it. The arguments
  // hold null there afterwards, also for the copies of these Args.
  json take(std::string_view key) const;

  std::string command;
  std::string window;

 private:
  std::shared_ptr<json> values_;
};

// Answers one call exactly once, from any thread; the answer itself is delivered on the main
// loop. A reply dropped unanswered rejects the call rather than leaving the page waiting.
class Reply {
 public:
  using Sink = std::function<void(Result<json>)>;
  Reply(std::string command, Sink sink);

  void resolve(json value) const { answer(std::move(value)); }
  void reject(std::string text) const { answer(Error{std::move(text)}); }
  void answer(Result<json> r) const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

using SyncFn = Result<json> (*)(const Args&, Context&);
using DeferredFn = void (*)(const Args&, Context&, Reply);

struct Handler {
  Handler(SyncFn f) : sync(f) {}      // NOLINT(google-explicit-constructor)
  Handler(DeferredFn f) : deferred(f) {}  // NOLINT(google-explicit-constructor)
  SyncFn sync = nullptr;
  DeferredFn deferred = nullptr;
};

}  // namespace kv
