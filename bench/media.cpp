// The media server against nginx serving the same file under the same load in the same run.
// Clients fetch random 1 MiB ranges of a 512 MiB file, one new connection per request, at 1, 16,
// 64 and 256 at a time, and 16 of them beside 32 stalled connections (half ask for the whole
// file and read nothing, half send half a request head and then nothing). Each round goes
// through every load with the two servers taking turns (the first alternates from round to
// round); the ratios are the medians of the rounds' ratios. Each server runs in a process of its
// own, apart from the clients'.
//
//   build/bench/media [seconds per server and load, default 9] [rounds, default 3]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/subprocess.h"
#include "media/media_server.h"
#include "ratio.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kv::bench::at_least;

constexpr std::uint64_t kFileSize = 512ull << 20;
constexpr std::uint64_t kRange = 1ull << 20;
constexpr int kStalledEach = 16;  // readers of nothing, and as many half heads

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

int connect_to(std::uint16_t port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connecting, so that the window is small from the start.
  if (receive_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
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

std::string request(const Target& t, const std::string& extra) {
  return "GET " + t.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(t.port) + "\r\n" + extra +
         "Connection: close\r\n\r\n";
}

// One range request on a fresh connection; the number of body bytes of a correct 206, or -1.
long long fetch_range(const Target& t, std::uint64_t start, std::vector<char>& buf) {
  const int fd = connect_to(t.port);
  if (fd < 0) return -1;
  const std::string req =
      request(t, "Range: bytes=" + std::to_string(start) + "-" + std::to_string(start + kRange - 1) + "\r\n");
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    ::close(fd);
    return -1;
  }
  std::string head;
  std::uint64_t body = 0;
  bool in_body = false;
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (in_body) {
      body += static_cast<std::uint64_t>(n);
      continue;
    }
    head.append(buf.data(), static_cast<std::size_t>(n));
    if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) {
      in_body = true;
      body = head.size() - end - 4;
      head.resize(end);
    }
  }
  ::close(fd);
  if (!in_body || head.compare(0, 12, "HTTP/1.1 206") != 0) return -1;
  return body == kRange ? static_cast<long long>(body) : -1;
}

// Connections that hold the server up without asking for anything it can finish: they live
// until this goes.
struct Stalled {
  std::vector<int> fds;
  Stalled(const Target& t, int each) {
    const std::string whole = request(t, "");
    for (int i = 0; i < each; ++i) {
      if (const int fd = connect_to(t.port, 64 * 1024); fd >= 0) {
        (void)!::send(fd, whole.data(), whole.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
      }
      if (const int fd = connect_to(t.port); fd >= 0) {
        (void)!::send(fd, whole.data(), whole.size() / 2, MSG_NOSIGNAL);
        fds.push_back(fd);
      }
    }
  }
  ~Stalled() {
    for (int fd : fds) ::close(fd);
  }
};

Tally run_clients(const Target& t, int clients, std::chrono::duration<double> length) {
  std::vector<Tally> tallies(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(length);
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      std::mt19937_64 rng(static_cast<std::uint64_t>(i) * 7919 + 1);
      std::uniform_int_distribution<std::uint64_t> offset(0, kFileSize - kRange);
      std::vector<char> buf(256 * 1024);
      auto& tally = tallies[static_cast<std::size_t>(i)];
      while (Clock::now() < deadline) {
        const long long n = fetch_range(t, offset(rng), buf);
        ++tally.requests;
        if (n < 0) ++tally.failures;
        else tally.bytes += static_cast<std::uint64_t>(n);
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
  out.close();
  // On the disk before anything is measured, so that no write-back runs beside the first loads.
  if (const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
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
      "events { worker_connections 4096; }\n"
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

// The media server in a process of its own, as nginx is and as the web view's network process is
// in the application: in the clients' process it would share their descriptor table and address
// space, which nginx does not. Started before this process has any thread; answers the child
// and the address of the file, or the child's start error.
struct MediaChild {
  pid_t pid = -1;
  std::string url, error;
};

MediaChild start_media_server(const fs::path& file) {
  MediaChild m;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    m.error = "pipe failed";
    return m;
  }
  const pid_t parent = ::getpid();
  m.pid = ::fork();
  if (m.pid == 0) {
    ::close(pipe_fds[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    const auto port = kv::media_server::ensure_started();
    const std::string line = (port ? kv::media_server::url_for(*port, "direct", file.string()) : "!" + port.error()) + "\n";
    (void)!::write(pipe_fds[1], line.data(), line.size());
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  std::string line;
  char c = 0;
  while (m.pid > 0 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(pipe_fds[0]);
  if (m.pid < 0 || line.empty()) m.error = "the media server's process did not start";
  else if (line.front() == '!') m.error = line.substr(1);
  else m.url = line;
  return m;
}

struct Load {
  int clients;
  bool stalled;
  std::string label() const {
    return std::to_string(clients) + " clients" + (stalled ? " + " + std::to_string(2 * kStalledEach) + " stalled" : "");
  }
};

struct Side {
  std::vector<double> mib_per_s;
  Tally tally;
};

void run_side(Side& side, const Target& t, const Load& load, std::chrono::duration<double> length) {
  std::optional<Stalled> stalled;
  if (load.stalled) {
    stalled.emplace(t, kStalledEach);
    // Let the server take them in and fill the readers' windows first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const Tally got = run_clients(t, load.clients, length);
  side.mib_per_s.push_back(static_cast<double>(got.bytes) / (1 << 20) / length.count());
  side.tally += got;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::duration<double> length(argc > 1 ? std::atof(argv[1]) : 9.0);
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  const auto slice = length / rounds;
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
  // Stalled readers make the servers' writes fail once they close.
  ::signal(SIGPIPE, SIG_IGN);

  int status = 0;
  MediaChild media = start_media_server(file);
  const std::uint16_t nginx_port = free_loopback_port();
  auto nginx = media.url.empty() ? nullptr : start_nginx(root / "nginx", home, nginx_port);
  if (media.url.empty() || !nginx || !wait_listening(nginx_port)) {
    std::fprintf(stderr, "bench/media: %s\n", media.url.empty() ? media.error.c_str() : "nginx did not start");
    status = 1;
  } else {
    const std::string& url = media.url;
    const auto port = static_cast<std::uint16_t>(std::atoi(url.c_str() + url.find(':', 7) + 1));
    const Target ours{port, url.substr(url.find('/', 7))};
    const Target theirs{nginx_port, "/match.mp4"};
    run_clients(ours, 16, std::chrono::seconds(1));
    run_clients(theirs, 16, std::chrono::seconds(1));

    std::printf("random 1 MiB ranges of a 512 MiB file, a new connection per request; %d rounds of %.1f s per "
                "server and load, each round going through every load; medians\n",
                rounds, slice.count());
    const Load loads[] = {{1, false}, {16, false}, {64, false}, {256, false}, {16, true}};
    constexpr std::size_t kAlone = 1, kBeside = 4;  // 16 clients without and with the stalled ones
    const std::size_t n = std::size(loads);
    std::vector<Side> a(n), b(n);
    // Ratios within a round compare measurements taken seconds apart, so that the rest of the
    // machine's load changes them little.
    std::vector<std::vector<double>> versus(n);
    std::vector<double> kept, kept_nginx;
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t i = 0; i < n; ++i) {
        if (r % 2 == 0) {
          run_side(a[i], ours, loads[i], slice);
          run_side(b[i], theirs, loads[i], slice);
        } else {
          run_side(b[i], theirs, loads[i], slice);
          run_side(a[i], ours, loads[i], slice);
        }
        const double x = a[i].mib_per_s.back(), y = b[i].mib_per_s.back();
        versus[i].push_back(y > 0 ? x / y : 0);
      }
      const auto in_round = [&](const Side& s) { return s.mib_per_s[static_cast<std::size_t>(r)]; };
      kept.push_back(in_round(a[kAlone]) > 0 ? in_round(a[kBeside]) / in_round(a[kAlone]) : 0);
      kept_nginx.push_back(in_round(b[kAlone]) > 0 ? in_round(b[kBeside]) / in_round(b[kAlone]) : 0);
    }
    std::printf("%-24s %14s %14s %10s\n", "load", "media MiB/s", "nginx MiB/s", "failed");
    bool all_met = true;
    for (std::size_t i = 0; i < n; ++i) {
      std::printf("%-24s %14.1f %14.1f %4llu/%-4llu\n", loads[i].label().c_str(), kv::bench::median(a[i].mib_per_s),
                  kv::bench::median(b[i].mib_per_s), static_cast<unsigned long long>(a[i].tally.failures),
                  static_cast<unsigned long long>(b[i].tally.failures));
      if (a[i].tally.failures || b[i].tally.failures) all_met = false;
    }
    std::printf("\n");
    for (std::size_t i = 0; i < n; ++i)
      all_met &= kv::bench::report_ratio("media / nginx, " + loads[i].label(), kv::bench::median(versus[i]), at_least(0.9));
    // The 16 clients beside the stalled connections against the same 16 clients alone.
    all_met &= kv::bench::report_ratio("media with stalled / without (cost < 10 %)", kv::bench::median(kept),
                                       at_least(0.9));
    std::printf("%-44s ratio %6.2f  (reference)\n", "nginx with stalled / without", kv::bench::median(kept_nginx));
    if (!all_met) status = 1;
  }
  if (nginx) {
    nginx->kill(SIGTERM);
    nginx->wait();
  }
  if (media.pid > 0) {
    ::kill(media.pid, SIGKILL);
    ::waitpid(media.pid, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
