// hash_local_file on a 1 GiB file against sha256sum on the same file, in the same run.
//   build/bench/hash [file]    (without a file, a 1 GiB file is made in the temporary folder)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "core/fd.h"
#include "core/subprocess.h"
#include "relay/local_files.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

bool make_file(const std::string& path, std::size_t size) {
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

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "";
  std::filesystem::path made;
  if (path.empty()) {
    made = std::filesystem::temp_directory_path() / ("korvane-bench-hash-" + std::to_string(::getpid()));
    path = made.string();
    if (!make_file(path, std::size_t{1} << 30)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }

  Context cx;
  auto values = std::make_shared<const json>(json{{"path", path}});
  double ours = 1e9, reference = 1e9;
  std::string our_digest, their_digest;
  (void)run_capture(SpawnOptions{{"sha256sum", path}});  // both then read from the page cache
  for (int round = 0; round < 3; ++round) {
    auto t = Clock::now();
    auto sum = run_capture(SpawnOptions{{"sha256sum", path}});
    reference = std::min(reference, seconds_since(t));
    if (!sum || !sum->status.success()) {
      std::fprintf(stderr, "sha256sum failed\n");
      return 1;
    }
    their_digest = sum->out.substr(0, 64);

    t = Clock::now();
    auto r = relay::hash_local_file(Args("hash_local_file", "main", values), cx);
    ours = std::min(ours, seconds_since(t));
    if (!r) {
      std::fprintf(stderr, "hash_local_file: %s\n", r.error().c_str());
      return 1;
    }
    our_digest = r->get<std::string>();
  }
  if (!made.empty()) std::filesystem::remove(made);
  if (our_digest != their_digest) {
    std::fprintf(stderr, "digests differ: %s vs %s\n", our_digest.c_str(), their_digest.c_str());
    return 1;
  }
  std::printf("hash_local_file %.3f s, sha256sum %.3f s (best of 3): ratio %.2f (target under 1.2)\n", ours, reference,
              ours / reference);
  return 0;
}
