// read_file_chunk, hash_local_file and stat_local_file through the dispatcher, on real files.
#include "relay/local_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/subprocess.h"
#include "relay_support.h"

namespace kv::relay {
namespace {

using test::answer_text;
using test::call;

// Members are initialised in declaration order, so `home` must stay first: the others build on its
// path. `ten` already exists on disk after construction, while `folder` and `fifo` are mere paths
// until SetUp creates them.
struct LocalFiles : ::testing::Test {
  test::TempHome home;
  std::string ten = home.file("ten.bin", "0123456789");
  std::string folder = (home.path() / "folder").string();
  std::string fifo = (home.path() / "fifo").string();
  void SetUp() override {
    ASSERT_TRUE(make_dirs(folder));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  }
};

TEST_F(LocalFiles, ReadChunk) {
  struct Case {
    std::string path;
    std::uint64_t offset, length;
    std::string want;  // decoded bytes, or "ERR " + message
  };
  const std::string missing = (home.path() / "missing").string();
  // A length past the end is cut, so 100 bytes from offset 8 give the last two, and an offset at
  // or past the end gives an empty chunk, not an error. Length must lie in 1 to 16,777,216. The
  // NUL is appended as a counted string because a literal would end there. Offset 2^63 is one more
  // than a signed 64-bit file offset can hold, hence the error from the seek.
  const Case cases[] = {
      {ten, 0, 4, "0123"},
      {ten, 8, 100, "89"},
      {ten, 10, 1, ""},  // offset = size
      {ten, 11, 5, ""},
      {ten, 0, 0, "ERR 分片大小不合法"},
      {ten, 0, 16'777'217, "ERR 分片大小不合法"},
      {" \t", 0, 1, "ERR path 为空"},
      {missing, 0, 1, "ERR 打开失败: No such file or directory (os error 2)"},
      {folder, 0, 1, "ERR 打开失败: 不是文件"},
      {fifo, 0, 1, "ERR 打开失败: 不是文件"},  // answered at once, not waiting for a writer
      {ten + std::string(1, '\0') + "x", 0, 1, "ERR 打开失败: file name contained an unexpected NUL byte"},
      {ten, 1ull << 63, 1, "ERR seek: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    auto r = call("read_file_chunk", {{"path", c.path}, {"offset", c.offset}, {"length", c.length}});
    // A failed answer has no value to decode, so the loop goes on to the next case.
    if (!r) {
      EXPECT_EQ("ERR " + r.error(), c.want) << c.path << " @" << c.offset;
      continue;
    }
    auto bytes = base64_decode(r->get<std::string>());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, c.want) << c.path << " @" << c.offset;
  }
}

// Two files whose names differ only in a trailing blank: if the path were trimmed before opening,
// the answer would be "without". Blanks count only in the check for an empty path, as the " \t"
// case of ReadChunk shows.
TEST_F(LocalFiles, PathIsUsedUntrimmed) {
  home.file("name ", "with blank");
  home.file("name", "without");
  auto r = call("read_file_chunk", {{"path", (home.path() / "name ").string()}, {"offset", 0}, {"length", 64}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*base64_decode(r->get<std::string>()), "with blank");
}

TEST_F(LocalFiles, ChunkOfSixteenMebibytes) {
  // One byte more than the largest chunk, so the first read shows that the limit itself is
  // allowed, and the second, starting right behind it, finds exactly the one byte left.
  const std::string big = home.file("big.bin", std::string(kMaxChunkBytes + 1, 'z'));
  auto whole = call("read_file_chunk", {{"path", big}, {"offset", 0}, {"length", kMaxChunkBytes}});
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(base64_decode(whole->get<std::string>())->size(), kMaxChunkBytes);
  auto tail = call("read_file_chunk", {{"path", big}, {"offset", kMaxChunkBytes}, {"length", kMaxChunkBytes}});
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ(*base64_decode(tail->get<std::string>()), "z");
}

TEST_F(LocalFiles, Hash) {
  // Three blocks of 1 MiB and a piece: the digest must cover every block, compared with sha256sum.
  std::string several;
  // The pattern repeats every 251 bytes, which does not divide 1 MiB, so the blocks all differ and
  // one that is skipped, repeated or swapped changes the digest.
  for (std::size_t i = 0; i < 3 * (1u << 20) + 5; ++i) several += static_cast<char>(i * 7 % 251);
  const std::string blocks = home.file("blocks.bin", several);
  // The tool prints 64 hex digits before the file name; the table below takes only those.
  auto sum = run_capture(SpawnOptions{{"sha256sum", blocks}});
  ASSERT_TRUE(sum && sum->status.success());

  struct Case {
    std::string path, want;
  };
  // A digest is expected with its JSON quotes, an error as plain text after "ERR ".
  const Case cases[] = {
      {home.file("empty", ""), "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\""},
      {home.file("abc", "abc"), "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\""},
      {blocks, "\"" + sum->out.substr(0, 64) + "\""},
      {"", "ERR path 为空"},
      {folder, "ERR 打开失败: 不是文件"},
      {fifo, "ERR 打开失败: 不是文件"},
      {(home.path() / "missing").string(), "ERR 打开失败: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(call("hash_local_file", {{"path", c.path}})), c.want) << c.path;
}

TEST_F(LocalFiles, Stat) {
  const std::string link = (home.path() / "link.mp4").string();
  ASSERT_EQ(::symlink(ten.c_str(), link.c_str()), 0);
  // The bytes 0xff and 0xfe never occur in UTF-8, so this name cannot be given as text, and the
  // answer is expected to carry the name video.mp4 instead.
  const std::string bad_name = home.file("\xff\xfe.mp4", "12345");
  const std::string base = home.path().string();
  struct Case {
    std::string path, want;
  };
  // Name and path follow the path as given, so a link keeps its own name and a double slash stays
  // in `path` but not in `name`. The two ".." cases fail differently: from a folder it leads to a
  // folder, which is no file, while behind a regular file the path cannot be resolved at all.
  const Case cases[] = {
      {ten, dump_compact(json{{"name", "ten.bin"}, {"path", ten}, {"sizeBytes", 10}})},
      {link, dump_compact(json{{"name", "link.mp4"}, {"path", link}, {"sizeBytes", 10}})},  // the target's size
      {base + "//ten.bin", dump_compact(json{{"name", "ten.bin"}, {"path", base + "//ten.bin"}, {"sizeBytes", 10}})},
      {bad_name, dump_compact(json{{"name", "video.mp4"}, {"path", bad_name}, {"sizeBytes", 5}})},
      {folder, "ERR 不是文件"},
      {folder + "/..", "ERR 不是文件"},
      {fifo, "ERR 不是文件"},
      {ten + "/..", "ERR stat: Not a directory (os error 20)"},
      {base + "/missing", "ERR stat: No such file or directory (os error 2)"},
      {"  ", "ERR path 为空"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(call("stat_local_file", {{"path", c.path}})), c.want) << c.path;
}

}  // namespace
}  // namespace kv::relay
