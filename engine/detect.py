"""Goal detection: follows white, ball-sized moving blobs through frames
sampled at the processing rate and reports a candidate when a blob that was
seen approaching enters a goal polygon and stays there.

ffmpeg hands over only the part of the picture around the goals, already
scaled, as planar YUV 4:2:0. A stream with frames that no other frame refers
to (B-frames of an IBBP camera) is first scanned coarsely without decoding
those; the full processing rate is then decoded only around the moments when
a ball-like blob was inside a goal.

What the pictures show is the tracking module's work. With its native kernel
it loads while ffprobe runs, unless a decoder started on a guess. Without
it, it loads cv2, which takes most of a second, so this module does not
import it: the scan loads it once its decoder is running, and numpy while
ffprobe runs."""

import collections
import contextlib
import copy
import functools
import importlib.util
import math
import os
import time

import events
import procs
import project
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


class WindowPlanner:
    """Which stretches of the video the full-rate pass decodes. Every second
    the coarse pass flags opens a window from `before` seconds ahead of it to
    `after` seconds past it, cut to [first, last]; windows that overlap join.
    Flags arrive in time order, and a window is handed out once the coarse
    pass is so far past it that no later flag can join it."""

    def __init__(self, first, last, before, after):
        self.first, self.last, self.before, self.after = first, last, before, after
        self.open = None

    def flag(self, t):
        """Records a flag at t; answers the window closed by it, if any."""
        a, b = max(self.first, t - self.before), min(self.last, t + self.after)
        if self.open is not None and a <= self.open[1]:
            self.open = (self.open[0], max(self.open[1], b))
            return None
        closed, self.open = self.open, (a, b)
        return closed

    def passed(self, t):
        """The coarse pass has reached t: answers the open window when no flag
        at t or later can join it."""
        if self.open is not None and t - self.before > self.open[1]:
            closed, self.open = self.open, None
            return closed
        return None

    def finish(self):
        closed, self.open = self.open, None
        return closed

    def decided(self, t):
        """Every entry before this second is in a window already handed out,
        or in none, once the coarse pass has reached t."""
        bound = t - self.before
        return min(bound, self.open[0]) if self.open is not None else bound


def plan_windows(flags, first, last, before, after, end=None):
    """The windows of a whole coarse pass whose flags are `flags`."""
    planner, out = WindowPlanner(first, last, before, after), []
    for t in flags:
        out.append(planner.flag(t))
        out.append(planner.passed(t))
    if end is not None:
        out.append(planner.passed(end))
    out.append(planner.finish())
    return [w for w in out if w is not None]


def split_range(first, last, cores, rate, shortest=30.0):
    """The range cut into at most `cores` parts of about the same length,
    none shorter than `shortest` seconds, cut on the sampling grid."""
    if not math.isfinite(last):
        return [(first, last)]
    n = max(1, min(cores, int((last - first) // shortest)))
    cuts = [first] + [math.floor((first + (last - first) * i / n) * rate) / rate for i in range(1, n)] + [last]
    return list(zip(cuts, cuts[1:]))


class _Part:
    """One part of the coarse pass: decoded from `lead` so that its
    background has settled at `start`; flags from start to end."""

    def __init__(self, start, end, lead, keep):
        self.start, self.end, self.lead, self.keep = start, end, lead, keep
        self.scout, self.frames, self.held = None, None, []
        self.backgrounds = collections.deque()  # (t, background) about every half second

    def keep_background(self, t):
        if self.backgrounds and t - self.backgrounds[-1][0] < 0.5:
            return
        bg = self.scout.background()
        if bg is not None:
            self.backgrounds.append((t, bg))
            while t - self.backgrounds[0][0] > self.keep + 2.0:
                self.backgrounds.popleft()

    def seed(self, at):
        """The latest background learned at or before `at`, if any."""
        older = [bg for t, bg in self.backgrounds if t <= at]
        return older[-1] if older else None


# How far short of the end the last decoded frame may fall: the frame grid
# and a video stream a little shorter than the file's index stay within it.
CUT_SHORT_SEC = 1.0

# What the decoders of one pass may queue in ffmpeg while OpenCV loads: at
# 720p about the 900 frames a decoder makes in the second that takes.
QUEUED_BYTES = 128 << 20


@functools.cache
def _native_kernel():
    """Whether the scan's per-frame work runs in the native kernel, which
    loads in a few milliseconds and keeps up with any decoder."""
    return importlib.util.find_spec("scan_kernel") is not None


def _read_full(stream, view):
    got = 0
    while got < len(view):
        n = stream.readinto(view[got:])
        if not n:
            return False
        got += n
    return True


class Reach:
    """The furthest second the decoders of one scan got to. A file cut short
    stops every decoder at the cut, whatever its range, so the furthest of
    them tells how far the file really goes."""

    def __init__(self):
        self.t = -math.inf


def _frames(video, view, first, last, rate, coarse=False, queued_bytes=None, reach=None):
    """(t, frame) on the sampling grid from `first` to `last`, decoded by one
    ffmpeg child; a frame is the bytes of a planar YUV 4:2:0 picture of the
    view's size, valid until the next one is asked for. The first next()
    starts the child and answers None at once, so that the caller can load
    OpenCV while ffmpeg decodes. `reach` learns the second of every frame
    read, repeats left out of a coarse pass included."""
    args = _decoder_args(video, view, first, last, rate, coarse, queued_bytes)
    env = procs.huge_page_env() if queued_bytes != 0 else None
    with procs.running(procs.ffmpeg_argv(*args), "解码视频", env=env) as child:
        procs.widen_pipe(child.stdout)
        yield None
        # The frame handed out and the one read after it, which may repeat it.
        bufs, k, n = (bytearray(view.frame_bytes), bytearray(view.frame_bytes)), 0, 0
        while _read_full(child.stdout, memoryview(bufs[n % 2])):
            if reach is not None:
                reach.t = max(reach.t, first + k / rate)
            if not (coarse and n and bufs[n % 2] == bufs[(n - 1) % 2]):
                yield first + k / rate, bufs[n % 2]
                n += 1
            k += 1


def _decoder_args(video, view, first, last, rate, coarse=False, queued_bytes=None):
    """ffmpeg's arguments for _frames().

    ffmpeg writes through a queue of its own (up to `queued_bytes`), so that
    it never waits on a full pipe while a frame is looked at or a module
    loads (it would stop feeding its decoding threads meanwhile); with
    `queued_bytes` 0 it writes straight to the pipe, for a reader that keeps
    up, where the queue's thread and cold buffers only cost. The coarse
    pass skips the frames that no other frame refers to; the fps filter then
    repeats the frame before a gap, and the repeats are left out."""
    # The cropped frames are small: slice threads in the filters cost more
    # than they gain. So do frame threads in the decoder for pictures up to
    # 720p, each of which decodes in about the time that handing it from
    # thread to thread takes; the detector keeps the other core busy.
    args = ["-filter_threads", "1"]
    if coarse:
        args += ["-skip_frame", "noref", "-threads", "1"]
    elif view.width * view.height <= 1280 * 720:
        args += ["-threads", "1"]
    args += ["-ss", f"{first:.6f}", "-i", procs.local_input(video)]
    if math.isfinite(last):
        args += ["-t", f"{last - first:.6f}"]
    # At full rate the fps filter goes first, so that only the frames kept
    # are scaled; a coarse pass has fewer frames than the grid, and scaling
    # them before the fps filter spares the repeats it makes of them.
    chain = f"{view.filters()},fps={rate:.6f}" if coarse else f"fps={rate:.6f},{view.filters()}"
    # The raw "encoder" only copies each frame into a packet; on threads of
    # its own every copy lands in memory that another thread frees.
    args += ["-vf", chain, "-map", "0:V:0", "-c:v", "rawvideo", "-threads", "1"]
    if queued_bytes == 0:
        return args + ["-f", "rawvideo", "pipe:1"]
    queued = max(8, min(1024, (queued_bytes or QUEUED_BYTES) // view.frame_bytes))
    return args + ["-f", "fifo", "-fifo_format", "rawvideo", "-queue_size", str(queued), "pipe:1"]


def _started(frames):
    """The frames of _frames() once its child has started."""
    next(frames)
    return frames


def _setup(project_dir, video):
    """(media name, camera, calibration entry, settings, frame step) of a scan."""
    item = project.find_media(project_dir, video)
    name = item.get("name") if item and isinstance(item.get("name"), str) and item.get("name") else os.path.basename(video)
    camera, entry = project.calibration_for(project_dir, name, os.path.basename(video))
    try:
        cfg = Settings(project.load_params(project_dir))
    except (TypeError, ValueError, AttributeError) as e:
        raise EngineError(f"config/params.json 参数无效: {e}") from None
    return name, camera, entry, cfg, frame_step(project_dir, cfg)


class _Plan:
    """What a scan decodes, worked out from the facts of the video: its size,
    frame rate and duration (None when unknown)."""

    def __init__(self, flags, setup, width, height, fps, duration):
        _, _, entry, cfg, step = setup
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

    def live(self, video):
        """The single full-rate pass over the whole range: (its first second,
        ffmpeg's arguments)."""
        a = math.floor(self.first * self.rate + 1e-6) / self.rate
        return a, _decoder_args(video, self.view, a, self.until, self.rate)


def _early_decoder(video, setup, flags, reach):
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
    if setup is None or not os.path.isfile(video) or (_native_kernel() and len(os.sched_getaffinity(0)) >= 2):
        return None
    _, _, entry, cfg, step = setup
    size = project.calibrated_size(entry)
    if size is None or any(v < 2 or v != int(v) for v in size) or size[0] * size[1] > 1280 * 720:
        return None
    if cfg.fps_process <= 0:
        return None
    guess = _Plan(flags, setup, int(size[0]), int(size[1]), cfg.fps_process * step, None)
    if guess.start >= guess.end:
        return None
    a, _ = guess.live(video)
    return _started(_frames(video, guess.view, a, guess.until, guess.rate, reach=reach)), guess


def run(project_dir, flags):
    began = time.monotonic()
    progress = Progress()
    progress("boot", pct=0)
    video = flags["video"]
    reach = Reach()
    with contextlib.ExitStack() as stack:
        with procs.probing(video) as probed:
            # What ffprobe does not decide is done while it runs, on the core it leaves free.
            try:
                setup, unset = _setup(project_dir, video), None
            except EngineError as e:
                setup, unset = None, e  # raised after the probe's own faults, in its turn
            # ffprobe and the import take a few tenths of a second on the core
            # the decoder would have, so the decoder starts on a guess.
            early = _early_decoder(video, setup, flags, reach)
            if early is not None:
                stack.callback(early[0].close)
            if _native_kernel():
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
        plan = _Plan(flags, setup, info.width, info.height, info.fps, info.duration)
        return _scan(project_dir, video, info, setup, plan, early, began, progress, reach)


def _scan(project_dir, video, info, setup, plan, early, began, progress, reach):
    name, camera, _, cfg, step = setup
    if plan.beyond:
        raise EngineError(f"起点 {plan.start:.1f}s 超出视频时长 {plan.end:.1f}s: {video}")
    start, end, src_fps, rate, view = plan.start, plan.end, plan.src_fps, plan.rate, plan.view
    seen = {}

    def detector(background=None, own_goals=False):
        """A new detector; the first loads OpenCV, so it comes once a decoder has started.
        With `own_goals`, its goals' cool-down is its own (the masks are shared)."""
        if not seen:
            import tracking
            seen.update(tracking=tracking, goals=[tracking.Goal(*g) for g in view.goal_args],
                        ignore=tracking.load_ignore(project_dir, view))
        goals = [copy.copy(g) for g in seen["goals"]] if own_goals else seen["goals"]
        return seen["tracking"].Detector(cfg, goals, seen["ignore"], view.shape, background, view.cut)

    first, last = plan.first, plan.last
    out_dir, stem = os.path.join(project_dir, "out"), project.safe_stem(name)
    found, counted = [], {"frames": 0, "added": 0}
    reached_start = False  # a frame was decoded at the start (within one sampling step) or after it

    def report(reached, share=None, force=False):
        """Progress up to the second `reached`; `share`, the part of the work
        done where that is more than the seconds before `reached` tell."""
        reached = min(max(reached, start), end)
        pct = 100.0 * (reached - start) / (end - start) if math.isfinite(end) else None
        if share is not None:
            pct = max(pct, 100.0 * share)
        progress("scan", force=force, pct=min(99.0, pct) if pct is not None else None, t=reached,
                 end=end if math.isfinite(end) else None, events=len(found))

    def take(looking, t, frame, lo=start, hi=end):
        """One full-rate frame; the goals entered from lo to hi count."""
        nonlocal reached_start
        for entry_t, gid, details, inside_n in looking.step(t, frame):
            if lo <= entry_t < hi:
                # Written at once: a job cancelled later keeps what it found.
                found.append(_event(name, camera, entry_t, gid, details, inside_n, view, src_fps))
                counted["added"] += events.merge_events(out_dir, stem, found[-1:], cfg.merge_window)[0]
        counted["frames"] += 1
        reached_start = reached_start or t >= start - 1.0 / rate

    def fine(a, b, background=None, live=False, started=None):
        """Full-rate detection from a to b; with `live`, the only pass, which
        reports its own progress; `started`, its decoder if already running."""
        a = math.floor(a * rate + 1e-6) / rate
        with contextlib.closing(started or _started(_frames(video, view, a, b, rate, reach=reach))) as frames:
            looking = detector(background)
            for t, frame in frames:
                take(looking, t, frame)
                if live:
                    # Entries before this are decided, confirmed or dropped, so
                    # the second reported is one whose goals are all written.
                    report(t - cfg.confirm_sec - 1.0 / rate)

    def side_by_side(cuts, a):
        """The only pass at full rate, its range cut into parts decoded side
        by side, one decoding thread each, as chunks of a scan are: a part
        takes the goals entered from its cut to the next one, decoded from a
        warm-up before it to a tail after it. The parts are read in turn, so
        that their decoders end together; the first part not yet done
        reports the second it has reached, never past its own end, while
        the share of the frames read tells how far the scan is."""
        ends = [b for _, b in cuts]
        parts, frames_due, taken = [], 0.0, 0
        # Read in turn by a native kernel, the parts' decoders never wait long on a full pipe.
        queued = 0 if _native_kernel() else QUEUED_BYTES // len(cuts)
        with contextlib.ExitStack() as stack:
            for i, (lo, hi) in enumerate(cuts):
                lead = a if i == 0 else math.floor((lo - cfg.warmup) * rate + 1e-6) / rate
                stop = plan.until if i == len(cuts) - 1 else hi + cfg.tail
                frames_due += (min(stop, end) - lead) * rate
                frames = _started(_frames(video, view, lead, stop, rate, queued_bytes=queued, reach=reach))
                stack.callback(frames.close)
                parts.append([frames, lo, hi, None])
            for part in parts:
                part[3] = detector(own_goals=True)
            live, shown = 0, -math.inf
            while live < len(parts):
                for i, part in enumerate(parts):
                    frames, lo, hi, looking = part
                    if frames is None:
                        continue
                    got = next(frames, None)
                    if got is None:
                        part[0] = None
                        continue
                    t, frame = got
                    take(looking, t, frame, lo, hi)
                    taken += 1
                    if i == live:
                        shown = max(shown, min(t - cfg.confirm_sec - 1.0 / rate, ends[i]))
                        report(shown, taken / frames_due)
                while live < len(parts) and parts[live][0] is None:
                    # A part is done: every goal before its end, or before the
                    # cut of a file cut short, is written.
                    shown = max(shown, min(ends[live], reach.t))
                    live += 1
                    if live < len(parts):
                        report(shown, taken / frames_due, force=True)
        # Parts finish out of time order.
        found.sort(key=lambda e: e["t_sec"])

    def coarse():
        """Flags the seconds with a ball-like blob arriving inside a goal on
        the frames that others refer to, and runs the full rate around them.
        Decoding only those frames keeps one core busy at most, so the range
        is cut into parts decoded side by side; the flags of a part reach the
        planner in time order, those of a later part once the parts before it
        are done."""
        nonlocal reached_start
        # A flag may trail the entry by a coarse step or two; before it lie
        # the approach and a short settling of the handed-over background.
        lag = 3.0 * step / src_fps
        planner = WindowPlanner(first, last, cfg.approach_sec + cfg.fine_warmup + lag, cfg.confirm_sec + lag)
        parts = [_Part(a, b, max(first, a - cfg.warmup), planner.before) for a, b in
                 split_range(first, last, len(os.sched_getaffinity(0)), rate)]
        seeds = []  # (flag time, background for a window opened by it)

        def run_fine(window):
            if window is None:
                return
            a, b = window
            seed = next((bg for t, bg in seeds if t >= a), None)
            seeds[:] = [(t, bg) for t, bg in seeds if t > b]
            fine(a, b, seed)

        def apply(t, seed):
            """A coarse frame at t; a seed (a list) when a blob arrived in a goal."""
            if seed is not None:
                seeds.append((t, seed[0]))
                run_fine(planner.flag(t))
            run_fine(planner.passed(t))

        for part in parts:
            part.frames = _started(_frames(video, view, part.lead, part.end, rate, coarse=True,
                                           queued_bytes=QUEUED_BYTES // len(parts), reach=reach))
        for part in parts:
            part.scout = detector()
        live = 0
        while any(p.frames is not None for p in parts):
            for i, part in enumerate(parts):
                if part.frames is None:
                    continue
                got = next(part.frames, None)
                if got is None:
                    part.frames = None
                    continue
                t, frame = got
                part.scout.follow(t, frame)
                part.keep_background(t)
                reached_start = reached_start or t >= start - 1.0 / rate
                if t < part.start:
                    continue  # the lead-in of a later part: its background settles
                # The background a window opened here starts from, taken now.
                seed = [part.seed(t - planner.before)] if part.scout.arrivals(t) else None
                if i == live:
                    apply(t, seed)
                    report(planner.decided(t))
                else:
                    part.held.append((t, seed))
            while live < len(parts) and parts[live].frames is None:
                # A part is done: the next one's held flags go to the planner.
                live += 1
                if live < len(parts):
                    for t, seed in parts[live].held:
                        apply(t, seed)
                    parts[live].held = []
        run_fine(planner.finish())

    cut_short = False
    if start < end:
        # Skipping the frames that nothing refers to gains only on streams
        # that have them, and loses nothing the frame step would keep only
        # when the step skips frames anyway.
        if step >= 2 and int(info.video.get("has_b_frames") or 0) > 0:
            if early is not None:
                early[0].close()
            coarse()
        else:
            a, args = plan.live(video)
            guess = early[1] if early is not None else None
            # The guess holds when it decodes exactly what the probe's plan asks for.
            same = guess is not None and guess.live(video) == (a, args) and guess.rate == rate
            # Where one thread decodes, a second core decodes the second half: the
            # detector keeps up with two such decoders, and each cut more holds
            # the second reported further behind the work done.
            cuts = split_range(start, end, min(2, len(os.sched_getaffinity(0))), rate) \
                if view.width * view.height <= 1280 * 720 else [(start, end)]
            # An early decoder runs on the whole range: in parts it would decode past its own.
            if early is not None and (not same or len(cuts) > 1):
                early[0].close()
            if len(cuts) > 1:
                side_by_side(cuts, a)
            else:
                fine(a, plan.until, live=True, started=early[0] if same else None)
        if not reached_start:
            # A cut-short or damaged file: its index promises frames that are not there.
            raise EngineError(f"片段无画面: {video} 在 {start:.1f}s 起解码不出画面（文件不完整或已损坏）")
        # The index of a file cut short still promises its whole length: the
        # scan answers the second its decoders really got to.
        due = min(end, info.video_duration or end)
        if math.isfinite(due) and reach.t < due - CUT_SHORT_SEC:
            end, cut_short = round(max(start, reach.t), 3), True
            warn(f"{video} 在 {end:.1f}s 处中断（应到 {due:.1f}s），之后的部分无法扫描")
    else:
        detector()  # nothing to decode: the calibration's masks are checked all the same
    progress("write", force=True, pct=99.0, t=end if math.isfinite(end) else None, events=len(found))
    _, total, file_name = events.merge_events(out_dir, stem, [], cfg.merge_window)
    elapsed = time.monotonic() - began
    scanned = max(0.0, (end if math.isfinite(end) else start) - start)
    progress("done", force=True, pct=100.0, t=end if math.isfinite(end) else None, events=len(found))
    return {"ok": True, "count": len(found), "added": counted["added"], "total": total, "items": found,
            "events": file_name, "video": name, "camera": camera, "startSec": start,
            "endSec": end if math.isfinite(end) else None, "cutShort": cut_short,
            "framesProcessed": counted["frames"],
            "fpsProcess": round(rate, 3), "elapsedSec": round(elapsed, 3),
            "speed": round(scanned / elapsed, 2) if elapsed > 0 else None}

def _event(name, camera, t, gid, details, inside_n, view, src_fps):
    _, before_n, approach_n, speed, (x, y) = details
    approach = approach_n > 0
    score = 0.5 + (0.2 if approach else 0.0) + 0.15 * min(1.0, before_n / 4) + 0.15 * min(1.0, inside_n / 3)
    return {
        "video": name,
        "t_sec": round(t, 3),
        "score": round(score, 3),
        "reason": f"足球越线进入球门 {gid} · 门前逼近 {approach_n} 帧 · 速度 {speed / view.kx:.0f} px/s",
        "goal": gid,
        "camera": camera,
        "frame": int(round(t * src_fps)),
        "ball_xy": [round(v, 1) for v in view.source_xy(x, y)],
        "ball_in": True,
        "ball_approach": approach,
        "ball_evidence": True,
    }
