// What a command is: its name, its arguments, where it runs and its handler. Handlers are
// plain functions that answer a JSON value or a message text; they know nothing of the bridge.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "core/result.h"

namespace kv {

namespace platform {
class Desktop;
}

// What handlers may reach besides their arguments.
struct Context {
  platform::Desktop* desktop = nullptr;  // windows, events, launcher, dialogs; null when headless without one

  // The desktop given, or an empty headless one (tools and tests without one).
  platform::Desktop& desktop_or_none() const;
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
  Args(std::string command, std::string window, std::shared_ptr<const json> values)
      : Fields(values.get()), command(std::move(command)), window(std::move(window)), values_(std::move(values)) {}
  Fields payload() const { return record("payload"); }

  std::string command;
  std::string window;

 private:
  std::shared_ptr<const json> values_;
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

// Where a command runs: on the main thread before the dispatcher returns; as a task answered
// later (it may wait for a dialog); with its blocking work on the pool for short work; or on
// the pool for long work (transfers, hashing whole files), where it cannot delay short work.
enum class Run { Main, Async, Pool, Long };

struct ArgSpec {
  enum class Source { Key, Window, App };
  std::string key;
  Kind kind = Kind::Text;
  bool optional = false;
  const RecordDecl* record = nullptr;
  Source source = Source::Key;
};

namespace arg {
ArgSpec text(std::string key);
ArgSpec f64(std::string key);
ArgSpec u64(std::string key);
ArgSpec boolean(std::string key);
ArgSpec texts(std::string key);
ArgSpec text_map(std::string key);
ArgSpec optional(ArgSpec a);
ArgSpec payload(const RecordDecl& record);
ArgSpec payload_any();
ArgSpec window();  // the calling window
ArgSpec app();     // the application itself
}  // namespace arg

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  Run run;
  Handler handler;
};

std::span<const Command> command_table();
// Whole name, byte for byte.
const Command* find_command(std::string_view name);

}  // namespace kv
