/*
 * Reads UTF-8 that may be broken and builds repair, trimming, cutting and counting on one private
 * scanner that judges the sequence at a given offset. The decoder above it turns a broken piece
 * into U+FFFD but still reports a length of at least one byte, so the loops that step by it reach
 * the end of any input. The stem, component and case helpers look at bytes rather than characters.
 * The last two functions are a pair: one writes an errno number into a message, the other reads it
 * back.
 */
#include "core/text.h"

#include <cstring>
#include <string>

namespace kv {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to the length of the maximal
// invalid subpart to replace.
std::size_t utf8_seq(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  // Only the second byte can have a narrower range than 80..BF. After E0 and F0 the raised lower
  // bound shuts out overlong forms, after ED the lowered upper bound shuts out surrogates, and
  // after F4 it shuts out values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char d = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return 0;
    // Grows with each accepted byte: E2 82 followed by 'A' returns 0 with `bad` at 2, so the
    // caller resumes at the 'A' and does not swallow it.
    bad = k + 1;
  }
  return need + 1;
}

// The caller must keep i below s.size(), because the first byte is read without a check.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  std::size_t bad;
  const std::size_t n = utf8_seq(s, i, bad);
  if (n == 0) {
    cp = 0xFFFD;
    return bad;
  }
  const auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (n) {
    case 1: cp = u(0); break;
    case 2: cp = (char32_t(u(0) & 0x1F) << 6) | (u(1) & 0x3F); break;
    case 3: cp = (char32_t(u(0) & 0x0F) << 12) | (char32_t(u(1) & 0x3F) << 6) | (u(2) & 0x3F); break;
    default:
      cp = (char32_t(u(0) & 0x07) << 18) | (char32_t(u(1) & 0x3F) << 12) | (char32_t(u(2) & 0x3F) << 6) |
           (u(3) & 0x3F);
  }
  return n;
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad;
    const std::size_t n = utf8_seq(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad;
    const std::size_t n = utf8_seq(s, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string trim(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    char32_t cp;
    const std::size_t n = decode_at(s, begin, cp);
    if (!is_unicode_space(cp)) break;
    begin += n;
  }
  // Walk forward to find the last non-space character; UTF-8 is not cheaply walked backwards
  // when it may be invalid.
  std::size_t last_end = begin;
  for (std::size_t i = begin; i < end;) {
    char32_t cp;
    const std::size_t n = decode_at(s, i, cp);
    i += n;
    // i is already past the character here, so last_end is an exclusive end. Text of white space
    // alone never enters this loop and gives an empty string.
    if (!is_unicode_space(cp)) last_end = i;
  }
  return std::string(s.substr(begin, last_end - begin));
}

// A broken piece counts as one character and is copied as it stands, not repaired.
std::string cut_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    char32_t cp;
    i += decode_at(s, i, cp);
  }
  return std::string(s.substr(0, i));
}

// A character takes at least one byte, so text of no more than `max` bytes passes without being
// decoded.
Status within_chars(std::string_view text, std::size_t max, std::string_view what) {
  // Counting stops early: the text may be megabytes long.
  if (text.size() <= max) return ok_status();
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    // Reached only while bytes remain, so there is at least one character beyond the limit: "abc"
    // with max 2 fails when count is 2 and i is 2.
    if (count == max) return err(std::string(what) + "过长（最多 " + std::to_string(max) + " 个字符）");
    char32_t cp;
    i += decode_at(text, i, cp);
  }
  return ok_status();
}

std::size_t count_chars(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    char32_t cp;
    i += decode_at(s, i, cp);
  }
  return count;
}

// Each byte yields one output byte, so the fallback serves only empty input; text made of symbols
// alone comes out as underscores.
std::string safe_stem(std::string_view text, std::string_view fallback) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out.push_back(keep ? ch : '_');
  }
  return out.empty() ? std::string(fallback) : out;
}

bool is_one_component(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  return s.find('/') == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string os_error_text(int errnum) {
  char buf[256];
  // The GNU call may return a pointer to a fixed string and leave buf untouched, so the returned
  // pointer is the one to read.
  const char* desc = strerror_r(errnum, buf, sizeof buf);  // GNU variant
  return std::string(desc) + " (os error " + std::to_string(errnum) + ")";
}

int os_errno_in(std::string_view text) {
  constexpr std::string_view kMark = "(os error ";
  const auto at = text.rfind(kMark);
  if (at == std::string_view::npos) return 0;
  int n = 0;
  // The bound on n stops the loop after six significant digits, at 999999 at most, so a long digit
  // run cannot overflow the int.
  for (std::size_t i = at + kMark.size(); i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 100000; ++i)
    n = n * 10 + (text[i] - '0');
  return n;
}

}  // namespace kv
