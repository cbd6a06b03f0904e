// The media server against nginx serving the same file in the same run: 16 concurrent clients
// fetch random 1 MiB ranges of a 512 MiB file for 10 seconds each, one new connection per
// request on both sides. Prints both throughputs and their ratio.
//
//   build/bench/media [seconds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/subprocess.h"
#include "media/media_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFileSize = 512ull << 20;
constexpr std::uint64_t kRange = 1ull << 20;
constexpr int kClients = 16;

struct Target {
  std::uint16_t port;
  std::string path;  // request target
};

struct Tally {
  std::uint64_t requests = 0, bytes = 0, failures = 0;
  Tally& operator+=(const Tally& o) {
    requests += o.requests;
    bytes += o.bytes;
    failures += o.failures;
    return *this;
  }
};

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// One range request on a fresh connection; the number of body bytes of a correct 206, or -1.
long long fetch_range(const Target& t, std::uint64_t start, std::vector<char>& buf) {
  const int fd = connect_to(t.port);
  if (fd < 0) return -1;
  const std::string req = "GET " + t.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(t.port) +
                          "\r\nRange: bytes=" + std::to_string(start) + "-" + std::to_string(start + kRange - 1) +
                          "\r\nConnection: close\r\n\r\n";
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    ::close(fd);
    return -1;
  }
  std::size_t got = 0;
  for (;;) {
    if (got == buf.size()) buf.resize(buf.size() * 2);
    const ssize_t n = ::recv(fd, buf.data() + got, buf.size() - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const std::string_view all(buf.data(), got);
  const auto end = all.find("\r\n\r\n");
  if (end == std::string_view::npos || all.substr(0, 12) != "HTTP/1.1 206") return -1;
  const auto body = got - end - 4;
  return body == kRange ? static_cast<long long>(body) : -1;
}

Tally run_clients(const Target& t, std::chrono::duration<double> length) {
  std::vector<Tally> tallies(kClients);
  std::vector<std::thread> threads;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(length);
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      std::mt19937_64 rng(static_cast<std::uint64_t>(i) * 7919 + 1);
      std::uniform_int_distribution<std::uint64_t> offset(0, kFileSize - kRange);
      std::vector<char> buf(kRange + 4096);
      while (Clock::now() < deadline) {
        const long long n = fetch_range(t, offset(rng), buf);
        ++tallies[i].requests;
        if (n < 0) ++tallies[i].failures;
        else tallies[i].bytes += static_cast<std::uint64_t>(n);
      }
    });
  for (auto& th : threads) th.join();
  Tally all;
  for (const auto& x : tallies) all += x;
  return all;
}

std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool wait_listening(std::uint16_t port) {
  for (int i = 0; i < 100; ++i) {
    const int fd = connect_to(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void write_video_file(const fs::path& p) {
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> block(kRange / 8);
  for (std::uint64_t done = 0; done < kFileSize; done += kRange) {
    for (auto& w : block) w = rng();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kRange));
  }
}

// nginx on its own port with its own configuration, logs and temporary folders; never the
// system's service.
std::shared_ptr<kv::Subprocess> start_nginx(const fs::path& dir, const fs::path& docroot, std::uint16_t port) {
  fs::create_directories(dir / "logs");
  const std::string d = dir.string();
  const std::string conf =
      "worker_processes auto;\n"
      "error_log " + d + "/logs/error.log warn;\n"
      "pid " + d + "/nginx.pid;\n"
      "daemon off;\n"
      "events { worker_connections 1024; }\n"
      "http {\n"
      "  access_log off;\n"
      "  sendfile on;\n"
      "  tcp_nopush on;\n"
      "  keepalive_timeout 0;\n"
      "  client_body_temp_path " + d + "/body;\n"
      "  proxy_temp_path " + d + "/proxy;\n"
      "  fastcgi_temp_path " + d + "/fastcgi;\n"
      "  uwsgi_temp_path " + d + "/uwsgi;\n"
      "  scgi_temp_path " + d + "/scgi;\n"
      "  types { video/mp4 mp4; }\n"
      "  server {\n"
      "    listen 127.0.0.1:" + std::to_string(port) + ";\n"
      "    root " + docroot.string() + ";\n"
      "  }\n"
      "}\n";
  if (!kv::atomic_write(dir / "nginx.conf", conf)) return nullptr;
  std::string exe = kv::find_program("nginx").value_or("/usr/sbin/nginx");
  kv::SpawnOptions o{{exe, "-p", d + "/", "-c", d + "/nginx.conf", "-e", d + "/logs/error.log"}};
  o.capture_stdout = false;
  o.capture_stderr = false;
  o.die_with_parent = true;
  auto child = kv::Subprocess::spawn(o);
  if (!child) {
    std::fprintf(stderr, "bench/media: cannot start nginx: %s (apt-get install nginx)\n", child.error().c_str());
    return nullptr;
  }
  return *child;
}

double mib_per_s(const Tally& t, std::chrono::duration<double> length) {
  return static_cast<double>(t.bytes) / (1 << 20) / length.count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::duration<double> length(argc > 1 ? std::atof(argv[1]) : 10.0);
  char tmpl[] = "/tmp/kv-bench-media-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path home = root / "home";
  fs::create_directories(home);
  // nginx's workers may run as another user: they must be able to read the file.
  for (const auto& p : {root, home}) ::chmod(p.c_str(), 0755);
  const fs::path file = home / "match.mp4";
  write_video_file(file);
  ::chmod(file.c_str(), 0644);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);

  int status = 0;
  auto port = kv::media_server::ensure_started();
  const std::uint16_t nginx_port = free_loopback_port();
  auto nginx = start_nginx(root / "nginx", home, nginx_port);
  if (!port || !nginx || !wait_listening(nginx_port)) {
    std::fprintf(stderr, "bench/media: %s\n", port ? "nginx did not start" : port.error().c_str());
    status = 1;
  } else {
    const std::string url = kv::media_server::url_for(*port, "direct", file.string());
    const Target ours{*port, url.substr(url.find('/', 7))};
    const Target theirs{nginx_port, "/match.mp4"};
    // A short warm-up of each, then the measured runs in alternating one-second slices, so that
    // both servers meet the same load from the rest of the machine.
    run_clients(ours, std::chrono::seconds(1));
    run_clients(theirs, std::chrono::seconds(1));
    Tally a, b;
    const int slices = std::max(1, static_cast<int>(length.count() + 0.5));
    for (int i = 0; i < slices; ++i) {
      a += run_clients(ours, length / slices);
      b += run_clients(theirs, length / slices);
    }
    const double ra = mib_per_s(a, length), rb = mib_per_s(b, length);
    std::printf("%d clients, random 1 MiB ranges of a 512 MiB file, %.0f s each\n", kClients, length.count());
    std::printf("media server: %8llu requests, %6llu failed, %9.1f MiB/s\n", static_cast<unsigned long long>(a.requests),
                static_cast<unsigned long long>(a.failures), ra);
    std::printf("nginx:        %8llu requests, %6llu failed, %9.1f MiB/s\n", static_cast<unsigned long long>(b.requests),
                static_cast<unsigned long long>(b.failures), rb);
    std::printf("ratio media server / nginx: %.2f (target at least 0.80)\n", rb > 0 ? ra / rb : 0.0);
    if (a.failures || b.failures) status = 1;
  }
  if (nginx) {
    nginx->kill(SIGTERM);
    nginx->wait();
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
