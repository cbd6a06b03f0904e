/*
 * Turns a path from the command arguments into file facts or bytes, giving failures back as error
 * text. The commands first take the path through one shared check for blank input. Reading and
 * hashing then go through one opener that hands over a descriptor only for a regular file, while
 * the size query asks by path and opens nothing. No state is kept between calls, so a chunked read
 * names its offset each time.
 */
#include "relay/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "core/base64.h"
#include "core/fd.h"
#include "core/text.h"
#include "store/path_checks.h"

namespace kv::relay {
namespace {

const char kNulInPath[] = "file name contained an unexpected NUL byte";

// Opens a regular file for reading. O_NONBLOCK keeps the open of a FIFO from waiting for a
// writer; the file is refused right after.
Result<Fd> open_regular(const std::string& path) {
  // c_str() ends at the first NUL, so such a path would open a different, shorter name.
  if (path.find('\0') != std::string::npos) return err(std::string("打开失败: ") + kNulInPath);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return err("打开失败: " + os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err("打开失败: " + os_error_text(errno));
  // Checked on the open descriptor, so the answer holds for the very file that is read, even if
  // the path is replaced meanwhile.
  if (!S_ISREG(st.st_mode)) return err("打开失败: 不是文件");
  return fd;
}

Result<std::string> path_arg(const Args& a) {
  std::string path = a.text("path");
  // Trimmed only for the test: the path goes on unchanged, as spaces at its ends can belong to a
  // file name.
  if (trim(path).empty()) return err("path 为空");
  return path;
}

}  // namespace

Result<std::string> read_file_range(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  KV_TRY(Fd fd, open_regular(path));
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return err("seek: " + os_error_text(EINVAL));
  // The whole length is allocated before reading, so callers must bound it first.
  std::string out(length, '\0');
  std::size_t got = 0;
  // pread may return less than asked. For a 10-byte file, offset 8 and length 5 give 2 bytes, then
  // 0, and the result shrinks to 2; an offset at or past the end gives an empty string, not an
  // error.
  while (got < length) {
    const ssize_t n = ::pread(fd.get(), out.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) return err("读取失败: " + os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

Result<std::string> sha256_file(const std::string& path) {
  KV_TRY(Fd fd, open_regular(path));
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return err("读取失败: SHA-256 unavailable");
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) return err("读取失败: " + os_error_text(errno));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  // The buffer fits the largest digest; SHA-256 sets len to 32, hence 64 digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return lower_hex({digest, len});
}

Result<json> read_file_chunk(const Args& a, Context&) {
  KV_TRY(auto path, path_arg(a));
  const auto length = a.u64("length");
  if (length == 0 || length > kMaxChunkBytes) return err("分片大小不合法");
  KV_TRY(auto bytes, read_file_range(path, a.u64("offset"), length));
  return json(base64_encode(bytes));
}

Result<json> hash_local_file(const Args& a, Context&) {
  KV_TRY(auto path, path_arg(a));
  KV_TRY(auto hex, sha256_file(path));
  return json(hex);
}

Result<json> stat_local_file(const Args& a, Context&) {
  KV_TRY(auto path, path_arg(a));
  if (path.find('\0') != std::string::npos) return err(std::string("stat: ") + kNulInPath);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err("stat: " + os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return err("不是文件");

  auto name = store::last_component(path);
  if (!name || !is_valid_utf8(*name)) name = "video.mp4";
  return json{{"path", path}, {"sizeBytes", static_cast<std::uint64_t>(st.st_size)}, {"name", *name}};
}

}  // namespace kv::relay
