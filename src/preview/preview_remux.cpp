#include "preview/preview_remux.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/app_dirs.h"
#include "core/files.h"
#include "core/settings.h"
#include "core/subprocess.h"
#include "core/text.h"
#include "media/media_server.h"
#include "preview/guarded.h"

namespace kv::preview_remux {
namespace {

struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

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
  std::uint64_t v = 0;
  for (size_t i = 0; i < out.size(); ++i) v |= std::uint64_t(out[i]) << (8 * i);
  return v;
}

void put_le64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

struct Probed {
  std::string container, tag;
};

// The container and the first video stream's tag in one run; "" for what it does not name.
Probed probe_container_and_tag(const std::string& ffprobe, const fs::path& source) {
  const std::string out =
      media_server::probe_output({ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "format=format_name:stream=codec_tag_string", "-of", "default=nw=1",
                                  "file:" + source.string()});
  Probed p;
  for (std::size_t start = 0; start < out.size();) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string_view line = std::string_view(out).substr(start, end - start);
    if (const auto eq = line.find('='); eq != std::string_view::npos) {
      const std::string_view key = line.substr(0, eq);
      if (key == "format_name") p.container = trim(line.substr(eq + 1));
      else if (key == "codec_tag_string") p.tag = trim(line.substr(eq + 1));
    }
    start = end + 1;
  }
  return p;
}

// One ffmpeg run; its failure text when it did not start or did not exit 0.
Status copy_attempt(const std::string& program, const fs::path& source, const fs::path& tmp, bool hvc1_tag) {
  SpawnOptions o;
  o.argv = {program, "-y",    "-hide_banner", "-loglevel", "error", "-nostdin", "-i", "file:" + source.string(),
            "-map",  "0:v:0", "-c",           "copy"};
  if (hvc1_tag) o.argv.insert(o.argv.end(), {"-tag:v", "hvc1"});
  o.argv.insert(o.argv.end(), {"-movflags", "+faststart", "file:" + tmp.string()});
  auto r = run_capture(o);
  if (!r) return err("启动 ffmpeg 失败（" + program + "）: " + r.error());
  if (!r->status.success()) return err(trim(lossy_utf8(r->err)));
  return ok_status();
}

}  // namespace

std::string bin(std::string_view name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
    std::string p = dir + std::string(name);
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::string(name);
}

fs::path cache_dir() { return data_root() / "preview_cache"; }

std::string cache_name(std::string_view path_text, std::uint64_t size, std::uint64_t mtime_secs) {
  std::string bytes(path_text);
  bytes.push_back('\xff');
  put_le64(bytes, size);
  put_le64(bytes, mtime_secs);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(bytes)));
  return std::string(hex) + ".mp4";
}

std::string cache_name_for(const fs::path& source) {
  struct stat st {};
  std::uint64_t size = 0, mtime = 0;
  if (::stat(source.c_str(), &st) == 0) {
    size = static_cast<std::uint64_t>(st.st_size);
    mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  }
  return cache_name(lossy_utf8(source.string()), size, mtime);
}

bool plays_directly(std::string_view container, std::string_view tag) {
  static constexpr std::string_view kFamily[] = {"mov", "mp4", "m4a", "3gp", "3g2", "mj2", "isom", "mp42", "avc1"};
  bool family = false;
  for (size_t start = 0; start <= container.size() && !family;) {
    size_t end = container.find(',', start);
    if (end == std::string_view::npos) end = container.size();
    const std::string piece = trim(container.substr(start, end - start));
    for (auto f : kFamily) family = family || piece == f;
    start = end + 1;
  }
  const std::string t = trim(tag);
  return family && !t.empty() && t != "undf" && t != "0x0000" && t != "[0][0][0][0]";
}

Result<Prepared> prepare_preview_source(const fs::path& source, const Tools& tools) {
  const auto [container, tag] = probe_container_and_tag(tools.ffprobe, source);
  if (plays_directly(container, tag)) return Prepared{source, false, container, tag};

  const fs::path cache_file = cache_dir() / cache_name_for(source);
  std::error_code ec;
  if (fs::is_regular_file(cache_file, ec) && fs::file_size(cache_file, ec) > 1024 && !ec)
    return Prepared{cache_file, true, "mov,mp4", "hvc1"};

  log_line("preview remux start → " + cache_file.string() + " (format=" + container + ", tag=" + tag + ")");
  KV_CHECK(remux_stream_copy(source, cache_file, tools));
  log_line("preview remux done → " + cache_file.string());
  return Prepared{cache_file, true, container, tag};
}

Status remux_stream_copy(const fs::path& source, const fs::path& cache_file, const Tools& tools) {
  if (auto made = make_dirs(cache_file.parent_path()); !made) return err("预览缓存目录失败: " + made.error());
  const fs::path tmp = fs::path(cache_file).replace_extension("partial.mp4");
  std::error_code ec;
  fs::remove(tmp, ec);

  const std::string& program = tools.ffmpeg;
  if (program.find('/') != std::string::npos && !fs::is_regular_file(program, ec))
    return err("未找到 ffmpeg（" + program + "）。预览 remux 需要它。");

  // Some streams refuse the hvc1 tag (H.264 among them); the plain copy is the fallback.
  auto first = copy_attempt(program, source, tmp, true);
  if (!first) {
    auto second = copy_attempt(program, source, tmp, false);
    if (!second) {
      fs::remove(tmp, ec);
      return err("预览 remux 失败（源可能是监控 MPEG-PS）。ffmpeg: " + first.error() + " | " + second.error());
    }
  }
  fs::rename(tmp, cache_file, ec);
  if (ec) return err("写入预览缓存失败: " + error_text(ec));
  return ok_status();
}

Result<Prepared> prepare_for_open(const std::string& path, const Tools& tools) {
  static Guarded<Unit> remux_lock;
  try {
    auto held = remux_lock.lock();
    if (!held) return err("预览 remux 锁异常");
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return err("预览路径不可读: " + error_text(ec) + " (" + path + ")");
    return prepare_preview_source(canonical, tools);
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

}  // namespace kv::preview_remux
