/*
 * Turns the host settings into the policy's directives and reads them back in two ways: text()
 * writes them out as a header, and frame_allows() applies frame-src to one address. The page's
 * host list goes through the same https() helper as the policy, so both name a host alike.
 */
#include "platform/content_policy.h"

#include <glib.h>

#include <memory>

#include "core/json.h"
#include "platform/ui_scheme.h"

namespace kv::platform {
namespace {

// A host setting as a source: https unless the setting names its own scheme.
std::string https(const std::string& host) { return host.find("://") != std::string::npos ? host : "https://" + host; }
// Scheme, host and port of an address, "" when it does not parse.
std::string origin_of(std::string_view url) {
  std::unique_ptr<GUri, decltype(&g_uri_unref)> u(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr),
                                                   g_uri_unref);
  if (!u || !g_uri_get_host(u.get())) return "";
  std::string o = std::string(g_uri_get_scheme(u.get())) + "://" + g_uri_get_host(u.get());
  if (g_uri_get_port(u.get()) > 0) o += ":" + std::to_string(g_uri_get_port(u.get()));
  return o;
}

std::string wss(const std::string& host) { return host.find("://") != std::string::npos ? host : "wss://" + host; }

}  // namespace

ContentPolicy builtin_content_policy(const Settings& s, std::span<const std::string> script_hashes) {
  // The asset scheme stands for the asset protocol; the bridge needs no IPC origin, since page
  // and shell talk through the web view's message handler, not through requests.
  const std::string asset = "kvasset:";
  // Browsers ignore 'unsafe-inline' in a directive that also lists a hash, so with one entry in
  // script_hashes an inline script runs only if its digest is listed.
  std::vector<std::string> script = {"'self'", "'unsafe-inline'", https(s.bug_report_host)};
  for (const auto& h : script_hashes) script.push_back("'" + h + "'");
  std::vector<std::string> connect = {"'self'",
                                      "http://127.0.0.1:*",
                                      "ws://127.0.0.1:*",
                                      "http://localhost:*",
                                      https(s.cloud_api_host),
                                      https(s.cdn_host),
                                      https(s.bug_report_host),
                                      https(s.telemetry_host)};
  for (const auto& m : s.telemetry_mirrors) connect.push_back(https(m));
  connect.push_back(https(s.support_host));
  connect.push_back(https(s.support_api_host));
  // An https source does not cover wss addresses, so this host is listed once for requests and
  // once for web sockets.
  connect.push_back(wss(s.support_api_host));
  return ContentPolicy{{
      {"default-src", {"'self'"}},
      {"script-src", std::move(script)},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:", asset, "http://127.0.0.1:*", https(s.cdn_host), https(s.bug_report_host),
                   https(s.support_host)}},
      {"media-src", {"'self'", "blob:", asset, "http://127.0.0.1:*", https(s.cdn_host)}},
      {"worker-src", {"'self'", "blob:"}},
      {"frame-src", {"'self'", https(s.support_host)}},
      {"child-src", {"'self'", https(s.support_host)}},
      {"connect-src", std::move(connect)},
  }};
}

std::string page_hosts_json(const Settings& s) {
  json mirrors = json::array();
  for (const auto& m : s.telemetry_mirrors) mirrors.push_back(https(m));
  const json hosts = {{"cloudApi", https(s.cloud_api_host)},  {"cdn", https(s.cdn_host)},
                      {"support", https(s.support_host)},      {"supportApi", https(s.support_api_host)},
                      {"bugReport", https(s.bug_report_host)}, {"telemetry", https(s.telemetry_host)},
                      {"telemetryMirrors", mirrors}};
  // ASCII only: the text stands inside a script literal.
  return hosts.dump(-1, ' ', true);
}

std::string ContentPolicy::text(std::string_view style_nonce) const {
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& src : sources) out += " " + src;
    // A nonce makes browsers ignore 'unsafe-inline' in this directive; with an empty nonce none is
    // written and 'unsafe-inline' stays in force.
    if (name == "style-src" && !style_nonce.empty()) out += " 'nonce-" + std::string(style_nonce) + "'";
  }
  return out;
}

bool ContentPolicy::frame_allows(std::string_view url) const {
  for (const auto& [name, sources] : directives) {
    if (name != "frame-src") continue;
    const std::string origin = origin_of(url);
    for (const auto& src : sources) {
      // Origins are compared whole and paths play no part. An address that does not parse has an
      // empty origin, which is kept from matching sources that do not parse either.
      if (src == "'self'" ? is_builtin_url(url) : !origin.empty() && origin_of(src) == origin) return true;
    }
  }
  // Without a frame-src directive the answer is no; default-src is not consulted.
  return false;
}

}  // namespace kv::platform
