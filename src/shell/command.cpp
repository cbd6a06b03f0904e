/*
 * Builds the argument descriptions that the rows of the command table are written with, and looks
 * a command up by name. The builders only fill in an ArgSpec; the reading of values by those specs
 * happens in the dispatcher's read_args.
 */
#include "shell/command.h"

namespace kv {

namespace arg {
ArgSpec text(std::string key) { return ArgSpec{std::move(key), Kind::Text}; }
ArgSpec f64(std::string key) { return ArgSpec{std::move(key), Kind::F64}; }
ArgSpec u64(std::string key) { return ArgSpec{std::move(key), Kind::U64}; }
ArgSpec boolean(std::string key) { return ArgSpec{std::move(key), Kind::Bool}; }
ArgSpec texts(std::string key) { return ArgSpec{std::move(key), Kind::TextList}; }
ArgSpec text_map(std::string key) { return ArgSpec{std::move(key), Kind::TextMap}; }
// Wraps another builder, as in optional(text("body")). read_args then skips the key both when it
// is absent and when its value is null.
ArgSpec optional(ArgSpec a) {
  a.optional = true;
  return a;
}
// Keeps a pointer to the record, not a copy, so the RecordDecl must outlive the spec; pass a
// namespace-scope record, never a temporary.
ArgSpec payload(const RecordDecl& record) { return ArgSpec{"payload", Kind::Record, false, &record}; }
ArgSpec payload_any() { return ArgSpec{"payload", Kind::Value}; }
// The empty key is never looked up: read_args skips every spec whose source is not Key.
ArgSpec window() { return ArgSpec{"", Kind::Value, false, nullptr, ArgSpec::Source::Window}; }
ArgSpec app() { return ArgSpec{"", Kind::Value, false, nullptr, ArgSpec::Source::App}; }
}  // namespace arg

// Returns the first match, or null for an unknown name. The pointer leads into the static table,
// so the caller does not own it.
const Command* find_command(std::string_view name) {
  for (const auto& c : command_table())
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace kv
