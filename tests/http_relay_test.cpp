// The relay commands against a real HTTP peer: tests/fixtures/fake_cloud.py on 127.0.0.1 (and
// 127.0.0.2 as a host outside the allow-list), which records every request it receives.
#include "relay/http_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/base64.h"
#include "core/fd.h"
#include "core/json_reader.h"
#include "core/subprocess.h"
#include "core/text.h"
#include "relay_support.h"

namespace kv::relay {
namespace {

using test::answer_text;
using test::call;

// Drives the relay commands through call() and checks both ends of an exchange: the answer the
// caller gets and the request a child-process HTTP server logged. Most tests use the Relay
// fixture, which creates a temporary home and starts the server in it. The log is read afresh on
// each look and never cleared, so request counts add up within a test. A refusal is proved by an
// empty log as well as by its error text. The last test replaces the server with a bare listening
// socket, to hold requests open while another command is timed.
const std::string kRefused = "ERR 仅允许请求 vav-eroze / 本机";

// Escapes whatever isalnum rejects, so that a whole URL fits in one query value: ":" is 0x3A and
// becomes "%3A". Iterating as unsigned char keeps bytes from 0x80 up non-negative, which both
// isalnum and the table index require.
std::string pct(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) out += static_cast<char>(c);
    else out += {'%', kHex[c >> 4], kHex[c & 15]};
  }
  return out;
}

// Owns the server process for the life of the object. The constructor returns only once both ports
// are known, so url() and other_url() are usable straight away.
class FakeCloud {
 public:
  explicit FakeCloud(const fs::path& dir) : log_(dir / "fake_cloud.log") {
    const auto port_file = dir / "fake_cloud.port";
    SpawnOptions o;
    o.argv = {"/usr/bin/python3", std::string(KORVANE_TEST_FIXTURES) + "/fake_cloud.py", "--port-file", port_file.string(),
              "--log", log_.string()};
    o.capture_stdout = o.capture_stderr = false;
    o.die_with_parent = true;
    auto p = Subprocess::spawn(o);
    if (!p) throw std::runtime_error(p.error());
    proc_ = *p;
    // The ports are known only when the server has written them, so this polls up to 1500 times at
    // 20 ms, about 30 seconds in all.
    for (int i = 0; i < 1500 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto ports = parse_json_value(read_file(port_file).value());
    if (!ports) throw std::runtime_error("the fake cloud service did not start");
    port_ = std::to_string(ports->at("port").get<int>());
    other_port_ = std::to_string(ports->at("otherPort").get<int>());
  }
  ~FakeCloud() {
    // Waiting after the signal means the process has ended before the directory holding its log is
    // removed.
    proc_->kill(SIGTERM);
    proc_->wait();
  }

  std::string url(const std::string& target) const { return "http://127.0.0.1:" + port_ + target; }
  // A listener on another host, outside the allow-list.
  std::string other_url(const std::string& target) const { return "http://127.0.0.2:" + other_port_ + target; }
  const std::string& port() const { return port_; }
  const std::string& other_port() const { return other_port_; }

  // The log holds one JSON record per line, in order of arrival. A log that cannot be read counts
  // as no requests.
  std::vector<json> received() const {
    std::vector<json> out;
    auto text = read_file(log_);
    if (!text) return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      out.push_back(*parse_json_value(rest.substr(0, nl)));
      // A last line without a newline is consumed whole; otherwise the newline goes too, so the
      // next record starts at its first character.
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    return out;
  }

 private:
  fs::path log_;
  std::shared_ptr<Subprocess> proc_;
  std::string port_, other_port_;
};

// Bodies are logged as base64, since a JSON string cannot carry arbitrary bytes.
std::string body_of(const json& rec) { return *base64_decode(rec.at("body").get<std::string>()); }

// Header names as received, lower-cased and sorted.
std::vector<std::string> header_names(const json& rec) {
  std::vector<std::string> out;
  for (const auto& h : rec.at("headers")) out.push_back(to_lower_ascii(h[0].get<std::string>()));
  // Sorting makes comparisons independent of sending order. Duplicates stay, so a header sent
  // twice shows up twice.
  std::sort(out.begin(), out.end());
  return out;
}

// The name must be passed in lower case, because only the received side is folded. An absent
// header gives an empty list, while one sent with an empty value gives a list holding one empty
// string.
std::vector<std::string> header_values(const json& rec, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& h : rec.at("headers"))
    if (to_lower_ascii(h[0].get<std::string>()) == name) out.push_back(h[1]);
  return out;
}

using Names = std::vector<std::string>;

// Declaration order matters: the server needs the home's path to start, and reverse destruction
// stops it before the home goes.
struct Relay : ::testing::Test {
  test::TempHome home;
  FakeCloud fake{home.path()};
};

TEST(RelayAllowList, Addresses) {
  // The host given here is the one the table accepts over https in addition to the loopback names.
  test::TempHome home("api.example.test");
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://LOCALHOST:8443", true},
      {"http://localhost:5173/api/spa/auth/me", true},
      {"http://127.0.0.1/", true},
      {"http://127.1:80/", true},  // the standard writes it 127.0.0.1
      {"http://127.0.0.1./", true},
      {"https://api.example.test/api/spa/video/kits", true},
      {"https://API.Example.Test", true},
      {"http://api.example.test/", false},  // the bearer token goes over https only
      {"http://127.0.0.1.evil", false},
      {"http://localhost.", false},
      {"ftp://localhost", false},
      {"ws://localhost/", false},
      {"http://api@evil/", false},
      {"http://localhost@evil/", false},
      {"http://evil#@localhost/", false},
      {"http://evil\\@localhost/", false},
      {"https://api.example.test.evil/", false},
      {"https://evil/?api.example.test", false},
      {"http://127.0.0.2/", false},
      {"http://[::1]/", false},
      {"http://ｌｏｃａｌｈｏｓｔ/", false},  // refused, not mapped
      {"http://xn--localhost/", false},
      {"localhost", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(api_url_allowed(c.url), c.allowed) << c.url;
}

TEST(RelayEtag, Values) {
  struct Case {
    HeaderList headers;
    std::optional<std::string> want;
  };
  // Spaces and quotes are stripped from the ends only, so W/"weak" loses just its closing quote.
  // Nothing left after stripping means no etag, and so does a control or non-ASCII byte, though an
  // inner tab is kept. Header names match in any case, and the first match wins.
  const Case cases[] = {
      {{{"ETag", "\"abc\""}}, "abc"},
      {{{"etag", "W/\"weak\""}}, "W/\"weak"},
      {{{"ETag", "\"\""}}, std::nullopt},
      {{{"ETag", ""}}, std::nullopt},
      {{{"ETag", " \"x\" "}}, "x"},
      {{{"ETag", "\"\"\"a\"\"\""}}, "a"},
      {{{"ETag", "\"a\tb\""}}, "a\tb"},
      {{{"ETag", "\"caf\xc3\xa9\""}}, std::nullopt},
      {{{"ETag", "\"a\x01\""}}, std::nullopt},
      {{{"Content-Type", "text/plain"}}, std::nullopt},
      {{{"X", "1"}, {"ETAG", "first"}, {"ETag", "second"}}, "first"},
  };
  // The failure message reads the last header, so a case needs at least one header even when it
  // tests for a missing ETag.
  for (const auto& c : cases) EXPECT_EQ(extract_etag(c.headers), c.want) << c.headers.back().second;
}

TEST_F(Relay, RequestSendsOnlyWhatItIsGiven) {
  auto r = call("http_request", {{"method", "post"},
                                 {"url", fake.url("/echo?x=1")},
                                 {"headers", {{"Authorization", "Bearer t0k"}, {"X-Trace", "a b"}, {"X-Empty", ""}}},
                                 {"body", "{\"k\":1}"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at("status"), 200);
  EXPECT_FALSE(r->contains("etag"));
  // Compared as parsed JSON, so the server's spacing and key order do not matter.
  EXPECT_EQ(*parse_json_value(r->at("body").get<std::string>()),
            (json{{"code", 0}, {"data", {{"method", "POST"}, {"target", "/echo?x=1"}}}}));

  const auto got = fake.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["method"], "POST");
  EXPECT_EQ(body_of(got[0]), "{\"k\":1}");
  EXPECT_FALSE(got[0]["chunked"].get<bool>());
  // No Accept, Expect, Content-Type or User-Agent of curl's own.
  EXPECT_EQ(header_names(got[0]), (Names{"authorization", "content-length", "host", "x-empty", "x-trace"}));
  // libcurl takes a bare "Name:" as an order to drop that header, so an empty value arrives only
  // if it is handed over in curl's special form.
  EXPECT_EQ(header_values(got[0], "x-empty"), Names{""});
  EXPECT_EQ(header_values(got[0], "authorization"), Names{"Bearer t0k"});
}

TEST_F(Relay, Methods) {
  struct Case {
    const char* method;
    const char* sent;  // method received, or the answer's error
  };
  // Accepted methods are trimmed and upper-cased before sending. A refusal quotes the caller's
  // text untouched, which is why " trace" leaves two spaces in its message.
  const Case cases[] = {
      {" patch ", "PATCH"}, {"Delete", "DELETE"}, {"get", "GET"}, {"PUT", "PUT"},
      {"HEAD", "ERR 不支持的方法 HEAD"}, {" trace", "ERR 不支持的方法  trace"}, {"", "ERR 不支持的方法 "},
  };
  // Counts only the requests that went out. The log is cumulative, so its size must grow by
  // exactly one per accepted method.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    auto r = call("http_request", {{"method", c.method}, {"url", fake.url("/m")}});
    if (!r) {
      EXPECT_EQ("ERR " + r.error(), c.sent);
      continue;
    }
    const auto got = fake.received();
    ASSERT_EQ(got.size(), ++sent) << c.method;
    EXPECT_EQ(got.back()["method"], c.sent);
    // A body method without a body sends an empty one, framed; the others send none.
    const bool framed = std::string(c.sent) == "PATCH" || std::string(c.sent) == "PUT";
    EXPECT_EQ(header_values(got.back(), "content-length"), framed ? Names{"0"} : Names{}) << c.method;
  }
}

TEST_F(Relay, ErrorStatusIsAnAnswer) {
  EXPECT_EQ(answer_text(call("http_request", {{"method", "GET"}, {"url", fake.url("/status/404")}})),
            R"({"body":"{\"code\":\"404\",\"msg\":\"not here\"}","status":404})");
  // The query makes the server send the bytes FF and FE, which are not valid UTF-8; each becomes
  // U+FFFD, the bytes EF BF BD. The literal is split before "down" because the "d" would otherwise
  // be read as part of the hex escape.
  EXPECT_EQ(answer_text(call("http_request", {{"method", "GET"}, {"url", fake.url("/status/503?body=%FF%FEdown")}})),
            "{\"body\":\"\xEF\xBF\xBD\xEF\xBF\xBD" "down\",\"status\":503}");
}

TEST_F(Relay, RefusedAddressesSendNothing) {
  const std::string other = fake.other_url("/x");
  // The file part is valid in itself, so the address is the only ground for refusal.
  const json file_part = {{"fields", json::object()}, {"fileField", "chunk"}, {"fileName", "c"},
                          {"path", home.file("c.bin", "c")}, {"offset", 0}, {"length", 1}};
  // The first address has a live listener that logs to the same file, so a request that slipped
  // through would be counted below.
  for (const std::string& url : {other, std::string("http://api.example.test/x"), std::string("ftp://localhost/"),
                                "http://api@127.0.0.2:" + fake.other_port() + "/", std::string("http://127.0.0.1.evil/")}) {
    EXPECT_EQ(answer_text(call("http_request", {{"method", "GET"}, {"url", url}})), kRefused) << url;
    json chunk = file_part;
    chunk["url"] = url;
    EXPECT_EQ(answer_text(call("http_post_multipart_chunk", chunk)), kRefused) << url;
  }
  EXPECT_EQ(fake.received().size(), 0u);
}

TEST_F(Relay, RedirectIsNotFollowed) {
  // The target is escaped so that its own ":" and "/" stay inside the "to" value.
  const std::string away = fake.url("/redirect?to=" + pct(fake.other_url("/landed")));
  EXPECT_EQ(answer_text(call("http_request", {{"method", "GET"}, {"url", away}})), R"({"body":"moved","status":302})");
  EXPECT_EQ(answer_text(call("http_put_bytes", {{"url", away}, {"bodyBase64", ""}})), R"({"body":"moved","status":302})");
  const auto got = fake.received();
  ASSERT_EQ(got.size(), 2u);
  // Following either redirect would add a third record, marked with the other listener.
  for (const auto& g : got) EXPECT_EQ(g["listener"], "main");
}

TEST_F(Relay, RequestGoesWhereTheCheckLooked) {
  // The standard reads host 127.0.0.1 here (a backslash ends the authority); a parser that took
  // the text before "@" as user information would go to 127.0.0.2.
  const std::string tricky = "http://127.0.0.1:" + fake.port() + "\\@127.0.0.2:" + fake.other_port() + "/echo";
  auto r = call("http_request", {{"method", "GET"}, {"url", tricky}});
  ASSERT_TRUE(r) << r.error();
  auto r2 = call("http_request", {{"method", "GET"}, {"url", "http://user:pw@localhost:" + fake.port() + "/echo"}});
  ASSERT_TRUE(r2) << r2.error();
  const auto got = fake.received();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& g : got) {
    // The two listeners sit on different addresses, so this field shows which host the connection
    // really reached.
    EXPECT_EQ(g["listener"], "main");
    EXPECT_EQ(header_values(g, "authorization"), Names{});  // user information never becomes a header
  }
}

TEST_F(Relay, HeadersThatCouldInjectAreRefused) {
  // The NUL case gives its length explicitly; built from the plain literal, the string would end
  // at "a" and be a valid value.
  const json bad[] = {
      {{"X-A", "v\r\nX-Evil: 1"}}, {{"X-A", "v\nX"}}, {{"X-A", std::string("a\0b", 3)}}, {{"X-A", "a\rb"}},
      {{"Bad Name", "v"}},         {{"X\r\nY", "v"}}, {{"", "v"}},
  };
  const std::string ten = home.file("ten.bin", "0123456789");
  for (const auto& h : bad) {
    auto r = call("http_request", {{"method", "GET"}, {"url", fake.url("/h")}, {"headers", h}});
    ASSERT_FALSE(r) << h.begin().key();
    // rfind with position 0 can match only at the start, so this is a prefix test. The three
    // commands reject the same headers but put their own wording in front.
    EXPECT_EQ(r.error().rfind("请求失败: invalid ", 0), 0u) << r.error();
    auto p = call("http_put_bytes", {{"url", fake.url("/put")}, {"headers", h}, {"bodyBase64", "QQ=="}});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().rfind("PUT 失败: invalid ", 0), 0u) << p.error();
    auto m = call("http_post_multipart_chunk", {{"url", fake.url("/c")}, {"headers", h}, {"fields", json::object()},
                                                {"fileField", ""}, {"fileName", ""}, {"path", ten}, {"offset", 0},
                                                {"length", 4}});
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().rfind("POST 失败: invalid ", 0), 0u) << m.error();
    EXPECT_EQ(r.error().find("X-Evil"), std::string::npos);  // the value is never echoed
  }
  EXPECT_EQ(fake.received().size(), 0u);
}

TEST_F(Relay, SendFailure) {
  // The address passes the allow-list, so the failure comes from connecting; this relies on
  // nothing listening on port 1. Only the prefix is compared, as the rest depends on the
  // transport.
  auto r = call("http_request", {{"method", "GET"}, {"url", "http://127.0.0.1:1/"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("请求失败: ", 0), 0u) << r.error();
  auto p = call("http_put_bytes", {{"url", "http://127.0.0.1:1/"}, {"bodyBase64", ""}});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().rfind("PUT 失败: ", 0), 0u) << p.error();
}

TEST_F(Relay, PutBytesEtags) {
  // An empty string makes the server send an empty ETag, while nullopt leaves the parameter out of
  // the URL. Both must give an answer without an "etag" key.
  struct Case {
    std::optional<std::string> sent;  // the ETag header's raw value
    const char* want;
  };
  const Case cases[] = {
      {"\"abc123\"", R"({"body":"","etag":"abc123","status":200})"},
      {"W/\"weak\"", R"({"body":"","etag":"W/\"weak","status":200})"},
      {"\"\"", R"({"body":"","status":200})"},
      {"", R"({"body":"","status":200})"},
      {std::nullopt, R"({"body":"","status":200})"},
  };
  for (const auto& c : cases) {
    const std::string url = fake.url(c.sent ? "/put?etag=" + pct(*c.sent) : "/put");
    EXPECT_EQ(answer_text(call("http_put_bytes", {{"url", url}, {"bodyBase64", "QUJD"}})), c.want) << url;
  }
}

TEST_F(Relay, PutBytesSendsTheDecodedBytes) {
  std::string bytes;
  // The pattern runs through all 256 byte values, NUL included. The length, 2097155, leaves 2 when
  // divided by 3, so the base64 text ends in one "=".
  for (int i = 0; i < 2 * 1024 * 1024 + 3; ++i) bytes += static_cast<char>(i % 256);  // past curl's Expect threshold
  auto r = call("http_put_bytes", {{"url", fake.url("/put?etag=e")},
                                   {"headers", {{"Content-Type", "video/mp4"}, {"x-amz-acl", "private"}}},
                                   {"bodyBase64", " \n" + base64_encode(bytes) + "\n"}});
  ASSERT_TRUE(r) << r.error();
  // Presigned addresses may name any host.
  ASSERT_TRUE(call("http_put_bytes", {{"url", fake.other_url("/put")}, {"bodyBase64", "QUJD"}}));

  const auto got = fake.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["method"], "PUT");
  // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both two-megabyte strings.
  EXPECT_TRUE(body_of(got[0]) == bytes);
  EXPECT_EQ(header_names(got[0]), (Names{"content-length", "content-type", "host", "x-amz-acl"}));
  EXPECT_EQ(header_values(got[0], "content-type"), Names{"video/mp4"});
  EXPECT_EQ(got[1]["listener"], "other");
  EXPECT_EQ(body_of(got[1]), "ABC");
  EXPECT_EQ(header_names(got[1]), (Names{"content-length", "host"}));
}

TEST_F(Relay, PutBytesRefusals) {
  const std::string bad_base64 = "QUJ";
  struct Case {
    std::string url, body, want;
  };
  const Case cases[] = {
      {"ftp://localhost/x", "", "ERR 仅允许 http(s) 预签名地址"},
      {"localhost/put", "", "ERR 仅允许 http(s) 预签名地址"},
      {"https://", "", "ERR 仅允许 http(s) 预签名地址"},
      {fake.url("/put"), bad_base64, "ERR base64: " + base64_decode(bad_base64).error()},
      {fake.url("/put"), "QUJD=", "ERR base64: " + base64_decode("QUJD=").error()},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(call("http_put_bytes", {{"url", c.url}, {"bodyBase64", c.body}})), c.want);
  EXPECT_EQ(fake.received().size(), 0u);
}

// The boundary the relay chose, from the first content type received.
std::string boundary_of(const json& rec) {
  const auto types = header_values(rec, "content-type");
  const std::string prefix = "multipart/form-data; boundary=";
  // Checking the prefix first matters, since substr throws when its start lies past the end of a
  // shorter value. The empty result then fails the caller's boundary check.
  if (types.empty() || types[0].rfind(prefix, 0) != 0) return "";
  return types[0].substr(prefix.size());
}

// Fills in the boundary, so "--{B}--" with "X" gives "--X--". The search resumes after the
// inserted text, so a boundary that itself contained the marker could not cause an endless loop.
std::string with_boundary(std::string text, const std::string& b) {
  for (auto at = text.find("{B}"); at != std::string::npos; at = text.find("{B}", at + b.size())) text.replace(at, 3, b);
  return text;
}

TEST_F(Relay, MultipartBytes) {
  const std::string path = home.file("hello.txt", "hello world");
  struct Case {
    json fields;
    const char *field, *file;
    std::uint64_t offset, length;
    const char* want;
  };
  // The file has 11 bytes. Blank names fall back to "chunk" and "chunk.bin", and other file names
  // are trimmed. Fields go out in key order, "a" before "index", ahead of the file part. Offset 6
  // with length 100 yields just the 5 bytes left, "world". In names, a quote becomes %22 and CR LF
  // becomes %0D%0A, so they cannot close the quoted string or start a new header line.
  const Case cases[] = {
      {json::object(), " ", "", 0, 5,
       "--{B}\r\nContent-Disposition: form-data; name=\"chunk\"; filename=\"chunk.bin\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\nhello\r\n--{B}--\r\n"},
      {{{"index", "3"}, {"a", "x y"}}, "chunk", " part-3 ", 6, 100,  // a short chunk at the end
       "--{B}\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx y\r\n"
       "--{B}\r\nContent-Disposition: form-data; name=\"index\"\r\n\r\n3\r\n"
       "--{B}\r\nContent-Disposition: form-data; name=\"chunk\"; filename=\"part-3\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\nworld\r\n--{B}--\r\n"},
      {json::object(), "f", "n", 11, 4,  // offset at the end: an empty file part
       "--{B}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"n\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\n\r\n--{B}--\r\n"},
      {{{"a\"; b=\"c", "v"}}, "x\r\nContent-Type: text/evil", "n\".bin", 0, 1,  // names that try to end the header
       "--{B}\r\nContent-Disposition: form-data; name=\"a%22; b=%22c\"\r\n\r\nv\r\n"
       "--{B}\r\nContent-Disposition: form-data; name=\"x%0D%0AContent-Type: text/evil\"; filename=\"n%22.bin\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\nh\r\n--{B}--\r\n"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    auto r = call("http_post_multipart_chunk",
                  {{"url", fake.url("/api/spa/video/library/uploads/u1/chunk")}, {"headers", {{"Authorization", "Bearer t"}}},
                   {"fields", c.fields}, {"fileField", c.field}, {"fileName", c.file}, {"path", path},
                   {"offset", c.offset}, {"length", c.length}});
    ASSERT_TRUE(r) << r.error();
    const auto got = fake.received();
    ASSERT_EQ(got.size(), ++n);
    const auto& rec = got.back();
    const std::string b = boundary_of(rec);
    // The fixed prefix is 11 characters long, and at least one digit and nothing but digits must
    // follow it.
    EXPECT_TRUE(b.size() > 11 && b.rfind("----Korvane", 0) == 0 && b.find_first_not_of("0123456789", 11) == std::string::npos)
        << b;
    // The boundary is not known in advance, so the expected body is built from the one received
    // and then compared byte for byte.
    EXPECT_EQ(body_of(rec), with_boundary(c.want, b));
    EXPECT_EQ(header_names(rec), (Names{"authorization", "content-length", "content-type", "host"}));
    EXPECT_EQ(r->at("status"), 200);
    EXPECT_EQ(*parse_json_value(r->at("body").get<std::string>()),
              (json{{"code", 0}, {"data", {{"uploadId", "u1"}, {"bytes", body_of(rec).size()}}}}));
  }
}

TEST_F(Relay, MultipartCallerContentTypeIsASecondValue) {
  const std::string path = home.file("hello.txt", "hello");
  ASSERT_TRUE(call("http_post_multipart_chunk", {{"url", fake.url("/c")}, {"headers", {{"Content-Type", "text/plain"}}},
                                                 {"fields", json::object()}, {"fileField", ""}, {"fileName", ""},
                                                 {"path", path}, {"offset", 0}, {"length", 5}}));
  const auto got = fake.received();
  ASSERT_EQ(got.size(), 1u);
  const auto types = header_values(got[0], "content-type");
  // The caller's header is added after the relay's own and does not replace it. The order matters
  // to boundary_of, which reads the first value.
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0], "multipart/form-data; boundary=" + boundary_of(got[0]));
  EXPECT_EQ(types[1], "text/plain");
}

TEST_F(Relay, MultipartChunkSizes) {
  // One byte more than 16 MiB (16777216), so the file could supply the oversized chunk and only
  // the length limit can refuse it.
  const std::string big = home.file("big.bin", std::string(16'777'217, 'z'));
  auto chunk = [&](std::uint64_t length) {
    return call("http_post_multipart_chunk", {{"url", fake.url("/c")}, {"fields", json::object()}, {"fileField", "chunk"},
                                              {"fileName", "b"}, {"path", big}, {"offset", 0}, {"length", length}});
  };
  auto whole = chunk(16'777'216);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(answer_text(chunk(16'777'217)), "ERR 分片大小不合法");
  // A zero length is refused outright, unlike a positive length at the end of the file, which
  // sends an empty part.
  EXPECT_EQ(answer_text(chunk(0)), "ERR 分片大小不合法");

  const auto got = fake.received();
  ASSERT_EQ(got.size(), 1u);
  const std::string body = body_of(got[0]), b = boundary_of(got[0]);
  const std::string head = with_boundary(
      "--{B}\r\nContent-Disposition: form-data; name=\"chunk\"; filename=\"b\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n", b);
  const std::string tail = with_boundary("\r\n--{B}--\r\n", b);
  // Asserted before the slices below, whose offsets hold only if the total is exact.
  ASSERT_EQ(body.size(), head.size() + 16'777'216 + tail.size());
  EXPECT_EQ(body.substr(0, head.size()), head);
  EXPECT_EQ(body.substr(head.size(), 16'777'216), std::string(16'777'216, 'z'));
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
}

TEST_F(Relay, MultipartReadsRegularFilesOnly) {
  const std::string fifo = (home.path() / "fifo").string(), folder = home.path().string();
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a plain blocking open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path, want;
  };
  // What exists but is not a regular file gets a fixed message; a missing path passes on the
  // system's error text.
  const Case cases[] = {
      {fifo, "ERR 打开失败: 不是文件"},
      {folder, "ERR 打开失败: 不是文件"},
      {folder + "/missing", "ERR 打开失败: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer_text(call("http_post_multipart_chunk", {{"url", fake.url("/c")}, {"fields", json::object()},
                                                             {"fileField", ""}, {"fileName", ""}, {"path", c.path},
                                                             {"offset", 0}, {"length", 1}})),
              c.want);
  EXPECT_EQ(fake.received().size(), 0u);
}

}  // namespace
}  // namespace kv::relay

namespace kv::relay {
namespace {

// Requests to a peer that takes the connection and never answers hold their threads for a
// minute each; a file stat meanwhile does not wait behind them.
TEST(RelayWork, StalledRequestsDoNotDelayFileStats) {
  using namespace std::chrono;
  test::TempHome home;
  const std::string file = home.file("clip.mp4", "bytes");
  Fd peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port was left at zero, so the kernel picks a free one; getsockname reads it back for the
  // URL.
  ASSERT_EQ(::bind(peer.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A backlog of 64 leaves room for all 32 requests to connect before anything is accepted.
  ASSERT_EQ(::listen(peer.get(), 64), 0);
  ASSERT_EQ(::getsockname(peer.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/stalled";

  set_main_thread();
  Context cx;
  constexpr int kStalled = 32;
  // Shared with the callbacks by value, so a late answer still has a valid counter if an assertion
  // ends the test early.
  auto answered = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kStalled; ++i) {
    Call c{"http_request", Parsed::of(json{{"method", "GET"}, {"url", url}}), "main",
           [answered](Result<json>) { ++*answered; }};
    ASSERT_TRUE(dispatch(command_table(), c, cx));
  }
  // At least sixteen of them connected, and so are waiting for an answer on a thread each.
  std::vector<Fd> held;
  // One 30-second deadline covers the whole loop, and a poll waits at most 100 ms, so the deadline
  // is checked often. Accepted sockets stay in the vector because closing one would end its
  // request.
  for (const auto until = steady_clock::now() + seconds(30); held.size() < 16 && steady_clock::now() < until;) {
    pollfd p{peer.get(), POLLIN, 0};
    if (::poll(&p, 1, 100) == 1) held.emplace_back(::accept4(peer.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  ASSERT_GE(held.size(), 16u);

  // The fastest of a few, so that one slow wake-up of a loaded machine does not count.
  auto fastest = milliseconds::max();
  for (int i = 0; i < 5; ++i) {
    const auto t0 = steady_clock::now();
    auto w = dispatch_and_wait(command_table(), cx, "stat_local_file", Parsed::of(json{{"path", file}}), seconds(5));
    const auto took = duration_cast<milliseconds>(steady_clock::now() - t0);
    // Two layers are checked: whether an answer came in time, then whether it was a success.
    ASSERT_TRUE(w.answer.has_value()) << "no answer within 5 s";
    ASSERT_TRUE(*w.answer) << w.answer->error();
    EXPECT_EQ((**w.answer)["sizeBytes"], 5);
    fastest = std::min(fastest, took);
  }
  // The limit lies far below the minute a stalled request can hold its thread, so a stat queued
  // behind one would miss it.
  EXPECT_LT(fastest.count(), 100);

  // The peer goes away: every stalled request ends.
  held.clear();
  peer.reset();
  // Waiting for the full count also means no request is still outstanding when the context goes
  // out of scope.
  EXPECT_TRUE(run_main_until([&] { return answered->load() == kStalled; }, seconds(60)));
}

}  // namespace
}  // namespace kv::relay
