/*
 * Ties each source video to files in one cache folder whose names come from a hash of its path,
 * size and modification second. Reading and writing a record both start by taking the source's
 * metadata afresh, so an edited video normally gets new names and its old record is no longer
 * found. The record holds just the way of showing; the copy's path is worked out again from the
 * source at each lookup. The folder is the only state kept between calls.
 */
#include "media/preview_cache.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/app_dirs.h"
#include "core/files.h"
#include "core/json.h"
#include "core/json_reader.h"
#include "core/text.h"

namespace kv::preview_cache {
namespace {

struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// OpenSSL's defaults are SipHash-2-4 with a 16-byte result, so the rounds and the size are both
// set here; other settings would rename every cache file.
std::uint64_t siphash13(std::string_view bytes) {
  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
  std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  unsigned int c_rounds = 1, d_rounds = 3;
  size_t size = 8;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
                         OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  const unsigned char key[16] = {};
  std::array<unsigned char, 8> out{};
  size_t n = 0;
  if (!ctx || !EVP_MAC_init(ctx.get(), key, sizeof key, params) ||
      !EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) ||
      !EVP_MAC_final(ctx.get(), out.data(), &n, out.size()) || n != out.size())
    std::abort();  // the default provider always has SipHash; without it no cache name can be right
  // The first output byte becomes the lowest, whatever the machine's byte order.
  std::uint64_t v = 0;
  for (size_t i = 0; i < out.size(); ++i) v |= std::uint64_t(out[i]) << (8 * i);
  return v;
}

void put_le64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// "<16 hex digits>" of the source, the stem of every cache file of it.
std::string key_of(const fs::path& source) {
  // Cuts the four characters of ".mp4", leaving the stem that the record and the transcode share.
  std::string name = cache_name_for(source);
  return name.substr(0, name.size() - 4);
}

fs::path verdict_file_for(const fs::path& source) { return cache_dir() / (key_of(source) + ".json"); }

}  // namespace

fs::path cache_dir() { return data_root() / "preview_cache"; }

std::string cache_name(std::string_view path_text, std::uint64_t size, std::uint64_t mtime_secs) {
  std::string bytes(path_text);
  // 0xFF cannot occur in UTF-8, so it marks where the path ends and the numbers begin.
  bytes.push_back('\xff');
  put_le64(bytes, size);
  put_le64(bytes, mtime_secs);
  // Sixteen digits and the closing NUL; small hashes are padded with zeros.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(bytes)));
  return std::string(hex) + ".mp4";
}

std::string cache_name_for(const fs::path& source) {
  struct stat st {};
  std::uint64_t size = 0, mtime = 0;
  if (::stat(source.c_str(), &st) == 0) {
    size = static_cast<std::uint64_t>(st.st_size);
    // A time before 1970 counts as 0 instead of wrapping to a huge unsigned number.
    mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  }
  return cache_name(lossy_utf8(source.string()), size, mtime);
}

const char* way_name(Way way) {
  switch (way) {
    case Way::Direct: return "direct";
    case Way::Remux: return "remux";
    case Way::Transcode: return "transcode";
  }
  return "direct";
}

fs::path remux_file_for(const fs::path& source) { return cache_dir() / cache_name_for(source); }
fs::path transcode_file_for(const fs::path& source) { return cache_dir() / (key_of(source) + ".h264.mp4"); }

bool finished_copy(const fs::path& file) {
  std::error_code ec;
  // A failed file_size returns the largest value, which passes the comparison, so the error is
  // tested last. 1024 bytes is refused, 1025 accepted.
  return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 1024 && !ec;
}

std::optional<Verdict> verdict_for(const fs::path& source) {
  auto text = read_file(verdict_file_for(source));
  if (!text) return std::nullopt;
  auto doc = parse_json_value(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const std::string way = doc->value("way", "");
  if (way == "direct") return Verdict{Way::Direct, source};
  const bool remux = way == "remux";
  if (!remux && way != "transcode") return std::nullopt;
  fs::path copy = remux ? remux_file_for(source) : transcode_file_for(source);
  // A record whose copy was deleted or cut short counts as none, so the caller decides afresh.
  if (!finished_copy(copy)) return std::nullopt;
  return Verdict{remux ? Way::Remux : Way::Transcode, std::move(copy)};
}

Status remember(const fs::path& source, Way way) {
  // cache_dir only builds the path, so the folder must be made before the write.
  KV_CHECK(make_dirs(cache_dir()));
  return atomic_write(verdict_file_for(source), json{{"way", way_name(way)}}.dump() + "\n");
}

}  // namespace kv::preview_cache
