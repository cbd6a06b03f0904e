/*
 * Opens and closes the support window after checking the page address, and tells the window which
 * hosts its deep links may name: the page's own and the one from the settings. Both commands fetch
 * the same platform window and ask it to close only when it is open.
 */
#include "shell/support_chat.h"

#include "core/settings.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "shell/url_host.h"

namespace kv::shell {
namespace {

// The host of an address, or of a host setting that names no scheme.
std::string host_of(const std::string& address_or_host) {
  // A bare host gets a scheme first because the parser refuses text without one. An empty or
  // unreadable setting ends as "", which the caller leaves out.
  auto u = parse_http_url(is_http(address_or_host) ? address_or_host : "https://" + address_or_host);
  return u ? u->host : "";
}

}  // namespace

Result<json> open_support_chat_window(const Args& a, Context& cx) {
  const std::string url = trim(a.text("url"));
  if (url.empty()) return err("缺少客服链接");
  if (!is_http(url)) return err("仅允许 http(s) 客服链接");
  auto parsed = parse_http_url(url);
  if (!parsed) return err("客服链接无效: " + parsed.error());
  platform::SupportWindow& window = platform::desktop_or_none(cx).support_window();
  // The address checks come before this, so a refused link leaves an open window as it was.
  if (window.is_open()) window.request_close();
  platform::SupportWindowOptions options{url, {parsed->host}};
  if (auto support = host_of(settings().support_host); !support.empty()) options.deep_link_hosts.push_back(support);
  if (auto opened = window.open(options); !opened) return err("打开客服窗口失败: " + opened.error());
  return json{{"label", platform::kSupportLabel}, {"ok", true}, {"url", url}};
}

Result<json> close_support_chat_window(const Args&, Context& cx) {
  platform::SupportWindow& window = platform::desktop_or_none(cx).support_window();
  if (window.is_open()) window.request_close();
  return json{{"ok", true}};
}

}  // namespace kv::shell
