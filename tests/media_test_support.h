// Helpers of the media tests: a temporary home and data folder per test, a raw HTTP exchange
// over a real socket, a tiny local HTTP server for downloads, and small generated videos.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json_reader.h"
#include "core/main_loop.h"
#include "core/settings.h"
#include "core/subprocess.h"
#include "platform/desktop.h"
#include "shell/dispatcher.h"

namespace kv::testing {

namespace fs = std::filesystem;

// HOME and XDG_DATA_HOME in a fresh temporary folder; `outside` is a folder beside them that
// belongs to neither.
class MediaEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv-media-XXXXXX";
    root = ::mkdtemp(tmpl);
    home = root / "home";
    data = home / ".local" / "share";
    outside = root / "outside";
    fs::create_directories(data);
    fs::create_directories(outside);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::unsetenv("KORVANE_BUNDLE_ID");
    ::unsetenv("TQ_MEDIA_CACHE_MAX_GB");
    ::unsetenv("TQ_MEDIA_CACHE_GRACE_HOURS");
    reload_settings();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    EXPECT_TRUE(atomic_write(p, bytes)) << p;
    return p;
  }

  fs::path root, home, data, outside;
};

// One command through the real dispatcher (and the worker pool, where the table says so).
inline Result<json> call_command(const std::string& name, json args) {
  set_main_thread();
  platform::HeadlessDesktop desktop;
  Context cx{&desktop};
  auto w = dispatch_and_wait(command_table(), cx, name, Parsed::of(std::move(args)), std::chrono::seconds(120));
  EXPECT_TRUE(w.found) << name;
  if (!w.answer) return err("no answer from " + name);
  return std::move(*w.answer);
}

// A test video made by ffmpeg from a generated pattern: codec "libx264", "mpeg2video", ...
inline void make_video(const fs::path& out, const std::string& codec, double seconds = 1.0) {
  auto r = run_capture(SpawnOptions{{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=320x240:rate=25:duration=" + std::to_string(seconds), "-pix_fmt",
                                     "yuv420p", "-c:v", codec, out.string()}});
  ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
}

inline std::string ffprobe_entries(const fs::path& file, const std::string& entries) {
  auto r = run_capture(
      SpawnOptions{{"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1", file.string()}});
  return r && r->status.success() ? r->out : "";
}

// Connects to 127.0.0.1:port (or fails the test); a receive buffer given is set before the
// connection opens, so that its window is small from the start.
inline int connect_loopback(std::uint16_t port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Generous: only a server that never answers runs into it.
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

inline void send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the server sends until it closes.
inline std::string read_to_end(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

inline std::string http_exchange(std::uint16_t port, std::string_view request) {
  const int fd = connect_loopback(port);
  send_text(fd, request);
  std::string out = read_to_end(fd);
  ::close(fd);
  return out;
}

struct Answer {
  std::string head;  // up to and including the blank line
  std::string body;
};
inline Answer split_answer(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {raw, ""};
  return {raw.substr(0, end + 4), raw.substr(end + 4)};
}

// A small HTTP server on 127.0.0.1 with canned answers per path (the query is ignored); every
// connection gets its own thread. Paths without an answer get 404.
class TestHttpServer {
 public:
  struct Canned {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  TestHttpServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { run(); });
  }
  ~TestHttpServer() {
    stopping_ = true;
    boost::asio::ip::tcp::socket wake(io_);
    boost::system::error_code ec;
    wake.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
    thread_.join();
    for (auto& t : connections_) t.join();
  }

  void on(const std::string& path, Canned answer) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(answer);
  }
  std::string url(const std::string& path_and_query) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }

 private:
  void run() {
    while (!stopping_) {
      boost::asio::ip::tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stopping_) continue;
      connections_.emplace_back([this, s = std::move(s)]() mutable { serve(s); });
    }
  }

  void serve(boost::asio::ip::tcp::socket& s) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buf;
    http::request<http::string_body> req;
    boost::system::error_code ec;
    http::read(s, buf, req, ec);
    if (ec) return;
    std::string path(req.target());
    path = path.substr(0, path.find('?'));
    Canned c{404, "missing", {}};
    {
      std::lock_guard lock(mu_);
      ++hits_[path];
      if (auto it = answers_.find(path); it != answers_.end()) c = it->second;
    }
    http::response<http::string_body> res{static_cast<http::status>(c.status), 11};
    for (const auto& [k, v] : c.headers) res.set(k, v);
    res.body() = c.body;
    res.prepare_payload();
    res.keep_alive(false);
    http::write(s, res, ec);
    s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::mutex mu_;
  std::map<std::string, Canned> answers_;
  std::map<std::string, int> hits_;
};

// A host on 127.0.0.1 that takes every connection and never answers, until it goes.
class StalledHttpServer {
 public:
  StalledHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) held_.push_back(c);
      }
    });
  }
  ~StalledHttpServer() {
    stopping_ = true;
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<int> held_;  // touched by the thread only, until it is joined
  std::thread thread_;
};

}  // namespace kv::testing
