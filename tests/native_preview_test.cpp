/*
 * Checks the video preview against a fake host and fake players, so no window or decoder takes
 * part. An open gets its player and rectangle from the fake host, and its answer stays pending
 * until the test itself calls the stored ready callback with a success or an error. Some steps
 * call the module's functions directly and others go by command name through the dispatcher; both
 * act on the same preview. That preview is process-wide state, so TearDown closes it after each
 * test, and the test that breaks the lock has to run last.
 */
#include "preview/native_preview.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/main_loop.h"
#include "shell/dispatcher.h"

namespace kv::native_preview {
namespace {

namespace fs = std::filesystem;

// What the fake players were asked, kept beyond their lifetime.
struct Record {
  std::vector<std::string> calls;
  // Up by one per constructed player and down by one per destroyed one, so 0 proves that the
  // player was really torn down.
  int alive = 0;
  bool shown = false, playing = false, fail_play = false;
  double seek_to = -1, volume = -1;
  // Held here so that a test can decide when the first frame arrives, or report a load error
  // instead. It is empty again once the player is destroyed, and calling it then would throw
  // std::bad_function_call.
  std::function<void(Status)> ready;
};

class FakePlayer : public Player {
 public:
  explicit FakePlayer(std::shared_ptr<Record> r) : r_(std::move(r)) { ++r_->alive; }
  ~FakePlayer() override {
    --r_->alive;
    r_->ready = nullptr;
  }
  void place(const Rect& r, bool pass_through) override {
    rect_ = r;
    // Sizes are cut to whole numbers in the log, so a width of 100.375 reads as 100; placed()
    // still returns the exact rectangle.
    r_->calls.push_back("place " + std::to_string(int(r.w)) + "x" + std::to_string(int(r.h)) +
                        (pass_through ? " through" : ""));
  }
  Rect placed() const override { return rect_; }
  void set_shown(bool shown) override { r_->shown = shown; }
  void start(std::function<void(Status)> ready) override { r_->ready = std::move(ready); }
  void play() override {
    // The exception leaves through the preview code that called play, which is how the last test
    // breaks the lock.
    if (r_->fail_play) throw std::runtime_error("player fault");
    r_->playing = true;
  }
  void pause() override { r_->playing = false; }
  void seek(double s) override { r_->seek_to = s; }
  // Fixed and non-zero, as is the duration, so an answer shows whether it was read from a player
  // (4.5 and 12.5) or given without one (0).
  double position() const override { return 4.5; }
  double duration() const override { return 12.5; }
  bool playing() const override { return r_->playing; }
  bool hardware_decoding() const override { return false; }
  void set_muted(bool) override {}
  void set_volume(double v) override { r_->volume = v; }

 private:
  std::shared_ptr<Record> r_;
  Rect rect_;
};

class FakeHost : public Host {
 public:
  Result<Rect> rect_for(const Frame& f) override {
    if (!in_window) return err(kNotInWindow);
    // Page pixels times zoom: a frame 32 wide at zoom 1.5 becomes 48 wide.
    return Rect{f.x * zoom, f.y * zoom, f.w * zoom, f.h * zoom};
  }
  Result<std::unique_ptr<Player>> make_player(const std::string&) override {
    // The host keeps its own reference to the record, so tests can still inspect a player after it
    // is destroyed. Records stay in order of creation.
    players.push_back(std::make_shared<Record>());
    return std::unique_ptr<Player>(new FakePlayer(players.back()));
  }
  bool in_window = true;
  double zoom = 1;
  std::vector<std::shared_ptr<Record>> players;
};

std::string text_of(const Result<json>& r) { return r ? r->dump() : "ERR " + r.error(); }

// Runs a command by name and turns the outcome into one string: the JSON dump, "ERR " plus the
// message, or a marker when nothing came back within ten seconds. Dumps list their keys
// alphabetically, so whole strings can be compared.
std::string call(const std::string& name, const json& args) {
  Context cx;
  const auto w = dispatch_and_wait(command_table(), cx, name, Parsed::of(args), std::chrono::seconds(10));
  EXPECT_TRUE(w.found) << name;
  return w.answer ? text_of(*w.answer) : "<no answer>";
}

class NativePreview : public ::testing::Test {
 protected:
  void SetUp() override {
    // The thread running the test has to count as the main thread before any preview call or
    // dispatch.
    set_main_thread();
    char tmpl[] = "/tmp/kv-preview-XXXXXX";
    root_ = mkdtemp(tmpl);
    video_ = root_ / "match.mp4";
    // The content is no real video. The path only has to exist, since the fake player never reads
    // it.
    std::ofstream(video_) << "video";
    host_ = std::make_shared<FakeHost>();
  }
  void TearDown() override {
    // Must come while the fixture is still alive, because the callback passed by open_video
    // captures this.
    close();
    fs::remove_all(root_);
  }

  // Opens the video; the answer arrives once the test reports the first frame.
  std::optional<Result<json>>& open_video(const Frame& f = Frame{0, 0, 320, 180}) {
    // Clears the result of an earlier open, so a value seen afterwards belongs to this one. The
    // returned reference is to the member itself and fills in later.
    answer_.reset();
    open(host_, video_.string(), "mov,mp4,m4a,3gp,3g2,mj2", "direct", f,
         [this](Result<json> r) { answer_ = std::move(r); });
    return answer_;
  }
  Record& player(size_t i = 0) { return *host_->players.at(i); }

  fs::path root_, video_;
  std::shared_ptr<FakeHost> host_;
  std::optional<Result<json>> answer_;
};

TEST_F(NativePreview, AnswersWithoutAPreview) {
  struct Case {
    const char* name;
    json args;
    const char* want;
  };
  // With no preview, play and seek are errors, while the others answer normally, some with ok
  // false. The volume comes back unclamped but narrowed to a 32-bit float, which turns 1.7 into
  // 1.7000000476837158. Closing twice shows that a repeated close is harmless.
  const Case cases[] = {
      {"cmd_preview_play", json::object(), "ERR 没有预览"},
      {"cmd_preview_pause", json::object(), R"({"ok":true,"playing":false})"},
      {"cmd_preview_seek", {{"seconds", 3}}, "ERR 没有预览"},
      {"cmd_preview_status", json::object(), R"({"duration":0,"ok":true,"open":false,"playing":false,"t":0})"},
      {"cmd_preview_set_visible", {{"visible", false}}, R"({"ok":true})"},
      {"cmd_preview_set_muted", {{"muted", true}}, R"({"muted":true,"ok":false,"reason":"no_preview"})"},
      {"cmd_preview_set_volume",
       {{"volume", 1.7}},
       R"({"ok":false,"reason":"no_preview","volume":1.7000000476837158})"},
      {"cmd_preview_set_frame",
       {{"payload", {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}}},
       R"({"ok":false,"reason":"no_preview"})"},
      {"cmd_preview_close", json::object(), R"({"ok":true})"},
      {"cmd_preview_close", json::object(), R"({"ok":true})"},
      {"cmd_preview_open",
       {{"payload", {{"path", video_.string()}, {"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}}},
       "ERR 预览 WebView 尚未挂到窗口"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.want) << c.name;
  EXPECT_EQ(text_of(reapply_last_frame()), R"({"ok":false,"reason":"no_preview"})");
}

TEST_F(NativePreview, OpenAnswersOnceTheFirstFrameIsReady) {
  auto& answer = open_video(Frame{0, 0, 10, 10});
  EXPECT_FALSE(answer);
  // The 10x10 frame is raised to the minimum of 32x32, and the player is placed and shown before
  // its first frame is ready.
  EXPECT_EQ(player().calls, std::vector<std::string>{"place 32x32"});
  EXPECT_TRUE(player().shown);
  EXPECT_EQ(text_of(status()), R"({"duration":12.5,"engine":"gstreamer","ok":true,"open":true,"path":")" +
                                   video_.string() + R"(","playing":false,"t":4.5})");

  player().ready(ok_status());
  ASSERT_TRUE(answer);
  EXPECT_EQ(text_of(*answer),
            R"({"duration":12.5,"engine":"gstreamer","hw":false,"note":"GStreamer 直出原片","ok":true,"path":")" +
                video_.string() + R"(","ready":true,"remuxed":false,"sourceFormat":"mov,mp4,m4a,3gp,3g2,mj2","way":"direct"})");
}

TEST_F(NativePreview, OpenThatCannotLoadLeavesNoPreview) {
  auto& answer = open_video();
  player().ready(err("Could not determine type of stream."));
  ASSERT_TRUE(answer);
  EXPECT_EQ(text_of(*answer), "ERR 预览播放失败: Could not determine type of stream.");
  EXPECT_EQ(player().alive, 0);
  EXPECT_EQ(text_of(status()), R"({"duration":0,"ok":true,"open":false,"playing":false,"t":0})");
}

TEST_F(NativePreview, SecondOpenReplacesTheFirst) {
  auto& first = open_video();
  std::optional<Result<json>> second;
  // Uses its own result variable, because first refers to answer_ and must keep the answer of the
  // replaced open.
  open(host_, video_.string(), "mpeg", "remux", Frame{0, 0, 320, 180}, [&](Result<json> r) { second = std::move(r); });
  // The first answers as it stood when it was replaced, before its first frame.
  ASSERT_TRUE(first);
  // The fake would report 12.5, so 0.0 shows that the answer was not read from a player with a
  // loaded video.
  EXPECT_EQ((**first)["duration"], 0.0);
  EXPECT_EQ(player(0).alive, 0);
  EXPECT_EQ(player(1).alive, 1);
  player(1).ready(ok_status());
  ASSERT_TRUE(second);
  // The way "remux" sets this flag and selects another note than "direct" does.
  EXPECT_EQ((**second)["remuxed"], true);
  EXPECT_EQ((**second)["note"], "源是监控容器（非标准 MP4），已流复制成可播缓存；未重编码。检测仍用原片。");
}

TEST_F(NativePreview, FailedOpensAndTheOldPreview) {
  open_video();
  player().ready(ok_status());
  // A play path that is gone leaves the old preview in place.
  std::optional<Result<json>> gone;
  open(host_, (root_ / "gone.mp4").string(), "", "direct", Frame{0, 0, 320, 180},
       [&](Result<json> r) { gone = std::move(r); });
  ASSERT_TRUE(gone);
  EXPECT_EQ(text_of(*gone), "ERR 预览路径不可读: No such file or directory (os error 2)");
  EXPECT_EQ(player(0).alive, 1);
  EXPECT_EQ((*status())["open"], true);

  // Once the new player exists the old one is gone, also when the page is not in a window.
  host_->in_window = false;
  open_video();
  ASSERT_TRUE(answer_);
  EXPECT_EQ(text_of(*answer_), "ERR 预览 WebView 尚未挂到窗口");
  // Reading player(1) also shows that a player had been made before the missing window stopped the
  // open; both are gone by now.
  EXPECT_EQ(player(0).alive + player(1).alive, 0);
  EXPECT_EQ((*status())["open"], false);
}

TEST_F(NativePreview, PlacementReportsSizeChanges) {
  open_video(Frame{0, 0, 100, 100});
  struct Case {
    Frame f;
    const char* want;
  };
  // The cases build on each other, as each size is compared with an earlier placement. Growing
  // from 100 to 100.375 is too little to report, and moving alone does not count, but going on to
  // 101 does. The last case is raised to 32x32, and the wanted size is reported after that raise.
  const Case cases[] = {
      {{0, 0, 100, 100},
       R"({"h":100.0,"ok":true,"sizeChanged":false,"stuck":false,"w":100.0,"wantH":100.0,"wantW":100.0})"},
      {{4, 4, 100.375, 100},
       R"({"h":100.0,"ok":true,"sizeChanged":false,"stuck":false,"w":100.375,"wantH":100.0,"wantW":100.375})"},
      {{0, 0, 101, 100},
       R"({"h":100.0,"ok":true,"sizeChanged":true,"stuck":false,"w":101.0,"wantH":100.0,"wantW":101.0})"},
      {{0, 0, 10, 10}, R"({"h":32.0,"ok":true,"sizeChanged":true,"stuck":false,"w":32.0,"wantH":32.0,"wantW":32.0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(set_frame(c.f)), c.want) << c.f.w;

  // Page pixels scale with the zoom (the minimum is in page pixels); a reapply places the last
  // frame as the page sent it.
  host_->zoom = 1.5;
  ASSERT_TRUE(set_frame(Frame{5, 6, 10, 60, true}));
  player().calls.clear();
  EXPECT_EQ((*reapply_last_frame())["sizeChanged"], false);
  // The width of 10 is first raised to 32 and then scaled to 48, and the height of 60 becomes 90.
  // Scaling before the raise would give 32 instead of 48.
  EXPECT_EQ(player().calls, std::vector<std::string>{"place 48x90 through"});

  host_->in_window = false;
  EXPECT_EQ(text_of(set_frame(Frame{0, 0, 200, 200})), "ERR 预览 WebView 尚未挂到窗口");
  host_->in_window = true;
  // Still 48, so the 200x200 frame that failed without a window did not replace the remembered
  // one.
  EXPECT_EQ((*reapply_last_frame())["w"], 48.0);
}

TEST_F(NativePreview, PlaybackCommands) {
  open_video();
  player().ready(ok_status());
  EXPECT_EQ(call("cmd_preview_play", json::object()), R"({"ok":true,"playing":true})");
  EXPECT_TRUE(player().playing);
  // The answer repeats the requested -3, but the player is sent to 0.
  EXPECT_EQ(call("cmd_preview_seek", {{"seconds", -3}}), R"({"ok":true,"t":-3.0})");
  EXPECT_EQ(player().seek_to, 0.0);

  // Hiding pauses; placement keeps a hidden preview hidden; showing does not resume.
  EXPECT_EQ(call("cmd_preview_set_visible", {{"visible", false}}), R"({"ok":true,"visible":false})");
  EXPECT_FALSE(player().playing);
  EXPECT_FALSE(player().shown);
  ASSERT_TRUE(set_frame(Frame{0, 0, 640, 360}));
  EXPECT_FALSE(player().shown);
  EXPECT_EQ(call("cmd_preview_set_visible", {{"visible", true}}), R"({"ok":true,"visible":true})");
  EXPECT_TRUE(player().shown);
  EXPECT_FALSE(player().playing);

  struct Case {
    double asked;
    const char* want;
    double given;
  };
  // With a preview open the volume is clamped to 0..1, in the answer as well as for the player.
  // 0.3 passes through a 32-bit float, hence the long decimal.
  const Case volumes[] = {
      {1.7, R"({"ok":true,"volume":1.0})", 1.0},
      {-0.5, R"({"ok":true,"volume":0.0})", 0.0},
      {0.3, R"({"ok":true,"volume":0.30000001192092896})", 0.30000001192092896},
  };
  for (const auto& v : volumes) {
    EXPECT_EQ(call("cmd_preview_set_volume", {{"volume", v.asked}}), v.want) << v.asked;
    EXPECT_EQ(player().volume, v.given) << v.asked;
  }
  EXPECT_EQ(call("cmd_preview_set_muted", {{"muted", true}}), R"({"muted":true,"ok":true})");
}

TEST_F(NativePreview, WorkFromAnotherThreadRunsOnTheMainThread) {
  std::optional<Result<json>> from_worker;
  std::thread worker([&] { from_worker = on_main([] { return Result<json>(json(on_main_thread())); }); });
  // The worker blocks in on_main until this thread runs its work, so joining before this loop
  // would deadlock.
  run_main_until([&] { return from_worker.has_value(); }, std::chrono::seconds(10));
  worker.join();
  ASSERT_TRUE(from_worker);
  EXPECT_EQ(text_of(*from_worker), "true");
  // Called on the main thread, the work has to run at once, since nothing is pumping the loop
  // here.
  EXPECT_EQ(text_of(on_main([] { return Result<json>(json(on_main_thread())); })), "true");
}

// Last in this file: a broken lock stays broken for the rest of the process.
TEST_F(NativePreview, BrokenLockAnswersPreviewLockAndTearsNewPlayersDown) {
  open_video();
  player().ready(ok_status());
  player().fail_play = true;
  EXPECT_EQ(call("cmd_preview_play", json::object()), "ERR player fault");
  // fail_play is still set, so this different message shows that the lock is refused before the
  // player is reached.
  EXPECT_EQ(call("cmd_preview_play", json::object()), "ERR preview lock");
  EXPECT_EQ(call("cmd_preview_status", json::object()), "ERR preview lock");
  // Closing still answers ok with the broken lock, which TearDown relies on too.
  EXPECT_EQ(call("cmd_preview_close", json::object()), R"({"ok":true})");

  open_video();
  ASSERT_TRUE(answer_);
  EXPECT_EQ(text_of(*answer_), "ERR preview lock");
  // The second open did create a player, but it was destroyed again when the lock could not be
  // taken.
  EXPECT_EQ(player(1).alive, 0);
}

}  // namespace
}  // namespace kv::native_preview
