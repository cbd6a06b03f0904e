// JSON types of the program. `json` keeps object keys in ascending byte order (answers built
// ad hoc); `ordered_json` keeps insertion order (records with a declared field order).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace kv {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Compact and two-space pretty forms, invalid UTF-8 replaced rather than thrown on.
std::string dump_compact(const json& v);
std::string dump_pretty(const json& v);
std::string dump_pretty(const ordered_json& v);

// The value under `key` when `obj` is an object that has it, else null.
inline const json& member(const json& obj, std::string_view key) {
  static const json kAbsent;
  if (!obj.is_object()) return kAbsent;
  const auto it = obj.find(key);
  return it == obj.end() ? kAbsent : *it;
}

}  // namespace kv
