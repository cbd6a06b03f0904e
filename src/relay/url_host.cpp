#include "relay/url_host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/text.h"

namespace kv::relay {
namespace {

Error invalid() { return err("invalid URL"); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
std::string preprocess(std::string_view in) {
  std::size_t b = 0, e = in.size();
  while (b < e && static_cast<unsigned char>(in[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(in[e - 1]) <= 0x20) --e;
  std::string out;
  for (char c : in.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hexadecimal after 0x.
// Values past 2^40 are held at 2^40: every such value is too large anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : part) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = std::min<std::uint64_t>(v * radix + d, std::uint64_t{1} << 40);
  }
  return v;
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return invalid();
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return invalid();
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return invalid();
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return invalid();
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0, p = 0;
  std::optional<std::size_t> compress;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  auto end = [&](std::size_t i) { return i >= in.size(); };

  if (at(p) == ':' && !end(p)) {
    if (at(p + 1) != ':' || end(p + 1)) return invalid();
    p += 2;
    compress = ++piece;
  }
  while (!end(p)) {
    if (piece == 8) return invalid();
    if (at(p) == ':') {
      if (compress) return invalid();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && !end(p) && hex_value(at(p)) >= 0) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (!end(p) && at(p) == '.') {
      if (length == 0 || piece > 6) return invalid();
      p -= length;
      int seen = 0;
      while (!end(p)) {
        if (seen > 0) {
          if (at(p) != '.' || seen >= 4) return invalid();
          ++p;
        }
        if (end(p) || !is_digit(at(p))) return invalid();
        std::optional<unsigned> part;
        while (!end(p) && is_digit(at(p))) {
          const unsigned n = at(p) - '0';
          if (!part) part = n;
          else if (*part == 0) return invalid();
          else part = *part * 10 + n;
          if (*part > 255) return invalid();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return invalid();
      break;
    }
    if (!end(p) && at(p) == ':') {
      ++p;
      if (end(p)) return invalid();
    } else if (!end(p)) {
      return invalid();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps) std::swap(address[piece], address[*compress + swaps - 1]);
  } else if (piece != 8) {
    return invalid();
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::string piece;
    for (unsigned v = a[i]; v || piece.empty(); v >>= 4) piece.insert(piece.begin(), kHex[v & 15]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

bool forbidden_in_domain(unsigned char c) {
  return c <= 0x20 || c == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

Result<std::string> parse_host(std::string_view in) {
  if (in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return invalid();
    KV_TRY(auto a, parse_ipv6(in.substr(1, in.size() - 2)));
    return "[" + serialize_ipv6(a) + "]";
  }
  const std::string decoded = percent_decode(in);
  for (unsigned char c : decoded)
    if (c >= 0x80) return err("host outside ASCII");
  const std::string domain = to_lower_ascii(decoded);
  if (domain.empty()) return invalid();
  for (auto label : split_dots(domain))
    if (label.substr(0, 4) == "xn--") return err("host outside ASCII");
  for (unsigned char c : domain)
    if (forbidden_in_domain(c)) return invalid();
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

}  // namespace

Result<UrlHost> parse_url_host(std::string_view url) {
  const std::string s = preprocess(url);
  if (s.empty() || !is_alpha(s[0])) return invalid();
  std::size_t i = 0;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i == s.size() || s[i] != ':') return invalid();
  UrlHost out{to_lower_ascii(s.substr(0, i)), ""};
  if (out.scheme != "http" && out.scheme != "https" && out.scheme != "ws" && out.scheme != "wss" && out.scheme != "ftp")
    return err("unsupported scheme");

  // Special schemes take any run of slashes and backslashes before the authority.
  ++i;
  while (i < s.size() && (s[i] == '/' || s[i] == '\\')) ++i;
  std::string_view authority = std::string_view(s).substr(i);
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return invalid();
  }

  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t k = 0; k < authority.size() && colon == std::string_view::npos; ++k) {
    if (authority[k] == '[') in_brackets = true;
    else if (authority[k] == ']') in_brackets = false;
    else if (authority[k] == ':' && !in_brackets) colon = k;
  }
  const auto host = authority.substr(0, colon);
  if (host.empty()) return invalid();
  if (colon != std::string_view::npos && colon + 1 < authority.size()) {
    std::uint32_t port = 0;
    for (char c : authority.substr(colon + 1)) {
      if (!is_digit(c)) return invalid();
      port = std::min<std::uint32_t>(port * 10 + (c - '0'), 70000);
    }
    if (port > 65535) return invalid();
    const std::uint32_t default_port = out.scheme == "http" || out.scheme == "ws" ? 80 : out.scheme == "ftp" ? 21 : 443;
    if (port != default_port) out.port = std::to_string(port);
  }
  KV_TRY(out.host, parse_host(host));
  return out;
}

}  // namespace kv::relay
