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

void write_script(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
}

void set_mtime(const fs::path& p, time_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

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
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    source_ = root_ / "cam01.dav";
    write_bytes(source_, 5000);
    set_mtime(source_, 1700000000);
    tools_.ffprobe = (root_ / "ffprobe").string();
    tools_.ffmpeg = (root_ / "ffmpeg").string();
    probes("mpeg", "[0][0][0][0]");
    ffmpeg_ok();
  }
  void TearDown() override { fs::remove_all(root_); }

  void probes(const std::string& container, const std::string& tag) {
    write_script(tools_.ffprobe, "case \"$*\" in\n  *format=format_name:stream=codec_tag_string*)\n"
                                 "    printf 'codec_tag_string=%s\\nformat_name=%s\\n' '" + tag + "' '" + container +
                                     "' ;;\nesac\n");
  }
  // `tagged` and `plain` are the exit codes of the attempt with and without "-tag:v hvc1".
  void ffmpeg(int tagged, int plain) {
    write_script(tools_.ffmpeg, "echo \"$*\" >> '" + log().string() +
                                    "'\n"
                                    "for last; do :; done\n"
                                    "case \"$*\" in\n"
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
  EXPECT_EQ(cache_name_for(root_ / "gone.dav"), cache_name((root_ / "gone.dav").string(), 0, 0));
}

TEST_F(Remux, ProbesDecideBetweenDirectPlayAndCopy) {
  struct Case {
    const char* container;
    const char* tag;
    bool direct;
  };
  const Case cases[] = {
      {"mov,mp4,m4a,3gp,3g2,mj2", "avc1", true},
      {"mov,mp4,m4a,3gp,3g2,mj2", "hvc1", true},
      {" MOV, MP4 ", "avc1", true},
      {"matroska,webm", "avc1", false},
      {"mpegts", "avc1", false},
      {"mov,mp4,m4a,3gp,3g2,mj2", "[0][0][0][0]", false},
      {"mov,mp4,m4a,3gp,3g2,mj2", "0x0000", false},
      {"mov,mp4,m4a,3gp,3g2,mj2", "undf", false},
      {"mov,mp4,m4a,3gp,3g2,mj2", "", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(cache_dir());
    probes(c.container, c.tag);
    auto p = prepare_preview_source(source_, tools_);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->remuxed, !c.direct) << c.container << " / " << c.tag;
    EXPECT_EQ(p->play_path, c.direct ? source_ : cache_file()) << c.container << " / " << c.tag;
    EXPECT_EQ(fs::exists(cache_file()), !c.direct) << c.container << " / " << c.tag;
  }
}

TEST_F(Remux, WithoutFfprobeTheFileIsCopied) {
  tools_.ffprobe = (root_ / "no-such-ffprobe").string();
  auto p = prepare_preview_source(source_, tools_);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->remuxed);
  EXPECT_EQ(p->source_format, "");
  EXPECT_EQ(fs::file_size(cache_file()), 2000u);
}

TEST_F(Remux, CacheFileIsReusedOnlyAbove1024Bytes) {
  struct Case {
    size_t existing;
    bool reused;
  };
  for (const auto& c : {Case{1024, false}, Case{1025, true}}) {
    fs::remove(log());
    ASSERT_TRUE(make_dirs(cache_dir()));
    write_bytes(cache_file(), c.existing);
    auto p = prepare_preview_source(source_, tools_);
    ASSERT_TRUE(p) << p.error();
    EXPECT_TRUE(p->remuxed);
    EXPECT_EQ(p->play_path, cache_file());
    EXPECT_EQ(runs(), c.reused ? 0u : 1u) << c.existing;
    EXPECT_EQ(fs::file_size(cache_file()), c.reused ? c.existing : 2000u) << c.existing;
    EXPECT_EQ(p->source_format, c.reused ? "mov,mp4" : "mpeg") << c.existing;
    EXPECT_EQ(p->tag, c.reused ? "hvc1" : "[0][0][0][0]") << c.existing;
  }
}

TEST_F(Remux, TouchedSourceGetsANewCopy) {
  auto first = prepare_preview_source(source_, tools_);
  ASSERT_TRUE(first);
  set_mtime(source_, 1700000001);
  auto second = prepare_preview_source(source_, tools_);
  ASSERT_TRUE(second);
  EXPECT_NE(first->play_path, second->play_path);
  EXPECT_TRUE(fs::exists(first->play_path));
  EXPECT_EQ(runs(), 2u);
}

TEST_F(Remux, PlainCopyFollowsARefusedTag) {
  write_bytes(fs::path(cache_file()).replace_extension("partial.mp4"), 10);  // left by a crash
  ffmpeg(1, 0);
  auto p = prepare_preview_source(source_, tools_);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(fs::file_size(cache_file()), 2000u);
  const auto runs = lines_of(log());
  ASSERT_EQ(runs.size(), 2u);
  const std::string input = "-nostdin -i file:" + source_.string() + " -map 0:v:0 -c copy";
  EXPECT_NE(runs[0].find(input + " -tag:v hvc1 -movflags +faststart file:"), std::string::npos) << runs[0];
  EXPECT_NE(runs[1].find(input + " -movflags +faststart file:"), std::string::npos) << runs[1];
  EXPECT_FALSE(fs::exists(fs::path(cache_file()).replace_extension("partial.mp4")));
}

TEST_F(Remux, FailuresNameTheirCause) {
  struct Case {
    std::string ffmpeg;  // empty: the fake one, refusing both attempts
    std::string want;
  };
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
    auto p = prepare_preview_source(source_, t);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), c.want);
    EXPECT_FALSE(fs::exists(cache_file()));
    EXPECT_FALSE(fs::exists(fs::path(cache_file()).replace_extension("partial.mp4")));
  }
}

TEST_F(Remux, CacheFolderThatCannotBeMade) {
  write_bytes(root_ / "data", 1);  // a file where the data folder should be
  auto p = prepare_preview_source(source_, tools_);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().rfind("预览缓存目录失败: ", 0), 0u) << p.error();
}

TEST_F(Remux, OpenPathIsCanonicalised) {
  probes("mov,mp4,m4a,3gp,3g2,mj2", "avc1");
  fs::create_symlink(source_, root_ / "link.mp4");
  auto p = prepare_for_open((root_ / "link.mp4").string(), tools_);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->play_path, source_);

  auto missing = prepare_for_open("/no/such/video.mp4", tools_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "预览路径不可读: No such file or directory (os error 2) (/no/such/video.mp4)");
}

// The real tools on small generated files: an H.264 MP4 plays as it is; an MPEG-PS recording is
// copied once into a playable MP4 and the copy is reused.
TEST_F(Remux, RealToolsOnGeneratedFiles) {
  const Tools real;
  const auto make = [&](const fs::path& out, const char* format) {
    auto r = run_capture(SpawnOptions{{real.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                       "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264",
                                       "-pix_fmt", "yuv420p", "-f", format, out.string()}});
    ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  };
  make(root_ / "direct.mp4", "mp4");
  make(root_ / "dvr.mpg", "mpeg");

  auto direct = prepare_preview_source(root_ / "direct.mp4", real);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_FALSE(direct->remuxed);
  EXPECT_EQ(direct->source_format, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_FALSE(fs::exists(cache_dir()));

  auto copied = prepare_preview_source(root_ / "dvr.mpg", real);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_TRUE(copied->remuxed);
  EXPECT_EQ(copied->source_format, "mpeg");
  EXPECT_EQ(copied->play_path.parent_path(), cache_dir());
  auto again = prepare_preview_source(copied->play_path, real);  // the copy itself plays directly
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->remuxed);
  EXPECT_EQ(again->tag, "avc1");

  auto reused = prepare_preview_source(root_ / "dvr.mpg", real);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->play_path, copied->play_path);
  EXPECT_EQ(reused->source_format, "mov,mp4");
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_dir()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kv::preview_remux
