/*
 * Builds both refusal texts around the command's name, which goes in unchanged.
 */
#include "core/call.h"

namespace kv {

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }
std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

}  // namespace kv
