"""What the scan sees in its pictures: goal masks, white ball-sized moving
blobs and the tracks that follow them into a goal.

A picture arrives as the bytes of one planar YUV 4:2:0 frame (video range),
cropped and scaled by ffmpeg. The per-frame work, done by a kernel, reads the
luma plane; colour is converted only in the box around moving pixels bright
enough to be white. The native kernel (a module of the build, found through
KORVANE_ENGINE_NATIVE) does it in one call per frame without cv2 or numpy;
without it the same work runs on cv2, whose loading takes most of a second,
so the scan imports this module once its decoder is running."""

import math
import os
import sys

from contract import EngineError

try:
    import scan_kernel as kernel
except ImportError as e:
    if os.environ.get("KORVANE_ENGINE_NATIVE"):
        print(f"scan: the native kernel did not load ({e}); scanning with cv2", file=sys.stderr, flush=True)
    import scan_kernel_cv as kernel


class Goal:
    """A goal polygon and its approach area as masks of the processed picture,
    whose pixel (0, 0) is the point (ox, oy) of the calibration scaled by sx, sy."""

    def __init__(self, gid, points, pad, sx, sy, shape, ox=0.0, oy=0.0):
        self.id = gid
        self.shape = shape
        poly = [(round(x * sx - ox), round(y * sy - oy)) for x, y in points]
        r = max(1, int(round(pad * sx)))
        self.inside, self.approach = kernel.goal_masks(shape, poly, r)
        self.last_event = -math.inf

    def contains(self, x, y, mask):
        h, w = self.shape
        xi, yi = int(round(x)), int(round(y))
        return 0 <= xi < w and 0 <= yi < h and bool(mask[yi * w + xi])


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
        """`ignore`: bytes of the picture's shape, non-zero where the scan
        does not look; `background`: one learned elsewhere, as another
        detector's background() answers it."""
        self.cfg, self.goals = cfg, goals
        self.kernel = kernel.Kernel(cfg, shape, ignore, background, cut)
        self.tracks = []

    def blobs(self, frame):
        """The white blobs of one frame (the bytes of a planar YUV 4:2:0
        picture of the detector's shape) as (x, y, area)."""
        return self.kernel.blobs(frame)

    def background(self):
        """The background learned so far (float32 bytes), None before the first frame."""
        return self.kernel.background()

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


def load_ignore(project_dir, view):
    """The project's ignore mask as bytes of the processed picture, 1 where
    the scan does not look; None without one."""
    path = os.path.join(project_dir, "config", "ignore_mask.png")
    if not os.path.exists(path):
        return None
    import cv2
    import numpy as np
    mask = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    if mask is None:
        raise EngineError(f"蒙层图片无法读取: {path}")
    x0, y0, x1, y1 = view.box
    mask = cv2.resize(mask, (view.width, view.height), interpolation=cv2.INTER_NEAREST)[y0:y1, x0:x1]
    mask = cv2.resize(mask, (view.w, view.h), interpolation=cv2.INTER_NEAREST)
    return (mask > 127).astype(np.uint8).tobytes()  # white marks what the scan ignores
