"""Goal detection: follows white, ball-sized moving blobs through frames
sampled at the processing rate and reports a candidate when a blob that was
seen approaching enters a goal polygon and stays there.

ffmpeg hands over only the part of the picture around the goals, already
scaled and in BGR. A stream with frames that no other frame refers to (B-frames
of an IBBP camera) is first scanned coarsely without decoding those; the full
processing rate is then decoded only around the moments when a ball-like blob
was inside a goal."""

import collections
import math
import os
import queue
import threading
import time

import cv2
import numpy as np

import events
import procs
import project
from contract import EngineError, Progress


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
    return np.array(value, np.uint8)


class Goal:
    """A goal polygon and its approach area as masks of the processed picture,
    whose pixel (0, 0) is the point (ox, oy) of the calibration scaled by sx, sy."""

    def __init__(self, gid, points, pad, sx, sy, shape, ox=0.0, oy=0.0):
        self.id = gid
        poly = np.array([[round(x * sx - ox), round(y * sy - oy)] for x, y in points], np.int32)
        self.inside = np.zeros(shape, np.uint8)
        cv2.fillPoly(self.inside, [poly], 1)
        r = max(1, int(round(pad * sx)))
        self.approach = cv2.dilate(self.inside, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2 * r + 1, 2 * r + 1)))
        self.last_event = -math.inf

    def contains(self, x, y, mask):
        h, w = mask.shape
        xi, yi = int(round(x)), int(round(y))
        return 0 <= xi < w and 0 <= yi < h and bool(mask[yi, xi])


class Track:
    def __init__(self, t, x, y, area):
        self.points = [(t, x, y, area)]
        self.inside = {}      # goal id -> times seen inside since the entry
        self.entry = {}       # goal id -> pending entry: (time, points before, of them near, speed, xy)
        self.fired = set()    # goals this track has already scored in

    @property
    def last(self):
        return self.points[-1]

    def predict(self, t):
        t1, x1, y1, _ = self.points[-1]
        if len(self.points) < 2:
            return x1, y1
        t0, x0, y0, _ = self.points[-2]
        dt = max(1e-6, t1 - t0)
        return x1 + (x1 - x0) / dt * (t - t1), y1 + (y1 - y0) / dt * (t - t1)


class Detector:
    def __init__(self, cfg, goals, ignore, shape, background=None, cut=(False,) * 4):
        self.cfg, self.goals = cfg, goals
        # Edges (left, top, right, bottom) where the picture was cut off: a
        # blob touching one may be part of something larger beyond it.
        self.cut = cut
        self.valid = None if ignore is None else (ignore == 0).astype(np.uint8) * 255
        # A background learned elsewhere (by the coarse pass) spares the warm-up.
        self.bg = None if background is None else background.copy()
        self.primed = False
        self.tracks = []
        h, w = shape
        # Buffers reused for every frame.
        self.buf = {name: np.zeros((h, w), np.uint8) for name in
                    ("gray", "prev", "bg8", "diff", "moving", "changing", "still", "count",
                     "settled", "tmp", "cand")}
        self.buf["hsv"] = np.zeros((h, w, 3), np.uint8)
        # A white pixel (value at least V, saturation at most S) has every
        # channel, and so its grey, at least about V * (1 - S / 255).
        low_v, high_s = int(cfg.white_low[2]), int(cfg.white_high[1])
        self.gray_floor = max(0, int(low_v * (1 - (high_s + 1) / 255.0)) - 1)

    def blobs(self, frame):
        cfg, b = self.cfg, self.buf
        cv2.cvtColor(frame, cv2.COLOR_BGR2GRAY, dst=b["gray"])
        if self.bg is None:
            self.bg = b["gray"].astype(np.float32)
            np.copyto(b["prev"], b["gray"])
            self.primed = True
            return []
        if not self.primed:
            np.copyto(b["prev"], b["gray"])
            self.primed = True
        gray, moving, changing, still = b["gray"], b["moving"], b["changing"], b["still"]
        cv2.convertScaleAbs(self.bg, dst=b["bg8"])
        cv2.absdiff(gray, b["bg8"], dst=b["diff"])
        cv2.threshold(b["diff"], cfg.motion_threshold, 255, cv2.THRESH_BINARY, dst=moving)
        cv2.absdiff(gray, b["prev"], dst=b["diff"])
        cv2.threshold(b["diff"], cfg.motion_threshold / 2, 255, cv2.THRESH_BINARY, dst=changing)
        # Pixels that differ from the background but have not changed for a
        # while are a stopped object or the ghost of one that left: learn
        # them faster than pixels under a passing object, so that ghosts
        # fade; counting the still frames keeps the flat inside of a slowly
        # walking player from being learned.
        cv2.subtract(moving, changing, dst=still)  # masks of 0 and 255: moving and not changing
        counts = b["count"]
        # still is 0 or 255: the AND clears the count where the pixel moved.
        cv2.add(counts, 1, dst=counts, mask=still)
        cv2.bitwise_and(counts, still, dst=counts)
        cv2.min(counts, 250, dst=counts)
        settled = b["settled"]
        cv2.compare(counts, cfg.still_frames, cv2.CMP_GE, dst=settled)
        cv2.accumulateWeighted(gray, self.bg, cfg.learn, cv2.bitwise_not(moving, dst=b["tmp"]))
        cv2.accumulateWeighted(gray, self.bg, cfg.learn_still, settled)
        cv2.accumulateWeighted(gray, self.bg, cfg.learn_moving, cv2.subtract(moving, settled, dst=b["tmp"]))
        b["prev"], b["gray"] = gray, b["prev"]  # this frame is the next one's previous
        # Only the box around the moving pixels bright enough to be white
        # needs the colour test, and most frames have none.
        bright = cv2.threshold(gray, self.gray_floor - 1, 255, cv2.THRESH_BINARY, dst=b["tmp"])[1]
        cv2.bitwise_and(bright, moving, dst=bright)
        if self.valid is not None:
            cv2.bitwise_and(bright, self.valid, dst=bright)
        bx, by, bw, bh = cv2.boundingRect(bright)
        if bw == 0 or bh == 0:
            return []
        box = (slice(by, by + bh), slice(bx, bx + bw))
        hsv = cv2.cvtColor(frame[box], cv2.COLOR_BGR2HSV, dst=b["hsv"][:bh, :bw])
        cand = cv2.inRange(hsv, cfg.white_low, cfg.white_high, dst=b["cand"][:bh, :bw])
        cv2.bitwise_and(cand, bright[box], dst=cand)
        # Outer contours are far cheaper than a labelling of the whole frame
        # when, as here, only a few small blobs are set.
        contours, _ = cv2.findContours(cand, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
        found = []
        for c in contours:
            x, y, w, h = cv2.boundingRect(c)
            if self._at_cut(bx + x, by + y, w, h):
                continue
            if min(w, h) < 2 or max(w, h) / min(w, h) > cfg.max_aspect:
                continue
            if not cfg.min_area <= w * h <= cfg.max_area / cfg.min_fill:
                continue
            m = cv2.moments(cand[y:y + h, x:x + w], True)
            area = m["m00"]
            if not cfg.min_area <= area <= cfg.max_area or area / float(w * h) < cfg.min_fill:
                continue
            found.append((bx + x + m["m10"] / area, by + y + m["m01"] / area, float(area)))
        return found

    def _at_cut(self, x, y, w, h):
        left, top, right, bottom = self.cut
        fh, fw = self.buf["gray"].shape
        return (left and x == 0) or (top and y == 0) or (right and x + w >= fw) or (bottom and y + h >= fh)

    def step(self, t, frame):
        """Processes one frame; answers the goal entries confirmed at t as
        (entry time, goal id, track, entry details)."""
        confirmed = []
        for tr in self.follow(t, frame):
            confirmed.extend(self._entries(tr, t))
        return confirmed

    def follow(self, t, frame):
        """Moves the tracks on to the blobs of one frame; answers the tracks
        that got a point at t. Decides no entry (so touches no goal's state)."""
        cfg = self.cfg
        found = self.blobs(frame)
        self.tracks = [tr for tr in self.tracks if t - tr.last[0] <= cfg.lost_sec]
        pairs = []
        for ti, tr in enumerate(self.tracks):
            px, py = tr.predict(t)
            gate = cfg.max_speed * (t - tr.last[0]) + 8.0
            for bi, (x, y, _) in enumerate(found):
                d = math.hypot(x - px, y - py)
                if d <= gate:
                    pairs.append((d, ti, bi))
        used_t, used_b, updated = set(), set(), []
        for _, ti, bi in sorted(pairs):
            if ti in used_t or bi in used_b:
                continue
            used_t.add(ti)
            used_b.add(bi)
            x, y, area = found[bi]
            self.tracks[ti].points.append((t, x, y, area))
            del self.tracks[ti].points[:-64]
            updated.append(self.tracks[ti])
        for bi, (x, y, area) in enumerate(found):
            if bi not in used_b:
                self.tracks.append(Track(t, x, y, area))
        return updated

    def arrivals(self, t):
        """Whether a blob followed at t is inside a goal and was outside it
        within the approach window: the coarse sign of a possible entry, which
        grit flickering on the net at one place never gives."""
        for tr in self.tracks:
            _, x, y, _ = tr.last
            if tr.last[0] != t:
                continue
            for g in self.goals:
                if g.contains(x, y, g.inside) and any(
                        t - p[0] <= self.cfg.approach_sec and not g.contains(p[1], p[2], g.inside)
                        for p in tr.points[:-1]):
                    return True
        return False

    def _entries(self, tr, t):
        cfg = self.cfg
        _, x, y, _ = tr.last
        out = []
        for g in self.goals:
            inside = g.contains(x, y, g.inside)
            if g.id in tr.entry:
                if not inside:
                    del tr.entry[g.id]  # left again before it was confirmed
                    continue
                tr.inside[g.id].append(t)
            elif inside and g.id not in tr.fired:
                before = [p for p in tr.points[:-1]
                          if not g.contains(p[1], p[2], g.inside) and t - p[0] <= cfg.approach_sec]
                if len(before) < cfg.min_approach:
                    continue
                p0, p1 = before[-1], tr.last
                speed = math.hypot(p1[1] - p0[1], p1[2] - p0[2]) / max(1e-6, p1[0] - p0[0])
                approach = sum(1 for p in before if g.contains(p[1], p[2], g.approach))
                if approach == 0 or speed < cfg.min_entry_speed:
                    continue
                tr.entry[g.id] = (t, len(before), approach, speed, (x, y))
                tr.inside[g.id] = [t]
            else:
                continue
            entry_t = tr.entry[g.id][0]
            if len(tr.inside[g.id]) >= cfg.min_inside and t - entry_t <= cfg.confirm_sec:
                details = tr.entry.pop(g.id)
                tr.fired.add(g.id)
                if entry_t >= g.last_event + cfg.cooldown:
                    g.last_event = entry_t
                    out.append((entry_t, g.id, details, len(tr.inside[g.id])))
            elif t - entry_t > cfg.confirm_sec:
                del tr.entry[g.id]
        return out


def _load_ignore(project_dir, view):
    path = os.path.join(project_dir, "config", "ignore_mask.png")
    if not os.path.exists(path):
        return None
    mask = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    if mask is None:
        raise EngineError(f"蒙层图片无法读取: {path}")
    x0, y0, x1, y1 = view.box
    mask = cv2.resize(mask, (view.width, view.height), interpolation=cv2.INTER_NEAREST)[y0:y1, x0:x1]
    mask = cv2.resize(mask, (view.w, view.h), interpolation=cv2.INTER_NEAREST)
    return (mask > 127).astype(np.uint8)  # white marks what the scan ignores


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
        self.goals = [Goal(gid, pts, pad, self.kx * cx, self.ky * cy, (self.h, self.w),
                           x0 * self.kx, y0 * self.ky) for gid, pts, pad in goals]

    @property
    def shape(self):
        return self.h, self.w

    @property
    def cut(self):
        x0, y0, x1, y1 = self.box
        return x0 > 0, y0 > 0, x1 < self.width - 1, y1 < self.height - 1

    def filters(self):
        x0, y0, x1, y1 = self.box
        return f"crop={x1 - x0}:{y1 - y0}:{x0}:{y0},scale={self.w}:{self.h}:flags=bilinear,format=bgr24"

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
        bg = self.scout.bg
        if bg is not None and (not self.backgrounds or t - self.backgrounds[-1][0] >= 0.5):
            self.backgrounds.append((t, bg.copy()))
            while t - self.backgrounds[0][0] > self.keep + 2.0:
                self.backgrounds.popleft()

    def seed(self, at):
        """The latest background learned at or before `at`, if any."""
        older = [bg for t, bg in self.backgrounds if t <= at]
        return older[-1] if older else None


def _read_full(stream, view):
    got = 0
    while got < len(view):
        n = stream.readinto(view[got:])
        if not n:
            return False
        got += n
    return True


def _frames(video, view, first, last, rate, coarse=False, ahead=8):
    """(t, frame) on the sampling grid from `first` to `last`, decoded by one
    ffmpeg child. A thread reads up to `ahead` frames in advance, so that
    ffmpeg never waits on a full pipe while a frame is looked at (it would
    stop feeding its decoding threads meanwhile). The coarse pass skips the
    frames that no other frame refers to; the fps filter then repeats the
    frame before a gap, and the repeats are left out."""
    args = ["-skip_frame", "noref", "-threads", "1"] if coarse else []
    args += ["-ss", f"{first:.6f}", "-i", procs.local_input(video)]
    if math.isfinite(last):
        args += ["-t", f"{last - first:.6f}"]
    # At full rate the fps filter goes first, so that only the frames kept
    # are scaled; a coarse pass has fewer frames than the grid, and scaling
    # them before the fps filter spares the repeats it makes of them.
    chain = f"{view.filters()},fps={rate:.6f}" if coarse else f"fps={rate:.6f},{view.filters()}"
    args += ["-an", "-sn", "-dn", "-vf", chain, "-f", "rawvideo", "pipe:1"]
    # Buffers: the queued ones, the one read into, the one in use and the one before it.
    bufs = [np.empty((view.h, view.w, 3), np.uint8) for _ in range(ahead + 3)]
    ready, stop = queue.Queue(ahead), threading.Event()

    def read(stream):
        k, n = 0, 0
        try:
            while not stop.is_set() and _read_full(stream, memoryview(bufs[n % len(bufs)]).cast("B")):
                frame = bufs[n % len(bufs)]
                if not (coarse and n and np.array_equal(frame, bufs[(n - 1) % len(bufs)])):
                    while not stop.is_set():
                        try:
                            ready.put((first + k / rate, frame), timeout=0.2)
                            n += 1
                            break
                        except queue.Full:
                            continue
                k += 1
        except (OSError, ValueError):
            pass  # the pipe closed under it: the child is being ended
        finally:
            while not stop.is_set():
                try:
                    ready.put(None, timeout=0.2)
                    break
                except queue.Full:
                    continue

    with procs.running(procs.ffmpeg_argv(*args), "解码视频") as child:
        reader = threading.Thread(target=read, args=(child.stdout,), daemon=True)
        reader.start()
        try:
            while True:
                item = ready.get()
                if item is None:
                    break
                yield item
        finally:
            stop.set()
            if reader.is_alive() and child.poll() is None:
                child.kill()
            reader.join()


def run(project_dir, flags):
    began = time.monotonic()
    # The frames are small: OpenCV's own thread pool costs more than it
    # gains, and ffmpeg decodes on the other cores meanwhile.
    cv2.setNumThreads(1)
    progress = Progress()
    progress("boot", pct=0)
    video = flags["video"]
    info = procs.probe(video)
    if not info.video or not info.width:
        raise EngineError(f"片段无画面: {video} 没有视频流")
    item = project.find_media(project_dir, video)
    name = item.get("name") if item and isinstance(item.get("name"), str) and item.get("name") else os.path.basename(video)
    camera, entry = project.calibration_for(project_dir, name, os.path.basename(video))
    try:
        cfg = Settings(project.load_params(project_dir))
    except (TypeError, ValueError, AttributeError) as e:
        raise EngineError(f"config/params.json 参数无效: {e}") from None

    start = max(0.0, flags["start-sec"])
    end = info.duration if info.duration is not None else math.inf
    if start >= end:
        raise EngineError(f"起点 {start:.1f}s 超出视频时长 {end:.1f}s: {video}")
    if flags.get("max-sec") is not None:
        end = min(end, start + max(0.0, flags["max-sec"]))
    src_fps = info.fps or 25.0
    step = frame_step(project_dir, cfg)
    rate = src_fps / step
    if cfg.fps_process > 0:
        rate = min(rate, cfg.fps_process)
    rw, rh = project.resolution_of(entry, info.width, info.height)
    view = View(info.width, info.height, cfg.proc_width, project.goals_of(entry), rw, rh, cfg.crop_margin)
    goals, ignore = view.goals, _load_ignore(project_dir, view)

    # Sample on a grid anchored at 0 so that every run over the same seconds
    # sees the same frames; decode a little before and after the range so
    # that goals at its edges are seen approaching and confirmed.
    first = math.floor(max(0.0, start - cfg.warmup) * rate) / rate
    last = end + cfg.tail if math.isfinite(end) else math.inf
    out_dir, stem = os.path.join(project_dir, "out"), project.safe_stem(name)
    found, counted = [], {"frames": 0, "added": 0}
    reached_start = False  # a frame was decoded at the start (within one sampling step) or after it

    def report(reached):
        reached = min(max(reached, start), end)
        pct = 100.0 * (reached - start) / (end - start) if math.isfinite(end) else None
        progress("scan", pct=min(99.0, pct) if pct is not None else None, t=reached,
                 end=end if math.isfinite(end) else None, events=len(found))

    def fine(a, b, background=None, live=False):
        """Full-rate detection from a to b; with `live`, the only pass, which
        reports its own progress."""
        nonlocal reached_start
        a = math.floor(a * rate + 1e-6) / rate
        detector = Detector(cfg, goals, ignore, view.shape, background, view.cut)
        for t, frame in _frames(video, view, a, b, rate):
            for entry_t, gid, details, inside_n in detector.step(t, frame):
                if start <= entry_t < end:
                    # Written at once: a job cancelled later keeps what it found.
                    found.append(_event(name, camera, entry_t, gid, details, inside_n, view, src_fps))
                    counted["added"] += events.merge_events(out_dir, stem, found[-1:], cfg.merge_window)[0]
            counted["frames"] += 1
            reached_start = reached_start or t >= start - 1.0 / rate
            if live:
                # Entries before this are decided, confirmed or dropped, so
                # the second reported is one whose goals are all written.
                report(t - cfg.confirm_sec - 1.0 / rate)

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
            part.scout = Detector(cfg, goals, ignore, view.shape, cut=view.cut)
            part.frames = _frames(video, view, part.lead, part.end, rate, coarse=True)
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

    if start < end:
        # Skipping the frames that nothing refers to gains only on streams
        # that have them, and loses nothing the frame step would keep only
        # when the step skips frames anyway.
        if step >= 2 and int(info.video.get("has_b_frames") or 0) > 0:
            coarse()
        else:
            fine(first, last, live=True)
        if not reached_start:
            # A cut-short or damaged file: its index promises frames that are not there.
            raise EngineError(f"片段无画面: {video} 在 {start:.1f}s 起解码不出画面（文件不完整或已损坏）")
    progress("write", force=True, pct=99.0, t=end if math.isfinite(end) else None, events=len(found))
    _, total, file_name = events.merge_events(out_dir, stem, [], cfg.merge_window)
    elapsed = time.monotonic() - began
    scanned = max(0.0, (end if math.isfinite(end) else start) - start)
    progress("done", force=True, pct=100.0, t=end if math.isfinite(end) else None, events=len(found))
    return {"ok": True, "count": len(found), "added": counted["added"], "total": total, "items": found,
            "events": file_name, "video": name, "camera": camera, "startSec": start,
            "endSec": end if math.isfinite(end) else None, "framesProcessed": counted["frames"],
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
        "reason": f"ball crossed into goal {gid} · approach={approach_n} · spd={speed / view.kx:.0f}px/s",
        "goal": gid,
        "camera": camera,
        "frame": int(round(t * src_fps)),
        "ball_xy": [round(v, 1) for v in view.source_xy(x, y)],
        "ball_in": True,
        "ball_approach": approach,
        "ball_evidence": True,
    }
