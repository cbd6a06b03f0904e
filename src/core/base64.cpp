#include "core/base64.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kv {

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock adds no line breaks and pads with "=".
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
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

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | kTable[static_cast<unsigned char>(in[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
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
