// Local file queries of the upload pipeline: the size and name of a file, its SHA-256, and the
// bytes of one range. Only regular files are read, so a FIFO or a device cannot hold the
// application.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "core/command.h"

namespace kv::relay {

constexpr std::uint64_t kMaxChunkBytes = 16 * 1024 * 1024;

// Up to `length` bytes from `offset`, reading until that length or the end of the file.
// Failures: "打开失败: ", "seek: " or "读取失败: " followed by the error text.
Result<std::string> read_file_range(const std::string& path, std::uint64_t offset, std::uint64_t length);

// The SHA-256 of the whole file as 64 lower-case hexadecimal digits.
Result<std::string> sha256_file(const std::string& path);

Result<json> read_file_chunk(const Args& a, Context& cx);
Result<json> hash_local_file(const Args& a, Context& cx);
Result<json> stat_local_file(const Args& a, Context& cx);

}  // namespace kv::relay
