// Standard Base64 (RFC 4648, "+" and "/"): encoding through OpenSSL, and a strict decoder with
// canonical "=" padding and zero trailing bits whose failures read
// "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {i}." and "Invalid padding".
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kv {

std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

// The Base64 part of a data URL as the project store takes it: after the last comma, or the
// whole text without one.
std::string_view after_last_comma(std::string_view text);

}  // namespace kv
