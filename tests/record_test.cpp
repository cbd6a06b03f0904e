/*
 * Checks how JSON text becomes a record under a declared list of fields, and which message comes
 * back when it does not fit. Each case goes through the parser and then the reader, and the
 * outcome is compared as one exact string, either the dumped record or the failure. Records
 * written as objects, as positional arrays and as nested lists have their own tests. The last test
 * reads single values by kind, with no record around them.
 */
#include "core/record.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

const RecordDecl kInner{"Inner", {Field::req("path", Kind::Text)}};
// The order here matters to the array form: `id` is element 0, `startSec` element 2 and `flag`
// element 6, so a field added or moved changes those cases and their "7 elements". In object form
// an absent `def` or `def_strict` field shows its default, while an absent `opt` field is left
// out. The two defaults part on null: `startSec` becomes 0.0, `videoPath` is refused.
const RecordDecl kRec{"Rec",
                      {Field::req("id", Kind::Text), Field::def_strict("videoPath", Kind::Text, ""),
                       Field::def("startSec", Kind::F64, 0.0), Field::opt("maxSec", Kind::F64),
                       Field::opt("data", Kind::Value), Field::opt("limit", Kind::U64),
                       Field::opt("flag", Kind::Bool)}};
// The `true` makes `entries` a list of kInner, which is why an object in its place is refused as
// not a sequence.
const RecordDecl kOuter{"Outer", {Field::req("id", Kind::Text), Field::rec("entries", kInner, true)}};

std::string shown(const Result<json>& r) { return r ? r->dump() : r.error(); }

// Every case is read twice, from a document kept and from one given up, and both agree.
Result<json> read(const RecordDecl& d, const char* text) {
  auto p = parse_json(text);
  // The prefix keeps a parser failure apart from a refusal by the reader. No expected text has it,
  // so a malformed case cannot pass by accident.
  if (!p) return err("parse: " + p.error());
  auto kept = read_record(d, p->value, &*p);
  // Must stay the second read, because it gives up p->value. The whole parse result goes along in
  // both reads: a json object holds one value per key, so the value alone could not reveal a
  // repeated `id`.
  auto taken = read_record(d, std::move(p->value), &*p);
  EXPECT_EQ(shown(taken), shown(kept)) << text;
  return kept;
}

TEST(ReadRecord, ObjectForm) {
  struct Case {
    const char* in;
    const char* want;  // the record as JSON, or the failure text
  };
  // Expected keys stand in sorted order, not in the order of declaration. Unknown keys such as
  // `extra` are dropped, and `ID` counts as unknown too, which leaves `id` missing.
  const Case cases[] = {
      {R"({"id": "p"})", R"({"id":"p","startSec":0.0,"videoPath":""})"},
      {R"({"id": "p", "startSec": 5, "extra": 1})", R"({"id":"p","startSec":5.0,"videoPath":""})"},
      {R"({"id": "p", "maxSec": null, "data": false})", R"({"data":false,"id":"p","startSec":0.0,"videoPath":""})"},
      {R"({"ID": "p"})", "missing field `id`"},
      {R"({"id": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"id": "p", "videoPath": null})", "invalid type: null, expected a string"},
      // An optional field with a value for absence takes it for null too.
      {R"({"id": "p", "startSec": null})", R"({"id":"p","startSec":0.0,"videoPath":""})"},
      {R"({"id": "p", "startSec": "5"})", "invalid type: string \"5\", expected f64"},
      {R"({"id": "p", "flag": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"id": "p", "limit": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id": "p", "limit": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      // Members are read in ascending key order and a missing field is reported last.
      {R"({"startSec": true})", "invalid type: boolean `true`, expected f64"},
      {R"({"id": "p", "id": "q"})", "duplicate field `id`"},
      {R"("text")", "invalid type: string \"text\", expected struct Rec"},
      {R"(7)", "invalid type: integer `7`, expected struct Rec"},
  };
  for (const auto& c : cases) {
    auto r = read(kRec, c.in);
    EXPECT_EQ(r ? r->dump() : r.error(), c.want) << c.in;
  }
}

TEST(ReadRecord, ArrayForm) {
  struct Case {
    const char* in;
    const char* want;
  };
  // With `["p"]`, elements 1 and 2 fall back to their defaults and `maxSec` at index 3 has none,
  // hence length 3. Optional fields must therefore be written out as null here. In the last case
  // the wrong type at element 0 is reported before the surplus eighth element.
  const Case cases[] = {
      {"[]", "invalid length 0, expected struct Rec with 7 elements"},
      // Fields with a value for absence take it; the first without one names its index.
      {R"(["p"])", "invalid length 3, expected struct Rec with 7 elements"},
      {R"(["p", "v"])", "invalid length 3, expected struct Rec with 7 elements"},
      {R"(["p", "v", 1, null, null])", "invalid length 5, expected struct Rec with 7 elements"},
      {R"(["p", "v", 1, null, null, null, true])", R"({"flag":true,"id":"p","startSec":1.0,"videoPath":"v"})"},
      {R"(["p", "v", null, null, null, null, true])", R"({"flag":true,"id":"p","startSec":0.0,"videoPath":"v"})"},
      {R"(["p", null, 1, null, null, null, true])", "invalid type: null, expected a string"},
      {R"(["p", "v", 1, null, null, null, true, 0])", "invalid length 8, expected fewer elements in array"},
      {R"([1, "v", 1, null, null, null, true, 0])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read(kRec, c.in);
    EXPECT_EQ(r ? r->dump() : r.error(), c.want) << c.in;
  }
}

TEST(ReadRecord, NestedRecords) {
  // A failure inside an element comes out with the plain message, without the element's index.
  EXPECT_EQ(read(kOuter, R"({"id": "p", "entries": [{"path": "a"}, {"path": 1}]})").error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read(kOuter, R"({"id": "p", "entries": [{"path": "a", "path": "b"}]})").error(), "duplicate field `path`");
  EXPECT_EQ(read(kOuter, R"({"id": "p", "entries": {}})").error(), "invalid type: map, expected a sequence");
  EXPECT_TRUE(read(kOuter, R"({"id": "p", "entries": [{"path": "a", "x": 1}]})"));
}

TEST(ReadValue, PlainKinds) {
  struct Case {
    Kind kind;
    const char* in;
    const char* want;
  };
  // 18446744073709551615 is the largest 64-bit unsigned value and must survive unrounded;
  // 4294967296 is 2^32, one more than a U32 holds.
  const Case cases[] = {
      {Kind::TextList, R"(["a", 1])", "invalid type: integer `1`, expected a string"},
      {Kind::TextList, R"("a")", "invalid type: string \"a\", expected a sequence"},
      {Kind::TextMap, R"({"a": 1})", "invalid type: integer `1`, expected a string"},
      {Kind::TextMap, R"([])", "invalid type: sequence, expected a map"},
      {Kind::U64, "18446744073709551615", "18446744073709551615"},
      {Kind::U32, "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {Kind::F64, "3", "3.0"},
      {Kind::Text, R"("a")", R"("a")"},
      {Kind::TextList, R"(["a", "b"])", R"(["a","b"])"},
      {Kind::TextMap, R"({"a": "b"})", R"({"a":"b"})"},
      {Kind::Value, R"({"a": [1, null]})", R"({"a":[1,null]})"},
      {Kind::ValueList, R"([1, {"a": 2}])", R"([1,{"a":2}])"},
      {Kind::ValueList, R"({"a": 2})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    // Dereferenced unchecked, so each text in the table has to be valid JSON.
    const json in = *parse_json_value(c.in);
    EXPECT_EQ(shown(read_value(c.kind, in, nullptr)), c.want) << c.in;
    EXPECT_EQ(shown(read_value(c.kind, json(in), nullptr)), c.want) << c.in;
  }
}

}  // namespace
}  // namespace kv
