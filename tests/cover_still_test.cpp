// Cover stills from a local HTTP server, the frame grab's arguments (a fake ffmpeg on PATH), and
// local images as data URLs.
#include "media/cover_still.h"
#include "media/media_cache.h"

#include <sys/stat.h>

#include "core/base64.h"
#include "media_test_support.h"

namespace kv {
namespace {

using namespace kv::testing;

// Fixture with a real PNG made by ffmpeg and a shorthand for the ensure_cover_still command. The
// picture is kept as bytes so that test servers and local files can hand out the same content.
class CoverStill : public MediaEnv {
 protected:
  void SetUp() override {
    MediaEnv::SetUp();
    const auto png = root / "cover.png";
    // The lavfi colour source needs no input file, and one frame is enough for a 64x48 picture.
    auto r = run_capture(SpawnOptions{{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "color=red:size=64x48", "-frames:v", "1", png.string()}});
    ASSERT_TRUE(r && r->status.success());
    png_bytes = *read_file(png);
  }
  fs::path cache() const { return data / "app.korvane.korvane" / "media-cache"; }
  Result<json> still(const std::string& key, const std::string& cover, const std::string& video, double t = 1) {
    return call_command("ensure_cover_still", {{"mediaKey", key}, {"coverUrl", cover}, {"videoCdnUrl", video}, {"tSec", t}});
  }
  // The text after the comma is checked as well as the label: /9j/ is the base64 form of FF D8 FF,
  // the bytes a JPEG starts with.
  static bool is_jpeg_url(const json& answer) {
    return answer["dataUrl"].get<std::string>().rfind("data:image/jpeg;base64,/9j/", 0) == 0;
  }

  std::string png_bytes;
};

TEST_F(CoverStill, FromCoverImageOrVideo) {
  TestHttpServer server;
  const auto mp4 = root / "v.mp4";
  make_video(mp4, "libx264", 2.0);
  // Registered without a query, though the first case asks for /c.JPG?x=1.
  server.on("/c.JPG", {200, png_bytes});
  server.on("/poster", {200, png_bytes});
  server.on("/c.heic", {200, png_bytes});
  server.on("/bad.jpg", {200, "not an image"});
  server.on("/v.mp4", {200, *read_file(mp4)});

  struct Case {
    std::string key, cover, video, source;
  };
  // The first case gives both addresses and must still use the cover. The others cover an address
  // without an extension, one padded with spaces, and a blank cover that leaves the video as the
  // source.
  const Case cases[] = {
      {"upper", server.url("/c.JPG?x=1"), server.url("/v.mp4"), "poster"},
      {"no-ext", server.url("/poster"), "", "poster"},
      {"heic", " " + server.url("/c.heic") + " ", "", "poster"},
      {"from/video", " ", server.url("/v.mp4"), "ffmpeg"},
  };
  for (const auto& c : cases) {
    auto r = still(c.key, c.cover, c.video);
    ASSERT_TRUE(r) << c.key << ": " << r.error();
    // The key from/video holds a slash, so the file name has to go through safe_media_key rather
    // than be built from the key itself.
    const fs::path path = cache() / (media::safe_media_key(c.key) + ".cover.jpg");
    EXPECT_EQ((*r)["path"], path.string());
    EXPECT_EQ((*r)["skipped"], false);
    EXPECT_EQ((*r)["source"], c.source);
    EXPECT_TRUE(is_jpeg_url(*r)) << c.key;
    EXPECT_EQ(r->size(), 4u);
    // The raw download is only a step on the way to the still and must be gone once the still is
    // made.
    EXPECT_FALSE(fs::exists(cache() / (media::safe_media_key(c.key) + ".cover.raw")));
  }
  // A cover address is used alone: the video was fetched only by the case without a cover.
  EXPECT_GE(server.hits("/v.mp4"), 1);
  // Kept as the mark for the steps below: neither the cover that fails to convert nor the cached
  // answer may raise it, although both calls name the video.
  const int video_hits = server.hits("/v.mp4");

  // A cover that ffmpeg cannot convert becomes the still as it came.
  auto bad = still("bad", server.url("/bad.jpg"), server.url("/v.mp4"));
  ASSERT_TRUE(bad) << bad.error();
  EXPECT_EQ((*bad)["source"], "poster");
  // The label stays image/jpeg even though the bytes are not a picture.
  EXPECT_EQ((*bad)["dataUrl"], "data:image/jpeg;base64," + base64_encode("not an image"));

  // A still that exists is answered from the folder without touching the network.
  auto again = still("upper", server.url("/c.JPG"), server.url("/v.mp4"));
  // The lookup goes by key: this address lacks the query of the first call, yet the still made for
  // "upper" is found.
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["skipped"], true);
  EXPECT_EQ((*again)["source"], "cached");
  EXPECT_EQ(server.hits("/c.JPG"), 1);
  EXPECT_EQ(server.hits("/v.mp4"), video_hits);

  // An empty still is made again.
  write(cache() / "empty.cover.jpg", "");
  auto remade = still("empty", server.url("/poster"), "");
  ASSERT_TRUE(remade);
  EXPECT_EQ((*remade)["source"], "poster");
}

TEST_F(CoverStill, Failures) {
  TestHttpServer server;
  server.on("/v.mp4", {200, "video"});
  const auto local_png = write(home / "local.png", png_bytes);
  const auto local_bare = write(home / "local", png_bytes);
  struct Case {
    std::string key, cover, video, want;
  };
  // Blank means any white space here, as the tab shows. k2 offers a working video beside a missing
  // cover, and the answer is still the download error. The bare paths of k4 and k5 get as far as
  // ffmpeg and fail there, in the cover's place as in the video's.
  const Case cases[] = {
      {" ", server.url("/c.jpg"), "", "mediaKey 为空"},
      {"k1", " ", "\t", "没有封面或视频 CDN，无法截帧标定"},
      {"k2", server.url("/missing.jpg"), server.url("/v.mp4"), "下载封面失败：download HTTP 404 Not Found"},
      // Addresses are read over http and https only, never from local files.
      {"k3", "file://" + local_png.string(), "",
       "下载封面失败：download: Protocol \"file\" not supported or disabled in libcurl"},
      {"k4", local_bare.string(), "", "ffmpeg 截帧失败（exit exit status: 1）"},
      {"k5", "", local_bare.string(), "ffmpeg 截帧失败（exit exit status: 1）"},
  };
  for (const auto& c : cases) {
    auto r = still(c.key, c.cover, c.video);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error(), c.want) << c.key;
    EXPECT_FALSE(fs::exists(cache() / (c.key + ".cover.jpg"))) << c.key;
  }
  // Only k2 names this video, so zero hits prove that a failed cover does not fall back to a frame
  // grab.
  EXPECT_EQ(server.hits("/v.mp4"), 0);
}

// A fake ffmpeg that logs its arguments and then does what KV_FAKE_FFMPEG says.
class FakeFfmpeg : public CoverStill {
 protected:
  void SetUp() override {
    // Has to run first: it makes the PNG with the real ffmpeg, which the fake hides once PATH is
    // changed.
    CoverStill::SetUp();
    const auto bin = root / "bin";
    // The log gets one argument per line and is overwritten by each run, so it describes the
    // latest call only. The loop leaves the last argument, the output path, in $last; the default
    // mode writes four bytes there, "silent" succeeds without writing, and "fail" exits with 3.
    write(bin / "ffmpeg",
          "#!/bin/sh\n"
          "printf '%s\\n' \"$@\" > \"$KV_FAKE_LOG\"\n"
          "for a; do last=$a; done\n"
          "case \"$KV_FAKE_FFMPEG\" in\n"
          "  fail) exit 3 ;;\n"
          "  silent) exit 0 ;;\n"
          "  *) printf 'JPEG' > \"$last\" ;;\n"
          "esac\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    // Copied into a string before setenv changes the variable. The fake's folder goes in front of
    // the old value, so other programs are still found.
    old_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    ::setenv("KV_FAKE_LOG", (root / "argv").c_str(), 1);
  }
  // The environment belongs to the whole process, so the old PATH and the default mode must be
  // back before the next test.
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("KV_FAKE_FFMPEG");
    CoverStill::TearDown();
  }
  std::vector<std::string> argv() {
    std::vector<std::string> out;
    std::string text = *read_file(root / "argv");
    // Each argument ends in a newline, so nothing is left over after the last one: "-y\n-i\n"
    // yields "-y" from 0 to 2, then "-i" from 3 to 5, and the search from 6 finds no more.
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
    return out;
  }
  std::string old_path;
};

TEST_F(FakeFfmpeg, FrameGrabArguments) {
  struct Case {
    double t;
    const char* time;
  };
  // Times are written with three decimals, and a negative one becomes zero.
  for (const Case& c : {Case{1, "1.000"}, Case{2.71828, "2.718"}, Case{-3, "0.000"}}) {
    // A key of its own for each time, or the second call would be answered from the still of the
    // first.
    const std::string key = "t" + std::string(c.time);
    auto r = still(key, "", "https://cdn.example/v.mp4?sig=1", c.t);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["source"], "ffmpeg");
    auto a = argv();
    // Seventeen fixed arguments and the output path, which is taken off first because the end of
    // its name varies.
    ASSERT_EQ(a.size(), 18u);
    const std::string out = a.back();
    a.pop_back();
    // The protocol list leaves out "file", so a remote address cannot lead ffmpeg to local files.
    // -rw_timeout counts microseconds, so 15000000 is 15 seconds, and -ss stands before -i so that
    // it seeks in the input.
    EXPECT_EQ(a, (std::vector<std::string>{"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-protocol_whitelist",
                                           "http,https,tcp,tls", "-rw_timeout", "15000000", "-ss", c.time, "-i",
                                           "https://cdn.example/v.mp4?sig=1", "-frames:v", "1", "-q:v", "2"}));
    // ffmpeg writes a hidden sibling that is renamed into place.
    EXPECT_EQ(fs::path(out).parent_path(), cache());
    EXPECT_EQ(fs::path(out).filename().string().rfind("." + key + ".cover.jpg.tmp-", 0), 0u) << out;
    // The fake wrote to the temporary name, so finding its bytes here shows that the rename took
    // place.
    EXPECT_EQ(*read_file(cache() / (key + ".cover.jpg")), "JPEG");
  }

  // The downloaded cover is a local file: read as "file:" under the file protocol alone.
  TestHttpServer server;
  server.on("/c.png", {200, png_bytes});
  ASSERT_TRUE(still("png", server.url("/c.png"), ""));
  const auto a = argv();
  // Two fewer than for a video, since a local file needs no -rw_timeout and value.
  ASSERT_EQ(a.size(), 16u);
  EXPECT_EQ(a[6], "file");
  // still() passes one second by default, but a picture is read from its start.
  EXPECT_EQ(a[8], "0.000");
  EXPECT_EQ(a[10], "file:" + (cache() / "png.cover.raw").string());

  // An exit status of 0 is not enough: when no file was written, the call must fail with a message
  // of its own.
  for (const auto& [mode, want] : {std::pair{"fail", "ffmpeg 截帧失败（exit exit status: 3）"},
                                   std::pair{"silent", "ffmpeg 未写出封面帧"}}) {
    ::setenv("KV_FAKE_FFMPEG", mode, 1);
    auto r = still(std::string("f-") + mode, "", "https://cdn.example/v.mp4");
    ASSERT_FALSE(r) << mode;
    EXPECT_EQ(r.error(), want);
  }
}

TEST_F(CoverStill, StalledVideoHostEndsWithinTheLimits) {
  StalledHttpServer host;
  // The limits are shared by the whole process. The destructor puts them back even when an ASSERT
  // leaves the test early.
  struct Restore {
    ~Restore() { media::set_frame_grab_limits(std::chrono::seconds(15), std::chrono::seconds(60)); }
  } restore;
  struct Case {
    const char* what;
    std::chrono::milliseconds network, overall;
    std::string want;  // the start of the error
  };
  // Each row makes one limit short and the other long, so the error tells which of them ended the
  // grab. Only the start is compared, as ffmpeg's exit status is left open.
  const Case cases[] = {
      {"overall limit", std::chrono::seconds(30), std::chrono::seconds(2), "封面截取超时"},
      {"network time-out", std::chrono::seconds(1), std::chrono::seconds(60), "ffmpeg 截帧失败（exit exit status: "},
  };
  // One key throughout: each grab that gave up has let go of it.
  for (const auto& c : cases) {
    media::set_frame_grab_limits(c.network, c.overall);
    auto r = still("stalled", "", host.url("/v.mp4"));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().rfind(c.want, 0), 0u) << c.what << ": " << r.error();
  }
  // Neither a still nor a temporary file may remain after the two failed grabs.
  EXPECT_TRUE(fs::is_empty(cache()));
}

TEST_F(CoverStill, ReadImageDataUrl) {
  fs::create_directories(home / "folder");
  // The short texts in this group carry no image signature, so the type can come only from the
  // name: .PNG counts in capitals, a.b.gif goes by its last extension, and .heic is not accepted.
  const auto png = write(home / "x.PNG", "png!");
  const auto heic = write(home / "x.heic", "heic");
  const auto gif = write(home / "a.b.gif", "gif");
  const auto dotfile = write(home / ".webp", "dot");
  const auto empty = write(home / "empty.png", "");
  // The content names the type, whatever the name says.
  const std::string jpeg_bytes = "\xff\xd8\xff\xe0 jfif";
  // The length is given because the bytes contain zeros, at which a plain string constructor would
  // stop: 4 for RIFF, 4 for the size and 8 for the rest make 16.
  const std::string webp_bytes = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
  const std::string bmp_bytes = std::string("BM\x46\0\0\0\0\0\0\0\x36\0", 12);
  const auto png_dat = write(home / "shot.dat", png_bytes);
  const auto jpeg_heic = write(home / "phone.heic", jpeg_bytes);
  const auto webp = write(home / "w.bin", webp_bytes);
  const auto bmp = write(home / "b", bmp_bytes);
  const auto gif_txt = write(home / "g.txt", "GIF89a...");
  // Refused: not an image, outside the home and application folders, hidden, too big.
  const auto text = write(home / "notes.txt", "root:x:0:0");
  // A real PNG, so that only its place can be the reason for the refusal.
  const auto outside_png = write(outside / "x.png", png_bytes);
  fs::create_symlink(outside_png, home / "link.png");
  const auto hidden = write(home / ".secret" / "x.png", png_bytes);
  const auto big = write(home / "big.png", png_bytes);
  // One byte over the limit, 33554433 in all. The file keeps its PNG start, so size alone decides.
  fs::resize_file(big, (32u << 20) + 1);
  const auto fifo = home / "fifo.png";
  // Opening a pipe for reading can wait for a writer that never comes, so the command has to turn
  // it down as not being a regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto in_data = write(data / "Korvane" / "projects" / "p_1" / "kits" / "k_still.jpg", jpeg_bytes);
  struct Case {
    std::string path, want;  // want: the data URL, or the error
  };
  // A link is judged by its target, which is also the path named in the error. A pipe, a folder
  // and a missing file share one message. Unlike a cover address, a path with a leading space is
  // not trimmed and so is not found.
  const Case cases[] = {
      {png.string(), "data:image/png;base64," + base64_encode("png!")},
      {gif.string(), "data:image/gif;base64," + base64_encode("gif")},
      {png_dat.string(), "data:image/png;base64," + base64_encode(png_bytes)},
      {jpeg_heic.string(), "data:image/jpeg;base64," + base64_encode(jpeg_bytes)},
      {webp.string(), "data:image/webp;base64," + base64_encode(webp_bytes)},
      {bmp.string(), "data:image/bmp;base64," + base64_encode(bmp_bytes)},
      {gif_txt.string(), "data:image/gif;base64," + base64_encode("GIF89a...")},
      {in_data.string(), "data:image/jpeg;base64," + base64_encode(jpeg_bytes)},
      {heic.string(), "不是图片：" + heic.string()},
      {dotfile.string(), "路径不在允许范围内：" + dotfile.string()},  // hidden, as for the asset scheme
      {text.string(), "不是图片：" + text.string()},
      {"/etc/passwd", "路径不在允许范围内：/etc/passwd"},
      {outside_png.string(), "路径不在允许范围内：" + outside_png.string()},
      {(home / "link.png").string(), "路径不在允许范围内：" + outside_png.string()},
      {hidden.string(), "路径不在允许范围内：" + hidden.string()},
      {big.string(), "图片超过 32 MiB：" + big.string()},
      {fifo.string(), "图片不存在：" + fifo.string()},
      {(home / "folder").string(), "图片不存在：" + (home / "folder").string()},
      {(home / "missing.png").string(), "图片不存在：" + (home / "missing.png").string()},
      {"", "图片不存在："},
      {" " + png.string(), "图片不存在： " + png.string()},
      {empty.string(), "无法读取图片"},
  };
  for (const auto& c : cases) {
    auto r = call_command("cmd_read_image_data_url", {{"path", c.path}});
    if (!r) {
      EXPECT_EQ(r.error(), c.want) << c.path;
      continue;
    }
    // A data URL can run to megabytes: only its start goes into a failure message.
    const std::string got = r->value("dataUrl", "");
    EXPECT_TRUE(got == c.want) << c.path << " answers " << got.substr(0, 80);
    r->erase("dataUrl");
    // With the long field removed, the rest is compared whole: path repeats the request as
    // written, and the sizes are null.
    EXPECT_EQ(*r, (json{{"height", nullptr}, {"ok", true}, {"path", c.path}, {"width", nullptr}}));
  }
}


// A picture the user picked in the native dialog is read wherever it lies, by the file it was
// when picked: its neighbours stay out, and so does whatever a link swapped in its place leads to.
TEST_F(CoverStill, ReadsPicturesPickedInTheDialog) {
  const auto picked = write(outside / "stick" / "wm.png", png_bytes);
  const auto beside = write(outside / "stick" / "other.png", png_bytes);
  const auto secret = write(outside / "secret.png", png_bytes);
  const auto swapped = write(outside / "swap" / "wm.png", png_bytes);
  fs::create_symlink(picked, home / "wm-link.png");
  const std::string url = "data:image/png;base64," + base64_encode(png_bytes);
  auto read = [](const fs::path& p) {
    auto r = call_command("cmd_read_image_data_url", {{"path", p.string()}});
    return r ? r->value("dataUrl", "") : r.error();
  };
  // Refused before the dialog has run, which shows that picking is what opens the file later.
  EXPECT_EQ(read(picked), "路径不在允许范围内：" + picked.string());

  set_main_thread();
  platform::HeadlessDesktop desktop;
  desktop.fake_dialogs.chosen = std::vector<std::string>{picked.string(), (outside / "swap" / "wm.png").string()};
  Context cx{&desktop};
  auto w = dispatch_and_wait(command_table(), cx, "cmd_pick_images", Parsed::of(json::object()), std::chrono::seconds(20));
  ASSERT_TRUE(w.answer && *w.answer) << (w.answer ? w.answer->error() : "no answer");
  // The swap must come after the pick: the path was accepted for the file that lay there then, and
  // the same path now leads to another one.
  fs::remove(swapped);
  fs::create_symlink(secret, swapped);

  struct Case {
    fs::path path;
    std::string want;
  };
  // A picked file may be reached through a link or a path with "..", since both resolve to it. The
  // swapped path resolves to the secret file, which was never picked, so the error names that
  // file.
  const Case cases[] = {
      {picked, url},
      {home / "wm-link.png", url},                                  // a link to it
      {outside / "stick" / ".." / "stick" / "wm.png", url},         // another way to write it
      {beside, "路径不在允许范围内：" + beside.string()},
      {swapped, "路径不在允许范围内：" + secret.string()},         // now a link elsewhere
      {secret, "路径不在允许范围内：" + secret.string()},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace kv
