// cmd_media_play_url through the real dispatcher, and its addresses against the running server.
#include "media/play_url.h"

#include "media/media_server.h"
#include "media/preview_cache.h"
#include "media_test_support.h"

namespace kv {
namespace {

using namespace kv::testing;

// Takes its folders, the command call and the HTTP helpers from MediaEnv; each test sends a
// payload and compares the answer or the error text.
class PlayUrl : public MediaEnv {
 protected:
  Result<json> call(const json& payload) { return call_command("cmd_media_play_url", {{"payload", payload}}); }
};

TEST_F(PlayUrl, ChoosesTheRoute) {
  // The space inside the name has to survive the trimming of the path and the building of the
  // address.
  const auto h264 = home / "a b.mp4";
  make_video(h264, "libx264");
  const auto junk = write(home / "junk.mp4", "no video");
  const std::string proxy_note_h264 = "预览代理 H.264（源 h264）。仅预览；检测/导出仍读原片。";
  const std::string proxy_note_none = "预览代理 H.264（源 ）。仅预览；检测/导出仍读原片。";

  struct Case {
    json payload_extra;
    fs::path file;
    const char* route;
    std::string note;
  };
  // A request for the proxy wins from either field: transcode true overrides mode "direct", and
  // mode "proxy" overrides transcode false. Null counts as absent. Without a clear mode the codec
  // decides, so h264 goes out directly and a file with no recognised codec goes through the proxy,
  // while "direct" is obeyed even for that file.
  const Case cases[] = {
      {{{"transcode", true}, {"mode", "direct"}}, h264, "proxy", proxy_note_h264},
      {{{"mode", "transcode"}}, h264, "proxy", proxy_note_h264},
      {{{"mode", "proxy"}, {"transcode", false}}, h264, "proxy", proxy_note_h264},
      {json::object(), h264, "direct", "源编码 h264，直出预览"},
      {{{"mode", nullptr}, {"transcode", nullptr}}, h264, "direct", "源编码 h264，直出预览"},
      {{{"mode", "auto"}}, junk, "proxy", proxy_note_none},
      {{{"mode", "whatever"}}, junk, "proxy", proxy_note_none},
      {{{"mode", "direct"}}, junk, "direct", "直出原片预览"},
  };
  for (const auto& c : cases) {
    json payload = c.payload_extra;
    // The white space around the path must be gone from both the address and the "path" of the
    // answer.
    payload["path"] = "  " + c.file.string() + " ";
    auto r = call(payload);
    ASSERT_TRUE(r) << r.error();
    // The command has already started the server; asking again gives the port of that same server,
    // which the expected address needs.
    const auto port = *media_server::ensure_started();
    const bool proxy = std::string(c.route) == "proxy";
    const json want{{"ok", true},
                    {"url", media_server::url_for(port, c.route, c.file.string())},
                    {"path", c.file.string()},
                    {"codec", c.file == h264 ? "h264" : ""},
                    {"proxy", proxy},
                    {"transcode", proxy},
                    {"mode", c.route},
                    {"note", c.note}};
    EXPECT_EQ(*r, want) << payload.dump();
  }
}

// The automatic route follows how the native preview showed the file: as it is, or from its
// copy in the preview cache (then served directly from there).
TEST_F(PlayUrl, TheAutomaticRouteFollowsThePreview) {
  const auto junk = write(home / "cam.avi", "no video the probe can name");
  struct Case {
    std::optional<preview_cache::Way> shown;
    const char* mode;
    fs::path served;
    const char* route;
  };
  const fs::path copy = preview_cache::transcode_file_for(junk);
  // The last row shows that an explicit "proxy" outranks what the preview remembered: the original
  // is transcoded although a copy is there.
  const Case cases[] = {
      {std::nullopt, "auto", junk, "proxy"},
      {preview_cache::Way::Direct, "auto", junk, "direct"},
      {preview_cache::Way::Transcode, "auto", copy, "direct"},
      {preview_cache::Way::Transcode, "proxy", junk, "proxy"},
  };
  for (const auto& c : cases) {
    // Each round starts from an empty cache, otherwise the way remembered in the round before
    // would decide this one.
    fs::remove_all(preview_cache::cache_dir());
    if (c.shown) {
      ASSERT_TRUE(preview_cache::remember(junk, *c.shown));
      // The copy is written in the Direct row too, so a route that took any copy it found, without
      // looking at the remembered way, would fail there.
      write(copy, std::string(2000, 'x'));
    }
    auto r = call({{"path", junk.string()}, {"mode", c.mode}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["url"], media_server::url_for(*media_server::ensure_started(), c.route, c.served.string())) << c.mode;
    EXPECT_EQ((*r)["path"], junk.string());
  }
  // a copy gone from the cache is no way of showing the file
  fs::remove(copy);
  // The last round left Way::Transcode remembered, so only the missing copy can turn this call,
  // which gives no mode, to the proxy.
  EXPECT_EQ((*call({{"path", junk.string()}}))["mode"], "proxy");
}

TEST_F(PlayUrl, AddressesServeTheResolvedFile) {
  const auto file = write(home / "dir" / "clip.mp4", "0123456789");
  // The same file spelled through "..": both calls must give one address, built from the resolved
  // path.
  auto first = call({{"path", (home / "dir" / ".." / "dir" / "clip.mp4").string()}, {"mode", "direct"}});
  auto second = call({{"path", file.string()}, {"mode", "direct"}});
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["url"], (*second)["url"]);
  EXPECT_EQ((*first)["path"], file.string());

  const std::string url = (*first)["url"];
  const std::string rest = url.substr(std::string("http://").size());
  // After the scheme comes host:port/path, so the first colon ends the host and the first slash
  // ends the port.
  const auto colon = rest.find(':'), slash = rest.find('/');
  EXPECT_EQ(rest.substr(0, colon), "127.0.0.1");
  const auto port = static_cast<std::uint16_t>(std::stoi(rest.substr(colon + 1, slash - colon - 1)));
  // The path is sent exactly as the address carries it, which proves that the server understands
  // the addresses the command hands out.
  const auto a = split_answer(
      http_exchange(port, "GET " + rest.substr(slash) + " HTTP/1.1\r\nHost: " + rest.substr(0, slash) + "\r\n\r\n"));
  EXPECT_EQ(a.body, "0123456789");
}

// The proxy is an ffmpeg transcode: without ffmpeg only the direct route is handed out.
TEST_F(PlayUrl, WithoutFfmpegNoProxyAddress) {
  const auto h264 = home / "a.mp4";
  make_video(h264, "libx264");
  const auto junk = write(home / "junk.mp4", "no video");
  const fs::path tools = root / "tools";
  fs::create_directories(tools);
  // ffprobe stays reachable, so the codec is still known and only the transcoder is missing. It
  // has to be looked up before PATH is replaced.
  fs::create_symlink(*find_program("ffprobe"), tools / "ffprobe");
  // Restores PATH in its destructor, because a failing ASSERT leaves the test early and later
  // tests need the real programs.
  struct RestorePath {
    std::string value = std::getenv("PATH");
    ~RestorePath() { setenv("PATH", value.c_str(), 1); }
  } restore;
  setenv("PATH", tools.c_str(), 1);
  struct Case {
    json payload;
    std::optional<std::string> refused;
  };
  // The h264 file passes without a mode because it needs no proxy. The junk file passes only when
  // direct is asked for; on the automatic route it needs the proxy and is refused, with an empty
  // codec in the message.
  const Case cases[] = {
      {{{"path", h264.string()}}, std::nullopt},
      {{{"path", junk.string()}, {"mode", "direct"}}, std::nullopt},
      {{{"path", h264.string()}, {"transcode", true}}, "未找到 ffmpeg：无法转码预览（源 h264）。可用 apt install ffmpeg"},
      {{{"path", junk.string()}}, "未找到 ffmpeg：无法转码预览（源 ）。可用 apt install ffmpeg"},
  };
  for (const auto& c : cases) {
    auto r = call(c.payload);
    if (c.refused) {
      ASSERT_FALSE(r) << c.payload.dump();
      EXPECT_EQ(r.error(), *c.refused);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)["mode"], "direct");
    }
  }
}

TEST_F(PlayUrl, Failures) {
  const auto outside_file = write(outside / "v.mp4", "x");
  struct Case {
    json payload;
    std::string want;
  };
  // A path of white space is empty after trimming and is refused as such. A missing file and a
  // folder each have their own message, and the missing one carries the system's error text.
  const Case cases[] = {
      {{{"path", outside_file.string()}}, "路径不在允许范围内：" + outside_file.string()},
      {{{"path", " "}}, "空路径"},
      {{{"path", (home / "no.mp4").string()}},
       "路径不可读：" + (home / "no.mp4").string() + " (No such file or directory (os error 2))"},
      {{{"path", home.string()}}, "不是文件：" + home.string()},
  };
  for (const auto& c : cases) {
    auto r = call(c.payload);
    ASSERT_FALSE(r) << c.payload.dump();
    EXPECT_EQ(r.error(), c.want);
  }
  // A payload that is not an object fails while it is being read, before there is a path to check.
  // Only the type's name in the message is pinned.
  auto not_record = call("text");
  ASSERT_FALSE(not_record);
  EXPECT_NE(not_record.error().find("struct MediaPlayArg"), std::string::npos) << not_record.error();
}

}  // namespace
}  // namespace kv
