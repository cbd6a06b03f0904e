#include "media/transcode_stream.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <semaphore>

#include "media/http_head.h"
#include "media/media_server.h"

namespace kv::media_server {
namespace {

// A transcode waiting for one of the two slots gives up after this long.
constexpr auto kTranscodeSlotWait = std::chrono::seconds(60);
std::counting_semaphore<2> g_transcode_slots{2};

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

}  // namespace

// Gives up when the socket has not become writable for the time-out. A blocking send with a send
// time-out would not do: it wakes for every few bytes a stalled reader's window lets through, so
// each of those restarts its clock.
bool send_blocking(int fd, std::string_view data, int timeout_ms, bool more) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(fd, POLLOUT, timeout_ms)) return false;
  }
  return true;
}

std::string stream_head() {
  return head_text(http::status::ok, {{http::field::content_type, "video/mp4"},
                                      {http::field::access_control_allow_origin, std::string(kAppOrigin)},
                                      {http::field::connection, "close"}});
}

// On a thread of its own: the stream lasts as long as the video and the slot wait up to a
// minute, neither of which may hold an I/O thread.
void serve_transcode(int sock, const OpenedFile& file, int timeout_ms) {
  if (!g_transcode_slots.try_acquire_for(kTranscodeSlotWait)) return;
  struct Release {
    ~Release() { g_transcode_slots.release(); }
  } release;

  const std::string head = head_text(http::status::ok, {{http::field::content_type, "video/mp4"},
                                                        {http::field::access_control_allow_origin, std::string(kAppOrigin)},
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
            if (!send_blocking(sock, head, timeout_ms, true)) client_gone = true;
          }
          if (!client_gone && !send_blocking(sock, bytes, timeout_ms)) client_gone = true;
          if (client_gone) (*child)->kill(SIGKILL);
        },
        [](std::string_view) {});
    (*child)->wait();
    if (head_sent) return;
  }
}

bool webview_needs_proxy(std::string_view codec) {
  static constexpr std::string_view kProxied[] = {"", "av1", "vp9", "hevc", "h265", "hev1", "hvc1", "mpeg4", "mpeg2video"};
  for (auto c : kProxied)
    if (codec == c) return true;
  return false;
}

}  // namespace kv::media_server
