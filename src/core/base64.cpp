#include "core/base64.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv {

// By table rather than OpenSSL's EVP_EncodeBlock, whose constant-time symbol choice (made for
// key material) costs several times as much on the megabytes of an upload part.
std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(4 * ((bytes.size() + 2) / 3), '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3 * 3;
  std::size_t at = 0;
  for (std::size_t i = 0; i < whole; i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[at++] = kAlphabet[v >> 18];
    out[at++] = kAlphabet[(v >> 12) & 63];
    out[at++] = kAlphabet[(v >> 6) & 63];
    out[at++] = kAlphabet[v & 63];
  }
  if (const std::size_t left = bytes.size() - whole; left > 0) {
    const std::uint32_t v = (std::uint32_t{in[whole]} << 16) | (left == 2 ? std::uint32_t{in[whole + 1]} << 8 : 0);
    out[at++] = kAlphabet[v >> 18];
    out[at++] = kAlphabet[(v >> 12) & 63];
    if (left == 2) out[at] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr auto kTable = make_table();

std::string symbol_error(const char* what, std::size_t offset, unsigned char byte) {
  return std::string(what) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

Result<std::string> base64_decode(std::string_view in) {
  // Symbols up to the first "=", then nothing but fill.
  std::size_t symbols = 0;
  while (symbols < in.size() && in[symbols] != '=') {
    const auto c = static_cast<unsigned char>(in[symbols]);
    if (kTable[c] == kInvalid) return err(symbol_error("Invalid symbol ", symbols, c));
    ++symbols;
  }
  std::size_t fill = 0;
  for (std::size_t i = symbols; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c != '=') {
      // A symbol after fill: the first fill character is what is out of place.
      if (kTable[c] == kInvalid) return err(symbol_error("Invalid symbol ", i, c));
      return err(symbol_error("Invalid symbol ", symbols, '='));
    }
    // Fill may only follow the second or third symbol of a quad.
    if ((symbols + fill) % 4 < 2) return err(symbol_error("Invalid symbol ", symbols + fill, '='));
    ++fill;
  }
  const std::size_t leftover = symbols % 4;
  if (leftover == 1) return err("Invalid input length: " + std::to_string(symbols));
  if ((leftover + fill) % 4 != 0 || (leftover == 0 && fill != 0)) return err("Invalid padding");

  // Whole quads four symbols to three bytes at a time (the symbols are known valid by now);
  // a part of upload size is megabytes long.
  std::string out(symbols / 4 * 3 + 2, '\0');
  std::size_t at = 0, i = 0;
  for (; i + 4 <= symbols; i += 4) {
    const std::uint32_t q = (std::uint32_t{kTable[static_cast<unsigned char>(in[i])]} << 18) |
                            (std::uint32_t{kTable[static_cast<unsigned char>(in[i + 1])]} << 12) |
                            (std::uint32_t{kTable[static_cast<unsigned char>(in[i + 2])]} << 6) |
                            std::uint32_t{kTable[static_cast<unsigned char>(in[i + 3])]};
    out[at++] = static_cast<char>(q >> 16);
    out[at++] = static_cast<char>((q >> 8) & 0xFF);
    out[at++] = static_cast<char>(q & 0xFF);
  }
  std::uint32_t acc = 0;
  int bits = 0;
  for (; i < symbols; ++i) {
    acc = (acc << 6) | kTable[static_cast<unsigned char>(in[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[at++] = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  out.resize(at);
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    const std::size_t last = symbols - 1;
    return err(symbol_error("Invalid last symbol ", last, static_cast<unsigned char>(in[last])));
  }
  return out;
}

std::string_view after_last_comma(std::string_view text) {
  const auto pos = text.rfind(',');
  return pos == std::string_view::npos ? text : text.substr(pos + 1);
}

}  // namespace kv
