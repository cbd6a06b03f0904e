// Declared records and typed values: one declaration (field name, kind, optional, default)
// reads a record from an object or from an array of its fields in declaration order, with the
// JSON reader's texts for every failure. The result is a plain object holding the declared
// fields that are present, defaults filled in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/result.h"

namespace kv {

enum class Kind {
  Text,      // a string
  F64,       // any number
  U64,       // non-negative integer
  U32,
  I64,
  Bool,
  TextList,  // list of texts
  TextMap,   // map from text to text
  Value,     // any JSON value, kept as given
  ValueList, // list of JSON values
  Record,    // a nested record
  RecordList,
};

struct RecordDecl;

struct Field {
  std::string key;
  Kind kind = Kind::Value;
  bool optional = false;         // missing or null: absent
  std::optional<json> fallback;  // absent (missing, past the end of the array form, or null when optional): this value
  const RecordDecl* record = nullptr;
  bool added = false;            // an array of the record's values may end before it

  static Field req(std::string key, Kind kind) { return Field{std::move(key), kind, false, std::nullopt, nullptr}; }
  static Field opt(std::string key, Kind kind) { return Field{std::move(key), kind, true, std::nullopt, nullptr}; }
  // An optional field with a value for absence; null is absent too.
  static Field def(std::string key, Kind kind, json value) {
    return Field{std::move(key), kind, true, std::move(value), nullptr};
  }
  // A value for a missing field only: given, it must be of its kind, null included.
  static Field def_strict(std::string key, Kind kind, json value) {
    return Field{std::move(key), kind, false, std::move(value), nullptr};
  }
  // An optional field that came after the array form was in use: arrays that end before it,
  // as callers wrote them until then, still read, and it is absent.
  static Field added_later(std::string key, Kind kind) {
    return Field{std::move(key), kind, true, std::nullopt, nullptr, true};
  }
  static Field rec(std::string key, const RecordDecl& r, bool list = false) {
    return Field{std::move(key), list ? Kind::RecordList : Kind::Record, false, std::nullopt, &r};
  }
};

struct RecordDecl {
  std::string name;
  std::vector<Field> fields;
};

// Checks (and for numbers normalises) one value of the given kind. `ctx` resolves duplicate
// keys of nested records; it may be null when the value did not come from text. On failure,
// `failed_at` (when given) is set to the value the failure is about: the value of the wrong
// kind or length, the value of a repeated field, or the object that lacks a field.
Result<json> read_value(Kind kind, const json& v, const Parsed* ctx, const RecordDecl* record = nullptr,
                        const json** failed_at = nullptr);
// The same for a value the caller gives up: what is kept is moved out of `v` rather than copied
// (a payload of thousands of events is not copied once more). `v` is left unspecified.
Result<json> read_value(Kind kind, json&& v, const Parsed* ctx, const RecordDecl* record = nullptr,
                        const json** failed_at = nullptr);

Result<json> read_record(const RecordDecl& decl, const json& v, const Parsed* ctx, const json** failed_at = nullptr);
Result<json> read_record(const RecordDecl& decl, json&& v, const Parsed* ctx, const json** failed_at = nullptr);

}  // namespace kv
