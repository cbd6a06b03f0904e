#include "shell/url_host.h"

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/text.h"

namespace kv::shell {
namespace {

constexpr std::uint64_t kTooBig = 1ull << 40;

// An IPv4 part: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) radix = 16, s.remove_prefix(2);
  else if (s.size() >= 2 && s[0] == '0') radix = 8, s.remove_prefix(1);
  std::uint64_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (d >= radix) return std::nullopt;
    v = std::min(v * radix + d, kTooBig);
  }
  return v;
}

std::vector<std::string_view> labels(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto dot = host.find('.', at);
    parts.push_back(host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

bool ends_in_a_number(std::string_view host) {
  const auto parts = labels(host);
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  if (last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

Result<std::string> ipv4(std::string_view host) {
  const auto parts = labels(host);
  if (parts.size() > 4) return err("invalid IPv4 address");
  std::vector<std::uint64_t> n;
  for (auto p : parts) {
    auto v = ipv4_number(p);
    if (!v) return err("invalid IPv4 address");
    n.push_back(*v);
  }
  for (std::size_t i = 0; i + 1 < n.size(); ++i)
    if (n[i] > 255) return err("invalid IPv4 address");
  if (n.back() >= (1ull << (8 * (5 - n.size())))) return err("invalid IPv4 address");
  std::uint64_t addr = n.back();
  for (std::size_t i = 0; i + 1 < n.size(); ++i) addr += n[i] << (8 * (3 - i));
  return std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 255) + "." + std::to_string((addr >> 8) & 255) +
         "." + std::to_string(addr & 255);
}

// "[...]" with the longest run of zero pieces compressed, as the URL rules write it.
Result<std::string> ipv6(std::string_view inner) {
  std::array<unsigned char, 16> b{};
  if (inet_pton(AF_INET6, std::string(inner).c_str(), b.data()) != 1) return err("invalid IPv6 address");
  std::array<unsigned, 8> piece{};
  for (int i = 0; i < 8; ++i) piece[i] = b[2 * i] << 8 | b[2 * i + 1];
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && piece[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", piece[i]);
    out += hex;
    if (i < 7) out += ":";
  }
  return out + "]";
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto hex = [](char c) { return g_ascii_isxdigit(c) ? g_ascii_xdigit_value(c) : -1; };
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool forbidden_in_domain(unsigned char c) {
  return c <= 0x20 || c == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

Result<std::string> host_of(std::string_view input) {
  if (input.empty()) return err("empty host");
  if (input.front() == '[') {
    if (input.back() != ']') return err("invalid IPv6 address");
    return ipv6(input.substr(1, input.size() - 2));
  }
  const std::string domain = lossy_utf8(percent_decode(input));
  std::string ascii;
  if (std::all_of(domain.begin(), domain.end(), [](unsigned char c) { return c < 0x80; })) {
    ascii = to_lower_ascii(domain);
  } else {
    std::unique_ptr<char, decltype(&g_free)> a(g_hostname_to_ascii(domain.c_str()), g_free);
    if (!a) return err("invalid international domain name");
    ascii = to_lower_ascii(a.get());
  }
  if (ascii.empty()) return err("empty host");
  for (unsigned char c : ascii)
    if (forbidden_in_domain(c)) return err("invalid domain character");
  if (ends_in_a_number(ascii)) return ipv4(ascii);
  return ascii;
}

}  // namespace

Result<HttpUrl> parse_http_url(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.erase(s.begin());
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.pop_back();
  const auto colon = s.find(':');
  const std::string scheme = colon == std::string::npos ? "" : to_lower_ascii(s.substr(0, colon));
  if (scheme != "http" && scheme != "https") return err("relative URL without a base");
  std::string_view rest = std::string_view(s).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  const auto at = authority.rfind('@');
  const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);

  std::size_t port_colon = std::string_view::npos;
  for (std::size_t i = 0, depth = 0; i < host_port.size(); ++i) {
    if (host_port[i] == '[') ++depth;
    if (host_port[i] == ']' && depth) --depth;
    if (host_port[i] == ':' && !depth) {
      port_colon = i;
      break;
    }
  }
  KV_TRY(std::string host, host_of(host_port.substr(0, port_colon)));

  HttpUrl url{scheme, std::move(host), std::nullopt};
  if (port_colon != std::string_view::npos) {
    const std::string_view digits = host_port.substr(port_colon + 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return err("invalid port number");
    if (!digits.empty()) {
      std::uint64_t v = 0;
      for (char c : digits) v = std::min<std::uint64_t>(v * 10 + (c - '0'), kTooBig);
      if (v > 65535) return err("invalid port number");
      if (v != (scheme == "https" ? 443u : 80u)) url.port = static_cast<std::uint16_t>(v);
    }
  }
  return url;
}

}  // namespace kv::shell
