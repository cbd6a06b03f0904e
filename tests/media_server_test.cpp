// The local media server against real sockets on 127.0.0.1.
#include "media/media_server.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "media_test_support.h"

namespace kv {
namespace {

using namespace kv::testing;
namespace ms = media_server;

struct KeyCase {
  const char* key;
  const char* want;  // nullptr: refused
};
const KeyCase kKeys[] = {
    {"L3RtcC9hLm1wNA", "/tmp/a.mp4"},
    {"", ""},
    {"QQ", "A"},
    {"L3RtcC9hLm1wNA==", nullptr},  // padding
    {"L3Rtc+9hLm1wNA", nullptr},    // standard alphabet
    {"L3Rtc/9hLm1wNA", nullptr},
    {"QR", nullptr},  // bits beyond the last byte
    {"Q", nullptr},   // no whole byte
    {"QQ%3D", nullptr},
};

TEST(PathKey, StrictUrlSafeBase64) {
  for (const auto& c : kKeys) {
    const auto got = ms::decode_path_key(c.key);
    if (!c.want) {
      EXPECT_FALSE(got) << c.key;
    } else {
      ASSERT_TRUE(got) << c.key;
      EXPECT_EQ(*got, c.want);
    }
  }
  const std::string odd = "/home/u/比赛 ?>~.mp4";
  EXPECT_EQ(ms::decode_path_key(ms::encode_path_key(odd)), odd);
  EXPECT_EQ(ms::encode_path_key("\xfb\xff"), "-_8");
}

class MediaServer : public MediaEnv {
 protected:
  void SetUp() override {
    MediaEnv::SetUp();
    auto p = ms::ensure_started();
    ASSERT_TRUE(p) << p.error();
    port = *p;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  // The request target of a file on a route, as the back end builds it.
  std::string target(const std::string& route, const fs::path& file) const {
    const std::string url = ms::url_for(port, route, file.string());
    return url.substr(url.find('/', std::string("http://").size()));
  }
  std::string request(const std::string& method, const std::string& tgt, const std::string& extra = "") const {
    return method + " " + tgt + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra + "\r\n";
  }
  std::string origin_line() const { return "Access-Control-Allow-Origin: kvapp://app\r\n"; }

  std::uint16_t port = 0;
};

TEST_F(MediaServer, StartsOnceAndKeepsThePort) {
  auto again = ms::ensure_started();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, port);
}

TEST_F(MediaServer, AllowedAreaByWholeComponents) {
  const auto in_home = write(home / "v.mp4", "x");
  const auto sibling = write(root / "homeX" / "v.mp4", "x");  // shares the home folder's text prefix
  const auto outside_file = write(outside / "v.mp4", "x");
  fs::create_directories(home / "dir");
  fs::create_symlink(outside_file, home / "link.mp4");

  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {"  " + in_home.string() + "\t", in_home.string()},
      {(home / "dir" / ".." / "v.mp4").string(), in_home.string()},
      {"", "空路径"},
      {"   ", "空路径"},
      {(home / "none.mp4").string(), "路径不可读：" + (home / "none.mp4").string() + " (No such file or directory (os error 2))"},
      {(home / "dir").string(), "不是文件：" + (home / "dir").string()},
      {sibling.string(), "路径不在允许范围内：" + sibling.string()},
      {outside_file.string(), "路径不在允许范围内：" + outside_file.string()},
      {(home / "link.mp4").string(), "路径不在允许范围内：" + outside_file.string()},
  };
  for (const auto& c : cases) {
    auto r = ms::canonicalize_readable(c.path);
    EXPECT_EQ(r ? *r : r.error(), c.want) << c.path;
  }

  // The data roots count even when they lie outside the home folder.
  ::setenv("XDG_DATA_HOME", outside.c_str(), 1);
  reload_settings();
  const auto in_store = write(outside / "Korvane" / "projects" / "v.mp4", "x");
  const auto in_cache = write(outside / "app.korvane.korvane" / "media-cache" / "v.mp4", "x");
  const auto beside = write(outside / "Korvane2" / "v.mp4", "x");
  EXPECT_TRUE(ms::canonicalize_readable(in_store.string()));
  EXPECT_TRUE(ms::canonicalize_readable(in_cache.string()));
  EXPECT_FALSE(ms::canonicalize_readable(beside.string()));
}

TEST_F(MediaServer, MediaLinkedIntoAProjectIsServedWhereverItLies) {
  // Like the sample videos: outside the home folder and the data roots, linked into a project.
  const auto sample = write(outside / "samples" / "match.mp4", "sample bytes");
  const auto stray = write(outside / "samples" / "other.mp4", "other bytes");
  const auto media = data / "Korvane" / "projects" / "p_1" / "media";
  fs::create_directories(media);
  fs::create_symlink(sample, media / "match.mp4");
  write(data / "Korvane" / "projects" / "p_2" / "media" / "own.mp4", "own");  // a copy, not a link

  for (const fs::path& p : {sample, media / "match.mp4"}) {
    auto r = ms::canonicalize_readable(p.string());
    EXPECT_EQ(r ? *r : r.error(), sample.string()) << p;
    EXPECT_EQ(split_answer(http_exchange(port, request("GET", target("direct", p)))).body, "sample bytes") << p;
  }
  // A file beside it that no project links stays outside.
  auto refused = ms::canonicalize_readable(stray.string());
  EXPECT_EQ(refused ? *refused : refused.error(), "路径不在允许范围内：" + stray.string());
  EXPECT_EQ(http_exchange(port, request("GET", target("direct", stray))), "");
  // Once the link is gone, so is the file's place in the area.
  fs::remove(media / "match.mp4");
  EXPECT_EQ(http_exchange(port, request("GET", target("direct", sample))), "");
}

TEST_F(MediaServer, AFileSwappedForALinkOutNeverServesTheOutside) {
  const std::string inside(4096, 'i'), secret(4096, 's');
  const auto secret_file = write(outside / "secret.mp4", secret);
  const auto swapped = home / "swap.mp4";
  write(swapped, inside);
  // Renames a fresh file and a link out of the area over the served name, turn by turn.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const auto file = home / "next.mp4", link = home / "next.lnk";
    while (!stop) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        (void)!::write(fd, inside.data(), inside.size());
        ::close(fd);
      }
      ::rename(file.c_str(), swapped.c_str());
      ::symlink(secret_file.c_str(), link.c_str());
      ::rename(link.c_str(), swapped.c_str());
    }
  });
  int served_inside = 0, served_secret = 0;
  // At least 1,500 requests, and on until one found the file in place: on a busy machine the
  // swapper can hold the name as a link for a whole run of them.
  for (int i = 0; i < 1500 || (served_inside == 0 && i < 30000); ++i) {
    const auto body = split_answer(http_exchange(port, request("GET", target("direct", swapped)))).body;
    served_inside += body == inside;
    served_secret += body == secret;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(served_secret, 0);
  EXPECT_GT(served_inside, 0);
}

TEST_F(MediaServer, AClientThatReadsNothingIsDropped) {
  const auto big = home / "big.mp4";
  write(big, "");
  fs::resize_file(big, 64ull << 20);
  ms::set_write_timeout(std::chrono::seconds(2));
  const int stalled = connect_loopback(port);
  send_text(stalled, request("GET", target("direct", big)));
  // Reading nothing for well over the time-out (however the kernel lets a few bytes through)...
  std::this_thread::sleep_for(std::chrono::seconds(7));
  ms::set_write_timeout(std::chrono::seconds(30));
  // ...leaves an answer that was cut short when the server gave up.
  const auto a = split_answer(read_to_end(stalled));
  ::close(stalled);
  EXPECT_EQ(a.head.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_LT(a.body.size(), 64u << 20);
}

// Half a request head and then nothing: the connection waits out the head time-out (15 s), no
// less, and is then closed without an answer.
TEST_F(MediaServer, AHalfHeadIsDroppedAtTheHeadTimeout) {
  const auto clip = write(home / "clip.mp4", "0123456789");
  const std::string req = request("GET", target("direct", clip));
  const int fd = connect_loopback(port);
  send_text(fd, req.substr(0, req.size() / 2));
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 12000), 0) << "closed before the time-out";
  EXPECT_EQ(::poll(&p, 1, 15000), 1) << "still open well after the time-out";
  EXPECT_EQ(read_to_end(fd), "");
  ::close(fd);
}

// The loops run until the process ends, so the process ends while they serve: what they share
// must outlive the static destructors that run at exit.
TEST_F(MediaServer, TheProcessEndsCleanlyWhileConnectionsComeAndGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto churn = [](std::uint16_t to) {
    // Registered before the first connection, so it runs after the destructors of whatever the
    // serving sets up from then on, and holds the exit open while the clients go on.
    std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    for (int i = 0; i < 4; ++i) {
      std::thread([to] {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        // each keeps a few half heads waiting, so the server always holds some, and ends the
        // oldest as it opens the next
        std::array<int, 16> held;
        held.fill(-1);
        for (std::size_t at = 0;; at = (at + 1) % held.size()) {
          if (held[at] >= 0) ::close(held[at]);
          held[at] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          if (::connect(held[at], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ::send(held[at], "GET /", 5, MSG_NOSIGNAL);
        }
      }).detach();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::exit(0);
  };
  for (int run = 0; run < 3; ++run) EXPECT_EXIT(churn(port), ::testing::ExitedWithCode(0), "") << "run " << run;
}

TEST_F(MediaServer, RangesOnTheDirectRoute) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
  const auto file = write(home / "clip.mp4", bytes);
  const std::string whole_head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\n"
                                 "Accept-Ranges: bytes\r\n" + origin_line() + "Connection: close\r\n\r\n";
  struct Case {
    const char* header;  // the whole Range line, "" for none
    std::uint64_t start, end;  // a 206 when end >= start, else the whole file
  };
  const Case cases[] = {
      {"", 1, 0},
      {"Range: bytes=0-\r\n", 0, 999},
      {"Range: bytes=10-19\r\n", 10, 19},
      {"range: bytes=10-99999999999\r\n", 10, 999},
      {"Range: bytes=+5-+9\r\n", 5, 9},
      {"Range: bytes=999-\r\n", 999, 999},
      {"Range: bytes=1000-\r\n", 1, 0},
      {"Range: bytes=5000-6000\r\n", 1, 0},
      {"Range: bytes=-500\r\n", 1, 0},
      {"Range: bytes=0-1,5-9\r\n", 1, 0},
      {"Range: Bytes=0-1\r\n", 1, 0},
      {"Range: bytes=5-4\r\n", 1, 0},
      {"Range: bytes=5\r\n", 1, 0},
      {"Range: bytes=0-99999999999999999999\r\n", 1, 0},
  };
  for (const auto& c : cases) {
    const auto a = split_answer(http_exchange(port, request("GET", target("direct", file), c.header)));
    if (c.end < c.start) {
      EXPECT_EQ(a.head, whole_head) << c.header;
      EXPECT_EQ(a.body, bytes) << c.header;
      continue;
    }
    const auto len = c.end - c.start + 1;
    EXPECT_EQ(a.head, "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: " +
                          std::to_string(len) + "\r\nContent-Range: bytes " + std::to_string(c.start) + "-" +
                          std::to_string(c.end) + "/1000\r\nAccept-Ranges: bytes\r\n" + origin_line() +
                          "Connection: close\r\n\r\n")
        << c.header;
    EXPECT_EQ(a.body, bytes.substr(c.start, len)) << c.header;
  }

  // Any method word but OPTIONS and HEAD is served as GET; the query after the key is ignored.
  const auto post = split_answer(http_exchange(port, request("POST", target("direct", file) + "?t=5", "Range: bytes=10-19\r\n")));
  EXPECT_EQ(post.body, bytes.substr(10, 10));
  // HEAD answers the whole file's head, whatever the range.
  EXPECT_EQ(http_exchange(port, request("HEAD", target("direct", file), "Range: bytes=10-19\r\n")), whole_head);
}

TEST_F(MediaServer, EmptyFile) {
  const auto file = write(home / "empty.mp4", "");
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 0\r\n"
                           "Accept-Ranges: bytes\r\n" + origin_line() + "Connection: close\r\n\r\n";
  EXPECT_EQ(http_exchange(port, request("GET", target("direct", file))), head);
  EXPECT_EQ(http_exchange(port, request("GET", target("direct", file), "Range: bytes=0-\r\n")), head);
}

TEST_F(MediaServer, OptionsAndNotFound) {
  const std::string permission = "HTTP/1.1 204 No Content\r\n" + origin_line() +
                                 "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
                                 "Access-Control-Allow-Headers: Range, Content-Type\r\n"
                                 "Access-Control-Max-Age: 86400\r\nConnection: close\r\n\r\n";
  for (const char* t : {"/", "/nothing", "/direct/no-token/QQ"}) EXPECT_EQ(http_exchange(port, request("OPTIONS", t)), permission) << t;

  const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n" +
                                origin_line() + "Connection: close\r\n\r\nnot found";
  for (const char* t : {"/", "/m", "/directx/a"}) EXPECT_EQ(http_exchange(port, request("GET", t)), not_found) << t;
}

TEST_F(MediaServer, ForeignRequestsAreClosedWithoutAByte) {
  const auto file = write(home / "clip.mp4", "0123456789");
  const auto outside_file = write(outside / "clip.mp4", "0123456789");
  fs::create_directories(home / "folder");
  const std::string good = target("direct", file);
  const std::string token = good.substr(8, good.find('/', 8) - 8);
  const std::string other_token = std::string(token.size(), 'a');
  const std::string key = good.substr(good.rfind('/') + 1);
  const std::string prefix = "/direct/" + token + "/";

  const std::string cases[] = {
      "GET /direct/" + key + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n",  // no token
      "GET /direct/" + other_token + "/" + key + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n",
      "GET " + good + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n",
      "GET " + good + " HTTP/1.1\r\nHost: evil.example\r\n\r\n",
      "GET " + good + " HTTP/1.1\r\n\r\n",
      "GET " + good + " HTTP/1.1\r\nHost: " + host() + "\r\nHost: " + host() + "\r\n\r\n",
      "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(port) + "\r\n\r\n",
      request("GET", target("direct", outside_file)),
      request("GET", target("direct", home / "folder")),
      request("GET", target("direct", home / "missing.mp4")),
      request("GET", prefix + key + "="),
      request("GET", prefix + "L3Rtc+9hLm1wNA"),
      request("GET", prefix + "L3Rtc/9hLm1wNA"),
      request("GET", prefix + ms::encode_path_key("/tmp/\xff.mp4")),
      request("GET", target("proxy", outside_file)),
      "GET " + good + " HTTP/1.1\r\nHost: " + host() + "\r\nX: " + std::string(20000, 'x') + "\r\n\r\n",
      "not http at all\r\n\r\n",
  };
  for (const auto& req : cases) EXPECT_EQ(http_exchange(port, req), "") << req.substr(0, 120);
  EXPECT_EQ(split_answer(http_exchange(port, request("GET", good))).body, "0123456789");
}

TEST_F(MediaServer, StalledClientHoldsBackNobody) {
  const auto big = home / "big.mp4";
  write(big, "");
  fs::resize_file(big, 64ull << 20);  // far more than the socket buffers hold
  const auto small = write(home / "small.mp4", std::string(100000, 'z'));

  // The first client asks for the big file and reads nothing.
  const int stalled = connect_loopback(port);
  send_text(stalled, request("GET", target("direct", big)));
  char probe = 0;
  ASSERT_EQ(::recv(stalled, &probe, 1, MSG_PEEK), 1);  // the server has started sending

  const auto a = split_answer(http_exchange(port, request("GET", target("direct", small), "Range: bytes=100-99999\r\n")));
  EXPECT_EQ(a.head.substr(0, 28), "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(a.body, std::string(99900, 'z'));

  // The first client still gets its whole answer: it was being served all along, not dropped
  // so that the second could go.
  const auto first = split_answer(read_to_end(stalled));
  ::close(stalled);
  EXPECT_EQ(first.head.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(first.body.size(), 64u << 20);
}

// The threads of this process, as the kernel counts them.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

TEST_F(MediaServer, ManyClientsBesideStalledConnectionsAllGetTheirBytes) {
  const auto big = home / "big.mp4";
  write(big, "");
  fs::resize_file(big, 64ull << 20);
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 11));
  const auto clip = write(home / "clip.mp4", bytes);
  const int threads_before = thread_count();

  // Readers of nothing, each being sent the big file into a small window, and clients that have
  // sent half a request head.
  constexpr int kStalled = 16;
  std::vector<int> readers, halves;
  const std::string late = request("GET", target("direct", clip), "Range: bytes=1000-1999\r\n");
  for (int i = 0; i < kStalled; ++i) {
    readers.push_back(connect_loopback(port, 64 * 1024));
    send_text(readers.back(), request("GET", target("direct", big)));
    char probe = 0;
    ASSERT_EQ(::recv(readers.back(), &probe, 1, MSG_PEEK), 1);  // being served
    halves.push_back(connect_loopback(port));
    send_text(halves.back(), late.substr(0, late.size() / 2));
  }
  // However many connections wait, the server keeps to its few threads.
  EXPECT_LT(thread_count() - threads_before, 8);

  // Many clients at once, each asking for its own piece (or the whole file).
  constexpr int kClients = 200;
  struct Asked {
    std::uint64_t start, length;
    bool whole;
  };
  std::vector<Asked> asked;
  for (int i = 0; i < kClients; ++i) {
    const std::uint64_t start = (static_cast<std::uint64_t>(i) * 40961) % bytes.size();
    asked.push_back({start, std::min<std::uint64_t>(1 + (i * 7919) % 300000, bytes.size() - start), i % 10 == 0});
  }
  std::vector<Answer> answers(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      const auto& a = asked[i];
      const std::string range = a.whole ? "" : "Range: bytes=" + std::to_string(a.start) + "-" +
                                                   std::to_string(a.start + a.length - 1) + "\r\n";
      answers[i] = split_answer(http_exchange(port, request("GET", target("direct", clip), range)));
    });
  for (auto& c : clients) c.join();
  for (int i = 0; i < kClients; ++i) {
    const auto& a = asked[i];
    EXPECT_EQ(answers[i].head.substr(0, 12), a.whole ? "HTTP/1.1 200" : "HTTP/1.1 206") << i;
    EXPECT_TRUE(answers[i].body == (a.whole ? bytes : bytes.substr(a.start, a.length)))
        << i << ": " << answers[i].body.size() << " bytes";
  }

  // The half heads were waiting, not dropped: their rest still gets the answer.
  for (int fd : halves) {
    send_text(fd, late.substr(late.size() / 2));
    EXPECT_EQ(split_answer(read_to_end(fd)).body, bytes.substr(1000, 1000));
    ::close(fd);
  }
  for (int fd : readers) ::close(fd);
}

// Connections opened all at once, before any is answered: the listening queue holds every one, so
// none has its handshake dropped and repeated a second later.
TEST_F(MediaServer, ABurstOfConnectionsIsTakenInWithoutARepeatedHandshake) {
  const auto clip = write(home / "clip.mp4", "0123456789");
  const std::string req = request("GET", target("direct", clip), "Range: bytes=2-5\r\n");
  // From a few threads at once, faster than any server takes them in one by one; the server
  // holds them all, each waiting for its request.
  constexpr int kThreads = 4, kEach = 400, kBurst = kThreads * kEach;
  ms::set_connection_cap(kBurst);
  std::vector<int> fds(kBurst, -1);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  std::vector<std::thread> openers;
  for (int t = 0; t < kThreads; ++t)
    openers.emplace_back([&, t] {
      for (int i = t * kEach; i < (t + 1) * kEach; ++i) {
        fds[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fds[i], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
          ::close(fds[i]);
          fds[i] = -1;
        }
      }
    });
  for (auto& t : openers) t.join();
  ASSERT_EQ(std::count(fds.begin(), fds.end(), -1), 0);
  int repeated = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLOUT, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    send_text(fd, req);
    EXPECT_EQ(split_answer(read_to_end(fd)).body, "2345");
    tcp_info info{};
    socklen_t len = sizeof info;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
    repeated += info.tcpi_total_retrans > 0;
    ::close(fd);
  }
  EXPECT_EQ(repeated, 0) << "of " << kBurst << " connections";
}

// Connections that never send a byte, from a process of their own (so that they cost this one
// no descriptors), as a flood of slow or hostile clients would open them.
class SilentClients {
 public:
  static constexpr int kMax = 256;

  // Opens `first` connections, then a moment later `n` - `first` more; reports which of them
  // the server has closed once `closed_wanted` of them are, or after 5 s (well within the
  // server's time-out for a request head).
  SilentClients(std::uint16_t port, int first, int n, int closed_wanted) : n_(std::min(n, kMax)) {
    int report[2], release[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(release[1]);
      run(port, first, closed_wanted, report[1], release[0]);
    }
    ::close(report[1]);
    ::close(release[0]);
    report_ = report[0];
    release_ = release[1];
  }
  ~SilentClients() {
    ::close(release_);
    ::close(report_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  std::vector<bool> closed() {
    char flags[kMax] = {};
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(n_)) {
      const ssize_t r = ::read(report_, flags + got, n_ - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    std::vector<bool> out;
    for (int i = 0; i < n_; ++i) out.push_back(flags[i] == 1);
    return out;
  }

 private:
  // In the child: system calls only, on fixed arrays.
  [[noreturn]] void run(std::uint16_t port, int first, int closed_wanted, int report, int release) {
    pollfd fds[kMax];
    char closed[kMax] = {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Descriptors of its own, whatever the limit of the process it came from.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    for (int i = 0; i < n_; ++i) {
      // The first ones are taken in and waiting before the others come.
      if (i == first) ::poll(nullptr, 0, 300);
      fds[i] = {::socket(AF_INET, SOCK_STREAM, 0), POLLIN, 0};
      if (::connect(fds[i].fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(3);
    }
    int count = 0;
    // 5 s in all, however often a close wakes the poll.
    const auto now_ms = [] {
      timespec t{};
      ::clock_gettime(CLOCK_MONOTONIC, &t);
      return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
    };
    const long long deadline = now_ms() + 5000;
    for (long long left = 5000; count < closed_wanted && left > 0; left = deadline - now_ms()) {
      if (::poll(fds, n_, static_cast<int>(left)) <= 0) continue;
      for (int i = 0; i < n_; ++i) {
        char byte;
        if (fds[i].revents && ::recv(fds[i].fd, &byte, 1, MSG_DONTWAIT) <= 0) {
          closed[i] = 1;
          fds[i].fd = -1;
          ++count;
        }
      }
    }
    if (::write(report, closed, n_) != n_) ::_exit(4);
    char byte;
    while (::read(release, &byte, 1) > 0) {
    }
    ::_exit(0);
  }

  int n_;
  pid_t pid_ = -1;
  int report_ = -1, release_ = -1;
};

// A flood of connections that never send their request, on a process with few descriptors to
// spare: the server keeps to its cap, letting the oldest of them go, so that a save and a real
// request still get their descriptors.
TEST_F(MediaServer, ConnectionsThatNeverAskMakeWayForOnesThatDo) {
  const auto clip = write(home / "clip.mp4", "0123456789");
  constexpr int kCap = 16, kSilent = 100;
  ms::set_connection_cap(kCap);
  // 48 descriptors to spare: a new one takes the lowest free number under the limit.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  std::set<int> in_use;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) in_use.insert(std::stoi(e.path().filename()));
  rlimit lowered = before;
  lowered.rlim_cur = 0;
  for (int spare = 0; spare < 48; ++lowered.rlim_cur) spare += in_use.count(static_cast<int>(lowered.rlim_cur)) ? 0 : 1;
  if (lowered.rlim_cur > before.rlim_cur) GTEST_SKIP() << "descriptors in use: " << in_use.size();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  SilentClients silent(port, kCap, kSilent, kSilent - kCap);
  const std::vector<bool> closed = silent.closed();
  const bool saved = static_cast<bool>(atomic_write(home / "saved.json", "{}"));
  const auto answer = split_answer(http_exchange(port, request("GET", target("direct", clip), "Range: bytes=2-5\r\n")));
  ::setrlimit(RLIMIT_NOFILE, &before);
  ms::set_connection_cap(1024);

  ASSERT_EQ(closed.size(), static_cast<std::size_t>(kSilent));
  EXPECT_GE(std::count(closed.begin(), closed.end(), true), kSilent - kCap);
  // The oldest went first and the newest still wait for their request (the server's loops take
  // connections side by side, so of those that came together one may go a little out of turn).
  std::string order;
  for (bool c : closed) order += c ? 'x' : '.';
  EXPECT_EQ(std::count(closed.begin(), closed.begin() + kCap, true), kCap) << order;
  EXPECT_LE(std::count(closed.end() - kCap / 2, closed.end(), true), 2) << order;
  EXPECT_TRUE(saved);
  EXPECT_EQ(answer.body, "2345");
}

// Clients that took a file and stopped reading it fill the server: one paused only a moment
// keeps its place, but once answers have been blocked for a few seconds a new request takes the
// place of the one blocked longest, well before the write time-out ends it.
TEST_F(MediaServer, AnswersBlockedForSecondsMakeWayWhenTheServerIsFull) {
  const auto big = home / "big.mp4";
  write(big, "");
  fs::resize_file(big, 64ull << 20);
  const auto clip = write(home / "clip.mp4", "0123456789");
  constexpr int kCap = 8;
  ms::set_connection_cap(kCap);
  std::vector<int> stuck;
  for (int i = 0; i < kCap; ++i) {
    stuck.push_back(connect_loopback(port, 4096));
    send_text(stuck.back(), request("GET", target("direct", big)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string fetch = request("GET", target("direct", clip), "Range: bytes=2-5\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto early = split_answer(http_exchange(port, fetch));
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const auto late = split_answer(http_exchange(port, fetch));
  const auto again = split_answer(http_exchange(port, fetch));
  ms::set_connection_cap(1024);

  EXPECT_EQ(early.head, "") << "a client paused for half a second lost its place";
  EXPECT_EQ(late.body, "2345");
  EXPECT_EQ(again.body, "2345");
  // The one that went was the first to block (the second fetch found the first one's place
  // free again); the others are still being answered.
  std::vector<bool> cut;
  for (int fd : stuck) {
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::uint64_t got = 0;
    char buf[65536];
    ssize_t n;
    // Past what the server's send buffer may have held when it let go: that one is still served.
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0 && got < (32u << 20)) got += static_cast<std::uint64_t>(n);
    cut.push_back(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK));
    ::close(fd);
  }
  EXPECT_EQ(cut, std::vector<bool>({true, false, false, false, false, false, false, false}));
}

// A server out of descriptors leaves a connection waiting in the listening queue, and takes it
// in once descriptors are free again, with no new connection to wake it.
TEST_F(MediaServer, AConnectionWaitingWhileOutOfDescriptorsIsServedOnceSomeAreFree) {
  const auto clip = write(home / "clip.mp4", "0123456789");
  const std::string req = request("GET", target("direct", clip), "Range: bytes=2-5\r\n");
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  constexpr rlim_t kLimit = 512;
  int highest = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) highest = std::max(highest, std::stoi(e.path().filename()));
  if (before.rlim_cur < kLimit || highest > static_cast<int>(kLimit) - 64) GTEST_SKIP() << "descriptors in use: " << highest;
  rlimit lowered = before;
  lowered.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // Every descriptor taken, but the one the client's socket gets.
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  ::close(fillers.back());
  fillers.pop_back();

  const int client = connect_loopback(port);
  timeval tv{15, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  send_text(client, req);
  pollfd p{client, POLLIN, 0};
  const int answered_early = ::poll(&p, 1, 300);
  for (int i = 0; i < 16; ++i) {
    ::close(fillers.back());
    fillers.pop_back();
  }
  const auto answer = split_answer(read_to_end(client));
  ::close(client);
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &before);

  EXPECT_EQ(answered_early, 0) << "the server was not out of descriptors";
  EXPECT_EQ(answer.head.substr(0, 12), "HTTP/1.1 206");
  EXPECT_EQ(answer.body, "2345");
  // And it goes on taking connections as before.
  EXPECT_EQ(split_answer(http_exchange(port, req)).body, "2345");
}

TEST_F(MediaServer, TranscodeYieldsFragmentedMp4) {
  const auto mpeg2 = home / "old.mpg";
  const auto h264 = home / "new.mp4";
  make_video(mpeg2, "mpeg2video");
  make_video(h264, "libx264");

  const std::string stream_head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n" + origin_line() +
                                  "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  for (const char* route : {"proxy", "transcode", "m"}) {
    const auto a = split_answer(http_exchange(port, request("GET", target(route, mpeg2))));
    EXPECT_EQ(a.head, stream_head) << route;
    const auto out = root / (std::string(route) + ".mp4");
    write(out, a.body);
    EXPECT_EQ(ffprobe_entries(out, "stream=codec_name,width:format=format_name"),
              "codec_name=h264\nwidth=320\nformat_name=mov,mp4,m4a,3gp,3g2,mj2\n")
        << route;
  }
  // The automatic route serves H.264 as it is, with ranges.
  const auto direct = split_answer(http_exchange(port, request("GET", target("m", h264), "Range: bytes=0-9\r\n")));
  EXPECT_EQ(direct.head.substr(0, 28), "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(direct.body.size(), 10u);
  // HEAD on the transcode route: the short head, nothing else.
  EXPECT_EQ(http_exchange(port, request("HEAD", target("proxy", mpeg2))),
            "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n" + origin_line() + "Connection: close\r\n\r\n");
  // A file ffmpeg cannot read gives no empty 200: the connection closes without a byte.
  const auto junk = write(home / "junk.mp4", "this is no video");
  EXPECT_EQ(http_exchange(port, request("GET", target("proxy", junk))), "");
}

TEST_F(MediaServer, CodecProbeFollowsTheFile) {
  const auto file = home / "v.mp4";
  write(file, "not a video yet");
  EXPECT_EQ(ms::probe_video_codec(file.string()), "");
  make_video(file, "libx264");
  EXPECT_EQ(ms::probe_video_codec(file.string()), "h264");
  make_video(file, "mpeg2video", 2.0);
  EXPECT_EQ(ms::probe_video_codec(file.string()), "mpeg2video");
}

TEST(WebviewNeedsProxy, Codecs) {
  for (const char* c : {"", "av1", "vp9", "hevc", "h265", "hev1", "hvc1", "mpeg4", "mpeg2video"})
    EXPECT_TRUE(ms::webview_needs_proxy(c)) << c;
  for (const char* c : {"h264", "vp8", "HEVC"}) EXPECT_FALSE(ms::webview_needs_proxy(c)) << c;
}

}  // namespace
}  // namespace kv
