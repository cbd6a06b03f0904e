#include "core/json_reader.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ParseJson, SyntaxErrorsCarryLineAndColumn) {
  using namespace std::literals;
  struct Case {
    std::string_view in;
    const char* want;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2] x", "trailing characters at line 1 column 7"},
      {"{\"a\": 1}\n\n  }", "trailing characters at line 3 column 3"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      // a NUL byte ends the reader's input, but never the document: what follows is not lost
      {"{\"a\": 1}\0{\"b\": 2}"sv, "trailing characters at line 1 column 9"},
      {"[1]\n \0"sv, "trailing characters at line 2 column 2"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.want) << c.in;
  }
}

TEST(ParseJson, RemembersDuplicateKeysAndKeepsTheLastValue) {
  auto r = parse_json(R"({"a": {"x": 1, "x": 2}, "list": [{"k": 1}, {"k": 1, "k": 3}], "b": 1})");
  ASSERT_TRUE(r);
  const json& v = r->value;
  EXPECT_EQ(v["a"]["x"], 2);
  ASSERT_NE(r->duplicate_in(v["a"]), nullptr);
  EXPECT_EQ(*r->duplicate_in(v["a"]), "x");
  EXPECT_EQ(r->duplicate_in(v), nullptr);
  EXPECT_EQ(r->duplicate_in(v["list"][0]), nullptr);
  ASSERT_NE(r->duplicate_in(v["list"][1]), nullptr);

  // The table follows the value when it is moved.
  json moved = std::move(r->value["list"]);
  EXPECT_NE(r->duplicate_in(moved[1]), nullptr);
}

TEST(ParseJson, DeepNestingIsRefusedNotOverflowed) {
  const std::string deep(100000, '[');
  auto r = parse_json(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos);
}

// A value is placed at its last character (a container at its closing bracket), as a syntax
// error is placed at the last byte read; columns count bytes.
TEST(PositionOf, PlacesTheValueNotTheEnd) {
  struct Case {
    const char* text;
    const char* pointer;  // the value, as a JSON pointer
    const char* want;
  };
  const Case cases[] = {
      {R"({"a": 1, "b": [true, null, "x"]})", "/a", " at line 1 column 7"},
      {R"({"a": 1, "b": [true, null, "x"]})", "/b/1", " at line 1 column 25"},
      {R"({"a": 1, "b": [true, null, "x"]})", "/b/2", " at line 1 column 30"},
      {R"({"a": 1, "b": [true, null, "x"]})", "/b", " at line 1 column 31"},
      {R"({"a": 1, "b": [true, null, "x"]})", "", " at line 1 column 32"},
      {"12", "", " at line 1 column 2"},
      {"[1, 23]", "/1", " at line 1 column 6"},
      {"{\"x\": -1.5e3\n}", "/x", " at line 1 column 12"},
      {"[[1], [2, [3]]]", "/1/1/0", " at line 1 column 12"},
      // The document keeps the last value of a repeated key, and so does its place.
      {R"({"k": 1, "k": 22})", "/k", " at line 1 column 16"},
      {R"({"a\"b": false})", "/a\"b", " at line 1 column 14"},
      {"{\n  \"a\": {\n    \"b\": \"c\"\n  }\n}", "/a/b", " at line 3 column 12"},
      {"{\n  \"a\": {\n    \"b\": \"c\"\n  }\n}", "/a", " at line 4 column 3"},
      {"{\"名\": \"值\", \"n\": 5}", "/n", " at line 1 column 21"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(position_of(c.text, r->value, &r->value.at(json::json_pointer(c.pointer))), c.want)
        << c.text << " " << c.pointer;
  }
  // A value from elsewhere is placed at the end of the document.
  const std::string text = "{\n  \"a\": 1\n}\n\n";
  const json other = 1;
  EXPECT_EQ(position_of(text, *parse_json_value(text), &other), " at line 3 column 1");
  EXPECT_EQ(position_of(text, *parse_json_value(text), nullptr), " at line 3 column 1");
}

TEST(DescribeValue, ReaderTexts) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1.0`"},
      {"1e20", "floating point `100000000000000000000.0`"},
      {"\"x\\\"y\"", "string \"x\\\"y\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_value(*parse_json_value(c.in)), c.want) << c.in;
}

}  // namespace
}  // namespace kv
