#include "media/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <optional>
#include <random>
#include <semaphore>
#include <thread>
#include <utility>

#include "core/base64.h"
#include "core/fd.h"
#include "core/text.h"
#include "core/app_dirs.h"

namespace kv::media_server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A client has this long to send its request head, and each write may wait this long for the
// client to take more bytes; a stalled client then loses its connection, nobody else waits.
constexpr auto kHeadTimeout = std::chrono::seconds(15);
std::atomic<int> g_write_timeout_ms{30000};
constexpr std::uint32_t kHeadLimit = 16384;
// A transcode waiting for one of the two slots gives up after this long.
constexpr auto kTranscodeSlotWait = std::chrono::seconds(60);

std::mutex g_start_mu;
std::atomic<std::uint16_t> g_port{0};
std::counting_semaphore<2> g_transcode_slots{2};

const std::string& run_token() {
  static const std::string token = [] {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
      std::random_device rd;
      for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    }
    return lower_hex(bytes);
  }();
  return token;
}

bool same_token(std::string_view given) {
  const std::string& want = run_token();
  return given.size() == want.size() && CRYPTO_memcmp(given.data(), want.data(), want.size()) == 0;
}

int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// One accepted, non-blocking connection. Reads give up at the head's deadline; a write gives up
// when the socket has not become writable for the write time-out. A blocking send with a send
// time-out would not do: it wakes for every few bytes a stalled reader's window lets through, so
// each of those restarts its clock. Satisfies Beast's SyncReadStream.
class Conn {
 public:
  explicit Conn(Fd fd)
      : fd_(std::move(fd)), head_deadline_(Clock::now() + kHeadTimeout), write_timeout_ms_(g_write_timeout_ms.load()) {}
  int fd() const { return fd_.get(); }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    const net::mutable_buffer b = *net::buffer_sequence_begin(buffers);
    ec = {};
    for (;;) {
      const ssize_t n = ::recv(fd(), b.data(), b.size(), MSG_DONTWAIT);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        ec = net::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = beast::error_code(errno, beast::system_category());
        return 0;
      }
      if (!wait_for(fd(), POLLIN, millis_until(head_deadline_))) {
        ec = net::error::timed_out;
        return 0;
      }
    }
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  bool send_all(std::string_view data, bool more = false) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (!may_write_again(n)) return false;
    }
    return true;
  }

  // Sends exactly `length` bytes of the file from `start`, or fewer when the file has shrunk;
  // never more than the head announced.
  bool send_file(int file, std::uint64_t start, std::uint64_t length) {
    off_t offset = static_cast<off_t>(start);
    while (length > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
      const ssize_t n = ::sendfile(fd(), file, &offset, want);
      if (n > 0) {
        length -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if (!may_write_again(n)) return false;
    }
    return true;
  }

  // Half-closes and lets the client read to the end before the socket goes, so that unread
  // request bytes do not turn the close into a reset that could cut the answer short.
  void finish() {
    ::shutdown(fd(), SHUT_WR);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    char sink[4096];
    while (wait_for(fd(), POLLIN, millis_until(deadline))) {
      const ssize_t n = ::recv(fd(), sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }

 private:
  // After a write that took nothing: true once the socket is writable again within the time-out.
  bool may_write_again(ssize_t n) const {
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    return wait_for(fd(), POLLOUT, write_timeout_ms_);
  }

  Fd fd_;
  Clock::time_point head_deadline_;
  int write_timeout_ms_;
};

using Head = std::initializer_list<std::pair<http::field, std::string>>;

std::string head_text(http::status status, Head fields) {
  http::response_header<> h;
  h.version(11);
  h.result(status);
  for (const auto& [name, value] : fields) h.insert(name, value);
  http::fields::writer w{h, h.version(), h.result_int()};
  return beast::buffers_to_string(w.get());
}

std::string origin() { return std::string(kAppOrigin); }

enum class Mode { Direct, Proxy, Auto };

struct Route {
  std::string_view prefix;
  Mode mode;
};
constexpr Route kRoutes[] = {
    {"/direct/", Mode::Direct},
    {"/proxy/", Mode::Proxy},
    {"/transcode/", Mode::Proxy},
    {"/m/", Mode::Auto},
};

// Unsigned decimal: digits only, one leading "+", no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

struct Span {
  std::uint64_t start, end;
};

// A single "bytes=start-end" range inside the file; anything else means the whole file.
std::optional<Span> single_range(std::string_view value, std::uint64_t size) {
  if (value.size() < 6 || value.substr(0, 6) != "bytes=") return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = parse_u64(value.substr(0, dash));
  const std::string_view end_text = value.substr(dash + 1);
  std::optional<std::uint64_t> end = end_text.empty() ? std::optional<std::uint64_t>(size ? size - 1 : 0) : parse_u64(end_text);
  if (!start || !end || *start >= size || *end < *start) return std::nullopt;
  return Span{*start, std::min(*end, size - 1)};
}

// Serves the descriptor that was checked, never the path again.
void serve_file(Conn& c, const OpenedFile& file, bool head_only, std::string_view range) {
  const auto size = static_cast<std::uint64_t>(file.st.st_size);
  const std::string len = std::to_string(size);

  const auto whole = [&] {
    const std::string head = head_text(http::status::ok, {{http::field::content_type, "video/mp4"},
                                                          {http::field::content_length, len},
                                                          {http::field::accept_ranges, "bytes"},
                                                          {http::field::access_control_allow_origin, origin()},
                                                          {http::field::connection, "close"}});
    if (c.send_all(head, !head_only && size > 0) && !head_only) c.send_file(file.fd.get(), 0, size);
  };
  if (head_only) return whole();
  const auto span = single_range(range, size);
  if (!span) return whole();
  const std::uint64_t length = span->end - span->start + 1;
  const std::string head =
      head_text(http::status::partial_content,
                {{http::field::content_type, "video/mp4"},
                 {http::field::content_length, std::to_string(length)},
                 {http::field::content_range,
                  "bytes " + std::to_string(span->start) + "-" + std::to_string(span->end) + "/" + len},
                 {http::field::accept_ranges, "bytes"},
                 {http::field::access_control_allow_origin, origin()},
                 {http::field::connection, "close"}});
  if (c.send_all(head, true)) c.send_file(file.fd.get(), span->start, length);
}

void serve_transcode(Conn& c, const OpenedFile& file, bool head_only) {
  if (head_only) {
    c.send_all(head_text(http::status::ok, {{http::field::content_type, "video/mp4"},
                                            {http::field::access_control_allow_origin, origin()},
                                            {http::field::connection, "close"}}));
    return;
  }
  if (!g_transcode_slots.try_acquire_for(kTranscodeSlotWait)) return;
  struct Release {
    ~Release() { g_transcode_slots.release(); }
  } release;

  const std::string head = head_text(http::status::ok, {{http::field::content_type, "video/mp4"},
                                                        {http::field::access_control_allow_origin, origin()},
                                                        {http::field::cache_control, "no-store"},
                                                        {http::field::connection, "close"}});
  // The head goes out with the first bytes of video: an encoder that ends without output is
  // followed by the next one, and when none gives output the client gets no empty 200.
  for (Encoder encoder : transcode_encoders()) {
    auto child = spawn_transcoder(file.fd.get(), encoder);
    if (!child) continue;
    bool head_sent = false, client_gone = false;
    (*child)->drain(
        [&](std::string_view bytes) {
          if (client_gone) return;
          if (!head_sent) {
            head_sent = true;
            if (!c.send_all(head, true)) client_gone = true;
          }
          if (!client_gone && !c.send_all(bytes)) client_gone = true;
          if (client_gone) (*child)->kill(SIGKILL);
        },
        [](std::string_view) {});
    (*child)->wait();
    if (head_sent) return;
  }
}

void handle(Conn& c, std::uint16_t port) {
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kHeadLimit);
  beast::error_code ec;
  http::read_header(c, buffer, parser, ec);
  if (ec) return;
  const auto& req = parser.get();

  // Only the server's own name: a page that reaches it under another host name (DNS
  // rebinding) gets nothing.
  if (req.count(http::field::host) != 1 || req[http::field::host] != "127.0.0.1:" + std::to_string(port)) return;

  const std::string_view method(req.method_string().data(), req.method_string().size());
  if (method == "OPTIONS") {
    c.send_all(head_text(http::status::no_content, {{http::field::access_control_allow_origin, origin()},
                                                    {http::field::access_control_allow_methods, "GET, HEAD, OPTIONS"},
                                                    {http::field::access_control_allow_headers, "Range, Content-Type"},
                                                    {http::field::access_control_max_age, "86400"},
                                                    {http::field::connection, "close"}}));
    return;
  }

  const std::string_view target(req.target().data(), req.target().size());
  const Route* route = nullptr;
  for (const auto& r : kRoutes)
    if (target.substr(0, r.prefix.size()) == r.prefix) {
      route = &r;
      break;
    }
  if (!route) {
    c.send_all(head_text(http::status::not_found, {{http::field::content_type, "text/plain"},
                                                   {http::field::content_length, "9"},
                                                   {http::field::access_control_allow_origin, origin()},
                                                   {http::field::connection, "close"}}) +
               "not found");
    return;
  }

  std::string_view rest = target.substr(route->prefix.size());
  rest = rest.substr(0, rest.find('?'));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || !same_token(rest.substr(0, slash))) return;
  const auto bytes = decode_path_key(rest.substr(slash + 1));
  if (!bytes || !is_valid_utf8(*bytes)) return;
  const auto file = open_readable(*bytes);
  if (!file) return;
  const std::string resolved = file->real.string();

  const bool head_only = method == "HEAD";
  Mode mode = route->mode;
  if (mode == Mode::Auto) mode = webview_needs_proxy(probe_video_codec(resolved)) ? Mode::Proxy : Mode::Direct;
  if (mode == Mode::Proxy) return serve_transcode(c, *file, head_only);
  const auto range = req.find(http::field::range);
  serve_file(c, *file, head_only,
             range == req.end() ? std::string_view() : std::string_view(range->value().data(), range->value().size()));
}

void serve_connection(Fd fd, std::uint16_t port) {
  Conn c(std::move(fd));
  try {
    handle(c, port);
  } catch (const std::exception&) {
    // A failure ends this connection only.
  }
  c.finish();
}

// Writes to a client that has gone away fail with EPIPE instead of ending the process.
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Every connection has a thread of its own, and the thread that accepts a connection serves it
// (one wake-up per request). Before serving, it makes sure another thread is waiting in accept;
// after serving, it goes back to accepting unless enough threads already wait there.
constexpr int kWaitingAcceptors = 4;
// Small stacks stay in the C library's stack cache: no stack is mapped and unmapped per thread.
constexpr std::size_t kConnectionStack = 512 * 1024;

struct Listener {
  int fd;
  std::uint16_t port;
  std::atomic<int> waiting{0};
};

void* accept_and_serve(void* arg);

bool start_acceptor(Listener* l) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kConnectionStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, accept_and_serve, l);
  pthread_attr_destroy(&attr);
  return rc == 0;
}

void* accept_and_serve(void* arg) {
  auto* l = static_cast<Listener*>(arg);
  block_sigpipe();
  for (;;) {
    l->waiting.fetch_add(1);
    const int fd = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    const int others = l->waiting.fetch_sub(1) - 1;
    if (fd < 0) {
      // Out of descriptors or memory: wait a little rather than spin.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // Should no thread start, this one accepts again once its client is served.
    if (others == 0) start_acceptor(l);
    serve_connection(Fd(fd), l->port);
    if (l->waiting.load() >= kWaitingAcceptors) return nullptr;
  }
}

bool in_home_or_data_roots(const fs::path& resolved) {
  std::vector<fs::path> roots;
  if (auto home = home_env()) roots.emplace_back(*home);
  roots.push_back(data_root());
  roots.push_back(app_data_dir());
  for (const auto& root : roots) {
    // The file's path is fully resolved, so the roots are too (a home folder reached through a
    // link still holds its files).
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(root, ec);
    if (within(root.lexically_normal(), resolved) || (!ec && within(real, resolved))) return true;
  }
  return false;
}

// Whether an entry of <data root>/projects/<id>/media/ leads to this very file. Read at each
// call, so that a link removed from a project stops admitting its file at once.
bool linked_into_a_project(const struct stat& st) {
  const fs::directory_iterator end;
  std::error_code ec;
  for (fs::directory_iterator p(data_root() / "projects", ec); !ec && p != end; p.increment(ec)) {
    std::error_code item_ec;
    for (fs::directory_iterator m(p->path() / "media", item_ec); !item_ec && m != end; m.increment(item_ec)) {
      struct stat target {};
      if (::stat(m->path().c_str(), &target) == 0 && target.st_dev == st.st_dev && target.st_ino == st.st_ino)
        return true;
    }
  }
  return false;
}

}  // namespace

Result<std::uint16_t> ensure_started() {
  if (const auto p = g_port.load()) return p;
  std::lock_guard lock(g_start_mu);
  if (const auto p = g_port.load()) return p;

  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return err("media bind: " + os_error_text(errno));
  const int on = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.get(), 128) != 0)
    return err("media bind: " + os_error_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return err("media addr: " + os_error_text(errno));
  const std::uint16_t port = ntohs(addr.sin_port);
  // The listener lives as long as the process.
  auto* listener = new Listener{s.get(), port};
  if (!start_acceptor(listener)) {
    delete listener;
    return err("media bind: " + os_error_text(EAGAIN));
  }
  s.release();
  g_port.store(port);
  return port;
}

std::string url_for(std::uint16_t port, std::string_view route, std::string_view path_text) {
  return "http://127.0.0.1:" + std::to_string(port) + "/" + std::string(route) + "/" + run_token() + "/" +
         encode_path_key(path_text);
}

std::string encode_path_key(std::string_view bytes) {
  std::string s = base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& ch : s) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  return s;
}

std::optional<std::string> decode_path_key(std::string_view key) {
  // The URL-safe alphabet only; the standard decoder then checks the length and that the last
  // character carries no bits beyond the last byte.
  std::string s;
  s.reserve(key.size() + 2);
  for (char ch : key) {
    const bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    if (!plain && ch != '-' && ch != '_') return std::nullopt;
    s += ch == '-' ? '+' : ch == '_' ? '/' : ch;
  }
  if (s.size() % 4 == 1) return std::nullopt;
  while (s.size() % 4) s += '=';
  auto decoded = base64_decode(s);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

bool in_allowed_area(const fs::path& resolved, const struct stat& st) {
  return in_home_or_data_roots(resolved) || linked_into_a_project(st);
}

Result<OpenedFile> open_readable(std::string_view path) {
  const std::string trimmed = trim(path);
  if (trimmed.empty()) return err("空路径");
  auto file = open_and_resolve(trimmed);
  if (!file) return err("路径不可读：" + trimmed + " (" + file.error() + ")");
  const std::string resolved = lossy_utf8(file->real.string());
  if (!S_ISREG(file->st.st_mode)) return err("不是文件：" + resolved);
  if (!in_allowed_area(file->real, file->st)) return err("路径不在允许范围内：" + resolved);
  return file;
}

Result<std::string> canonicalize_readable(std::string_view path) {
  KV_TRY(const OpenedFile file, open_readable(path));
  return file.real.string();
}

void set_write_timeout(std::chrono::milliseconds timeout) {
  g_write_timeout_ms.store(static_cast<int>(std::clamp<long long>(timeout.count(), 1, INT_MAX)));
}

bool webview_needs_proxy(std::string_view codec) {
  static constexpr std::string_view kProxied[] = {"", "av1", "vp9", "hevc", "h265", "hev1", "hvc1", "mpeg4", "mpeg2video"};
  for (auto c : kProxied)
    if (codec == c) return true;
  return false;
}

}  // namespace kv::media_server
