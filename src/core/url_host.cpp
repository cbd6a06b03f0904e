/*
 * Splits an address into scheme, host and port in one pass from left to right, and stops at the
 * first fault. The text is stripped of stray blanks, the scheme is checked against the five
 * accepted ones, and the authority is cut out and divided at its port colon. The host then goes
 * one of three ways: bracketed IPv6, a name that ends in a number and so must be IPv4, or a plain
 * domain. Numeric hosts are parsed to their value and written out again, so that different
 * spellings of one address compare equal as strings.
 */
#include "core/url_host.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/text.h"

namespace kv {
namespace {

struct Fault {
  UrlFault fault;
};

// Holds either a value or the reason there is none; `fault` means something only when `value` is
// empty. Both constructors are implicit so that a parser can return a plain value or a Fault.
template <typename T>
struct Or {
  std::optional<T> value;
  UrlFault fault{};
  Or(T v) : value(std::move(v)) {}
  Or(Fault f) : fault(f.fault) {}
  explicit operator bool() const { return value.has_value(); }
};

// Above every limit the parsed numbers are compared with (2^32 at most), yet small enough that one
// more multiply by 16 and add stays well inside 64 bits.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 40;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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
    // A '%' without two hex digits after it is kept as it is, and the domain check refuses it
    // later. Decoding runs once: "%2541" becomes "%41" and is not decoded again.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The labels of a name; one trailing empty label (a final dot) is dropped.
std::vector<std::string_view> labels(std::string_view host) {
  std::vector<std::string_view> parts;
  // Gives at least one label even for an empty host, which is what lets callers take back()
  // unchecked. "a.b." gives "a" and "b"; "a..b" keeps its empty middle label.
  for (std::size_t start = 0;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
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
  // A bare "0x" has no digits left and reads as 0, while "08" is refused because 8 is not an octal
  // digit.
  std::uint64_t v = 0;
  for (char c : part) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = std::min<std::uint64_t>(v * radix + d, kTooBig);
  }
  return v;
}

bool ends_in_a_number(std::string_view host) {
  const std::string_view last = labels(host).back();
  if (last.empty()) return false;
  if (last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

Or<std::string> ipv4(std::string_view host) {
  const auto parts = labels(host);
  if (parts.size() > 4) return Fault{UrlFault::invalid_ipv4};
  std::vector<std::uint64_t> n;
  for (auto p : parts) {
    auto v = ipv4_number(p);
    if (!v) return Fault{UrlFault::invalid_ipv4};
    n.push_back(*v);
  }
  for (std::size_t i = 0; i + 1 < n.size(); ++i)
    if (n[i] > 255) return Fault{UrlFault::invalid_ipv4};
  // The last part fills all bytes the earlier parts leave. "127.1" has two parts, so the last must
  // be below 2^24, and the sum 127 * 2^24 + 1 is written as 127.0.0.1. With a single part the
  // limit is 2^32.
  if (n.back() >= (std::uint64_t{1} << (8 * (5 - n.size())))) return Fault{UrlFault::invalid_ipv4};
  std::uint64_t addr = n.back();
  for (std::size_t i = 0; i + 1 < n.size(); ++i) addr += n[i] << (8 * (3 - i));
  return std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 255) + "." +
         std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

// The standard's IPv6 parser, embedded IPv4 included.
Or<std::array<std::uint16_t, 8>> ipv6_pieces(std::string_view in) {
  const Fault bad{UrlFault::invalid_ipv6};
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0, p = 0;
  std::optional<std::size_t> compress;
  // Past the end this answers NUL, which the input could also contain, so end() is asked
  // separately wherever the difference matters.
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  auto end = [&](std::size_t i) { return i >= in.size(); };

  if (at(p) == ':' && !end(p)) {
    if (at(p + 1) != ':' || end(p + 1)) return bad;
    p += 2;
    // The "::" takes up one zero piece itself, and `compress` holds the index just after it. A
    // second "::" is refused below, since the split would be ambiguous.
    compress = ++piece;
  }
  while (!end(p)) {
    if (piece == 8) return bad;
    if (at(p) == ':') {
      if (compress) return bad;
      ++p;
      compress = ++piece;
      continue;
    }
    // At most four digits are taken; a fifth is neither '.' nor ':' and falls to the refusal
    // below.
    unsigned value = 0, length = 0;
    while (length < 4 && !end(p) && hex_value(at(p)) >= 0) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (!end(p) && at(p) == '.') {
      // An embedded IPv4 address fills two pieces, so it must start at piece 6 or earlier. The
      // digits just read as hexadecimal are rewound and read again as decimal.
      if (length == 0 || piece > 6) return bad;
      p -= length;
      int seen = 0;
      while (!end(p)) {
        if (seen > 0) {
          if (at(p) != '.' || seen >= 4) return bad;
          ++p;
        }
        if (end(p) || !is_digit(at(p))) return bad;
        std::optional<unsigned> part;
        while (!end(p) && is_digit(at(p))) {
          const unsigned n = at(p) - '0';
          if (!part) part = n;
          else if (*part == 0) return bad;
          else part = *part * 10 + n;
          if (*part > 255) return bad;
          ++p;
        }
        // Two decimal parts share one piece: 192 then 168 gives 192 * 256 + 168, which is c0a8.
        // The index moves on after the second and fourth part.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return bad;
      break;
    }
    if (!end(p) && at(p) == ':') {
      ++p;
      // A single colon at the very end is refused; "1::" passes because its second colon is still
      // there to be read as the compression.
      if (end(p)) return bad;
    } else if (!end(p)) {
      return bad;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
    // "::1", piece is 2 and compress is 1, so one swap exchanges address[1] with address[7].
    std::size_t swaps = piece - *compress;
    for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps) std::swap(address[piece], address[*compress + swaps - 1]);
  } else if (piece != 8) {
    return bad;
  }
  return address;
}

// "[...]" with the first longest run of two or more zero pieces written "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  std::optional<std::size_t> compress;
  // Starting at 1 means a lone zero piece is written as "0", and the strict comparison keeps the
  // first of two equally long runs.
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
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // The piece before the run has already written its own ':', so one more completes the "::";
      // only a run at the start must write both.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::string piece;
    for (unsigned v = a[i]; v || piece.empty(); v >>= 4) piece.insert(piece.begin(), kHex[v & 15]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool forbidden_in_domain(unsigned char c) {
  return c <= 0x20 || c == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

Or<std::string> host_of(std::string_view in, Idn idn) {
  if (in.empty()) return Fault{UrlFault::empty_host};
  if (in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return Fault{UrlFault::invalid_ipv6};
    auto pieces = ipv6_pieces(in.substr(1, in.size() - 2));
    if (!pieces) return Fault{pieces.fault};
    return serialize_ipv6(*pieces.value);
  }
  const std::string decoded = percent_decode(in);
  // Tested after percent-decoding, so that escaped non-ASCII bytes are treated like literal ones.
  const bool ascii = std::all_of(decoded.begin(), decoded.end(), [](unsigned char c) { return c < 0x80; });
  std::string domain;
  if (ascii) {
    domain = to_lower_ascii(decoded);
  } else if (idn == Idn::refuse) {
    return Fault{UrlFault::non_ascii_host};
  } else {
    // The text is repaired first because GLib expects valid UTF-8. The result is owned by the
    // caller and is null when the name cannot be converted.
    std::unique_ptr<char, decltype(&g_free)> mapped(g_hostname_to_ascii(lossy_utf8(decoded).c_str()), g_free);
    if (!mapped) return Fault{UrlFault::invalid_idn};
    domain = to_lower_ascii(mapped.get());
  }
  if (domain.empty()) return Fault{UrlFault::empty_host};
  // The domain is lower-case by now, so "XN--" is caught as well.
  if (idn == Idn::refuse)
    for (auto label : labels(domain))
      if (label.substr(0, 4) == "xn--") return Fault{UrlFault::non_ascii_host};
  // Runs on the decoded name, so an escaped delimiter such as "%2F" is refused just as a literal
  // one would be.
  for (unsigned char c : domain)
    if (forbidden_in_domain(c)) return Fault{UrlFault::invalid_domain_character};
  if (ends_in_a_number(domain)) return ipv4(domain);
  return domain;
}

// Covers only the accepted schemes: https and wss fall through to 443.
std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return 443;
}

UrlRead fault(UrlFault f, std::string scheme = {}) { return {std::nullopt, f, std::move(scheme)}; }

}  // namespace

UrlRead read_url_host(std::string_view text, Idn idn) {
  const std::string s = preprocess(text);
  std::size_t i = 0;
  if (!s.empty() && is_alpha(s[0]))
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i == 0 || i == s.size() || s[i] != ':') return fault(UrlFault::no_scheme);
  UrlHost out{to_lower_ascii(s.substr(0, i)), "", std::nullopt};
  if (out.scheme != "http" && out.scheme != "https" && out.scheme != "ws" && out.scheme != "wss" && out.scheme != "ftp")
    return fault(UrlFault::unsupported_scheme, out.scheme);

  // Special schemes take any run of slashes and backslashes before the authority.
  ++i;
  while (i < s.size() && (s[i] == '/' || s[i] == '\\')) ++i;
  std::string_view authority = std::string_view(s).substr(i);
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  // Finds the first colon outside brackets; the colons inside "[::1]:8080" belong to the host.
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t k = 0; k < authority.size() && colon == std::string_view::npos; ++k) {
    if (authority[k] == '[') in_brackets = true;
    else if (authority[k] == ']') in_brackets = false;
    else if (authority[k] == ':' && !in_brackets) colon = k;
  }
  // The host is read before the port, as the standard's host state does.
  auto host = host_of(authority.substr(0, colon), idn);
  if (!host) return fault(host.fault, out.scheme);
  out.host = std::move(*host.value);
  // A colon with nothing after it counts as no port.
  if (colon != std::string_view::npos && colon + 1 < authority.size()) {
    std::uint64_t port = 0;
    for (char c : authority.substr(colon + 1)) {
      if (!is_digit(c)) return fault(UrlFault::invalid_port, out.scheme);
      port = std::min<std::uint64_t>(port * 10 + (c - '0'), kTooBig);
    }
    if (port > 65535) return fault(UrlFault::invalid_port, out.scheme);
    if (port != default_port(out.scheme)) out.port = static_cast<std::uint16_t>(port);
  }
  // Copied first, because the braces below initialise from left to right and `out` has been moved
  // from by the time the last member is set.
  std::string scheme = out.scheme;
  return {std::move(out), {}, std::move(scheme)};
}

}  // namespace kv
