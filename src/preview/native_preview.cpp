/*
 * Keeps the one open preview in a process-wide slot and carries out the page's operations on it.
 * An operation is sent to the main thread, takes the lock, and finds either the open state or an
 * empty slot that gets a fixed answer. Opening builds a player, replaces the old preview, stores
 * the new state and then starts the player; the player's report later answers the waiting open.
 * Teardown and that answer run after the lock is released, because the lock is not recursive and
 * either may lead back into this code.
 */
#include "preview/native_preview.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <optional>

#include "core/files.h"
#include "core/main_loop.h"
#include "core/text.h"
#include "preview/guarded.h"

namespace kv::native_preview {

namespace {

namespace fs = std::filesystem;

// The player is declared after the host, so plain destruction drops the player while the host is
// still alive.
struct PreviewState {
  std::string path;  // the file being played
  Frame last_frame;  // as the page sent it
  std::shared_ptr<Host> host;
  std::unique_ptr<Player> player;
  json open_answer;
  std::function<void(Result<json>)> pending_open;  // until the first frame is ready
};

using Slot = std::optional<PreviewState>;

Guarded<Slot>& state() {
  static Guarded<Slot> s;
  return s;
}

const char* const kNoPreview = "没有预览";

json no_preview() { return json{{"ok", false}, {"reason", "no_preview"}}; }
// JSON has no NaN or infinity, so such values go out as null.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }
double finite_or_0(double v) { return std::isfinite(v) ? v : 0.0; }
// std::max(NaN, 32.0) would return the NaN, hence the separate test.
double at_least_32(double v) { return std::isnan(v) ? 32.0 : std::max(v, 32.0); }

// Queued on the loop itself: g_main_context_invoke would run the work on the calling thread
// whenever that thread can acquire the idle main context.
template <class R>
R run_on_main(const std::function<R()>& work) {
  // Waiting for a queued task on the main thread itself would deadlock, so the work runs in place
  // there.
  if (on_main_thread()) return work();
  auto reply = std::make_shared<std::promise<R>>();
  auto answer = reply->get_future();
  // The queued task takes over the promise. If the loop drops the task without running it, the
  // promise breaks and the waiting caller wakes with a future_error.
  post_to_main(
      [work, reply = std::move(reply)] { reply->set_value(on_main_thread() ? work() : R(err("main thread marker"))); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return err("native preview main-queue result");
  }
}

// Locks the state for `body`; a failure that escapes the body breaks the lock for good.
Result<json> locked(const std::function<Result<json>(Slot&)>& body) {
  // The lock is held inside the try, so unwinding destroys it before the catch and marks the state
  // broken; later calls then answer "preview lock". An error that the body merely returns leaves
  // the lock usable.
  try {
    auto s = state().lock();
    if (!s) return err("preview lock");
    return body(**s);
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

// The shape of every operation on an open preview: `none` answers when there is none.
Result<json> with_state(const std::function<Result<json>(PreviewState&)>& body, const Result<json>& none) {
  // The body runs with the lock held, so it must not call another operation of this namespace that
  // locks the state.
  return run_on_main<Result<json>>([&] { return locked([&](Slot& slot) { return slot ? body(*slot) : none; }); });
}

// Comes back empty both when nothing is open and when the lock is broken.
Slot take_state() {
  Slot taken;
  (void)locked([&](Slot& slot) -> Result<json> {
    // Moving from an optional leaves it engaged, so the slot is emptied explicitly.
    taken = std::exchange(slot, std::nullopt);
    return json();
  });
  return taken;
}

// Tears a taken preview down; an open still waiting for its first frame answers as it stands.
void release_state(PreviewState st) {
  // The player goes first, so whoever gets the answer may open another preview at once.
  st.player.reset();
  if (auto done = std::exchange(st.pending_open, nullptr)) done(st.open_answer);
}

// The 32 minimum applies in page units, before the host maps the rectangle: a 10 by 200 frame is
// mapped as 32 by 200.
Result<Rect> want_rect(Host& host, const Frame& f) {
  Frame sized = f;
  sized.w = at_least_32(f.w);
  sized.h = at_least_32(f.h);
  return host.rect_for(sized);
}

Result<json> apply_frame(PreviewState& st, const Frame& f) {
  KV_TRY(const Rect want, want_rect(*st.host, f));
  const Rect before = st.player->placed();
  // Differences up to half a unit count as rounding: 640.4 wanted over 640 placed is no size
  // change.
  const bool size_changed = std::abs(before.w - want.w) > 0.5 || std::abs(before.h - want.h) > 0.5;
  st.player->place(want, f.ignore_mouse);
  const Rect after = st.player->placed();
  // Measured after placing: 640 wanted and 642 obtained is stuck, 641 is not.
  const bool stuck = std::abs(after.w - want.w) > 1 || std::abs(after.h - want.h) > 1;
  // The raw frame is kept, not the enlarged one, so a later reapply maps it afresh.
  st.last_frame = f;
  return json{{"ok", true},
              {"w", number(after.w)},
              {"h", number(after.h)},
              {"wantW", number(want.w)},
              {"wantH", number(want.h)},
              {"sizeChanged", size_changed},
              {"stuck", stuck}};
}

// Takes the player's load report, and settles the pending open under the lock but calls it after.
void on_ready(const Player* p, const Status& loaded) {
  std::function<void(Result<json>)> done;
  Result<json> answer = json();
  Slot failed;
  (void)locked([&](Slot& slot) -> Result<json> {
    // A late report from a replaced or closed player matches nothing and is dropped; p is compared
    // before it is dereferenced.
    if (!slot || slot->player.get() != p) return json();
    done = std::exchange(slot->pending_open, nullptr);
    if (loaded) {
      slot->open_answer["duration"] = finite_or_0(p->duration());
      slot->open_answer["hw"] = p->hardware_decoding();
      slot->open_answer["ready"] = true;
      answer = slot->open_answer;
    } else {
      answer = err(std::string(kNotPlayed) + loaded.error());
      // pending_open was already taken out, so releasing this state cannot answer the same open
      // twice.
      failed = std::exchange(slot, std::nullopt);
    }
    return json();
  });
  if (failed) release_state(std::move(*failed));
  if (done) done(std::move(answer));
}

const char* note_for(const std::string& way) {
  if (way == "remux") return "源是监控容器（非标准 MP4），已流复制成可播缓存；未重编码。检测仍用原片。";
  if (way == "transcode") return "源编码无法直接预览，已转码成 H.264 预览缓存。检测与导出仍用原片。";
  return "GStreamer 直出原片";
}

// Moves `done` into the stored state only on the way to success; on failure the caller still holds
// it and must answer.
Status open_on_main(const std::shared_ptr<Host>& host, const std::string& play_path, const std::string& source_format,
                    const std::string& way, const Frame& frame, std::function<void(Result<json>)>& done) {
  const bool remuxed = way != "direct";
  std::error_code ec;
  const fs::path canonical = fs::canonical(play_path, ec);
  if (ec) return err("预览路径不可读: " + error_text(ec));
  if (!host) return err(kNotInWindow);
  KV_TRY(std::unique_ptr<Player> player, host->make_player(canonical.string()));

  // The path and the player have succeeded by now; failures before this point leave the old
  // preview running, later ones leave none.
  if (auto old = take_state()) release_state(std::move(*old));
  KV_TRY(const Rect want, want_rect(*host, frame));
  player->place(want, frame.ignore_mouse);
  player->set_shown(true);

  PreviewState st;
  // The answer needs valid UTF-8, while the player was given the path's own bytes.
  st.path = lossy_utf8(canonical.string());
  st.last_frame = frame;
  st.host = host;
  st.open_answer = json{{"ok", true},
                        {"engine", "gstreamer"},
                        {"path", st.path},
                        {"duration", 0.0},
                        {"hw", false},
                        {"remuxed", remuxed},
                        {"way", way},
                        {"ready", false},
                        {"sourceFormat", source_format},
                        {"note", note_for(way)}};
  st.pending_open = std::move(done);
  Player* p = player.get();
  st.player = std::move(player);
  // When the lock is broken the new player is torn down here, never left over the page.
  auto stored = locked([&](Slot& slot) -> Result<json> {
    slot = std::move(st);
    return json();
  });
  // A broken lock kept the body from running, so st still holds the callback, which goes back to
  // the caller.
  if (!stored) {
    done = std::move(st.pending_open);
    return err(stored.error());
  }
  // Started only once stored and unlocked: on_ready ignores a player that is not in the slot, and
  // it takes the lock itself.
  p->start([p](Status loaded) { on_ready(p, loaded); });
  return ok_status();
}

}  // namespace


Result<json> on_main(const std::function<Result<json>()>& work) { return run_on_main<Result<json>>(work); }

void open(std::shared_ptr<Host> host, const std::string& play_path, const std::string& source_format, const std::string& way,
          const Frame& frame, std::function<void(Result<json>)> done) {
  auto opened = run_on_main<Status>([&] { return open_on_main(host, play_path, source_format, way, frame, done); });
  // Reached with `done` intact when opening failed; otherwise on_ready or release_state answers it
  // later.
  if (!opened && done) done(Error{opened.error()});
}

Result<json> set_frame(const Frame& frame) {
  return with_state([&](PreviewState& st) { return apply_frame(st, frame); }, no_preview());
}

Result<json> reapply_last_frame() {
  return with_state([](PreviewState& st) { return apply_frame(st, st.last_frame); }, no_preview());
}

json close() {
  (void)run_on_main<Result<json>>([] {
    if (auto st = take_state()) release_state(std::move(*st));
    return json();
  });
  return json{{"ok", true}};
}

Result<json> play() {
  return with_state(
      [](PreviewState& st) -> Result<json> {
        st.player->play();
        return json{{"ok", true}, {"playing", true}};
      },
      err(kNoPreview));
}

Result<json> pause() {
  // Pausing with nothing open succeeds, whereas play and seek fail.
  const json answer{{"ok", true}, {"playing", false}};
  return with_state(
      [&](PreviewState& st) -> Result<json> {
        st.player->pause();
        return answer;
      },
      answer);
}

Result<json> seek(double seconds) {
  return with_state(
      [&](PreviewState& st) -> Result<json> {
        // NaN and negative times seek to 0, but the answer repeats the time asked for: -3 seeks to
        // 0 and answers -3.
        st.player->seek(std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0));
        return json{{"ok", true}, {"t", number(seconds)}};
      },
      err(kNoPreview));
}

Result<json> status() {
  return with_state(
      [](PreviewState& st) -> Result<json> {
        return json{{"ok", true},
                    {"open", true},
                    {"playing", st.player->playing()},
                    {"t", finite_or_0(st.player->position())},
                    {"duration", finite_or_0(st.player->duration())},
                    {"path", st.path},
                    {"engine", "gstreamer"}};
      },
      json{{"ok", true}, {"open", false}, {"playing", false}, {"t", 0}, {"duration", 0}});
}

Result<json> set_visible(bool visible) {
  return with_state(
      [&](PreviewState& st) -> Result<json> {
        // Hiding pauses; showing again does not resume playback.
        if (!visible) st.player->pause();
        st.player->set_shown(visible);
        return json{{"ok", true}, {"visible", visible}};
      },
      json{{"ok", true}});
}

Result<json> set_muted(bool muted) {
  json none = no_preview();
  none["muted"] = muted;
  return with_state(
      [&](PreviewState& st) -> Result<json> {
        st.player->set_muted(muted);
        return json{{"ok", true}, {"muted", muted}};
      },
      none);
}

Result<json> set_volume(double volume) {
  // Single precision, as the player's volume: 0.3 answers 0.30000001192092896.
  const float asked = static_cast<float>(volume);
  // Infinities clamp to 0 or 1, so NaN is the one value that leaves the player's volume alone and
  // answers null.
  const float clamped = std::isnan(asked) ? asked : std::clamp(asked, 0.0f, 1.0f);
  json none = no_preview();
  // Without a preview the unclamped request is echoed: 1.5 answers 1.5 here, but 1 when a player
  // is open.
  none["volume"] = number(asked);
  return with_state(
      [&](PreviewState& st) -> Result<json> {
        if (std::isfinite(clamped)) st.player->set_volume(clamped);
        return json{{"ok", true}, {"volume", number(clamped)}};
      },
      none);
}

}  // namespace kv::native_preview
