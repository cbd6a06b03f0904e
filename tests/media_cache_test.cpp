// The media cache: names, limits, eviction, and downloads from a local HTTP server.
#include "media/media_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <random>

#include "media_test_support.h"

namespace kv {
namespace {

using namespace kv::testing;
using media::cache_limits;
using media::evict_media_cache;

struct NameCase {
  const char* in;
  const char* want;
};
// Each character outside ASCII letters, digits, "-", "_" and "." becomes one underscore, counted
// by character and not by byte: the two Chinese characters take six bytes but give two
// underscores.
const NameCase kKeys[] = {
    {"a/b c", "a_b_c"},
    {"A-z_0.9", "A-z_0.9"},
    {"比赛", "__"},
    {"é:x", "__x"},
    {"..", ".."},
};
// The query is cut off before the last path segment is searched for a dot, so "v.mp4?x=a/b.c"
// still gives mp4. Up to eight characters are accepted and nine fall back to mp4. A leading dot
// starts no extension, whereas a trailing dot gives an empty one, not the fallback.
const NameCase kExtensions[] = {
    {"https://cdn/v.MOV?sig=1", "MOV"},
    {"https://cdn/v.mp4?x=a/b.c", "mp4"},
    {"https://cdn/video", "mp4"},
    {"https://cdn/v.abcdefgh", "abcdefgh"},
    {"https://cdn/v.abcdefghi", "mp4"},
    {"https://cdn/.mp4", "mp4"},
    {"https://cdn/..", "mp4"},
    {"https://cdn/v.", ""},
    {"https://cdn/a.d/v", "mp4"},
    {"https://cdn/v.\xff", "mp4"},
    {"https://cdn/v.视频", "视频"},
};

TEST(MediaCacheNames, KeysAndExtensions) {
  for (const auto& c : kKeys) EXPECT_EQ(media::safe_media_key(c.in), c.want) << c.in;
  for (const auto& c : kExtensions) EXPECT_EQ(media::media_extension(c.in), c.want) << c.in;
}

TEST(MediaCacheLimits, FromTheEnvironment) {
  constexpr std::uint64_t GiB = 1ull << 30;
  struct Case {
    const char *gb, *hours;
    std::uint64_t cap, grace;
  };
  // Numbers are clamped, to 1 to 500 GiB and 0 to 720 hours, while text that is no number gives
  // the defaults of 40 GiB and 24 hours. So "-2" hours becomes 0 and "inf" becomes 720, but "nan",
  // an empty value and a number after a blank count as unreadable. Fractions hold: 1.5 hours are
  // 5400 seconds.
  const Case cases[] = {
      {nullptr, nullptr, 40 * GiB, 24 * 3600},
      {"0.5", "0", 1 * GiB, 0},
      {"1000", "1000", 500 * GiB, 720 * 3600},
      {"abc", "abc", 40 * GiB, 24 * 3600},
      {"2.5", "1.5", 2 * GiB + GiB / 2, 5400},
      {"+3", "-2", 3 * GiB, 0},
      {" 3", "", 40 * GiB, 24 * 3600},
      {"nan", "inf", 40 * GiB, 720 * 3600},
  };
  for (const auto& c : cases) {
    // A null pointer stands for an unset variable, which is a different case from the empty
    // string.
    c.gb ? ::setenv("TQ_MEDIA_CACHE_MAX_GB", c.gb, 1) : ::unsetenv("TQ_MEDIA_CACHE_MAX_GB");
    c.hours ? ::setenv("TQ_MEDIA_CACHE_GRACE_HOURS", c.hours, 1) : ::unsetenv("TQ_MEDIA_CACHE_GRACE_HOURS");
    const auto l = cache_limits();
    EXPECT_EQ(l.cap_bytes, c.cap) << (c.gb ? c.gb : "unset");
    EXPECT_EQ(l.grace_seconds, c.grace) << (c.hours ? c.hours : "unset");
  }
  ::unsetenv("TQ_MEDIA_CACHE_MAX_GB");
  ::unsetenv("TQ_MEDIA_CACHE_GRACE_HOURS");
}

class MediaCache : public MediaEnv {
 protected:
  fs::path cache() const { return data / "app.korvane.korvane" / "media-cache"; }

  // A sparse file of `mib` MiB whose modification time lies `age` seconds back (negative: ahead).
  fs::path entry(const std::string& name, std::uint64_t mib, long long age) {
    const fs::path p = cache() / name;
    write(p, "");
    // Growing the empty file sets its size without writing data, so entries of hundreds of MiB
    // cost next to no disk space.
    fs::resize_file(p, mib << 20);
    // The first element is the access time, left as it is; the second is the modification time, by
    // which eviction judges age.
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - age, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    return p;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(cache())) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
  Result<json> cached(const std::string& key, const std::string& url, std::uint64_t size = 0) {
    return call_command("ensure_media_cached", {{"mediaKey", key}, {"cdnUrl", url}, {"sizeBytes", size}});
  }
};

TEST_F(MediaCache, EvictsOldestOutsideTheGrace) {
  ::setenv("TQ_MEDIA_CACHE_MAX_GB", "1", 1);
  ::setenv("TQ_MEDIA_CACHE_GRACE_HOURS", "1", 1);
  // The cap is 1024 MiB. With old1, old2 and ahead gone, kept and young still hold 1200 MiB, but
  // neither may be removed, so the cache stays over its cap. The part file survives although it is
  // the oldest and its suffix is in capitals.
  const auto kept = entry("kept.mp4", 600, 5 * 3600);
  entry("old1.mp4", 600, 3 * 3600);
  entry("old2.mp4", 600, 2 * 3600);
  entry("young.mp4", 600, 600);
  entry("ahead.mp4", 100, -3600);
  entry("fetching.PART", 4000, 9 * 3600);
  fs::create_directories(cache() / "folder");
  fs::create_symlink(cache() / "gone", cache() / "broken.mp4");

  ASSERT_TRUE(evict_media_cache(cache(), kept));
  // Oldest first: the kept file is passed over, the young one is protected, and a time in the
  // future protects nothing.
  EXPECT_EQ(names(), (std::vector<std::string>{"broken.mp4", "fetching.PART", "folder", "kept.mp4", "young.mp4"}));

  ::setenv("TQ_MEDIA_CACHE_GRACE_HOURS", "0", 1);
  // Without a grace even a file of age 0 can go: kept, young and new make 1800 MiB, removing young
  // leaves 1200, still over the cap, and removing new leaves 600.
  entry("new.mp4", 600, 0);
  ASSERT_TRUE(evict_media_cache(cache(), kept));
  EXPECT_EQ(names(), (std::vector<std::string>{"broken.mp4", "fetching.PART", "folder", "kept.mp4"}));
}

TEST_F(MediaCache, StopsAtTheCapAndSparesYoungFiles) {
  ::setenv("TQ_MEDIA_CACHE_MAX_GB", "1", 1);
  // The three add up to 1500 MiB. Removing a.mp4 leaves 800, under the cap of 1024, so b.mp4 stays
  // although it too is older than the grace.
  entry("a.mp4", 700, 3 * 86400);
  entry("b.mp4", 700, 2 * 86400);
  entry("c.mp4", 100, 1 * 86400 + 60);
  // This path names no file, so nothing is exempt as the file to keep.
  ASSERT_TRUE(evict_media_cache(cache(), cache() / "none"));
  EXPECT_EQ(names(), (std::vector<std::string>{"b.mp4", "c.mp4"}));

  // Over the cap only through files inside the grace (24 hours by default): nothing goes.
  fs::remove(cache() / "b.mp4");
  fs::remove(cache() / "c.mp4");
  entry("d.mp4", 700, 60);
  entry("e.mp4", 700, 120);
  ASSERT_TRUE(evict_media_cache(cache(), cache() / "none"));
  EXPECT_EQ(names(), (std::vector<std::string>{"d.mp4", "e.mp4"}));
}

TEST_F(MediaCache, DownloadsOnceAndHits) {
  TestHttpServer server;
  server.on("/v.MOV", {200, "movie bytes"});
  // The key becomes a_b_c and the extension comes from the URL without its query. The size, 11, is
  // the length of the body.
  auto r = cached("a/b c", server.url("/v.MOV?sig=1"), 11);
  ASSERT_TRUE(r) << r.error();
  const std::string target = (cache() / "a_b_c.MOV").string();
  EXPECT_EQ(*r, (json{{"path", target}, {"skipped", false}}));
  EXPECT_EQ(*read_file(target), "movie bytes");
  EXPECT_FALSE(fs::exists(cache() / "a_b_c.part"));

  // A hit renews the file's time, so that eviction takes other files first.
  const timespec past[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 7200, 0}};
  ::utimensat(AT_FDCWD, target.c_str(), past, 0);
  // This URL lacks the query, yet it finds the same file, since the name is built from key and
  // extension. The hit count of 1 confirms that nothing was fetched again.
  auto hit = cached("a/b c", server.url("/v.MOV"), 11);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (json{{"path", target}, {"skipped", true}, {"reason", "already_cached"}}));
  EXPECT_EQ(server.hits("/v.MOV"), 1);
  EXPECT_GT(fs::last_write_time(target).time_since_epoch(),
            (fs::file_time_type::clock::now() - std::chrono::minutes(5)).time_since_epoch());
}

// What lies at the part file's name, a planted link or what a killed download left, is
// neither followed nor kept.
TEST_F(MediaCache, ThePartFileIsMadeNew) {
  TestHttpServer server;
  server.on("/v.mp4", {200, "fresh bytes"});
  const fs::path victim = write(data / "victim.txt", "keep");
  struct Case {
    const char* key;
    fs::path link_to;  // else a stale part file
  };
  // Writing through the first link would overwrite the victim, and opening the second for writing
  // would fail because its folder does not exist. Appending to the stale file would leave old
  // bytes in front of the new ones.
  const Case cases[] = {{"linked", victim}, {"dangling", "/nonexistent/x"}, {"stale", {}}};
  for (const auto& c : cases) {
    // The first round runs before any download has made the folder, and the link or stale file
    // needs it.
    fs::create_directories(cache());
    const fs::path part = cache() / (std::string(c.key) + ".part");
    if (c.link_to.empty()) write(part, "half of an old download");
    else fs::create_symlink(c.link_to, part);
    auto r = cached(c.key, server.url("/v.mp4"), 11);
    ASSERT_TRUE(r) << c.key << ": " << r.error();
    EXPECT_EQ(*read_file((*r)["path"].get<std::string>()), "fresh bytes") << c.key;
    // symlink_status looks at the link itself; a plain exists would follow the dangling one and
    // report it as absent even if it were still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(part))) << c.key;
    EXPECT_EQ(*read_file(victim), "keep") << c.key;
  }
}

TEST_F(MediaCache, EmptyFileCountsOnlyWithoutASize) {
  TestHttpServer server;
  server.on("/v.mp4", {200, "fresh"});
  const auto target = write(cache() / "k.mp4", "");
  // Size 0 means that no size is known, so the empty file is taken as a hit and the server is not
  // asked.
  auto zero = cached("k", server.url("/v.mp4"), 0);
  ASSERT_TRUE(zero);
  EXPECT_EQ((*zero)["reason"], "already_cached");
  EXPECT_EQ(server.hits("/v.mp4"), 0);

  // With a size given, the same empty file no longer counts and is replaced. The download succeeds
  // although its 5 bytes differ from the 100 announced.
  auto sized = cached("k", server.url("/v.mp4"), 100);
  ASSERT_TRUE(sized) << sized.error();
  EXPECT_EQ((*sized)["skipped"], false);
  EXPECT_EQ(*read_file(target), "fresh");
}

TEST_F(MediaCache, Failures) {
  TestHttpServer server;
  // A redirect must not reach a protocol that is refused when asked for directly, so this one has
  // to fail with the same error as the plain file URL. The relative redirect after it must be
  // followed.
  server.on("/to-file", {302, "", {{"Location", "file:///etc/hostname"}}});
  server.on("/hop", {302, "", {{"Location", "/v.mp4"}}});
  server.on("/v.mp4", {200, "after a hop"});
  const std::string closed_port = "http://127.0.0.1:1/v.mp4";

  struct Case {
    std::string key, url, want;  // want: the error, or "" for success
  };
  const Case cases[] = {
      {"  ", server.url("/v.mp4"), "mediaKey 为空"},
      {"k", " \t", "cdnUrl 为空"},
      {"k404", server.url("/missing.mp4"), "download HTTP 404 Not Found"},
      {"kfile", "file:///etc/hostname", "download: Protocol \"file\" not supported or disabled in libcurl"},
      {"kredir", server.url("/to-file"), "download: Protocol \"file\" not supported or disabled in libcurl"},
      {"kclosed", closed_port, "download: Failed to connect to 127.0.0.1 port 1 after"},
      {"khop", server.url("/hop"), ""},
  };
  for (const auto& c : cases) {
    auto r = cached(c.key, c.url, 0);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*read_file((*r)["path"].get<std::string>()), "after a hop");
      continue;
    }
    ASSERT_FALSE(r) << c.key;
    // Only the start is compared, because the message for a refused connection goes on with
    // details that vary from run to run.
    EXPECT_EQ(r.error().substr(0, c.want.size()), c.want) << c.key;
    // The failing URLs either end in .mp4 or have no extension and fall back to it, so this is the
    // name a wrongly kept file would have.
    EXPECT_FALSE(fs::exists(cache() / (c.key + ".mp4"))) << c.key;
  }
}

TEST_F(MediaCache, ConcurrentCallsForOneKeyGiveOneIntactFile) {
  std::string body(8 << 20, '\0');
  // The fixed seed makes each run use the same bytes, and their irregular content makes a cut or
  // interleaved write show up.
  std::mt19937 rng(7);
  for (auto& ch : body) ch = static_cast<char>(rng());
  TestHttpServer server;
  server.on("/big.mp4", {200, body});

  const auto args = std::make_shared<json>(
      json{{"mediaKey", "same"}, {"cdnUrl", server.url("/big.mp4")}, {"sizeBytes", body.size()}});
  // Each thread fills its own slot and has its own context, so no lock is needed; the answers are
  // read only after both joins.
  std::optional<Result<json>> answers[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] {
      Context cx;
      answers[i] = media::ensure_media_cached(Args("ensure_media_cached", "main", args), cx);
    });
  for (auto& t : threads) t.join();
  for (auto& a : answers) ASSERT_TRUE(a && *a) << a->error();
  // One call downloads and the other must find the finished file, so exactly one reports
  // `skipped`, whichever thread came first.
  EXPECT_NE((**answers[0])["skipped"], (**answers[1])["skipped"]);
  EXPECT_EQ(server.hits("/big.mp4"), 1);
  // Comparing inside EXPECT_TRUE keeps 8 MiB of binary data out of the failure message.
  EXPECT_TRUE(*read_file(cache() / "same.mp4") == body);
  EXPECT_EQ(names(), std::vector<std::string>{"same.mp4"});
}

}  // namespace
}  // namespace kv
