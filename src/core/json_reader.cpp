/*
 * Parses JSON text into a DOM while noting repeated keys, writes it back out, and words the
 * errors. parse_json drives Builder through nlohmann's SAX events and turns the library's message
 * into its own text with a position. The DOM keeps no offsets, so position_of finds a value's path
 * by address, then parses the text again with EndFinder following that path. TrackedInput and
 * EndFinder share one pointer to the last byte read, which is how a value's end becomes known.
 */
#include "core/json_reader.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <iterator>
#include <optional>
#include <vector>

#include "core/files.h"
#include "core/text.h"

namespace kv {

// The `false` leaves non-ASCII characters as UTF-8 instead of escaping them.
std::string dump_compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string dump_pretty(const json& v) { return v.dump(2, ' ', false, json::error_handler_t::replace); }
std::string dump_pretty(const ordered_json& v) { return v.dump(2, ' ', false, ordered_json::error_handler_t::replace); }

namespace {

// The serializer's output in 64 KiB pieces: a file of thousands of events is never held whole,
// so there is no growing buffer to copy and fault in page by page.
class FdOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  void write_character(char c) override {
    if (used_ == sizeof buf_) flush();
    buf_[used_++] = c;
  }
  void write_characters(const char* s, std::size_t n) override {
    if (n > sizeof buf_ - used_) flush();
    // A piece as large as the buffer goes straight out. Order holds because the buffer is empty by
    // now: either it was just flushed or it had nothing in it.
    if (n >= sizeof buf_) {
      put({s, n});
      return;
    }
    std::memcpy(buf_ + used_, s, n);
    used_ += n;
  }
  // Must be called once at the end: the tail of the output is still in the buffer, and nothing
  // else writes it.
  Status finish() {
    flush();
    return std::move(status_);
  }

 private:
  void flush() {
    put({buf_, used_});
    used_ = 0;
  }
  void put(std::string_view bytes) {
    // The first failure sticks. Later bytes are dropped, and finish() reports that first error.
    if (status_ && !bytes.empty()) status_ = write_all(fd_, bytes);
  }

  int fd_;
  Status status_ = ok_status();
  std::size_t used_ = 0;
  char buf_[65536];
};

}  // namespace

Status write_pretty(int fd, const json& v) {
  auto out = std::make_shared<FdOutput>(fd);
  nlohmann::detail::serializer<json> s(out, ' ', json::error_handler_t::replace);
  // Pretty, unescaped UTF-8 and indent 2 are the settings of dump_pretty; change them together or
  // the outputs differ.
  s.dump(v, true, false, 2);
  return out->finish();
}

namespace {

// A document may nest 512 containers; opening one more fails. This also bounds the recursion of
// path_to over a parsed value.
constexpr std::size_t kMaxDepth = 512;

// Builds the DOM like nlohmann's own builder, and records duplicate keys.
class Builder {
 public:
  explicit Builder(DuplicateKeys& dups) : dups_(dups) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    json& obj = *stack_.back();
    auto* members = obj.get_ptr<json::object_t*>();
    // The member starts as null and is filled when its value arrives through place().
    auto [it, inserted] = members->try_emplace(k, nullptr);
    if (!inserted) {
      // try_emplace keeps an existing entry, so an object that repeats "a" and then "b" is
      // reported for "a".
      dups_.try_emplace(members, k);
      it->second = nullptr;  // the last value wins
    }
    slot_ = &it->second;
    return true;
  }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    error_pos = position;
    error_token = last_token;
    error_what = ex.what();
    return false;
  }

  json root;
  std::size_t error_pos = 0;
  std::string error_token, error_what;
  bool too_deep = false;

 private:
  // Puts a finished scalar or a new empty container where it belongs: the root, the end of the
  // open array, or the member chosen by the last key(). Returns its address in the tree so that
  // open() can push it.
  json* place(json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.get_ptr<json::array_t*>()->push_back(std::move(v));
      // This address stays good while the child is open, because the array gets its next element
      // only after the child has closed.
      return &top.get_ptr<json::array_t*>()->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(json::value_t t) {
    if (stack_.size() >= kMaxDepth) {
      // Stopping from here makes sax_parse return false without calling parse_error, so this flag
      // is the only sign of the cause.
      too_deep = true;
      return false;
    }
    stack_.push_back(place(json(t)));
    return true;
  }
  bool close() {
    // `slot_` needs no restoring: an object gets a new key() before its next value, and an array
    // does not use it.
    stack_.pop_back();
    return true;
  }

  DuplicateKeys& dups_;
  std::vector<json*> stack_;
  json* slot_ = nullptr;
};

// Sorts the library's message by phrases in it, so it depends on the library's wording. The order
// of the tests matters, as one message can contain several of these phrases.
std::string reason_of(const Builder& b) {
  const std::string& w = b.error_what;
  const auto has = [&](const char* s) { return w.find(s) != std::string::npos; };
  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("unexpected end of input")) {
    if (has("while parsing object")) return "EOF while parsing an object";
    if (has("while parsing array")) return "EOF while parsing a list";
    return "EOF while parsing a value";
  }
  // Must come after the test for "unexpected end of input", which contains this phrase.
  if (has("expected end of input")) return "trailing characters";
  if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
  if (has("forbidden character after backslash") || has("'\\u' must be followed")) return "invalid escape";
  if (has("surrogate")) return "lone leading surrogate in hex escape";
  if (has("invalid number") || has("number overflow")) return "invalid number";
  // Key and separator go before the plain object test, whose phrase is the beginning of theirs.
  if (has("while parsing object key")) return "key must be a string";
  if (has("while parsing object separator")) return "expected `:`";
  if (has("while parsing object")) return "expected `,` or `}`";
  if (has("while parsing array")) return "expected `,` or `]`";
  if (has("invalid string")) return "invalid unicode code point";
  return "expected value";
}

// One step from a value to one of its members or elements.
struct Step {
  std::string key;
  std::size_t index = 0;
};

// Compares addresses, not contents, so in [1,1] the second element is told from the first. On
// success `path` holds the steps from the root, none for the root itself; on failure it is as it
// was.
bool path_to(const json& at, const json* value, std::vector<Step>& path) {
  if (&at == value) return true;
  if (at.is_object()) {
    for (auto it = at.begin(); it != at.end(); ++it) {
      path.push_back({it.key(), 0});
      if (path_to(*it, value, path)) return true;
      path.pop_back();
    }
  } else if (at.is_array()) {
    for (std::size_t i = 0; i < at.size(); ++i) {
      path.push_back({{}, i});
      if (path_to(at[i], value, path)) return true;
      path.pop_back();
    }
  }
  return false;
}

// Input for the reader that remembers the last byte it handed over.
class TrackedInput {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedInput(const char* p, const char** last) : p_(p), last_(last) {}
  reference operator*() const {
    *last_ = p_;
    return *p_;
  }
  TrackedInput& operator++() {
    ++p_;
    return *this;
  }
  TrackedInput operator++(int) {
    TrackedInput old = *this;
    ++p_;
    return old;
  }
  bool operator==(const TrackedInput& o) const { return p_ == o.p_; }
  bool operator!=(const TrackedInput& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  const char** last_;
};

// Reads the document again, following the path, and keeps the offset of the last character of
// the last value found there (the DOM keeps the last value of a repeated key).
class EndFinder {
 public:
  EndFinder(const std::vector<Step>& target, const char* const& last, const char* base)
      : target_(target), last_(last), base_(base) {}

  bool null() { return scalar(false); }
  bool boolean(bool) { return scalar(false); }
  bool number_integer(json::number_integer_t) { return scalar(true); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(true); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(true); }
  bool string(json::string_t&) { return scalar(false); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    frames_.back().key = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<std::size_t> end;

 private:
  struct Frame {
    bool array = false;
    std::size_t index = 0;
    std::string key;
    bool is_target = false;
  };

  // True when the value about to start, or the scalar just read, is at the target path. For
  // {"a":[5,6]} and the path "a", 1, it holds at 6: the outer frame has key "a" and the inner one
  // index 1.
  bool here() const {
    if (frames_.size() != target_.size()) return false;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (f.array ? f.index != target_[i].index : f.key != target_[i].key) return false;
    }
    return true;
  }
  std::size_t offset() const { return static_cast<std::size_t>(last_ - base_); }
  void next() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }
  bool scalar(bool number) {
    if (here()) {
      // The reader looks one byte past a number; a number itself always ends in a digit.
      std::size_t at = offset();
      // In "[12]" the parser has read the "]" at offset 3, so the end steps back to 2. In a bare
      // "12" nothing follows, and the last byte read is already the digit.
      if (number && (*last_ < '0' || *last_ > '9')) --at;
      end = at;
    }
    // Counted only after here() has looked, or the element would be compared under its successor's
    // index.
    next();
    return true;
  }
  bool open(bool array) {
    Frame f;
    f.array = array;
    // Asked before the push, while the frames still describe the container's own place and not its
    // contents.
    f.is_target = here();
    frames_.push_back(std::move(f));
    return true;
  }
  bool close() {
    if (frames_.back().is_target) end = offset();
    frames_.pop_back();
    // With the frame gone, this advances the parent's index past the closed container.
    next();
    return true;
  }

  const std::vector<Step>& target_;
  // A reference to the caller's pointer, which moves as the parser reads; a copy would stay at the
  // start.
  const char* const& last_;
  const char* base_;
  std::vector<Frame> frames_;
};

}  // namespace

std::string position_of(std::string_view text, const json& root, const json* value) {
  std::vector<Step> path;
  if (value && path_to(root, value, path)) {
    const char* last = text.data();
    EndFinder finder(path, last, text.data());
    json::sax_parse(TrackedInput(text.data(), &last), TrackedInput(text.data() + text.size(), &last), &finder,
                    json::input_format_t::json, false, false);
    // The offset is of the last character, while position_text takes a count of bytes read, hence
    // the 1.
    if (finder.end) return position_text(text, *finder.end + 1);
  }
  std::size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos) end = 0;
  return position_text(text, end + 1);
}

std::string position_text(std::string_view text, std::size_t pos) {
  if (pos > text.size()) pos = text.size();
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    // The offending byte itself, when it is a line break, still counts on its own line.
    if (text[i] == '\n' && i + 1 < pos) {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(pos - line_start);
}

Parsed Parsed::of(json v) {
  static const auto none = std::make_shared<const DuplicateKeys>();
  return Parsed(std::move(v), none);
}

// Looks up by address, so `object` must be inside this Parsed's own value; a copy of it finds
// nothing. Gives null for a value that is not an object.
const std::string* Parsed::duplicate_in(const json& object) const {
  const auto* members = object.get_ptr<const json::object_t*>();
  if (!members) return nullptr;
  const auto it = duplicates->find(members);
  return it == duplicates->end() ? nullptr : &it->second;
}

Result<Parsed> parse_json(std::string_view text) {
  auto dups = std::make_shared<DuplicateKeys>();
  Builder b(*dups);
  const bool ok = json::sax_parse(text.begin(), text.end(), &b, json::input_format_t::json, true, false);
  if (!ok) {
    // The builder has no position to give when it refuses depth, so the end of the text stands in.
    if (b.too_deep) return err("recursion limit exceeded" + position_text(text, text.size()));
    return err(reason_of(b) + position_text(text, b.error_pos));
  }
  // The reader takes a NUL byte for the end of its input; JSON allows none outside escapes.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return err("trailing characters" + position_text(text, nul + 1));
  // Moving the root keeps the member storage where it is, so the addresses in the table still
  // match.
  return Parsed{std::move(b.root), std::move(dups)};
}

Result<json> parse_json_value(std::string_view text) {
  auto p = parse_json(text);
  if (!p) return std::move(p).take_error();
  return std::move(p->value);
}

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // In fixed notation the longest shortest-form double takes under 330 characters, so `r.ec` needs
  // no test.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // A whole number such as 3 comes out as "3" and becomes "3.0", which keeps it distinct from an
  // integer.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string describe_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string: {
      std::string out = "string \"";
      for (const char ch : v.get_ref<const std::string&>()) {
        // Where char is signed, UTF-8 bytes would be negative and pass for control characters
        // below 0x20.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          default:
            if (c < 0x20 || c == 0x7F) {
              char hex[16];
              std::snprintf(hex, sizeof hex, "\\u{%x}", c);
              out += hex;
            } else {
              out.push_back(ch);
            }
        }
      }
      return out + "\"";
    }
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unit";
  }
}

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe_value(found) + ", expected " + std::string(expected);
}

}  // namespace kv
