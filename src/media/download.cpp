/*
 * Streams one HTTP answer to a file and hands out locks by name. download_to_file sets up the
 * transfer and blocks in curl_easy_perform, which passes the body piece by piece to on_body; the
 * two share a Sink, where on_body opens the part file at the first piece and notes why it stopped.
 * Those notes are read before curl's own code, since a callback that stops short makes curl report
 * just a generic write error. NameLock stands apart: the caller holds it around the download.
 */
#include "media/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <map>

#include "core/fd.h"
#include "core/text.h"
#include "media/curl_handle.h"

namespace kv::media {
namespace {

struct Sink {
  CURL* curl;
  const std::filesystem::path* part;
  Fd fd;
  bool opened = false;
  bool refused = false;  // a status outside 2xx: nothing is written
  std::string write_error;
};

// The part file made new: whatever is at its name (a part a killed download left, a planted
// link) goes first, and the file is never reached through a link.
Fd open_new_part(const std::filesystem::path& part) {
  ::unlink(part.c_str());
  return Fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t len = size * count;
  if (!s->opened) {
    // Curl does not pass on the bodies of redirects it follows, so this is the final answer's
    // status.
    long status = 0;
    curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      s->refused = true;
      return 0;
    }
    s->fd = open_new_part(*s->part);
    if (!s->fd) {
      s->write_error = os_error_text(errno);
      return 0;
    }
    s->opened = true;
  }
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(s->fd.get(), data + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s->write_error = os_error_text(n < 0 ? errno : EIO);
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  return len;
}

std::mutex g_names_mu;
// Weak pointers, so that a mutex lives just as long as some NameLock holds it or waits for it.
std::map<std::string, std::weak_ptr<std::mutex>> g_names;

}  // namespace

std::string status_text(long code) {
  namespace http = boost::beast::http;
  const auto status = http::int_to_status(static_cast<unsigned>(code));
  if (status == http::status::unknown) return std::to_string(code);
  const auto reason = http::obsolete_reason(status);
  return std::to_string(code) + " " + std::string(reason.data(), reason.size());
}

Status download_to_file(const std::string& url, const std::filesystem::path& part, std::chrono::seconds limit) {
  if (const CURLcode global = curl_started(); global != CURLE_OK) return err(curl_easy_strerror(global));
  const CurlHandle curl;
  if (!curl.get()) return err("failed to create the HTTP client");

  CURL* h = curl.get();
  Sink sink{h, &part};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(limit.count()));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(h);
  // A download that fails leaves no part behind.
  const auto fail = [&](std::string text) {
    if (sink.opened) ::unlink(part.c_str());
    return err(std::move(text));
  };

  if (!sink.write_error.empty()) return fail(sink.write_error);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (sink.refused) return fail("download HTTP " + status_text(status));
  if (rc != CURLE_OK) {
    const std::string text = curl.error_text(rc);
    return fail(sink.opened ? text : "download: " + text);
  }
  if (status < 200 || status > 299) return fail("download HTTP " + status_text(status));
  // An answer without a body may never reach on_body, so the empty part file is made here for the
  // caller to rename.
  if (!sink.opened) {
    sink.fd = open_new_part(part);
    if (!sink.fd) return err(os_error_text(errno));
    sink.opened = true;
  }
  // A close can still report a failed write, so it is checked; release() comes first so that Fd
  // does not close the descriptor again.
  if (::close(sink.fd.release()) != 0) return fail(os_error_text(errno));
  return ok_status();
}

NameLock::NameLock(const std::string& name) {
  {
    std::lock_guard lock(g_names_mu);
    auto& slot = g_names[name];
    mu_ = slot.lock();
    if (!mu_) {
      mu_ = std::make_shared<std::mutex>();
      slot = mu_;
    }
    if (g_names.size() > 64) std::erase_if(g_names, [](const auto& kv) { return kv.second.expired(); });
  }
  // Taken after g_names_mu is let go, so that waiting for one name does not hold up the others;
  // mu_ already keeps the mutex alive.
  mu_->lock();
}

NameLock::~NameLock() { mu_->unlock(); }

}  // namespace kv::media
