#include "media/serving_policy.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <array>
#include <random>
#include <vector>

#include "core/app_dirs.h"
#include "core/base64.h"
#include "core/text.h"
#include "media/media_server.h"

namespace kv::media_server {
namespace {

namespace fs = std::filesystem;

bool same_token(std::string_view given) {
  const std::string& want = run_token();
  return given.size() == want.size() && CRYPTO_memcmp(given.data(), want.data(), want.size()) == 0;
}

bool in_home_or_data_roots(const fs::path& resolved) {
  std::vector<fs::path> roots;
  if (auto home = home_env()) roots.emplace_back(*home);
  roots.push_back(data_root());
  roots.push_back(app_data_dir());
  for (const auto& root : roots) {
    // The file's path is fully resolved, so the roots are too (a home folder reached through a
    // link still holds its files).
    if (within(root.lexically_normal(), resolved)) return true;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(root, ec);
    if (!ec && within(real, resolved)) return true;
  }
  return false;
}

// Whether an entry of <data root>/projects/<id>/media/ leads to this very file. Read at each
// call, so that a link removed from a project stops admitting its file at once.
bool linked_into_a_project(const struct stat& st) {
  const fs::directory_iterator end;
  std::error_code ec;
  for (fs::directory_iterator p(data_root() / "projects", ec); !ec && p != end; p.increment(ec)) {
    std::error_code item_ec;
    for (fs::directory_iterator m(p->path() / "media", item_ec); !item_ec && m != end; m.increment(item_ec)) {
      struct stat target {};
      if (::stat(m->path().c_str(), &target) == 0 && target.st_dev == st.st_dev && target.st_ino == st.st_ino)
        return true;
    }
  }
  return false;
}

}  // namespace

// Never destroyed, as the loops that read it serve on while the process exits.
const std::string& run_token() {
  static const auto* token = new std::string([] {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
      std::random_device rd;
      for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    }
    return lower_hex(bytes);
  }());
  return *token;
}

bool host_is_ours(std::string_view host, std::uint16_t port) { return host == "127.0.0.1:" + std::to_string(port); }

std::optional<OpenedFile> file_for(std::string_view token_and_key) {
  const auto slash = token_and_key.find('/');
  if (slash == std::string_view::npos || !same_token(token_and_key.substr(0, slash))) return std::nullopt;
  const auto bytes = decode_path_key(token_and_key.substr(slash + 1));
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  auto file = open_readable(*bytes);
  if (!file) return std::nullopt;
  return std::move(*file);
}

std::string url_for(std::uint16_t port, std::string_view route, std::string_view path_text) {
  return "http://127.0.0.1:" + std::to_string(port) + "/" + std::string(route) + "/" + run_token() + "/" +
         encode_path_key(path_text);
}

std::string encode_path_key(std::string_view bytes) {
  std::string s = base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& ch : s) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  return s;
}

std::optional<std::string> decode_path_key(std::string_view key) {
  // The URL-safe alphabet only; the standard decoder then checks the length and that the last
  // character carries no bits beyond the last byte.
  std::string s;
  s.reserve(key.size() + 2);
  for (char ch : key) {
    const bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    if (!plain && ch != '-' && ch != '_') return std::nullopt;
    s += ch == '-' ? '+' : ch == '_' ? '/' : ch;
  }
  if (s.size() % 4 == 1) return std::nullopt;
  while (s.size() % 4) s += '=';
  auto decoded = base64_decode(s);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

bool in_allowed_area(const fs::path& resolved, const struct stat& st) {
  return in_home_or_data_roots(resolved) || linked_into_a_project(st);
}

Result<OpenedFile> open_readable(std::string_view path) {
  const std::string trimmed = trim(path);
  if (trimmed.empty()) return err("空路径");
  auto file = open_and_resolve(trimmed);
  if (!file) return err("路径不可读：" + trimmed + " (" + file.error() + ")");
  const std::string resolved = lossy_utf8(file->real.string());
  if (!S_ISREG(file->st.st_mode)) return err("不是文件：" + resolved);
  if (!in_allowed_area(file->real, file->st)) return err("路径不在允许范围内：" + resolved);
  return file;
}

Result<std::string> canonicalize_readable(std::string_view path) {
  KV_TRY(const OpenedFile file, open_readable(path));
  return file.real.string();
}

}  // namespace kv::media_server
