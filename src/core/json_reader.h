// Strict JSON reading with the reader's own error texts: syntax errors carry
// " at line L column C", and objects that name a key twice are remembered so that records can
// refuse a field given twice (the DOM keeps the last value, as plain JSON values do).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.h"
#include "core/result.h"

namespace kv {

// Objects (by their member storage, which stays put when the value is moved) that held a key
// twice, with the first key seen twice.
using DuplicateKeys = std::unordered_map<const json::object_t*, std::string>;

// Move-only: a copy of the value would get new member storage and lose the duplicate table.
struct Parsed {
  Parsed(json v, std::shared_ptr<const DuplicateKeys> d) : value(std::move(v)), duplicates(std::move(d)) {}
  Parsed(Parsed&&) = default;
  Parsed& operator=(Parsed&&) = default;
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  // A value that did not come from text: no duplicates to remember.
  static Parsed of(json v);

  json value;
  std::shared_ptr<const DuplicateKeys> duplicates;  // never null

  const std::string* duplicate_in(const json& object) const;
};

// dump_pretty(v), byte for byte, written to `fd` in pieces instead of built whole first.
Status write_pretty(int fd, const json& v);

// Parses a whole document. Failure texts: "EOF while parsing a value at line 1 column 0",
// "trailing characters at line 1 column 7", "expected value at line 2 column 3", ...
Result<Parsed> parse_json(std::string_view text);
// The same without the duplicate table.
Result<json> parse_json_value(std::string_view text);

// " at line L column C" for a reader that stopped after `pos` bytes (clamped to the text): the
// place of the last byte it read, as the failure texts give it.
std::string position_text(std::string_view text, std::size_t pos);

// " at line L column C" for `value`, a value inside `root` as parsed from `text`: the place of the
// value's last character (a container's closing bracket), so that a record failure points at
// what it is about. A value that is not inside `root` (or null) is placed at the end of the
// document.
std::string position_of(std::string_view text, const json& root, const json* value);

// The reader's description of a value found where another kind was expected:
// null, boolean `true`, integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe_value(const json& v);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(const json& found, std::string_view expected);

// Shortest round-trip decimal text of a float without an exponent, always with a fraction
// ("1.0", "0.1", "100000000000000000000.0").
std::string float_text(double v);

}  // namespace kv
