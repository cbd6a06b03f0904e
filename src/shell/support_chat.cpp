#include "shell/support_chat.h"

#include <algorithm>

#include "core/settings.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "shell/url_host.h"

namespace kv::shell {
namespace {

// The host of an address, or of a host setting that names no scheme.
std::string host_of(const std::string& address_or_host) {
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
  if (window.is_open()) window.request_close();
  platform::SupportWindowOptions options{url, {parsed->host}};
  if (auto support = host_of(settings().support_host); !support.empty()) options.deep_link_hosts.push_back(support);
  if (auto opened = window.open(options); !opened) return err("打开客服窗口失败: " + opened.error());
  return json{{"label", kSupportLabel}, {"ok", true}, {"url", url}};
}

Result<json> close_support_chat_window(const Args&, Context& cx) {
  platform::SupportWindow& window = platform::desktop_or_none(cx).support_window();
  if (window.is_open()) window.request_close();
  return json{{"ok", true}};
}

bool is_bridge_address(std::string_view a) { return a.starts_with("korvane-bridge://") || a.starts_with("korvane://"); }

bool forwards(std::string_view address, std::string_view page_url, const std::vector<std::string>& hosts) {
  if (address.starts_with("korvane-bridge://close")) return true;
  if (!is_http(page_url)) return false;
  auto page = parse_http_url(page_url);
  return page && std::find(hosts.begin(), hosts.end(), page->host) != hosts.end();
}

const std::string& support_init_script() {
  static const std::string script = R"JS(
(function () {
  function hiddenFrame(href) {
    try {
      var f = document.createElement("iframe");
      f.style.cssText = "display:none;width:0;height:0;border:0";
      f.src = href;
      (document.documentElement || document.body).appendChild(f);
      setTimeout(function () { try { f.remove(); } catch (e) {} }, 50);
    } catch (e) {}
  }
  function emitDeepLink(link) {
    try {
      var text = link === undefined || link === null ? "" : String(link);
      if (!text) return;
      hiddenFrame("korvane-bridge://openDeepLink?u=" + encodeURIComponent(text));
    } catch (e) {}
  }
  function emitClose() {
    try { hiddenFrame("korvane-bridge://close"); } catch (e) {}
  }
  try {
    window.SupportBridge = {
      openDeepLink: function (link) { try { emitDeepLink(link); } catch (e) {} },
      getAuthPayload: function () { try { return null; } catch (e) { return null; } }
    };
  } catch (e) {}
  try {
    var android = window.Android || {};
    android.openDeepLink = function (link) { try { emitDeepLink(link); } catch (e) {} };
    window.Android = android;
  } catch (e) {}
  try {
    window.SupportHost = {
      getDeepLinkClient: function () { return "android"; },
      canOpenDeepLink: function () { return true; },
      openDeepLink: function (link) { try { emitDeepLink(link); } catch (e) {} return true; }
    };
  } catch (e) {}
  try { window.__KORVANE_SUPPORT_BRIDGE__ = true; } catch (e) {}
  try {
    document.addEventListener("keydown", function (e) {
      try { if (e.key === "Escape") emitClose(); } catch (x) {}
    });
  } catch (e) {}
})();
)JS";
  return script;
}

}  // namespace kv::shell
