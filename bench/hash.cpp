// hash_local_file on a 1 GiB file against `openssl dgst -sha256` and sha256sum on the same file,
// in the same run.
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
#include <vector>

#include "core/fd.h"
#include "core/subprocess.h"
#include "bench_files.h"
#include "ratio.h"
#include "relay/local_files.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "";
  std::filesystem::path made;
  if (path.empty()) {
    made = std::filesystem::temp_directory_path() / ("korvane-bench-hash-" + std::to_string(::getpid()));
    path = made.string();
    if (!bench::make_file(path, std::size_t{1} << 30)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }

  // Three sides in turns, each round led by another: the product, `openssl dgst` (the same
  // library and so the same SHA instructions) and coreutils' sha256sum (portable C, no SHA
  // instructions: a bound any hardware path beats, shown for reference).
  Context cx;
  auto values = std::make_shared<json>(json{{"path", path}});
  const std::vector<std::string> openssl{"openssl", "dgst", "-sha256", "-r", path};
  const std::vector<std::string> coreutils{"sha256sum", path};
  std::vector<double> ours, with_openssl, with_sha256sum;
  std::string failed, digest;
  const auto tool = [&](const std::vector<std::string>& argv, std::vector<double>& times) {
    const auto t = Clock::now();
    auto r = run_capture(SpawnOptions{argv});
    times.push_back(seconds_since(t));
    if (!r || !r->status.success()) failed = argv[0] + " failed";
    else if (r->out.substr(0, 64) != digest) failed = argv[0] + " gives " + r->out.substr(0, 64) + ", we " + digest;
  };
  const auto product = [&] {
    const auto t = Clock::now();
    auto r = relay::hash_local_file(Args("hash_local_file", "main", values), cx);
    ours.push_back(seconds_since(t));
    if (!r) failed = "hash_local_file: " + r.error();
    else if (digest.empty()) digest = r->get<std::string>();
    else if (r->get<std::string>() != digest) failed = "hash_local_file changed its answer";
  };
  product();  // all then read from the page cache
  ours.clear();
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds && failed.empty(); ++round) {
    const int first = round % 3;
    for (int k = 0; k < 3; ++k) {
      const int side = (first + k) % 3;
      if (side == 0) product();
      else if (side == 1) tool(openssl, with_openssl);
      else tool(coreutils, with_sha256sum);
    }
  }
  if (!made.empty()) std::filesystem::remove(made);
  if (!failed.empty()) {
    std::fprintf(stderr, "%s\n", failed.c_str());
    return 1;
  }
  const double a = bench::median(ours), b = bench::median(with_openssl), c = bench::median(with_sha256sum);
  std::printf("1 GiB from the page cache, medians of %d rounds: hash_local_file %.3f s, openssl dgst -sha256 %.3f s, "
              "sha256sum %.3f s\n",
              kRounds, a, b, c);
  bool met = bench::report_ratio("time hash_local_file / openssl dgst", a / b, bench::under(1.2));
  met &= bench::report_ratio("time hash_local_file / sha256sum", a / c, bench::under(1.2));
  return met ? 0 : 1;
}
