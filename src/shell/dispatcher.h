// The dispatcher: finds a command by its exact name, reads its arguments in table order and
// runs its handler where the table says, answering every call exactly once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/call.h"
#include "core/json_reader.h"
#include "shell/command.h"

namespace kv {

// False, without touching the call, when no command has the name; the shell then answers
// "Command {} not found". Otherwise the command takes the call's arguments and answer.
bool dispatch(Call& call, Context& cx);
bool dispatch(std::span<const Command> table, Call& call, Context& cx);

// One call dispatched and waited for on this thread's main loop (tools and tests).
struct Waited {
  bool found = false;                  // false: no command has the name
  std::optional<Result<json>> answer;  // empty: no answer within the time-out
};
Waited dispatch_and_wait(std::span<const Command> table, Context& cx, std::string name, Parsed args,
                         std::chrono::milliseconds timeout, std::string window = "main");

// Reads a command's arguments, or the wrapped argument error
// "invalid args `{key}` for command `{name}`: {reason}".
Result<Args> read_args(const Command& c, const Parsed& args, const std::string& window);
// The same for arguments the caller gives up: the values are moved out of `args`, not copied.
Result<Args> read_args(const Command& c, Parsed&& args, const std::string& window);

}  // namespace kv
