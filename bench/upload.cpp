// A 512 MiB file to the fake cloud's presigned PUT addresses the way the page sends it (8 MiB
// parts, four at a time, each read by read_file_chunk and sent by http_put_bytes as Base64)
// against `curl --upload-file` of the same bytes to the same server, in alternating turns.
//   build/bench/upload [file]    (without a file, one is made in the temporary folder)
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_files.h"
#include "core/json.h"
#include "core/subprocess.h"
#include "ratio.h"
#include "relay/http_relay.h"
#include "relay/local_files.h"
#include "core/command.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A 512 MiB file makes 64 parts of 8,388,608 bytes each.
constexpr std::uint64_t kPart = 8 << 20;
constexpr int kWorkers = 4;

// Seconds spent in each command over all workers, for the closing line.
std::atomic<std::uint64_t> g_read_us{0}, g_put_us{0};

// Whole microseconds, so that workers can add to the integer counters atomically.
std::uint64_t us_since(Clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count());
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Calls the command's function directly on the calling thread. Each call gets its own Context and
// its own argument object, so concurrent workers share neither.
Result<json> call(Result<json> (*fn)(const Args&, Context&), const char* name, json values) {
  Context cx;
  return fn(Args(name, "main", std::make_shared<json>(std::move(values))), cx);
}

// The fake cloud on a free port, gone with this process.
struct Server {
  std::shared_ptr<Subprocess> proc;
  std::string origin;

  // The child chooses its port and reports it through port_file, so an empty optional means that
  // it could not be spawned or left no readable port there.
  static std::optional<Server> start(const fs::path& dir) {
    const auto port_file = dir / "port";
    SpawnOptions o{{"/usr/bin/python3", KORVANE_FAKE_CLOUD, "--port-file", port_file.string(), "--log", (dir / "log").string()}};
    o.capture_stdout = o.capture_stderr = false;
    o.die_with_parent = true;
    auto child = Subprocess::spawn(o);
    if (!child) {
      std::fprintf(stderr, "cannot start the fake cloud: %s\n", child.error().c_str());
      return std::nullopt;
    }
    // Waits at most 400 × 50 ms, about 20 s.
    for (int i = 0; i < 400 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(port_file);
    // Parsing without exceptions: a missing or malformed file gives a value that is not an object,
    // caught by the next check.
    json ports = json::parse(in, nullptr, false);
    if (!ports.is_object()) {
      std::fprintf(stderr, "the fake cloud did not start\n");
      return std::nullopt;
    }
    return Server{*child, "http://127.0.0.1:" + std::to_string(ports.at("port").get<int>())};
  }
  ~Server() {
    // A moved-from Server has a null proc, so the child is stopped once, by the last holder.
    if (proc) proc->kill(SIGTERM), proc->wait();
  }
  Server(std::shared_ptr<Subprocess> p, std::string o) : proc(std::move(p)), origin(std::move(o)) {}
  // The destructor above suppresses the implicit move, which start needs to put a Server into its
  // optional. Declaring it also rules out copies, which would each stop the child.
  Server(Server&&) = default;
};

// What the object store holds under a key: the bytes of all its parts and how many parts.
std::pair<std::uint64_t, std::size_t> stored(const Server& server, const std::string& key) {
  auto r = run_capture(SpawnOptions{{"curl", "-s", server.origin + "/__control/oss"}});
  // A failed query counts as nothing stored, which the callers report as a mismatch for a file
  // that isn't empty.
  if (!r || !r->status.success()) return {0, 0};
  const json state = json::parse(r->out, nullptr, false);
  const json& parts = member(member(member(state, "objects"), key), "parts");
  std::uint64_t bytes = 0;
  for (const auto& [n, p] : parts.items()) bytes += p.at("bytes").get<std::uint64_t>();
  return {bytes, parts.size()};
}

// The page's road: parts read and PUT by the relay, kWorkers in flight.
std::string relay_upload(const Server& server, const std::string& path, std::uint64_t size, const std::string& key) {
  // Rounds up: 20 MiB makes 3 parts, and exactly 16 MiB makes 2.
  const std::uint64_t count = (size + kPart - 1) / kPart;
  std::atomic<std::uint64_t> next{0};
  std::mutex mu;
  std::string failed;
  auto worker = [&] {
    // The atomic increment gives each index to one worker; a worker ends when it draws one past
    // the last part.
    for (std::uint64_t i = next++; i < count; i = next++) {
      // The last part may be short: in a 20 MiB file, part index 2 starts at 16 MiB and has length
      // 4 MiB.
      const std::uint64_t offset = i * kPart, length = std::min(kPart, size - offset);
      auto t = Clock::now();
      auto body = call(relay::read_file_chunk, "read_file_chunk", {{"path", path}, {"offset", offset}, {"length", length}});
      g_read_us += us_since(t);
      t = Clock::now();
      const std::string url = server.origin + "/oss/" + key + "/" + std::to_string(i + 1);
      // Starts out holding the read's error, so that a failed read skips the PUT and still reaches
      // the one check below.
      Result<json> put = err(body ? "" : body.error());
      if (body) {
        // the text moves on, as the dispatcher hands the page's argument over
        json args = {{"url", url}, {"headers", json::object()}};
        // Moved, not copied: a full part is 11,184,812 characters in Base64. The body is not used
        // again after this.
        args["bodyBase64"] = std::move(body->get_ref<std::string&>());
        put = call(relay::http_put_bytes, "http_put_bytes", std::move(args));
      }
      g_put_us += us_since(t);
      // The order matters: the status and the ETag may only be looked at once put is known to hold
      // a value.
      std::string why = !put ? put.error() : put->at("status") != 200 ? "status " + put->at("status").dump() : !put->contains("etag") ? "no ETag" : "";
      if (!why.empty()) {
        std::lock_guard lock(mu);
        failed = "part " + std::to_string(i + 1) + ": " + why;
        // Ends this worker only; the others carry on with the remaining parts. If several fail,
        // the last message written is kept.
        return;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) threads.emplace_back(worker);
  // After the joins no worker can write to failed, so it is read without the lock.
  for (auto& t : threads) t.join();
  if (!failed.empty()) return failed;
  // This query runs inside the timed turn, as it does in curl_upload, so both sides bear its cost.
  const auto [bytes, parts] = stored(server, key);
  if (bytes != size || parts != count) return "the store holds " + std::to_string(bytes) + " bytes in " + std::to_string(parts) + " parts";
  return "";
}

std::string curl_upload(const Server& server, const std::string& path, std::uint64_t size, const std::string& key) {
  // With -f an HTTP error status becomes a failing exit code. The whole file goes up as the single
  // part 0, while the relay numbers its parts from 1.
  auto r = run_capture(SpawnOptions{{"curl", "-s", "-f", "-o", "/dev/null", "--upload-file", path, server.origin + "/oss/" + key + "/0"}});
  if (!r || !r->status.success()) return "curl failed";
  const auto [bytes, parts] = stored(server, key);
  return bytes == size && parts == 1 ? "" : "the store holds " + std::to_string(bytes) + " bytes from curl";
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = fs::temp_directory_path() / ("korvane-bench-upload-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string path = argc > 1 ? argv[1] : (dir / "video.bin").string();
  if (argc <= 1 && !bench::make_file(path, std::size_t{512} << 20)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  const std::uint64_t size = fs::file_size(path);
  // Stays 1 unless the ratio is measured and meets its bound.
  int code = 1;
  {
    // The enclosing block ends the server's life before the folder with its log and port file is
    // removed.
    auto server = Server::start(dir);
    if (server) {
      std::vector<double> ours, theirs;
      std::string failed;
      // one untimed turn each: the page cache and the server warm up alike
      failed = relay_upload(*server, path, size, "warm-relay");
      if (failed.empty()) failed = curl_upload(*server, path, size, "warm-curl");
      constexpr int kRounds = 5;
      for (int round = 0; round < kRounds && failed.empty(); ++round) {
        for (int k = 0; k < 2 && failed.empty(); ++k) {
          // A new key for each round and side, so that the count of stored parts and bytes covers
          // one upload alone.
          const std::string key = "r" + std::to_string(round);
          const auto t = Clock::now();
          // The lead alternates: round 0 runs the relay first, round 1 curl first.
          if ((round + k) % 2 == 0) {
            failed = relay_upload(*server, path, size, key + "-relay");
            ours.push_back(seconds_since(t));
          } else {
            failed = curl_upload(*server, path, size, key + "-curl");
            theirs.push_back(seconds_since(t));
          }
        }
      }
      if (!failed.empty()) {
        std::fprintf(stderr, "%s\n", failed.c_str());
      } else {
        const double a = bench::median(ours), b = bench::median(theirs);
        std::printf("%.0f MiB to the fake cloud's presigned PUTs, medians of %d rounds: relay (8 MiB parts, %d at a time) %.3f s, "
                    "curl --upload-file %.3f s\n",
                    size / 1048576.0, kRounds, kWorkers, a, b);
        // Covers this process alone, not the curl or server children.
        rusage self {};
        ::getrusage(RUSAGE_SELF, &self);
        // These sums add up the workers' time and include the warm-up turn, so they can exceed the
        // elapsed time: four workers busy for 1 s count as 4 s.
        std::printf("worker time over all turns: read_file_chunk %.2f s, http_put_bytes %.2f s; minor page faults %ld\n",
                    g_read_us / 1e6, g_put_us / 1e6, self.ru_minflt);
        code = bench::report_ratio("time relay upload / curl --upload-file", a / b, bench::under(1.5)) ? 0 : 1;
      }
    }
  }
  // Takes the generated video along; a file named on the command line stays unless it lies in this
  // folder.
  fs::remove_all(dir);
  return code;
}
