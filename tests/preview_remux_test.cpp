/*
 * Checks how a video is made playable for the preview: as it is, as a stream copy in an MP4, or as
 * an H.264 transcode, tried in that order as far as the file allows. Most tests use shell scripts
 * in place of ffprobe and ffmpeg and count the logged runs to tell a reused copy from a new one.
 * The last test uses the real tools. Copies are named after path, size and modification time, so a
 * test makes a new version of a file by changing its time.
 */
#include "preview/preview_remux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/files.h"
#include "core/subprocess.h"

namespace kv::preview_remux {
namespace {

void write_bytes(const fs::path& p, size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, 'x'); }

// The stream is a temporary and is closed at the end of its statement, so the script is complete
// before it becomes executable. Calling this again replaces the script, which lets a test change
// the answers midway.
void write_script(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
}

// Sets access and modification time to a whole second, the precision the cache names work with.
void set_mtime(const fs::path& p, time_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A file that does not exist gives no lines, so a log never written counts as no runs.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A temporary data folder, a source file, and fake ffprobe / ffmpeg programs whose answers a
// test chooses; the fake ffmpeg logs every run's arguments.
class Remux : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv-remux-XXXXXX";
    root_ = mkdtemp(tmpl);
    // Moves the cache under the temporary folder, so the tests neither see nor change the user's
    // own copies.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    source_ = root_ / "cam01.dav";
    write_bytes(source_, 5000);
    set_mtime(source_, 1700000000);
    tools_.ffprobe = (root_ / "ffprobe").string();
    tools_.ffmpeg = (root_ / "ffmpeg").string();
    // The default file is MPEG-2 video in MPEG-PS, which has all three ways open to it: direct,
    // then copy, then transcode.
    probes("mpeg", "[0][0][0][0]");
    ffmpeg_ok();
  }
  void TearDown() override { fs::remove_all(root_); }

  void probes(const std::string& container, const std::string& tag, const std::string& codec = "mpeg2video",
              const std::string& length = "12.0") {
    // The script answers only a query for exactly these fields. Any other query prints nothing and
    // still exits with 0, which looks like a file ffprobe knows nothing about.
    write_script(tools_.ffprobe, "case \"$*\" in\n  *format=format_name,duration:stream=codec_name,codec_tag_string*)\n"
                                 "    printf 'codec_name=%s\\ncodec_tag_string=%s\\nformat_name=%s\\nduration=%s\\n' '" +
                                     codec + "' '" + tag + "' '" + container + "' '" + length + "' ;;\nesac\n");
  }
  // `tagged` and `plain` are the exit codes of the stream copy with and without "-tag:v hvc1",
  // `transcode` the one of the H.264 transcode (which reports half of the length done).
  void ffmpeg(int tagged, int plain, int transcode = 0) {
    // The first matching pattern wins, so a transcode is recognised before the tag is looked for.
    // The empty loop leaves the last argument, the output, in `last`, and its "file:" prefix is
    // cut off before writing. A success writes 2000 bytes, enough for a copy to be reused. A
    // failure writes no file, and its message is padded with blanks that must not reach the user.
    write_script(tools_.ffmpeg, "echo \"$*\" >> '" + log().string() +
                                    "'\n"
                                    "for last; do :; done\n"
                                    "case \"$*\" in\n"
                                    "  *libx264*) code=" + std::to_string(transcode) +
                                    "; what='cannot decode'; echo out_time_us=6000000 ;;\n"
                                    "  *hvc1*) code=" +
                                    std::to_string(tagged) +
                                    "; what='tag refused' ;;\n"
                                    "  *) code=" +
                                    std::to_string(plain) +
                                    "; what='copy refused' ;;\n"
                                    "esac\n"
                                    "if [ $code -ne 0 ]; then echo \"  $what \" >&2; exit $code; fi\n"
                                    "head -c 2000 /dev/zero > \"${last#file:}\"\n");
  }
  void ffmpeg_ok() { ffmpeg(0, 0); }
  fs::path log() const { return root_ / "ffmpeg.log"; }
  // Worked out anew at each call from the source's present size and time, so after set_mtime it
  // names a different file.
  fs::path cache_file() const { return cache_dir() / cache_name_for(source_); }
  size_t runs() const { return lines_of(log()).size(); }

  fs::path root_, source_;
  Tools tools_;
};

TEST(CacheName, KnownVectors) {
  struct Case {
    const char* path;
    std::uint64_t size, mtime;
    const char* want;
  };
  // Fixed results, because a change in the naming would leave the copies already in users' caches
  // unfound. The first two rows differ by one second only.
  const Case cases[] = {
      {"/tmp/a.mov", 1000, 999, "d7b2c4c5f53243c8.mp4"},
      {"/tmp/a.mov", 1000, 1000, "fb293d7c3033e28e.mp4"},
      {"/tmp/a.mov", 0, 0, "21fb730264360b46.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(cache_name(c.path, c.size, c.mtime), c.want) << c.path << " " << c.mtime;
}

TEST_F(Remux, CacheNameFollowsSizeAndModificationSecond) {
  EXPECT_EQ(cache_name_for(source_), cache_name(source_.string(), 5000, 1700000000));
  set_mtime(source_, 1700000001);
  EXPECT_EQ(cache_name_for(source_), cache_name(source_.string(), 5000, 1700000001));
  set_mtime(source_, -5);  // before the epoch counts as 0
  EXPECT_EQ(cache_name_for(source_), cache_name(source_.string(), 5000, 0));
  // A file that cannot be read still gets a name, with size and time taken as 0.
  EXPECT_EQ(cache_name_for(root_ / "gone.dav"), cache_name((root_ / "gone.dav").string(), 0, 0));
}

// The first way a file is tried: the player takes every container as it is, except a bare
// stream, which gets a container (and an index to seek on) first.
TEST(Ways, FirstAndNext) {
  struct Case {
    const char* container;
    const char* codec;
    Way first;
    std::optional<Way> after_direct;
  };
  // What follows a failed direct try depends on container and codec together. In AVI, mjpeg is
  // copied into an MP4 while msmpeg4v3 goes straight to the transcode; h264 is copied out of
  // MPEG-TS but transcoded when it already sits in the MP4 family.
  const Case cases[] = {
      {"mov,mp4,m4a,3gp,3g2,mj2", "h264", Way::Direct, Way::Transcode},
      {"avi", "msmpeg4v3", Way::Direct, Way::Transcode},
      {"avi", "mjpeg", Way::Direct, Way::Remux},
      {"matroska,webm", "ffv1", Way::Direct, Way::Transcode},
      {"mpeg", "mpeg2video", Way::Direct, Way::Remux},
      {"mpegts", "h264", Way::Direct, Way::Remux},
      {"h264", "h264", Way::Remux, Way::Remux},
      {"mjpeg", "mjpeg", Way::Remux, Way::Remux},
      {"", "", Way::Direct, Way::Transcode},  // no ffprobe: the player finds out
  };
  for (const auto& c : cases) {
    const Probed p{c.container, c.codec, "", 0};
    EXPECT_EQ(first_way(p), c.first) << c.container << " " << c.codec;
    EXPECT_EQ(next_way(Way::Direct, p), c.after_direct) << c.container << " " << c.codec;
    // These two hold for every row: a failed copy leads to the transcode, and after that nothing
    // is left, so the chain of tries always ends.
    EXPECT_EQ(next_way(Way::Remux, p), Way::Transcode);
    EXPECT_EQ(next_way(Way::Transcode, p), std::nullopt);
  }
}

TEST(Ways, TheSentenceNamesContainerAndCodec) {
  struct Case {
    const char* file;
    const char* container;
    const char* codec;
    const char* want;
    // Rows that leave out the last two fields stand for a file without a known tag that ffmpeg can
    // decode.
    const char* tag = "";
    bool decodes = true;
  };
  // ffprobe reports one name for several formats, so "matroska,webm" reads MKV for a.mkv and WebM
  // for a.webm. Without a container the extension is used in capitals, XYZ for x.xyz. An unknown
  // codec shows its tag in capitals, hkvs as HKVS, but "[0][0][0][0]" counts as no tag and is left
  // out.
  const Case cases[] = {
      {"/v/people.avi", "avi", "msmpeg4v3", "无法预览「people.avi」（AVI · msmpeg4v3）：检测与导出不受影响"},
      {"/v/a.mkv", "matroska,webm", "ffv1", "无法预览「a.mkv」（MKV · ffv1）：检测与导出不受影响"},
      {"/v/a.webm", "matroska,webm", "vp9", "无法预览「a.webm」（WebM · vp9）：检测与导出不受影响"},
      {"/v/a.mov", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "无法预览「a.mov」（MOV · h264）：检测与导出不受影响"},
      {"/v/ch1.dav", "mpeg", "hevc", "无法预览「ch1.dav」（MPEG-PS · hevc）：检测与导出不受影响"},
      {"/v/x.ts", "mpegts", "h264", "无法预览「x.ts」（MPEG-TS · h264）：检测与导出不受影响"},
      {"/v/x.xyz", "", "", "无法预览「x.xyz」（XYZ · 未知编码）：检测与导出不受影响"},
      // a recorder's own codec, which ffmpeg does not decode either: nothing else works on it
      {"/v/hk.avi", "avi", "unknown", "无法预览「hk.avi」（AVI · 未知编码 HKVS）：这段视频解不出画面，检测与导出也无法进行，请转成 MP4 后重新导入",
       "hkvs", false},
      {"/v/y.avi", "avi", "unknown", "无法预览「y.avi」（AVI · 未知编码）：这段视频解不出画面，检测与导出也无法进行，请转成 MP4 后重新导入",
       "[0][0][0][0]", false},
      {"/v/raw.h264", "h264", "h264", "无法预览「raw.h264」（H.264 裸流 · h264）：检测与导出不受影响", "[0][0][0][0]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure_text(c.file, Probed{c.container, c.codec, c.tag, 0}, c.decodes), c.want) << c.file;
}

TEST_F(Remux, AFileGoesToThePlayerAsItIsFirst) {
  for (const char* container : {"mov,mp4,m4a,3gp,3g2,mj2", "mpeg", "avi"}) {
    probes(container, "avc1");
    auto p = prepare_preview_source(source_, tools_);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->way, Way::Direct);
    EXPECT_FALSE(p->remuxed);
    EXPECT_EQ(p->play_path, source_);
    EXPECT_EQ(p->source_format, container);
  }
  // Without a working ffprobe nothing is known about the file, and that is no error: it still goes
  // to the player.
  tools_.ffprobe = (root_ / "no-such-ffprobe").string();
  auto blind = prepare_preview_source(source_, tools_);
  ASSERT_TRUE(blind) << blind.error();
  EXPECT_EQ(blind->way, Way::Direct);
  // Playing directly must cost nothing: no ffmpeg run, and not even an empty cache folder.
  EXPECT_EQ(runs(), 0u);
  EXPECT_FALSE(fs::exists(cache_dir()));
}

TEST_F(Remux, TheWayThatShowedAFileIsKeptForThatVersion) {
  // The third argument is the way that has just failed to show the file, so the answer is the way
  // after it.
  auto first = prepare_preview_source(source_, tools_, Way::Direct);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->way, Way::Remux);
  // Stores the way under this version of the file. The next call names no failed way and yet
  // starts at the copy instead of at Direct.
  showed(*first);
  auto again = prepare_preview_source(source_, tools_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->way, Way::Remux);
  EXPECT_TRUE(again->remembered);
  EXPECT_EQ(again->play_path, cache_file());
  // The second call found the copy of the first, so ffmpeg did not run again.
  EXPECT_EQ(runs(), 1u);
  // a new version of the file is found out anew
  set_mtime(source_, 1700000001);
  auto touched = prepare_preview_source(source_, tools_);
  ASSERT_TRUE(touched);
  EXPECT_EQ(touched->way, Way::Direct);
  EXPECT_FALSE(touched->remembered);
}

TEST_F(Remux, CacheFileIsReusedOnlyAbove1024Bytes) {
  struct Case {
    size_t existing;
    bool reused;
  };
  // The limit itself is still too small: 1024 bytes are replaced by the fake's 2000, and 1025 are
  // kept as they are.
  for (const auto& c : {Case{1024, false}, Case{1025, true}}) {
    // An empty log makes runs() count this round alone.
    fs::remove(log());
    ASSERT_TRUE(make_dirs(cache_dir()));
    write_bytes(cache_file(), c.existing);
    auto p = prepare_preview_source(source_, tools_, Way::Direct);
    ASSERT_TRUE(p) << p.error();
    EXPECT_TRUE(p->remuxed);
    EXPECT_EQ(p->play_path, cache_file());
    EXPECT_EQ(runs(), c.reused ? 0u : 1u) << c.existing;
    EXPECT_EQ(fs::file_size(cache_file()), c.reused ? c.existing : 2000u) << c.existing;
    // The source is probed even when its copy is reused, so the format shown is that of the
    // original and not MP4.
    EXPECT_EQ(p->source_format, "mpeg") << c.existing;
  }
}

TEST_F(Remux, TouchedSourceGetsANewCopy) {
  auto first = prepare_preview_source(source_, tools_, Way::Direct);
  ASSERT_TRUE(first);
  set_mtime(source_, 1700000001);
  auto second = prepare_preview_source(source_, tools_, Way::Direct);
  ASSERT_TRUE(second);
  EXPECT_NE(first->play_path, second->play_path);
  // The copy of the older version is left in place; making a new one does not clear it away.
  EXPECT_TRUE(fs::exists(first->play_path));
  EXPECT_EQ(runs(), 2u);
}

TEST_F(Remux, PlainCopyFollowsARefusedTag) {
  write_bytes(fs::path(cache_file()).replace_extension("partial.mp4"), 10);  // left by a crash
  // Only the attempt with the tag is refused, so the second one, without it, has to succeed.
  ffmpeg(1, 0);
  auto p = prepare_preview_source(source_, tools_, Way::Direct);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(fs::file_size(cache_file()), 2000u);
  // This local list hides the fixture's runs() for the rest of the test.
  const auto runs = lines_of(log());
  ASSERT_EQ(runs.size(), 2u);
  // The tagged attempt comes first even though this source is MPEG-2. Apart from the tag both
  // attempts have the same arguments, and only the first video stream is copied.
  const std::string input = "-nostdin -i file:" + source_.string() + " -map 0:v:0 -c copy";
  EXPECT_NE(runs[0].find(input + " -tag:v hvc1 -movflags +faststart file:"), std::string::npos) << runs[0];
  EXPECT_NE(runs[1].find(input + " -movflags +faststart file:"), std::string::npos) << runs[1];
  EXPECT_FALSE(fs::exists(fs::path(cache_file()).replace_extension("partial.mp4")));
}

TEST_F(Remux, CopyFailuresNameTheirCause) {
  struct Case {
    std::string ffmpeg;  // empty: the fake one, refusing both attempts
    std::string want;
  };
  // A program given by a path is looked for before it is started, so a missing one gives a single
  // message. A bare name is looked up only at the start, so both attempts fail and their reasons
  // are joined by " | ", just like the two refusals in the first row.
  const Case cases[] = {
      {"", "预览 remux 失败（源可能是监控 MPEG-PS）。ffmpeg: tag refused | copy refused"},
      {(root_ / "missing/ffmpeg").string(),
       "未找到 ffmpeg（" + (root_ / "missing/ffmpeg").string() + "）。预览 remux 需要它。"},
      {"korvane-no-such-ffmpeg",
       "预览 remux 失败（源可能是监控 MPEG-PS）。ffmpeg: 启动 ffmpeg 失败（korvane-no-such-ffmpeg）: No such file or "
       "directory (os error 2) | 启动 ffmpeg 失败（korvane-no-such-ffmpeg）: No such file or directory (os error 2)"},
  };
  ffmpeg(1, 1);
  for (const auto& c : cases) {
    Tools t = tools_;
    if (!c.ffmpeg.empty()) t.ffmpeg = c.ffmpeg;
    auto made = remux_stream_copy(source_, cache_file(), t);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.want);
    // A failed copy leaves neither the finished file nor the partial one, so a later call cannot
    // take a broken file for a copy.
    EXPECT_FALSE(fs::exists(cache_file()));
    EXPECT_FALSE(fs::exists(fs::path(cache_file()).replace_extension("partial.mp4")));
  }
}

// A copy that fails goes on to the H.264 transcode, whose share done the chip shows; when that
// fails too, the user reads one sentence, and the file is not tried again until it changes.
TEST_F(Remux, ACopyThatFailsIsTranscodedAndAFileNothingShowsIsToldOnce) {
  ffmpeg(1, 1, 0);
  std::vector<double> shares;
  auto p = prepare_preview_source(source_, tools_, Way::Direct);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->way, Way::Transcode);
  EXPECT_EQ(p->play_path, preview_cache::transcode_file_for(source_));
  EXPECT_EQ(fs::file_size(p->play_path), 2000u);
  // Nothing is listed as being prepared once the call has returned.
  EXPECT_TRUE(preparing().empty());
  // Two refused copies and one transcode make three runs, and the transcode is the last line of
  // the log.
  ASSERT_EQ(runs(), 3u);
  EXPECT_NE(lines_of(log())[2].find("-an -c:v libx264"), std::string::npos);

  json seen;
  const auto progress = [&](double share) { shares.push_back(share); };
  ASSERT_TRUE(transcode_copy(source_, root_ / "t.mp4", 12.0, tools_, progress));
  // The fake reports 6,000,000 microseconds done, and 6 of 12.0 seconds is 0.5.
  EXPECT_EQ(shares, std::vector<double>{0.5});

  // The transcode made above would otherwise be reused, and the failure wanted next would not
  // happen.
  fs::remove_all(cache_dir());
  ffmpeg(1, 1, 1);
  // the transcode failed: ffmpeg does not decode it, and the scan and the export use ffmpeg
  const std::string sentence =
      "无法预览「cam01.dav」（MPEG-PS · mpeg2video）：这段视频解不出画面，检测与导出也无法进行，请转成 MP4 后重新导入";
  auto failed = prepare_preview_source(source_, tools_, Way::Direct);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), sentence);
  const size_t tried = runs();
  // No failed way is named here, so without a remembered failure this call would answer Direct. It
  // has to return the same sentence without another ffmpeg run.
  auto again = prepare_preview_source(source_, tools_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), sentence);
  EXPECT_EQ(runs(), tried);
  EXPECT_FALSE(fs::exists(preview_cache::transcode_file_for(source_)));
  set_mtime(source_, 1700000002);
  // ffmpeg still refuses everything, but the new version starts again at Direct, which needs no
  // ffmpeg.
  EXPECT_TRUE(prepare_preview_source(source_, tools_));  // a new version is tried anew
}

TEST_F(Remux, CacheFolderThatCannotBeMade) {
  write_bytes(root_ / "data", 1);  // a file where the data folder should be
  auto made = remux_stream_copy(source_, cache_file(), tools_);
  ASSERT_FALSE(made);
  // Only the beginning is compared, because the system's own error text follows it.
  EXPECT_EQ(made.error().rfind("预览缓存目录失败: ", 0), 0u) << made.error();
  auto p = prepare_preview_source(source_, tools_, Way::Direct);
  ASSERT_FALSE(p);
  // A cache that cannot be written says nothing about the video, so the sentence names neither
  // container nor codec and tells the user that scan and export still work.
  EXPECT_EQ(p.error(), "无法预览「cam01.dav」：预览缓存写不进去（磁盘满或无权限），请腾出空间后重选；检测与导出不受影响");
}

TEST_F(Remux, OpenPathIsCanonicalised) {
  probes("mov,mp4,m4a,3gp,3g2,mj2", "avc1");
  fs::create_symlink(source_, root_ / "link.mp4");
  auto p = prepare_for_open((root_ / "link.mp4").string(), tools_);
  ASSERT_TRUE(p) << p.error();
  // The player gets the file the link points to, not the link.
  EXPECT_EQ(p->play_path, source_);

  auto missing = prepare_for_open("/no/such/video.mp4", tools_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "预览路径不可读: No such file or directory (os error 2) (/no/such/video.mp4)");
}

// The real tools on small generated files: an MPEG-PS recording is copied once into an MP4
// that the player opens; DivX in AVI, which no MP4 holds, is transcoded to H.264.
TEST_F(Remux, RealToolsOnGeneratedFiles) {
  const Tools real;
  // ffmpeg draws the test picture itself, so no sample video is needed: one second of 160x120 at
  // 25 frames.
  const auto make = [&](const fs::path& out, const char* codec, const char* format) {
    auto r = run_capture(SpawnOptions{{real.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                       "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", codec,
                                       "-pix_fmt", "yuv420p", "-f", format, out.string()}});
    ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  };
  make(root_ / "direct.mp4", "libx264", "mp4");
  make(root_ / "dvr.mpg", "mpeg2video", "mpeg");
  make(root_ / "people.avi", "msmpeg4v3", "avi");

  auto direct = prepare_preview_source(root_ / "direct.mp4", real);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->way, Way::Direct);
  EXPECT_EQ(direct->source_format, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_NEAR(direct->probed.length, 1.0, 0.1);
  // Has to be checked before the two calls below, which create the folder.
  EXPECT_FALSE(fs::exists(cache_dir()));

  auto copied = prepare_preview_source(root_ / "dvr.mpg", real, Way::Direct);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(copied->way, Way::Remux);
  EXPECT_EQ(copied->play_path.parent_path(), cache_dir());
  // A stream copy changes the container only, so the codec is still that of the recording.
  EXPECT_EQ(probe(copied->play_path, real).codec, "mpeg2video");

  // For this codec the copy is left out, and the failed direct try leads straight to the
  // transcode.
  auto transcoded = prepare_preview_source(root_ / "people.avi", real, Way::Direct);
  ASSERT_TRUE(transcoded) << transcoded.error();
  EXPECT_EQ(transcoded->way, Way::Transcode);
  const Probed made = probe(transcoded->play_path, real);
  EXPECT_EQ(made.codec, "h264");
  // The whole second must have been transcoded, give or take a tenth.
  EXPECT_NEAR(made.length, 1.0, 0.1);
}

}  // namespace
}  // namespace kv::preview_remux
