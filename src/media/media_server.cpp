#include "media/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/fd.h"
#include "core/open_files.h"
#include "core/text.h"
#include "media/http_head.h"
#include "media/serving_policy.h"
#include "media/transcode_stream.h"

namespace kv::media_server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// A client has this long to send its request head, and each write may wait this long for the
// client to take more bytes; a stalled client then loses its connection, nobody else waits.
// A wait ends at the first sweep of its loop past the deadline, within a second of it.
constexpr auto kHeadTimeout = std::chrono::seconds(15);
std::atomic<int> g_write_timeout_ms{30000};
constexpr std::uint32_t kHeadLimit = 16384;
// An answer the client has taken no bytes of for this long is stalled: a full server lets it go
// for a new connection, while a player that has only paused keeps its place.
constexpr auto kStalledAnswer = std::chrono::seconds(3);

std::mutex g_start_mu;
std::atomic<std::uint16_t> g_port{0};

// At most this many connections at once, so that clients that never finish their request hold
// no more descriptors than that and saves, jobs and real requests keep theirs: half the open
// files the process may have, up to 1,024. 0 until the server starts (tests may set it).
std::atomic<int> g_connection_cap{0};
std::atomic<int> g_connections{0};

int cap_for_open_files(std::uint64_t limit) {
  return static_cast<int>(std::clamp<std::uint64_t>(limit / 2, 16, 1024));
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


// Writes to a client that has gone away fail with EPIPE instead of ending the process.
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

struct Loop;
// The loop whose thread this is, if any.
thread_local Loop* t_loop = nullptr;

class Session;

// A connection's socket read as a stream that never waits (Beast's reads take it), before the
// loop's reactor knows the socket: a read that would wait fails with would_block.
struct ReadNow {
  int fd;
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    // A flat buffer's one piece.
    const net::mutable_buffer b = *net::buffer_sequence_begin(buffers);
    for (;;) {
      const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
      ec = {};
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) ec = net::error::eof;
      else if (errno == EINTR) continue;
      else ec = beast::error_code(errno, beast::system_category());
      return 0;
    }
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
};

// The connections that wait for a client rather than for the server, oldest first: those still
// waiting for their request head, and those reading out after the answer; and apart from them
// the answers waiting for the client to take more bytes, by when they began to wait. A new
// connection that finds the server full takes the place of the first of the former, else of the
// first of the latter once it has waited `kStalledAnswer`. Its own lock, taken for one change at
// a time; a session's `idle_at_` and `blocked_at_` change only under it.
struct Blocked {
  std::weak_ptr<Session> session;
  Clock::time_point since;
};
struct IdleSessions {
  std::mutex mu;
  std::list<std::weak_ptr<Session>> oldest_first;
  std::list<Blocked> blocked_first;
};
// Never destroyed: the loops serve until the process is gone, past the static destructors.
IdleSessions& idle_sessions() {
  static auto* list = new IdleSessions;
  return *list;
}

// One connection, from its accept to its close. Its handlers run on its loop's one thread;
// one deadline bounds whatever the connection waits for: the whole request head, each wait for
// the client to take more bytes, and the last reads after the answer. The loop's sweep ends a
// wait past its deadline.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Fd socket, Loop& loop);
  ~Session();

  // Ends the connection at once, on its loop, unless it has begun to answer meanwhile.
  static void drop(std::shared_ptr<Session> s);
  // Makes room for one more connection: answers false when none waits for its client.
  static bool make_room();

  // Ends the pending wait when its deadline has passed; answers whether one is still pending.
  bool expire_by(Clock::time_point now) {
    if (!armed_) return false;
    if (deadline_ > now) return true;
    armed_ = false;
    beast::error_code ignored;
    socket_.cancel(ignored);
    return false;
  }

  // The head usually came with the connection: it is read at once, and the socket goes to the
  // loop's reactor only when the connection has to wait for its client.
  void start() {
    ReadNow now{fd()};
    beast::error_code ec;
    http::read_header(now, buffer_, parser_, ec);
    if (ec != net::error::would_block) return on_head(ec);
    if (!watch()) return close();
    arm(kHeadTimeout);
    become_idle();
    http::async_read_header(socket_, buffer_, parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->disarm();
      self->leave_idle();
      self->on_head(ec);
    });
  }

 private:
  void on_head(beast::error_code ec) {
    if (ec) return finish();
    answering_ = true;
    try {
      handle();
    } catch (const std::exception&) {
      // A failure ends this connection only.
      finish();
    }
  }

  int fd() { return socket_.is_open() ? socket_.native_handle() : raw_.get(); }

  // Hands the socket to the loop's reactor, once the connection has to wait for its client.
  bool watch() {
    if (socket_.is_open()) return true;
    beast::error_code ec;
    socket_.assign(tcp::v4(), raw_.get(), ec);
    if (ec) return false;
    raw_.release();
    return true;
  }

  void handle() {
    const auto& req = parser_.get();
    const auto host = req[http::field::host];
    if (req.count(http::field::host) != 1 || !host_is_ours({host.data(), host.size()}, port_)) return finish();

    const std::string_view method(req.method_string().data(), req.method_string().size());
    if (method == "OPTIONS")
      return send(head_text(http::status::no_content, {{http::field::access_control_allow_origin, origin()},
                                                       {http::field::access_control_allow_methods, "GET, HEAD, OPTIONS"},
                                                       {http::field::access_control_allow_headers, "Range, Content-Type"},
                                                       {http::field::access_control_max_age, "86400"},
                                                       {http::field::connection, "close"}}));

    const std::string_view target(req.target().data(), req.target().size());
    const Route* route = nullptr;
    for (const auto& r : kRoutes)
      if (target.substr(0, r.prefix.size()) == r.prefix) {
        route = &r;
        break;
      }
    if (!route)
      return send(head_text(http::status::not_found, {{http::field::content_type, "text/plain"},
                                                      {http::field::content_length, "9"},
                                                      {http::field::access_control_allow_origin, origin()},
                                                      {http::field::connection, "close"}}) +
                  "not found");

    std::string_view rest = target.substr(route->prefix.size());
    rest = rest.substr(0, rest.find('?'));
    auto file = file_for(rest);
    if (!file) return finish();

    const bool head_only = method == "HEAD";
    const auto range_field = req.find(http::field::range);
    std::string range = range_field == req.end() ? std::string() : std::string(range_field->value());
    switch (route->mode) {
      case Mode::Direct:
        return serve_file(std::move(*file), head_only, range);
      case Mode::Proxy:
        if (head_only) return send(stream_head());
        return hand_off([file = std::move(*file)](Session& s) {
          serve_transcode(s.fd(), file, s.write_timeout_);
          return true;
        });
      case Mode::Auto:
        // The codec probe runs ffprobe: off the I/O threads, and the file's bytes back on them.
        return hand_off([file = std::move(*file), head_only, range = std::move(range)](Session& s) mutable {
          if (!webview_needs_proxy(probe_video_codec(file.real.string()))) {
            net::post(s.socket_.get_executor(), [self = s.shared_from_this(), file = std::move(file), head_only,
                                                 range = std::move(range)]() mutable {
              self->serve_file(std::move(file), head_only, range);
            });
            return false;
          }
          if (head_only) send_blocking(s.fd(), stream_head(), s.write_timeout_);
          else serve_transcode(s.fd(), file, s.write_timeout_);
          return true;
        });
    }
  }

  // Serves the descriptor that was checked, never the path again.
  void serve_file(OpenedFile file, bool head_only, std::string_view range) {
    const auto size = static_cast<std::uint64_t>(file.st.st_size);
    const std::string len = std::to_string(size);
    const auto span = head_only ? std::nullopt : single_range(range, size);
    if (!span) {
      file_ = std::move(file.fd);
      offset_ = 0;
      left_ = head_only ? 0 : size;
      return send(head_text(http::status::ok, {{http::field::content_type, "video/mp4"},
                                               {http::field::content_length, len},
                                               {http::field::accept_ranges, "bytes"},
                                               {http::field::access_control_allow_origin, origin()},
                                               {http::field::connection, "close"}}));
    }
    const std::uint64_t length = span->end - span->start + 1;
    file_ = std::move(file.fd);
    offset_ = static_cast<off_t>(span->start);
    left_ = length;
    send(head_text(http::status::partial_content,
                   {{http::field::content_type, "video/mp4"},
                    {http::field::content_length, std::to_string(length)},
                    {http::field::content_range,
                     "bytes " + std::to_string(span->start) + "-" + std::to_string(span->end) + "/" + len},
                    {http::field::accept_ranges, "bytes"},
                    {http::field::access_control_allow_origin, origin()},
                    {http::field::connection, "close"}}));
  }

  // The head, then `left_` bytes of `file_` (when set) from `offset_`. With a body to follow the
  // socket is corked, so that the client is sent full segments only (the close sends the rest):
  // segments sent as small as the client's window allows make it wake and read more often.
  void send(std::string head) {
    out_ = std::move(head);
    sent_ = 0;
    if (left_) {
      const int on = 1;
      ::setsockopt(fd(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    }
    pump();
  }

  // Writes as much as the socket takes; when it takes nothing more, waits until it is writable
  // again, at most the write time-out. Never more file bytes than the head announced; a file
  // that has shrunk ends the answer early.
  void pump() {
    const int fd = this->fd();
    // A bounded turn, so that a fast reader does not keep the thread from the other connections.
    for (int turn = 0; turn < 64; ++turn) {
      ssize_t n;
      if (sent_ < out_.size()) {
        n = ::send(fd, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent_ += static_cast<std::size_t>(n);
      } else if (left_ > 0) {
        n = ::sendfile(fd, file_.get(), &offset_, static_cast<std::size_t>(std::min<std::uint64_t>(left_, 1u << 30)));
        if (n > 0) left_ -= static_cast<std::uint64_t>(n);
      } else {
        return finish();
      }
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_writable();
      return finish();
    }
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->pump(); });
  }

  void wait_writable() {
    if (!watch()) return close();
    arm(std::chrono::milliseconds(write_timeout_));
    become_blocked();
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
      self->disarm();
      self->leave_blocked();
      if (ec) return self->finish();
      self->pump();
    });
  }

  // Runs `work` on a thread of its own with the socket left alone meanwhile; when it answers
  // true the connection is finished, otherwise `work` has handed it back to the loop itself.
  template <class Work>
  void hand_off(Work work) {
    try {
      std::thread([self = shared_from_this(), work = std::move(work)]() mutable {
        block_sigpipe();
        bool done = true;
        try {
          done = work(*self);
        } catch (const std::exception&) {
        }
        // The connection ends on its loop, which also drops the last hold on it there.
        auto executor = self->socket_.get_executor();
        net::post(executor, [self = std::move(self), done] {
          if (done) self->finish();
        });
      }).detach();
    } catch (const std::system_error&) {
      finish();
    }
  }

  // Half-closes and lets the client read to the end before the socket goes, so that unread
  // request bytes do not turn the close into a reset that could cut the answer short.
  // With nothing unread there is nothing to turn into a reset: the socket closes at once.
  void finish() {
    if (dropped_ || !unread_may_wait()) return close();
    if (!watch()) return close();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    arm(std::chrono::seconds(2));
    answering_ = false;
    become_idle();
    drain();
  }
  // Bytes past the head, or a body the head announces; before a whole head, the socket tells.
  bool unread_may_wait() {
    if (buffer_.size() != 0) return true;
    if (parser_.is_header_done()) return parser_.chunked() || parser_.content_length().value_or(0) > 0;
    int unread = 0;
    return ::ioctl(fd(), FIONREAD, &unread) != 0 || unread != 0;
  }
  void drain() {
    socket_.async_read_some(net::buffer(sink_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) return self->drain();
      self->close();
    });
  }
  void close() {
    leave_idle();
    leave_blocked();
    if (open_) g_connections.fetch_sub(1, std::memory_order_relaxed);
    open_ = false;
    beast::error_code ignored;
    socket_.close(ignored);
    raw_.reset();
  }

  void become_idle() {
    auto& idle = idle_sessions();
    std::lock_guard lock(idle.mu);
    if (!idle_at_) idle_at_ = idle.oldest_first.insert(idle.oldest_first.end(), weak_from_this());
  }
  void leave_idle() {
    auto& idle = idle_sessions();
    std::lock_guard lock(idle.mu);
    if (idle_at_) idle.oldest_first.erase(*idle_at_);
    idle_at_.reset();
  }
  // `blocked_` is this loop's own view, read by a drop on this loop.
  void become_blocked() {
    blocked_ = true;
    auto& idle = idle_sessions();
    std::lock_guard lock(idle.mu);
    if (!blocked_at_) blocked_at_ = idle.blocked_first.insert(idle.blocked_first.end(), {weak_from_this(), Clock::now()});
  }
  void leave_blocked() {
    blocked_ = false;
    auto& idle = idle_sessions();
    std::lock_guard lock(idle.mu);
    if (blocked_at_) idle.blocked_first.erase(*blocked_at_);
    blocked_at_.reset();
  }

  // Bounds the wait that starts now; a wait still pending at the deadline is cancelled and ends
  // with an error.
  void arm(Clock::duration after);
  void disarm() { armed_ = false; }

  Fd raw_;             // the connection until the reactor has it
  tcp::socket socket_;  // closed until then
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  std::uint16_t port_;
  int write_timeout_;
  std::string out_;
  std::size_t sent_ = 0;
  Fd file_;
  off_t offset_ = 0;
  std::uint64_t left_ = 0;
  std::array<char, 4096> sink_{};
  Clock::time_point deadline_{};
  bool armed_ = false;
  Loop& loop_;
  std::size_t slot_ = 0;  // in loop_.sessions
  std::optional<std::list<std::weak_ptr<Session>>::iterator> idle_at_;
  std::optional<std::list<Blocked>::iterator> blocked_at_;
  bool answering_ = false;  // from the request head to the end of the answer
  bool blocked_ = false;    // answering, and waiting for the client to take more bytes
  bool dropped_ = false;
  bool open_ = true;  // counted in g_connections (from its accept) until its socket is closed
};

// A few threads, each with its own event loop: the loop that takes a connection serves it to
// the end, so its handlers never run at the same time and no other thread needs waking for it.
// Connections come from the one listening queue, which keeps the order in which they came (the
// cap's oldest-first needs it across loops). Every loop that watches the queue wakes for each
// connection, so only as many watch it as keep up with it: one while a wake-up finds one
// connection waiting, one more each time a loop finds more than one, and one fewer each time a
// loop wakes to find none, never the last. Accepts get CLOEXEC on each new descriptor (a
// transcode's ffmpeg must not inherit other clients' sockets).
struct Loop {
  net::io_context io{1};
  // Runs until the process ends, with or without connections.
  net::executor_work_guard<net::io_context::executor_type> keep = net::make_work_guard(io);
  // The listening socket, in this loop's reactor while the loop watches it.
  tcp::acceptor incoming{io};
  std::atomic<bool> watching{false};
  net::steady_timer backoff{io};
  std::uint16_t port = 0;
  // The connections served here, and the sweep that ends their overdue waits once a second: one
  // timer per loop, not one set per connection. It stops after a second without waits.
  std::vector<Session*> sessions;
  net::steady_timer sweep{io};
  bool sweeping = false, armed_lately = false;
};

// The listening socket and the loops that take connections from it, set once before any loop
// watches it; never destroyed, like the loops.
struct Listener {
  int fd = -1;
  std::vector<Loop*> loops;
  std::atomic<int> watching{0};
};
Listener& g_listener = *new Listener;

constexpr auto kSweepPeriod = std::chrono::seconds(1);

void sweep_soon(Loop& l) {
  l.sweeping = true;
  l.sweep.expires_after(kSweepPeriod);
  l.sweep.async_wait([&l](beast::error_code ec) {
    bool waiting = false;
    if (!ec) {
      const auto now = Clock::now();
      for (Session* s : l.sessions) waiting |= s->expire_by(now);
    }
    if (ec || (!waiting && !l.armed_lately)) {
      l.sweeping = false;
      return;
    }
    l.armed_lately = false;
    sweep_soon(l);
  });
}

void Session::arm(Clock::duration after) {
  deadline_ = Clock::now() + after;
  armed_ = true;
  loop_.armed_lately = true;
  if (!loop_.sweeping) sweep_soon(loop_);
}

bool Session::make_room() {
  std::shared_ptr<Session> victim;
  {
    auto& idle = idle_sessions();
    std::lock_guard lock(idle.mu);
    // One that is going already takes its own entry out as it goes.
    for (auto it = idle.oldest_first.begin(); it != idle.oldest_first.end(); ++it) {
      if ((victim = it->lock())) {
        idle.oldest_first.erase(it);
        victim->idle_at_.reset();
        break;
      }
    }
    const auto stalled_since = Clock::now() - kStalledAnswer;
    for (auto it = idle.blocked_first.begin(); !victim && it != idle.blocked_first.end() && it->since <= stalled_since; ++it) {
      if ((victim = it->session.lock())) {
        idle.blocked_first.erase(it);
        victim->blocked_at_.reset();
      }
    }
  }
  if (!victim) return false;
  drop(std::move(victim));
  return true;
}

void Session::drop(std::shared_ptr<Session> s) {
  const auto now = [](Session& v) {
    // Its head came meanwhile, or its client took more bytes: it is answering now, and stays.
    if (v.answering_ && !v.blocked_) return;
    v.dropped_ = true;
    // Closed at once, so that its descriptor is free before the next connection is taken; its
    // pending wait then ends with an error and finishes nothing more.
    v.close();
  };
  if (&s->loop_ == t_loop) return now(*s);
  Loop& loop = s->loop_;
  // The hold moves to the victim's own loop, where its last one must go.
  net::post(loop.io, [s = std::move(s), now] { now(*s); });
}

// Takes one connection: 0, or the error of the accept (EAGAIN when none waits).
int take_one(Loop& l) {
  for (;;) {
    const int fd = ::accept4(l.incoming.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return errno;
    }
    // Counted before it is served, so that loops taking connections side by side never pass the
    // cap together. A full server lets the oldest client that keeps it waiting go; with none,
    // the new one goes.
    const int before = g_connections.fetch_add(1, std::memory_order_relaxed);
    if (before >= g_connection_cap.load(std::memory_order_relaxed) && !Session::make_room()) {
      g_connections.fetch_sub(1, std::memory_order_relaxed);
      ::close(fd);
    } else {
      std::make_shared<Session>(Fd(fd), l)->start();
    }
    return 0;
  }
}

void accept_waiting(Loop& l);

void accept_when_ready(Loop& l) {
  l.incoming.async_wait(tcp::acceptor::wait_read, [&l](beast::error_code ec) {
    if (!ec) accept_waiting(l);
  });
}

// Puts the listening socket into this loop's reactor, then takes what waits.
void start_watching(Loop& l) {
  beast::error_code ec;
  l.incoming.assign(tcp::v4(), g_listener.fd, ec);
  if (!ec) return accept_waiting(l);
  l.backoff.expires_after(std::chrono::milliseconds(20));
  l.backoff.async_wait([&l](beast::error_code) { start_watching(l); });
}

// Takes the listening socket out of this loop's reactor unless no other loop watches it;
// answers whether it did.
bool stop_watching(Loop& l) {
  int n = g_listener.watching.load();
  while (n > 1 && !g_listener.watching.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 1) return false;
  beast::error_code ec;
  l.incoming.release(ec);
  l.watching.store(false);
  return true;
}

// One more loop watches the listening socket, if any does not yet.
void watch_with_one_more() {
  for (Loop* o : g_listener.loops) {
    bool no = false;
    if (o->watching.compare_exchange_strong(no, true)) {
      g_listener.watching.fetch_add(1);
      net::post(o->io, [o] { start_watching(*o); });
      return;
    }
  }
}

void accept_waiting(Loop& l) {
  // A bounded turn, so that a burst of connections does not keep the loop from those it serves.
  int taken = 0;
  for (int turn = 0; turn < 16; ++turn) {
    const int e = take_one(l);
    if (e == 0) {
      ++taken;
      continue;
    }
    if (e == EAGAIN || e == EWOULDBLOCK) {
      // Woken for a connection another loop took.
      if (taken == 0 && stop_watching(l)) return;
      if (taken > 1) watch_with_one_more();
      return accept_when_ready(l);
    }
    // Out of descriptors or memory: tried again a little later rather than at once.
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
      l.backoff.expires_after(std::chrono::milliseconds(20));
      l.backoff.async_wait([&l](beast::error_code) { accept_waiting(l); });
      return;
    }
    // Whatever else failed belongs to the connection that went, not to the listener.
  }
  watch_with_one_more();
  net::post(l.io, [&l] { accept_waiting(l); });
}

Session::Session(Fd socket, Loop& loop)
    : raw_(std::move(socket)), socket_(loop.io), port_(loop.port), write_timeout_(g_write_timeout_ms.load()), loop_(loop),
      slot_(loop.sessions.size()) {
  parser_.header_limit(kHeadLimit);
  loop_.sessions.push_back(this);
}

// The last hold on a connection goes on its loop's thread.
Session::~Session() {
  if (open_) g_connections.fetch_sub(1, std::memory_order_relaxed);
  leave_idle();
  leave_blocked();
  Session* last = loop_.sessions.back();
  loop_.sessions[slot_] = last;
  last->slot_ = slot_;
  loop_.sessions.pop_back();
}

// Fixed, whatever the number of connections.
unsigned io_threads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }

// A non-blocking listening socket on 127.0.0.1 and a port the system picks. Failures read
// "media bind: {}".
Result<Fd> listen_on_free_port() {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) return err("media bind: " + os_error_text(errno));
  const int on = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // The system's full listen queue: a burst of connections beyond it would have its handshakes
  // dropped and repeated a second later.
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.get(), SOMAXCONN) != 0)
    return err("media bind: " + os_error_text(errno));
  return s;
}

}  // namespace

Result<std::uint16_t> ensure_started() {
  if (const auto p = g_port.load()) return p;
  std::lock_guard lock(g_start_mu);
  if (const auto p = g_port.load()) return p;
  int unset = 0;
  g_connection_cap.compare_exchange_strong(unset, cap_for_open_files(open_files_limit()));

  auto listening = listen_on_free_port();
  if (!listening) return err(listening.error());
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(listening->get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return err("media addr: " + os_error_text(errno));
  const std::uint16_t port = ntohs(addr.sin_port);
  std::vector<Loop*> loops;
  for (unsigned i = 0; i < io_threads(); ++i) {
    // The loops live as long as the process, as does the listening socket.
    auto* loop = new Loop;
    loop->port = port;
    try {
      std::thread([loop] {
        block_sigpipe();
        t_loop = loop;
        for (;;) {
          try {
            loop->io.run();
            return;
          } catch (const std::exception&) {
            // A handler that threw ends its own connection only; the thread goes on.
          }
        }
      }).detach();
    } catch (const std::system_error&) {
      delete loop;
      break;
    }
    loops.push_back(loop);
  }
  if (loops.empty()) return err("media bind: " + os_error_text(EAGAIN));
  g_listener.fd = listening->release();
  g_listener.loops = std::move(loops);
  Loop& first = *g_listener.loops.front();
  first.watching = true;
  g_listener.watching = 1;
  net::post(first.io, [&first] { start_watching(first); });
  g_port.store(port);
  return port;
}

void set_connection_cap(int connections) {
  g_connection_cap.store(std::max(1, connections));
}

void set_write_timeout(std::chrono::milliseconds timeout) {
  g_write_timeout_ms.store(static_cast<int>(std::clamp<long long>(timeout.count(), 1, INT_MAX)));
}

}  // namespace kv::media_server
