/*
 * Holds both ends of the support page's bridge: the script that turns the page's calls into
 * navigations, and the rules that recognise and admit those addresses. The navigation of a
 * short-lived hidden frame is itself the message, so the page needs no message handler.
 */
#include "platform/support_window.h"

#include <algorithm>

#include "core/url_host.h"

namespace kv::platform {

bool is_bridge_address(std::string_view a) { return a.starts_with("korvane-bridge://") || a.starts_with("korvane://"); }

bool forwards(std::string_view address, std::string_view page_url, const std::vector<std::string>& hosts) {
  if (address.starts_with("korvane-bridge://close")) return true;
  // An empty address or one like about:blank stops here, before any host is read.
  if (!page_url.starts_with("https://") && !page_url.starts_with("http://")) return false;
  const UrlRead page = read_url_host(page_url, Idn::map);
  // Hosts are compared whole: "example.com" in the list does not admit "help.example.com". The
  // entries must be spelled as read_url_host() returns them.
  return page.url && std::find(hosts.begin(), hosts.end(), page.url->host) != hosts.end();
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

}  // namespace kv::platform
