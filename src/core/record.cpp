/*
 * Checks a JSON value against a declared kind and rebuilds it, answering the new value or a
 * failure text. The public overloads forward to two templates that call each other: read_value_in
 * handles one kind, and read_record_in hands the members of a record back to it. `J` is deduced as
 * `const json` or `json` and decides in kept() whether data is copied or moved. The first failure
 * ends the read, and `failed_at` is passed down so that the innermost culprit is the one
 * remembered.
 */
#include "core/record.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace kv {
namespace {

// A failure about `v`, remembered for a caller that places the message in its document.
Error fail_at(const json& v, const json** failed_at, std::string text) {
  // The pointer leads into the caller's document, so it is good only while that value lives and
  // stays in place.
  if (failed_at) *failed_at = &v;
  return err(std::move(text));
}

std::string invalid_value(const json& v, std::string_view expected) {
  return "invalid value: " + describe_value(v) + ", expected " + std::string(expected);
}

Result<json> read_integer(const json& v, std::string_view name, std::int64_t min, std::uint64_t max,
                          const json** failed_at) {
  // Unsigned goes first because is_number_integer() is true for it as well, and a value above the
  // signed range would wrap in the int64 read below. For U32, 4294967296 exceeds the maximum
  // 4294967295 and fails here, while 1.0 is a float and falls through to the type failure.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > max) return fail_at(v, failed_at, invalid_value(v, name));
    return v;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < min || (i >= 0 && static_cast<std::uint64_t>(i) > max)) return fail_at(v, failed_at, invalid_value(v, name));
    return v;
  }
  return fail_at(v, failed_at, invalid_type(v, name));
}

// The value kept: a copy of a value read from a document the caller keeps, or the value itself,
// moved out, from one the caller gives up. `J` is `const json` or `json`.
template <class J>
json kept(J& v) {
  if constexpr (std::is_const_v<J>) return v;
  else return std::move(v);
}

template <class J>
Result<json> read_record_in(const RecordDecl& decl, J& v, const Parsed* ctx, const json** failed_at);

template <class J>
Result<json> read_value_in(Kind kind, J& v, const Parsed* ctx, const RecordDecl* record, const json** failed_at) {
  const auto wrong = [&](const json& found, std::string_view expected) {
    return fail_at(found, failed_at, invalid_type(found, expected));
  };
  switch (kind) {
    case Kind::Text:
      if (!v.is_string()) return wrong(v, "a string");
      return kept(v);
    case Kind::F64:
      if (!v.is_number()) return wrong(v, "f64");
      return json(v.template get<double>());
    case Kind::U64: return read_integer(v, "u64", 0, std::numeric_limits<std::uint64_t>::max(), failed_at);
    case Kind::U32: return read_integer(v, "u32", 0, std::numeric_limits<std::uint32_t>::max(), failed_at);
    case Kind::I64:
      // Tested before the conversion: 9223372036854775808 is one above the largest i64 and would
      // come out negative.
      if (v.is_number_unsigned() && v.template get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return fail_at(v, failed_at, invalid_value(v, "i64"));
      if (!v.is_number_integer()) return wrong(v, "i64");
      return json(v.template get<std::int64_t>());
    case Kind::Bool:
      if (!v.is_boolean()) return wrong(v, "a boolean");
      return v;
    case Kind::TextList:
      if (!v.is_array()) return wrong(v, "a sequence");
      for (const auto& e : v)
        if (!e.is_string()) return wrong(e, "a string");
      return kept(v);
    case Kind::TextMap:
      if (!v.is_object()) return wrong(v, "a map");
      for (const auto& [k, e] : std::as_const(v).items())
        if (!e.is_string()) return wrong(e, "a string");
      return kept(v);
    case Kind::Value: return kept(v);
    case Kind::ValueList:
      if (!v.is_array()) return wrong(v, "a sequence");
      return kept(v);
    // `record` must be set for this kind; it is followed without a test.
    case Kind::Record: return read_record_in(*record, v, ctx, failed_at);
    case Kind::RecordList: {
      if (!v.is_array()) return wrong(v, "a sequence");
      json out = json::array();
      for (auto& e : v) {
        KV_TRY(json r, read_record_in(*record, e, ctx, failed_at));
        out.push_back(std::move(r));
      }
      return out;
    }
  }
  return err("unknown kind");
}

template <class J>
Result<json> read_record_in(const RecordDecl& decl, J& v, const Parsed* ctx, const json** failed_at) {
  json out = json::object();
  // Null in an optional field counts as absent and takes the fallback if there is one. In a field
  // that is not optional, null goes on to the kind check, which only Kind::Value lets through.
  const auto put = [&](const Field& f, J& value) -> Status {
    if (f.optional && value.is_null()) {
      if (f.fallback) out[f.key] = *f.fallback;
      return ok_status();
    }
    KV_TRY(json r, read_value_in(f.kind, value, ctx, f.record, failed_at));
    out[f.key] = std::move(r);
    return ok_status();
  };

  if (v.is_object()) {
    const std::string* dup = ctx ? ctx->duplicate_in(v) : nullptr;
    // Members are examined in ascending byte order of their keys (the object's own order);
    // a missing field is reported only after every member was read.
    for (auto& [key, value] : v.items()) {
      const Field* f = nullptr;
      for (const auto& d : decl.fields)
        if (d.key == key) f = &d;
      if (!f) continue;
      // The parsed object holds one member per key, so a repeat is known only through `ctx`.
      // Repeats of undeclared keys do not get this far.
      if (dup && *dup == key) return fail_at(value, failed_at, "duplicate field `" + key + "`");
      KV_CHECK(put(*f, value));
    }
    for (const auto& f : decl.fields) {
      if (out.contains(f.key)) continue;
      if (f.fallback) {
        out[f.key] = *f.fallback;
        continue;
      }
      if (f.optional) continue;
      return fail_at(v, failed_at, "missing field `" + f.key + "`");
    }
    return out;
  }

  if (v.is_array()) {
    const std::size_t n = decl.fields.size();
    // Counts the fields before the first one marked `added`. With three fields, the last one added
    // and no fallbacks, `fixed` is 2: an array of two reads, an array of one fails, and an array
    // of four is too long.
    std::size_t fixed = 0;
    while (fixed < n && !decl.fields[fixed].added) ++fixed;
    const std::string expected =
        "struct " + decl.name + " with " + std::to_string(fixed) + " element" + (fixed == 1 ? "" : "s");
    for (std::size_t i = 0; i < n; ++i) {
      const Field& f = decl.fields[i];
      if (i >= v.size()) {
        if (f.fallback) {
          out[f.key] = *f.fallback;
          continue;
        }
        // Being optional is not enough here: before `fixed`, an optional field without a fallback
        // must be given in the array, if only as null.
        if (i >= fixed) continue;
        // The number reported is the index of the lacking field, which exceeds the array's size
        // when fallbacks filled fields before it.
        return fail_at(v, failed_at, "invalid length " + std::to_string(i) + ", expected " + expected);
      }
      KV_CHECK(put(f, v[i]));
    }
    if (v.size() > n)
      return fail_at(v, failed_at, "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return out;
  }

  return fail_at(v, failed_at, invalid_type(v, "struct " + decl.name));
}

}  // namespace

Result<json> read_value(Kind kind, const json& v, const Parsed* ctx, const RecordDecl* record, const json** failed_at) {
  return read_value_in(kind, v, ctx, record, failed_at);
}

// `v` has a name and so is an lvalue: `J` becomes `json`, and kept() may have moved parts out of
// it even when the read fails later.
Result<json> read_value(Kind kind, json&& v, const Parsed* ctx, const RecordDecl* record, const json** failed_at) {
  return read_value_in(kind, v, ctx, record, failed_at);
}

Result<json> read_record(const RecordDecl& decl, const json& v, const Parsed* ctx, const json** failed_at) {
  return read_record_in(decl, v, ctx, failed_at);
}

Result<json> read_record(const RecordDecl& decl, json&& v, const Parsed* ctx, const json** failed_at) {
  return read_record_in(decl, v, ctx, failed_at);
}

}  // namespace kv
