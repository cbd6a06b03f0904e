/*
 * Takes a call from its name to its answer. dispatch finds the row, moves the answer callback into
 * a Reply and either runs the command in place or packs it into a task for the main loop or a
 * pool. Both ways end in read_and_run, which reads the arguments by the row's specs, rejects the
 * call if that fails, and otherwise hands them to the handler. A synchronous handler's Result is
 * answered here, while a deferred handler gets the Reply and answers itself. Queued tasks keep a
 * pointer to the row and a reference to the Context, so both must outlive them.
 */
#include "shell/dispatcher.h"

#include <memory>
#include <type_traits>
#include <utility>

#include "core/main_loop.h"
#include "core/pool.h"
#include "store/projects.h"

namespace kv {
namespace {

// Example: cmd_remove_media called with only "id" gives "invalid args `name` for command
// `cmd_remove_media`: command cmd_remove_media missing required key name".
std::string wrap(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

Result<json> run_sync(const Command& c, const Args& a, Context& cx) {
  if (c.lock == Lock::None) return c.handler.sync(a, cx);
  // The lock needs a name to live until the handler's Result is built. It is released on return,
  // before run_handler sends the answer.
  auto lock = store::lock_files();
  return c.handler.sync(a, cx);
}

void run_handler(const Command& c, const Args& a, Context& cx, const Reply& reply) {
  // A deferred handler takes precedence, and the row's lock is not consulted for it.
  if (c.handler.deferred) {
    c.handler.deferred(a, cx, reply);
  } else {
    reply.answer(run_sync(c, a, cx));
  }
}

void read_and_run(const Command& c, Parsed& parsed, const std::string& window, Context& cx, const Reply& reply) {
  // The move selects the overload that empties the arguments, so `parsed` can be read only once
  // per call.
  auto a = read_args(c, std::move(parsed), window);
  if (!a) {
    reply.reject(a.error());
    return;
  }
  run_handler(c, *a, cx, reply);
}

}  // namespace

namespace {

// `P` is `const Parsed` (the values are copied) or `Parsed` (they are moved out).
template <class P>
Result<Args> read_args_in(const Command& c, P& parsed, const std::string& window) {
  // Only keys named in the table are copied into this new object, so extra keys in the call never
  // reach the handler.
  auto values = std::make_shared<json>(json::object());
  auto& in = parsed.value;
  for (const ArgSpec& wanted : c.args) {
    if (wanted.source != ArgSpec::Source::Key) continue;
    // Arguments that are not an object, such as null or a list, count as having no keys. A command
    // without required keys still runs with them.
    const bool present = in.is_object() && in.contains(wanted.key);
    if (!present) {
      if (wanted.optional) continue;
      return err(wrap(wanted.key, c.name, "command " + c.name + " missing required key " + wanted.key));
    }
    auto& v = in.at(wanted.key);
    // A null optional is left out altogether, so the handler sees the same thing as for a missing
    // key. A null for a required key goes on to read_value.
    if (wanted.optional && v.is_null()) continue;
    // Both branches compile for either P, and the constant picks one. With the moving form an
    // error at a later key leaves the earlier values already taken out of `parsed`.
    auto r = std::is_const_v<P> ? read_value(wanted.kind, std::as_const(v), &parsed, wanted.record)
                                : read_value(wanted.kind, std::move(v), &parsed, wanted.record);
    if (!r) return err(wrap(wanted.key, c.name, r.error()));
    (*values)[wanted.key] = std::move(r).value();
  }
  return Args(c.name, window, std::move(values));
}

}  // namespace

Result<Args> read_args(const Command& c, const Parsed& parsed, const std::string& window) {
  return read_args_in(c, parsed, window);
}

// Inside the function `parsed` is a named, non-const object, so P is deduced as Parsed and the
// values are moved. The overload above deduces const Parsed and copies.
Result<Args> read_args(const Command& c, Parsed&& parsed, const std::string& window) {
  return read_args_in(c, parsed, window);
}

bool dispatch(std::span<const Command> table, Call& call, Context& cx) {
  const Command* c = nullptr;
  // The loop has no early exit, so with a repeated name the last row would win, whereas
  // find_command returns the first. Names in a table must differ for the two to agree.
  for (const auto& cmd : table)
    if (cmd.name == call.name) c = &cmd;
  if (!c) return false;

  // From here on the call has given up its answer, so the unknown-name return has to stay above
  // this line.
  Reply reply(c->name, std::move(call.answer));
  switch (c->run) {
    case Run::Main:
    // No branch is needed between Main and Later: run_handler tells them apart by the kind of
    // handler the row holds.
    case Run::Later:
      read_and_run(*c, call.args, call.window, cx, reply);
      break;
    case Run::Async:
    case Run::Pool:
    case Run::Long: {
      // Held through a pointer because the lambda below is not mutable: a Parsed captured by value
      // would be const there and could not be moved from. Copies of the task also share the one
      // object.
      auto parsed = std::make_shared<Parsed>(std::move(call.args));
      // Captures the row by pointer and the Context by reference. A caller with a table of its own
      // must keep both alive until the task has run, even after a time-out in dispatch_and_wait.
      auto task = [c, parsed, window = std::move(call.window), &cx, reply] { read_and_run(*c, *parsed, window, cx, reply); };
      // A task of its own (on the main loop, or on a pool): the dispatcher returns at once.
      if (c->run == Run::Async) post_to_main(std::move(task));
      else if (c->run == Run::Long) run_long(std::move(task));
      else run_blocking(std::move(task));
      break;
    }
  }
  return true;
}

bool dispatch(Call& call, Context& cx) { return dispatch(command_table(), call, cx); }

Waited dispatch_and_wait(std::span<const Command> table, Context& cx, std::string name, Parsed args,
                         std::chrono::milliseconds timeout, std::string window) {
  // Shared, so that an answer arriving after the time-out has somewhere to go.
  auto slot = std::make_shared<std::optional<Result<json>>>();
  Call call{std::move(name), std::move(args), std::move(window), [slot](Result<json> r) { *slot = std::move(r); }};
  if (!dispatch(table, call, cx)) return {};
  // Runs the loop instead of just blocking, because Async commands are posted to that same loop
  // and could not start while this thread slept.
  run_main_until([&] { return slot->has_value(); }, timeout);
  return {true, std::move(*slot)};
}

}  // namespace kv
