// What a command is: its name, its arguments, where it runs and its handler (core/command.h).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/record.h"

namespace kv {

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
