// One call as it reaches the back end from a page or a tool, and the two answers a call gets
// without reaching a handler.
#pragma once

#include <string>
#include <string_view>

#include "core/command.h"
#include "core/json_reader.h"

namespace kv {

struct Call {
  std::string name;
  Parsed args;         // the call's JSON arguments, with their duplicate-key table
  std::string window;  // label of the calling window
  Reply::Sink answer;  // called once, on the main loop
};

// "Command {} not found": no command has the name.
std::string not_found_text(std::string_view name);
// "Command {} not allowed by ACL": the caller may not call commands.
std::string not_allowed_text(std::string_view name);

}  // namespace kv
