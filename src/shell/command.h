// What a command is: its name, its arguments, where it runs and its handler (core/command.h).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/record.h"

namespace kv {

// Where a command runs and when it answers: on the main thread before the dispatcher returns;
// on the main thread, answering later from any thread through its Reply (an engine run, a
// launch); as a task of the main loop answered later (it may wait for a dialog); with its
// blocking work on the pool for short work; or on the pool for long work (transfers, hashing
// whole files), where it cannot delay short work. Main, Pool and Long take synchronous
// handlers, Later and Async deferred ones.
enum class Run { Main, Later, Async, Pool, Long };

// What a command does with the files lock (store::lock_files()): nothing of its own, or holds
// it around the whole handler, so that a command that reads files, changes them and writes
// them back has no other thread or process on the data root write in between. Synchronous
// handlers only.
enum class Lock { None, Files };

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
  Lock lock;
  Handler handler;
};

std::span<const Command> command_table();
// Whole name, byte for byte.
const Command* find_command(std::string_view name);

}  // namespace kv
