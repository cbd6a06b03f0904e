/*
 * Asks the filesystem through the error_code overloads, so a failed query reads as "no" instead of
 * throwing, and shapes outside text into names without touching the disk.
 */
#include "store/path_checks.h"

namespace kv::store {

namespace fs = std::filesystem;

bool exists_followed(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

bool exists_entry(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still has a type and
  // counts.
  const auto st = fs::symlink_status(p, ec);
  return !ec && fs::exists(st);
}

bool is_regular_followed(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_dir_followed(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// For "a/b/./" the parts are "a", "b", "." and "", and "b" stays the last; "a/.." ends on ".." and
// gives none.
std::optional<std::string> last_component(std::string_view path) {
  std::string_view last;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

std::string underscore_others(std::string_view text, bool (*keep)(char)) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // With stem_char, "é1" gives "_1": the lead byte writes the "_", the continuation byte writes
    // nothing.
    if (c < 0x80) out.push_back(keep(ch) ? ch : '_');
    else if ((c & 0xC0) != 0x80) out.push_back('_');  // a lead byte starts one character
  }
  return out;
}

bool stem_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace kv::store
