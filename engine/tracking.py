"""What the scan sees in its pictures: goal masks, white ball-sized moving
blobs and the tracks that follow them into a goal.

A picture arrives as the bytes of one planar YUV 4:2:0 frame (video range),
cropped and scaled by ffmpeg. The per-frame work reads the luma plane; colour
is converted only in the box around moving pixels bright enough to be white.
Loading OpenCV takes most of a second, so the scan imports this module once
its decoder is running."""

import math
import os

import cv2
import numpy as np

from contract import EngineError

# The frames are small: OpenCV's own thread pool costs more than it gains,
# and ffmpeg decodes on the other cores meanwhile.
cv2.setNumThreads(1)

# Video-range luma (16-235) to the grey of the frame converted to BGR: the
# chroma terms of BT.601 cancel in the grey weights, leaving the range stretch.
_LUMA_GAIN = 255.0 / 219.0
_LUMA_OFFSET = -16 * _LUMA_GAIN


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
        self.buf["bgr"] = np.zeros((h, w, 3), np.uint8)
        self.buf["i420"] = np.zeros((h * 3 // 2, w), np.uint8)
        # A white pixel (value at least V, saturation at most S) has every
        # channel, and so its grey, at least about V * (1 - S / 255).
        low_v, high_s = int(cfg.white_low[2]), int(cfg.white_high[1])
        self.gray_floor = max(0, int(low_v * (1 - (high_s + 1) / 255.0)) - 1)
        self.white_low, self.white_high = np.array(cfg.white_low, np.uint8), np.array(cfg.white_high, np.uint8)

    def blobs(self, frame):
        """The white blobs of one frame (the bytes of a planar YUV 4:2:0
        picture of the detector's shape) as (x, y, area)."""
        cfg, b = self.cfg, self.buf
        fh, fw = b["gray"].shape
        yuv = np.frombuffer(frame, np.uint8, fh * fw * 3 // 2).reshape(fh * 3 // 2, fw)
        luma = yuv[:fh]
        # A weighted sum with one term rounds and clips as a table would, at a third of the cost.
        cv2.addWeighted(luma, _LUMA_GAIN, luma, 0.0, _LUMA_OFFSET, dst=b["gray"])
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
        bx, by, bw, bh = _even_box(bx, by, bw, bh)
        box = (slice(by, by + bh), slice(bx, bx + bw))
        bgr = cv2.cvtColor(_i420_box(yuv, fh, fw, bx, by, bw, bh, b["i420"]), cv2.COLOR_YUV2BGR_I420,
                           dst=b["bgr"][:bh, :bw])
        hsv = cv2.cvtColor(bgr, cv2.COLOR_BGR2HSV, dst=b["hsv"][:bh, :bw])
        cand = cv2.inRange(hsv, self.white_low, self.white_high, dst=b["cand"][:bh, :bw])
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


def _even_box(x, y, w, h):
    """The box widened to even edges, where the chroma samples of 4:2:0 start."""
    x0, y0 = x - x % 2, y - y % 2
    return x0, y0, x + w + (x + w) % 2 - x0, y + h + (y + h) % 2 - y0


def _i420_box(yuv, h, w, x, y, bw, bh, out):
    """The part (x, y, bw, bh) of a planar 4:2:0 frame of h x w as a 4:2:0
    frame of its own, laid out at the start of `out`; the box has even edges."""
    planes = yuv[h:].reshape(2, h // 2, w // 2)
    flat = out.reshape(-1)[:bh * bw * 3 // 2]
    flat[:bh * bw].reshape(bh, bw)[:] = yuv[y:y + bh, x:x + bw]
    flat[bh * bw:].reshape(2, bh // 2, bw // 2)[:] = planes[:, y // 2:(y + bh) // 2, x // 2:(x + bw) // 2]
    return flat.reshape(bh * 3 // 2, bw)


def load_ignore(project_dir, view):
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


