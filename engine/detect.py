"""Goal detection: follows white, ball-sized moving blobs through frames
sampled at the processing rate and reports a candidate when a blob that was
seen approaching enters a goal polygon and stays there.

ffmpeg hands over only the part of the picture around the goals, already
scaled, as planar YUV 4:2:0 (decoder.py). What is decoded, and in which
order, is the schedule's choice (schedule.py); this module probes the video,
works out the scan's plan and turns the goals its detectors confirm into
events.

What the pictures show is the tracking module's work. With its native kernel
it loads while ffprobe runs, unless a decoder started on a guess. Without
it, it loads cv2, which takes most of a second, so this module does not
import it: the scan loads it once its decoder is running, and numpy while
ffprobe runs."""

import contextlib
import copy
import math
import os
import time
from typing import NamedTuple

import decoder
import events
import procs
import project
import schedule
from contract import EngineError, Progress, warn


def _cfg(params, section, key, default):
    value = params.get(section, {}).get(key) if section else params.get(key)
    return default if value is None or isinstance(value, bool) else value


class Settings:
    def __init__(self, params):
        self.frame_step = max(1, int(_cfg(params, None, "frame_step", 2)))
        self.fps_process = float(_cfg(params, None, "fps_process", 12.5))
        self.proc_width = int(_cfg(params, None, "proc_width", 640))
        self.white_low = _hsv(_cfg(params, "ball", "hsv_white_low", [0, 0, 170]))
        self.white_high = _hsv(_cfg(params, "ball", "hsv_white_high", [180, 60, 255]))
        self.min_area = float(_cfg(params, "ball", "min_area", 6))
        self.max_area = float(_cfg(params, "ball", "max_area", 400))
        self.max_aspect = float(_cfg(params, "ball", "max_aspect", 2.5))
        self.min_fill = float(_cfg(params, "ball", "min_fill", 0.35))
        self.motion_threshold = float(_cfg(params, "ball", "motion_threshold", 22))
        self.max_speed = float(_cfg(params, "ball", "max_speed_px", 900))
        self.min_entry_speed = float(_cfg(params, "ball", "min_entry_speed_px", 40))
        # What tells the ball from a person, in the calibration's own measure (the goal's height,
        # 2.44 m, against the ball's 0.22 m): its speed in goal heights a second, how straight it
        # goes, and how much of its way to the goal it is seen apart from anyone.
        self.min_ball_speed = float(_cfg(params, "ball", "min_speed_goal_heights", 1.0))
        self.min_straightness = float(_cfg(params, "ball", "min_straightness", 0.7))
        self.min_free_share = float(_cfg(params, "ball", "min_free_share", 0.5))
        self.ball_px = 0  # the ball's width in processed pixels, set by each detector from its goals
        self.learn = float(_cfg(params, "background", "learn_rate", 0.05))
        self.learn_moving = float(_cfg(params, "background", "moving_learn_rate", 0.005))
        self.learn_still = float(_cfg(params, "background", "still_learn_rate", 0.03))
        self.still_frames = int(_cfg(params, "background", "still_frames", 10))
        self.approach_sec = float(_cfg(params, "goal_event", "approach_window_sec", 1.5))
        self.min_approach = int(_cfg(params, "goal_event", "min_approach_points", 3))
        self.confirm_sec = float(_cfg(params, "goal_event", "confirm_sec", 0.8))
        self.min_inside = int(_cfg(params, "goal_event", "min_inside_points", 2))
        self.cooldown = float(_cfg(params, "goal_event", "cooldown_sec", 4.0))
        self.merge_window = float(_cfg(params, "goal_event", "merge_window_sec", 1.0))
        self.lost_sec = float(_cfg(params, "goal_event", "track_lost_sec", 0.5))
        self.warmup = float(_cfg(params, "scan", "warmup_sec", 3.0))
        self.tail = float(_cfg(params, "scan", "tail_sec", 1.5))
        self.crop_margin = float(_cfg(params, "scan", "crop_margin_px", 64))
        self.fine_warmup = float(_cfg(params, "scan", "fine_warmup_sec", 0.5))


def frame_step(project_dir, cfg):
    """Source frames from one processed frame to the next: the project's own
    frame step, else the parameters' frame_step."""
    record = project.read_json(os.path.join(project_dir, "project.json"), missing={})
    step = record.get("frameStep") if isinstance(record, dict) else None
    if isinstance(step, int) and not isinstance(step, bool) and step >= 1:
        return step
    return cfg.frame_step


def _hsv(value):
    if not (isinstance(value, list) and len(value) == 3 and all(
            isinstance(v, (int, float)) and not isinstance(v, bool) and 0 <= v <= 255 for v in value)):
        raise ValueError(f"HSV 阈值应为 3 个 0–255 的数: {value}")
    return [int(v) for v in value]


class View:
    """The part of the source picture the detector reads: the box around the
    goals' approach areas widened by a margin (source pixels, even edges for
    the chroma planes), scaled to about `proc_width` pixels across the whole
    picture."""

    def __init__(self, width, height, proc_width, goals, rw, rh, margin):
        pw = max(64, proc_width - proc_width % 2)
        scale = pw / width  # processed pixels per source pixel
        cx, cy = width / rw, height / rh  # source pixels per calibration pixel
        xs = [x * cx for _, pts, _ in goals for x, _ in pts]
        ys = [y * cy for _, pts, _ in goals for _, y in pts]
        reach = max(pad * cx for _, _, pad in goals) + margin / scale
        x0 = max(0, int(math.floor(min(xs) - reach)) // 2 * 2)
        y0 = max(0, int(math.floor(min(ys) - reach)) // 2 * 2)
        x1 = min(width - width % 2, int(math.ceil(max(xs) + reach + 1)) // 2 * 2 + 2)
        y1 = min(height - height % 2, int(math.ceil(max(ys) + reach + 1)) // 2 * 2 + 2)
        if x1 - x0 < 2 or y1 - y0 < 2:  # goals outside the picture: read all of it
            x0, y0, x1, y1 = 0, 0, width - width % 2, height - height % 2
        self.width, self.height, self.box = width, height, (x0, y0, x1, y1)
        self.w = max(2, int(round((x1 - x0) * scale / 2)) * 2)
        self.h = max(2, int(round((y1 - y0) * scale / 2)) * 2)
        self.kx, self.ky = self.w / (x1 - x0), self.h / (y1 - y0)
        # Each goal as the tracking module's Goal takes it, masks made once OpenCV is loaded.
        self.goal_args = [(gid, pts, pad, self.kx * cx, self.ky * cy, (self.h, self.w), x0 * self.kx, y0 * self.ky)
                          for gid, pts, pad in goals]

    @property
    def shape(self):
        return self.h, self.w

    @property
    def cut(self):
        x0, y0, x1, y1 = self.box
        return x0 > 0, y0 > 0, x1 < self.width - 1, y1 < self.height - 1

    def filters(self):
        x0, y0, x1, y1 = self.box
        return f"crop={x1 - x0}:{y1 - y0}:{x0}:{y0},scale={self.w}:{self.h}:flags=bilinear,format=yuv420p"

    @property
    def frame_bytes(self):
        return self.w * self.h * 3 // 2

    def source_xy(self, x, y):
        return x / self.kx + self.box[0], y / self.ky + self.box[1]


# How far short of the end the last decoded frame may fall: the frame grid
# and a video stream a little shorter than the file's index stay within it.
CUT_SHORT_SEC = 1.0


class Setup(NamedTuple):
    """What a scan takes from the project, read while ffprobe runs."""
    name: str      # the media name the events carry
    camera: str
    entry: dict    # the camera's calibration
    cfg: Settings
    step: int      # source frames from one processed frame to the next


def _setup(project_dir, video):
    """The Setup of a scan of `video`."""
    item = project.find_media(project_dir, video)
    name = item.get("name") if item and isinstance(item.get("name"), str) and item.get("name") else os.path.basename(video)
    camera, entry = project.calibration_for(project_dir, name, os.path.basename(video))
    try:
        cfg = Settings(project.load_params(project_dir))
    except (TypeError, ValueError, AttributeError) as e:
        raise EngineError(f"config/params.json 参数无效: {e}") from None
    return Setup(name, camera, entry, cfg, frame_step(project_dir, cfg))


class _Plan:
    """What a scan decodes, worked out from the facts of the video: its size,
    frame rate and duration (None when unknown), and its probe (`info`: how to seek in it; None
    on a guess)."""

    def __init__(self, flags, setup, width, height, fps, duration, info=None):
        entry, cfg, step = setup.entry, setup.cfg, setup.step
        self.info = info
        self.start = max(0.0, flags["start-sec"])
        self.end = duration if duration is not None else math.inf
        self.beyond = self.start >= self.end  # the start lies past the end of the video
        if flags.get("max-sec") is not None:
            self.end = min(self.end, self.start + max(0.0, flags["max-sec"]))
        self.src_fps = fps or 25.0
        self.rate = self.src_fps / step
        if cfg.fps_process > 0:
            self.rate = min(self.rate, cfg.fps_process)
        rw, rh = project.resolution_of(entry, width, height)
        self.view = View(width, height, cfg.proc_width, project.goals_of(entry), rw, rh, cfg.crop_margin)
        # Sample on a grid anchored at 0 so that every run over the same seconds
        # sees the same frames; decode a little before and after the range so
        # that goals at its edges are seen approaching and confirmed.
        self.first = math.floor(max(0.0, self.start - cfg.warmup) * self.rate) / self.rate
        self.last = self.end + cfg.tail if math.isfinite(self.end) else math.inf
        # A range that reaches the end of the file is decoded to the end without
        # a length, so that a guess that knows no duration asks for the same.
        reaches_end = not math.isfinite(self.end) if duration is None else self.end >= duration
        self.until = math.inf if reaches_end else self.last

    def live(self, video, loop_filter=False):
        """The single full-rate pass over the whole range: (its first second,
        ffmpeg's arguments); without the deblocking filter unless asked, as
        on a stream whose every frame is a reference (schedule.choose)."""
        a = math.floor(self.first * self.rate + 1e-6) / self.rate
        return a, decoder.decoder_args(video, self.view, a, self.until, self.rate, loop_filter=loop_filter, info=self.info)


def _early_decoder(video, setup, flags, reach, damage):
    """A full-rate decoder started before ffprobe answers, on the guess that
    the video has the size its calibration was made at and at least the
    processing rate times the frame step; None when there is nothing to go on.
    Answers (decoder, plan) for the caller to check against the probe; none
    without a setup.

    Only pictures up to 720p, which decode on one core and scan in a few
    seconds: larger ones decode on every core, where a wrong guess (a stream
    scanned coarsely) would hold up the probe and the decoders it plans.
    Nor where the native kernel scans on two cores or more: there a scan of
    a minute or more is cut into halves and this decoder closed unused, and
    its head start on a shorter one is less than what it takes from ffprobe
    meanwhile; the cv2 kernel, a second in loading, still gains by it."""
    if setup is None or not os.path.isfile(video) or (decoder.native_kernel() and schedule.cores() >= 2):
        return None
    cfg, step = setup.cfg, setup.step
    size = project.calibrated_size(setup.entry)
    if size is None or any(v < 2 or v != int(v) for v in size) or size[0] * size[1] > 1280 * 720:
        return None
    if cfg.fps_process <= 0:
        return None
    guess = _Plan(flags, setup, int(size[0]), int(size[1]), cfg.fps_process * step, None)
    if guess.start >= guess.end:
        return None
    a, _ = guess.live(video)
    # As the scan of a stream whose every frame is a reference decodes (a B-frame stream closes it).
    return decoder.started(decoder.frames(video, guess.view, a, guess.until, guess.rate, reach=reach,
                                          loop_filter=False, damage=damage)), guess


def run(project_dir, flags):
    began = time.monotonic()
    progress = Progress()
    progress("boot", pct=0)
    video = flags["video"]
    reach, damage = decoder.Reach(), decoder.Damage()
    with contextlib.ExitStack() as stack:
        with procs.probing(video) as probed:
            # What ffprobe does not decide is done while it runs, on the core it leaves free.
            try:
                setup, unset = _setup(project_dir, video), None
            except EngineError as e:
                setup, unset = None, e  # raised after the probe's own faults, in its turn
            # ffprobe and the import take a few tenths of a second on the core
            # the decoder would have, so the decoder starts on a guess.
            early = _early_decoder(video, setup, flags, reach, damage)
            if early is not None:
                stack.callback(early[0].close)
            if decoder.native_kernel():
                if early is None:
                    # Its libraries take a few tens of ms; a decoder on a guess comes first.
                    import tracking  # noqa: F401
            else:
                import numpy  # noqa: F401  (cv2's, for the tracking module)
            info = probed()
        if not info.video or not info.width:
            raise EngineError(f"片段无画面: {video} 没有视频流")
        if unset is not None:
            raise unset
        plan = _Plan(flags, setup, info.width, info.height, info.fps, info.duration, info)
        if plan.beyond:
            raise EngineError(f"起点 {plan.start:.1f}s 超出视频时长 {plan.end:.1f}s: {video}")
        scan = Scan(project_dir, video, setup, plan, progress, reach, damage)
        return scan.run(info, early, began)


class Scan:
    """One scan of a range, as the schedule's strategies work with it: they
    ask it for decoders and detectors, hand it every full-rate frame and tell
    it how far they got; it writes the goals the detectors confirm to the
    events file at once, so that a job cancelled later keeps what it found."""

    def __init__(self, project_dir, video, setup, plan, progress, reach, damage):
        self.project_dir, self.video, self.setup, self.plan = project_dir, video, setup, plan
        self.cfg, self.step, self.view = setup.cfg, setup.step, plan.view
        self.start, self.end, self.first, self.last, self.until = plan.start, plan.end, plan.first, plan.last, plan.until
        self.rate, self.src_fps = plan.rate, plan.src_fps
        self.progress, self.reach, self.damage = progress, reach, damage
        self.loop_filter = True  # whether the decoders deblock: the schedule's choice
        self.found, self.added, self.frames_taken = [], 0, 0
        self.reached_start = False  # a frame was decoded at the start (within one sampling step) or after it
        self._out_dir, self._stem = os.path.join(project_dir, "out"), project.safe_stem(setup.name)
        self._seen = {}

    def frames(self, a, b, coarse=False, queued_bytes=None, counted=True):
        """A started decoder of the grid's frames from a to b (decoder.frames);
        the damaged frames it meets count unless another pass covers them."""
        return decoder.started(decoder.frames(self.video, self.view, a, b, self.rate, coarse, queued_bytes,
                                              self.reach, self.loop_filter, self.damage if counted else None,
                                              self.plan.info))

    def detector(self, background=None, own_goals=False):
        """A new detector; the first loads OpenCV, so it comes once a decoder has started.
        With `own_goals`, its goals' cool-down is its own (the masks are shared)."""
        seen, view = self._seen, self.view
        if not seen:
            import tracking
            seen.update(tracking=tracking, goals=[tracking.Goal(*g) for g in view.goal_args],
                        ignore=tracking.load_ignore(self.project_dir, view))
        goals = [copy.copy(g) for g in seen["goals"]] if own_goals else seen["goals"]
        return seen["tracking"].Detector(self.cfg, goals, seen["ignore"], view.shape, background, view.cut)

    def saw(self, t):
        """A frame at t was decoded."""
        self.reached_start = self.reached_start or t >= self.start - 1.0 / self.rate

    def take(self, looking, t, frame, lo=None, hi=None):
        """One full-rate frame for the detector `looking`; the goals entered
        from lo to hi (the range's start and end unless given) count."""
        for entry in looking.step(t, frame):
            self.keep(entry, lo, hi)
        self.frames_taken += 1
        self.saw(t)

    def keep(self, entry, lo=None, hi=None):
        """A goal entry a detector confirmed, (entry time, goal id, details,
        points inside): it counts when entered from lo to hi (the range's
        start and end unless given) and is written at once."""
        entry_t, gid, details, inside_n = entry
        if (self.start if lo is None else lo) <= entry_t < (self.end if hi is None else hi):
            self.found.append(_event(self.setup, entry_t, gid, details, inside_n, self.view, self.src_fps))
            self.added += events.merge_events(self._out_dir, self._stem, self.found[-1:], self.cfg.merge_window)[0]

    def report(self, reached, share=None, force=False):
        """Progress up to the second `reached`; `share`, the part of the work
        done where that is more than the seconds before `reached` tell."""
        start, end = self.start, self.end
        reached = min(max(reached, start), end)
        pct = 100.0 * (reached - start) / (end - start) if math.isfinite(end) else None
        if share is not None:
            pct = max(pct, 100.0 * share)
        self.progress("scan", force=force, pct=min(99.0, pct) if pct is not None else None, t=reached,
                      end=end if math.isfinite(end) else None, events=len(self.found))

    def run(self, info, early, began):
        """Scans the range and answers the result line."""
        start, end, video, progress = self.start, self.end, self.video, self.progress
        cut_short = False
        if start < end:
            schedule.run(self, info, early)
            if not self.reached_start and info.duration is None and start > 0:
                # A stream that tells no length ends before the range: the page plans on from
                # chunk to chunk until one says where the end is.
                end, cut_short = start, True
                warn(f"{video} 在 {start:.1f}s 之前已到片尾")
            elif not self.reached_start:
                # A cut-short or damaged file: its index promises frames that are not there.
                raise EngineError(f"片段无画面: {video} 在 {start:.1f}s 起解码不出画面（文件不完整或已损坏）")
            else:
                # The index of a file cut short still promises its whole length: the
                # scan answers the second its decoders really got to.
                due = min(end, info.video_duration or end)
                if math.isfinite(due) and self.reach.t < due - CUT_SHORT_SEC:
                    end, cut_short = round(max(start, self.reach.t), 3), True
                    warn(f"{video} 在 {end:.1f}s 处中断（应到 {due:.1f}s），之后的部分无法扫描")
        else:
            self.detector()  # nothing to decode: the calibration's masks are checked all the same
        found, finite, damaged = self.found, math.isfinite(end), self.damage.frames
        # Scanned to its end all the same, but not as a sound file is.
        note = f"{damaged} 帧无法正常解码" if damaged else None
        if note:
            warn(f"{video}：{note}（文件可能已损坏）")
        progress("write", force=True, pct=99.0, t=end if finite else None, events=len(found))
        _, total, file_name = events.merge_events(self._out_dir, self._stem, [], self.cfg.merge_window)
        elapsed = time.monotonic() - began
        scanned = max(0.0, (end if finite else start) - start)
        progress("done", force=True, pct=100.0, t=end if finite else None, events=len(found), note=note)
        result = {"ok": True, "count": len(found), "added": self.added, "total": total, "items": found,
                "events": file_name, "video": self.setup.name, "camera": self.setup.camera, "startSec": start,
                  "endSec": end if finite else None, "cutShort": cut_short, "damagedFrames": damaged,
                  "framesProcessed": self.frames_taken,
                  "fpsProcess": round(self.rate, 3), "elapsedSec": round(elapsed, 3),
                  "speed": round(scanned / elapsed, 2) if elapsed > 0 else None}
        if note:
            result["note"] = note
        return result


def _event(setup, t, gid, evidence, inside_n, view, src_fps):
    """The candidate of a confirmed entry, with the ball evidence the review reads. Its score
    grows with what shows a ball (the points followed, how round and how free of anyone they
    were, how fast and straight the way in): a goal's lies from 0.6 to 1, a candidate marked as
    possibly no ball stays below 0.4."""
    entry, way = evidence.entry, evidence.way
    followed = entry.before + evidence.inside
    quality = (min(1.0, followed / 8.0) + evidence.round + (way.free + evidence.free_inside) / followed
               + min(1.0, way.speed / 3.0) + max(0.0, min(1.0, 2.0 * way.straight - 1.0)) * way.steady ** 0.25) / 5.0
    speed = f"速度 {entry.speed / view.kx:.0f} px/s"
    event = {
        "video": setup.name,
        "t_sec": round(t, 3),
        "goal": gid,
        "camera": setup.camera,
        "frame": int(round(t * src_fps)),
        "ball_xy": [round(v, 1) for v in view.source_xy(*entry.xy)],
        "ball_in": evidence.ball,
        "ball_approach": evidence.ball,
        "ball_evidence": evidence.ball,
        "suspect_no_ball": not evidence.ball,
    }
    if evidence.ball:
        event["score"] = round(0.6 + 0.4 * quality, 3)
        event["reason"] = (f"足球越线进入球门 {gid} · 门前逼近 {entry.approach} 帧 · {speed}"
                           f" · 离人可见 {way.free + evidence.free_inside} 帧")
    else:
        why = "入门前一直贴着人" if evidence.moves_like_ball else "轨迹来回或太慢，不像射门"
        event["score"] = round(0.1 + 0.3 * quality, 3)
        event["reason"] = f"球门 {gid} 处的移动块不像足球：{why} · 门前逼近 {entry.approach} 帧 · {speed}"
        event["flag"] = "疑似没足球"
    return event
