#include "media/play_url.h"

#include "core/subprocess.h"
#include "core/text.h"
#include "media/media_server.h"
#include "media/preview_cache.h"

namespace kv::media {

Result<json> cmd_media_play_url(const Args& a, Context&) {
  const Fields p = a.payload();
  const std::string requested = p.opt_bool("transcode").value_or(false) ? "proxy" : p.opt_text("mode").value_or("auto");
  KV_TRY(const auto port, media_server::ensure_started());
  KV_TRY(const std::string resolved, media_server::canonicalize_readable(p.text("path")));
  const std::string codec = media_server::probe_video_codec(resolved);

  // The automatic route follows the native preview: a file it played as it is goes directly,
  // one it plays from a copy in the preview cache is served from that copy, and only a file it
  // has not shown yet is judged by its codec.
  const bool automatic = requested != "proxy" && requested != "transcode" && requested != "direct";
  const auto shown = automatic ? preview_cache::verdict_for(resolved) : std::nullopt;
  if (shown && shown->way != preview_cache::Way::Direct) {
    const std::string copy = lossy_utf8(shown->play.string());
    return json{{"ok", true},
                {"url", media_server::url_for(port, "direct", copy)},
                {"path", lossy_utf8(resolved)},
                {"codec", codec},
                {"proxy", false},
                {"transcode", false},
                {"mode", "direct"},
                {"note", shown->way == preview_cache::Way::Remux ? "预览缓存（流复制），直出预览" : "预览缓存（H.264 转码），直出预览"}};
  }
  const bool proxy = requested == "proxy" || requested == "transcode" ||
                     (requested != "direct" && !shown && media_server::webview_needs_proxy(codec));
  // The proxy is a live ffmpeg transcode: an address that can only fail is no answer.
  if (proxy && !find_program("ffmpeg"))
    return err("未找到 ffmpeg：无法转码预览（源 " + codec + "）。可用 apt install ffmpeg");
  const std::string route = proxy ? "proxy" : "direct";
  const std::string note = proxy           ? "预览代理 H.264（源 " + codec + "）。仅预览；检测/导出仍读原片。"
                           : codec.empty() ? std::string("直出原片预览")
                                           : "源编码 " + codec + "，直出预览";
  const std::string path = lossy_utf8(resolved);
  return json{{"ok", true},       {"url", media_server::url_for(port, route, path)},
              {"path", path},     {"codec", codec},
              {"proxy", proxy},   {"transcode", proxy},
              {"mode", route},    {"note", note}};
}

}  // namespace kv::media
