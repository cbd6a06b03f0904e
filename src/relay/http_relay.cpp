#include "relay/http_relay.h"

#include <chrono>
#include <exception>
#include <memory>

#include "core/base64.h"
#include "core/settings.h"
#include "core/text.h"
#include "media/curl_handle.h"
#include "relay/local_files.h"

namespace kv::relay {
namespace {

const char kRefused[] = "仅允许请求 vav-eroze / 本机";

bool is_local_host(const std::string& host) { return host == "127.0.0.1" || host == "localhost"; }

// RFC 9110 token characters.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// No control characters but tab: a CR, LF or NUL would end the header and start another.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

struct Request {
  std::string method;  // one of GET, PUT, POST, PATCH, DELETE
  std::string url;
  UrlHost pin;
  HeaderList headers;  // sent in this order, nothing else of curl's own
  std::optional<std::string> body;
  long timeout_ms = 0;
  std::string fail_prefix;  // "请求失败: ", "PUT 失败: " or "POST 失败: "
};

HeaderList caller_headers(const Args& a) {
  HeaderList out;
  const json& h = a.get("headers");
  if (h.is_object())
    for (const auto& [k, v] : h.items()) out.emplace_back(k, v.get<std::string>());
  return out;
}

struct Received {
  std::string body;
  HeaderList headers;  // of the last response only (not of a 100 Continue before it)
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<Received*>(user)->body.append(data, size * n);
  return size * n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<Received*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    r->headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    r->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

bool has_header(const HeaderList& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (to_lower_ascii(k) == to_lower_ascii(name)) return true;
  return false;
}

Result<json> send(const Request& rq) {
  (void)media::curl_started();  // a failed start is left to the handle or the transfer to report
  // The address and the header list outlive the handle that refers to them.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  const media::CurlHandle curl;
  if (!curl.get() || !url) return err("failed to create the HTTP client");

  // curl reads the URL itself; its scheme, host and port are then set to what the address check
  // read, so that no difference between two URL parsers can send the request elsewhere.
  if (auto rc = curl_url_set(url.get(), CURLUPART_URL, rq.url.c_str(), 0); rc != CURLUE_OK)
    return err(rq.fail_prefix + curl_url_strerror(rc));
  // User information in the address would become an Authorization header the request did not
  // carry: it is dropped.
  const std::string port = rq.pin.port ? std::to_string(*rq.pin.port) : "";
  const std::pair<CURLUPart, const char*> parts[] = {
      {CURLUPART_SCHEME, rq.pin.scheme.c_str()},
      {CURLUPART_HOST, rq.pin.host.c_str()},
      {CURLUPART_PORT, port.empty() ? nullptr : port.c_str()},
      {CURLUPART_USER, nullptr},
      {CURLUPART_PASSWORD, nullptr},
      {CURLUPART_OPTIONS, nullptr},
  };
  for (const auto& [part, value] : parts)
    if (auto rc = curl_url_set(url.get(), part, value, 0); rc != CURLUE_OK) return err(rq.fail_prefix + curl_url_strerror(rc));

  bool lost = false;  // a header that could not be added fails the call rather than going missing
  auto add = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (!head) lost = true;
    else if (head != list.get()) list.reset(head);
  };
  for (const auto& [name, value] : rq.headers) {
    if (!valid_header_name(name)) return err(rq.fail_prefix + "invalid HTTP header name");
    if (!valid_header_value(value)) return err(rq.fail_prefix + "invalid value of HTTP header `" + name + "`");
    // "Name;" is curl's form of a header sent with an empty value.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // An empty "Name:" removes a header curl would add of its own accord.
  for (const char* own : {"Accept", "Expect", "Content-Type"})
    if (!has_header(rq.headers, own)) add(std::string(own) + ":");
  if (lost) return err(rq.fail_prefix + "out of memory");

  Received got;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, rq.timeout_ms);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &got);
  // A request with a method that carries a body sends one, empty when none was given.
  const bool with_body = rq.body || rq.method == "PUT" || rq.method == "POST" || rq.method == "PATCH";
  if (rq.method != "GET" || with_body) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, rq.method.c_str());
  if (with_body) {
    static const std::string kEmpty;
    const std::string& body = rq.body ? *rq.body : kEmpty;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }

  if (auto rc = curl_easy_perform(h); rc != CURLE_OK)
    return err(rq.fail_prefix + curl.error_text(rc));

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  json answer = {{"status", status}, {"body", lossy_utf8(got.body)}};
  if (auto tag = extract_etag(got.headers)) answer["etag"] = *tag;
  return answer;
}

// The pool task's own failure (an exception out of the work) is answered, never thrown.
template <class Work>
Result<json> as_task(const char* command, Work work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return err(std::string(command) + " 任务失败: " + e.what());
  }
}

std::string boundary_now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return "----Korvane" + std::to_string(ns < 0 ? 0 : ns);
}

}  // namespace

std::optional<UrlHost> api_target(std::string_view url) {
  auto u = parse_url_host(url);
  if (!u) return std::nullopt;
  if (u->scheme == "https" && (u->host == settings().cloud_api_host || is_local_host(u->host))) return *u;
  if (u->scheme == "http" && is_local_host(u->host)) return *u;
  return std::nullopt;
}

bool api_url_allowed(std::string_view url) { return api_target(url).has_value(); }

std::optional<std::string> extract_etag(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (to_lower_ascii(name) != "etag") continue;
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c > 0x7e) return std::nullopt;
    std::string_view v = value;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    if (v.empty()) return std::nullopt;
    return std::string(v);
  }
  return std::nullopt;
}

// A part's Base64 text runs to many megabytes: the full white-space trim walks all of it as
// UTF-8, so it runs only when an end is not a Base64 symbol (and the trim could change anything).
std::string_view trimmed_base64(const json& value, std::string& scratch) {
  const std::string& text = value.get_ref<const std::string&>();
  const auto symbol = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
  };
  if (text.empty() || (symbol(text.front()) && symbol(text.back()))) return text;
  scratch = trim(text);
  return scratch;
}

std::string multipart_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

Result<json> http_request(const Args& a, Context&) {
  return as_task("http_request", [&]() -> Result<json> {
    Request rq{"", a.text("url"), {}, caller_headers(a), a.opt_text("body"), 60'000, "请求失败: "};
    auto pin = api_target(rq.url);
    if (!pin) return err(kRefused);
    rq.pin = *pin;
    rq.method = to_upper_ascii(trim(a.text("method")));
    if (rq.method != "GET" && rq.method != "PUT" && rq.method != "POST" && rq.method != "PATCH" && rq.method != "DELETE")
      return err("不支持的方法 " + a.text("method"));
    return send(rq);
  });
}

Result<json> http_put_bytes(const Args& a, Context&) {
  return as_task("http_put_bytes", [&]() -> Result<json> {
    Request rq{"PUT", a.text("url"), {}, caller_headers(a), std::nullopt, 300'000, "PUT 失败: "};
    auto u = parse_url_host(rq.url);
    if (!u || (u->scheme != "http" && u->scheme != "https")) return err("仅允许 http(s) 预签名地址");
    rq.pin = *u;
    std::string scratch;
    auto bytes = base64_decode(trimmed_base64(a.get("bodyBase64"), scratch));
    if (!bytes) return err("base64: " + bytes.error());
    rq.body = std::move(bytes).value();
    return send(rq);
  });
}

Result<json> http_post_multipart_chunk(const Args& a, Context&) {
  return as_task("http_post_multipart_chunk", [&]() -> Result<json> {
    Request rq{"POST", a.text("url"), {}, {}, std::nullopt, 180'000, "POST 失败: "};
    auto pin = api_target(rq.url);
    if (!pin) return err(kRefused);
    rq.pin = *pin;
    const auto length = a.u64("length");
    if (length == 0 || length > kMaxChunkBytes) return err("分片大小不合法");
    KV_TRY(auto chunk, read_file_range(a.text("path"), a.u64("offset"), length));

    const std::string boundary = boundary_now();
    std::string field = trim(a.text("fileField")), file = trim(a.text("fileName"));
    if (field.empty()) field = "chunk";
    if (file.empty()) file = "chunk.bin";
    std::string body;
    for (const auto& [k, v] : a.get("fields").items())
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + multipart_name(k) + "\"\r\n\r\n" +
              v.get<std::string>() + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + multipart_name(field) +
            "\"; filename=\"" + multipart_name(file) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += chunk;
    body += "\r\n--" + boundary + "--\r\n";
    rq.body = std::move(body);

    rq.headers.emplace_back("content-type", "multipart/form-data; boundary=" + boundary);
    for (auto& h : caller_headers(a)) rq.headers.push_back(std::move(h));
    return send(rq);
  });
}

}  // namespace kv::relay
