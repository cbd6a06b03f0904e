// Large input files the benchmarks make for themselves: pseudo-random bytes, so that no layer
// on the way (page cache aside) can shortcut them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/fd.h"

namespace kv::bench {

inline bool make_file(const std::string& path, std::size_t size) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return false;
  std::string block(8 << 20, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (std::size_t done = 0; done < size; done += block.size()) {
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&block[i], &x, 8);
    }
    if (::write(fd.get(), block.data(), std::min(block.size(), size - done)) < 0) return false;
  }
  return true;
}

}  // namespace kv::bench
