// Text helpers: UTF-8 repair, trimming, cutting on character boundaries, file-name stems and the
// one-path-component check that guards every id joined to a folder.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kv {

// Replaces every invalid UTF-8 sequence with U+FFFD (the same maximal-subpart rule as
// String::from_utf8_lossy).
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Trims Unicode white space (White_Space property) at both ends.
std::string trim(std::string_view text);

// The first `n` characters (code points) of valid UTF-8 text.
std::string cut_chars(std::string_view text, std::size_t n);
std::size_t count_chars(std::string_view text);

// Bounds of the names and free texts a user types (a project's name, a note, a kit's name and
// description), so that a pasted page cannot slow every listing that reads them.
inline constexpr std::size_t kNameMaxChars = 200;
inline constexpr std::size_t kTextMaxChars = 2000;
// "{what}过长（最多 {max} 个字符）" for a text of more than `max` characters.
Status within_chars(std::string_view text, std::size_t max, std::string_view what);

// Every byte outside ASCII letters, digits, '_' and '-' becomes '_' (so a multi-byte character
// gives one '_' per byte); an empty result becomes `fallback`.
std::string safe_stem(std::string_view text, std::string_view fallback = "media");

// One plain path component: not empty, not "." or "..", no '/' or NUL.
bool is_one_component(std::string_view s);

std::string to_lower_ascii(std::string_view s);
std::string to_upper_ascii(std::string_view s);

// Two lower-case hex digits per byte.
inline std::string lower_hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// "{desc} (os error {n})", the form file-system failures take in answers.
std::string os_error_text(int errnum);
// The number of the last "(os error {n})" in a text, 0 when it carries none.
int os_errno_in(std::string_view text);

}  // namespace kv
