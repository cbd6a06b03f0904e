"""What the scan sees in its pictures: goal masks, white ball-sized moving
blobs and the tracks that follow them into a goal.

A picture arrives as the bytes of one planar YUV 4:2:0 frame (video range),
cropped and scaled by ffmpeg. The per-frame work, done by a kernel, reads the
luma plane; colour is converted only in the box around moving pixels bright
enough to be white. The native kernel (a module of the build, found through
KORVANE_ENGINE_NATIVE) does it in one call per frame without cv2 or numpy;
without it the same work runs on cv2, whose loading takes most of a second,
so the scan imports this module once its decoder is running."""

import collections
import copy
import math
import os
import sys
from typing import NamedTuple

from contract import EngineError

try:
    import scan_kernel as kernel
except ImportError as e:
    if os.environ.get("KORVANE_ENGINE_NATIVE"):
        print(f"scan: the native kernel did not load ({e}); scanning with cv2", file=sys.stderr, flush=True)
    import scan_kernel_cv as kernel


# The ball's width against the goal's height: 0.22 m against 2.44 m.
BALL_PER_GOAL_HEIGHT = 0.22 / 2.44
# How much wider or narrower than at the goal the ball may look: nearer the camera on its way
# there, or further away beside it, and smeared or clipped by the encoder.
BALL_WIDTH_SPAN = (0.4, 2.5)
# A free ball has little else moving around it: its shadow, the smear of its edges. Around a
# part of a person moves the rest of that person.
FREE_CROWD = 1.0
# How round a shot must look on average (a disc is 1, a blob twice as long as wide at most 0.5) for
# its way alone to show the ball where someone stands beside it in the goal.
ROUND_SHOT = 0.65


class Goal:
    """A goal polygon and its approach area as masks of the processed picture,
    whose pixel (0, 0) is the point (ox, oy) of the calibration scaled by sx, sy."""

    def __init__(self, gid, points, pad, sx, sy, shape, ox=0.0, oy=0.0):
        self.id = gid
        self.shape = shape
        poly = [(round(x * sx - ox), round(y * sy - oy)) for x, y in points]
        r = max(1, int(round(pad * sx)))
        self.inside, self.approach = kernel.goal_masks(shape, poly, r)
        self.pad = r
        # The goal's height in processed pixels, the measure of everything the ball does here.
        self.height = max(1.0, max(y for _, y in poly) - min(y for _, y in poly))
        self.ball = self.height * BALL_PER_GOAL_HEIGHT
        self.last_event = -math.inf
        self.last_suspect = -math.inf

    def contains(self, x, y, mask):
        h, w = self.shape
        xi, yi = int(round(x)), int(round(y))
        return 0 <= xi < w and 0 <= yi < h and bool(mask[yi * w + xi])

    def free(self, p):
        """Whether the blob seen at point `p` is the size and shape of the
        ball here (round, or a short smear of it) and apart from anything
        else that moves."""
        width = 2.0 * math.sqrt(p.area / math.pi)
        lo, hi = BALL_WIDTH_SPAN
        if not lo * self.ball <= width <= hi * self.ball:
            return False
        if max(p.w, p.h) > 2 * min(p.w, p.h) or p.area < 0.5 * p.w * p.h:
            return False
        return p.crowd <= FREE_CROWD * max(p.area, math.pi / 4 * self.ball ** 2)


class Seen(NamedTuple):
    """A blob a track followed: when, where, its area, its box and what moves around it."""
    t: float
    x: float
    y: float
    area: float
    w: int
    h: int
    crowd: int

    @property
    def round(self):
        """How much the blob is a disc: its fill of its box against a disc's, and the box's squareness."""
        fill = self.area / float(self.w * self.h) / (math.pi / 4)
        return max(0.0, min(1.0, fill)) * min(self.w, self.h) / max(self.w, self.h)


class Way(NamedTuple):
    """How a track went to the goal: over its points outside the goal up to the first inside."""
    speed: float     # median speed from point to point, goal heights a second
    straight: float  # the distance covered over the length of the way, 1 for a straight line
    steady: float    # slowest step over fastest, 1 for an even pace
    free: int        # points outside seen free


def _to_segment(q, a, b):
    """The distance of blob q from the segment a-b."""
    dx, dy = b[0] - a[0], b[1] - a[1]
    length = dx * dx + dy * dy
    u = 0.0 if length == 0 else max(0.0, min(1.0, ((q.x - a[0]) * dx + (q.y - a[1]) * dy) / length))
    return math.hypot(q.x - a[0] - u * dx, q.y - a[1] - u * dy)


def _goes_on(e):
    """Whether what crossed the line went on the way it came, at a quarter of
    its pace or more: into the net, where a keeper's catch stops it dead and
    a parry sends it back."""
    p0, p1, p2 = e.run[-1], e.inside[0], e.inside[1]
    ax, ay, bx, by = p1.x - p0.x, p1.y - p0.y, p2.x - p1.x, p2.y - p1.y
    a, b = math.hypot(ax, ay), math.hypot(bx, by)
    if a == 0 or b == 0:
        return False
    pace = (b / max(1e-6, p2.t - p1.t)) / (a / max(1e-6, p1.t - p0.t))
    return pace >= 0.25 and (ax * bx + ay * by) / (a * b) >= 0.5


def _way(points, goal):
    """The Way of points in time order, the last of them inside the goal."""
    steps = [(math.hypot(b.x - a.x, b.y - a.y), max(1e-6, b.t - a.t)) for a, b in zip(points, points[1:])]
    speeds = sorted(d / dt / goal.height for d, dt in steps)
    path = sum(d for d, _ in steps)
    net = math.hypot(points[-1].x - points[0].x, points[-1].y - points[0].y)
    return Way(speeds[len(speeds) // 2], net / path if path > 0 else 0.0,
               speeds[0] / speeds[-1] if speeds[-1] > 0 else 0.0,
               sum(goal.free(p) for p in points if not goal.contains(p.x, p.y, goal.inside)))


class Entry:
    """Something that crossed into a goal at t, pending until it has been
    seen inside long enough: the blob at the line, the run of blobs that led
    there and the blobs inside since."""

    def __init__(self, goal, p, run, approach, was_there):
        self.goal, self.t, self.xy = goal, p.t, (p.x, p.y)
        self.run = run              # the points outside on the way in, in time order
        self.approach = approach    # of them in the approach area
        self.was_there = was_there  # something stood at the entry point the frame before
        self.inside = [p]
        p0 = run[-1]
        self.speed = math.hypot(p.x - p0.x, p.y - p0.y) / max(1e-6, p.t - p0.t)  # processed pixels a second

    @property
    def before(self):
        return len(self.run)


class Evidence(NamedTuple):
    """What a confirmed entry rests on: the way to the goal, the points
    inside, and whether what went in moved and looked like a ball."""
    entry: Entry
    way: Way
    inside: int        # points inside the goal
    free_inside: int   # of them seen free
    round: float       # mean roundness of the points followed, 0 to 1
    ball: bool         # free on its way and inside, fast and straight: the ball
    moves_like_ball: bool


class Track:
    def __init__(self, seen):
        self.points = [seen]

    @property
    def last(self):
        return self.points[-1]

    def predict(self, t):
        p1 = self.points[-1]
        if len(self.points) < 2:
            return p1.x, p1.y
        p0 = self.points[-2]
        dt = max(1e-6, p1.t - p0.t)
        return p1.x + (p1.x - p0.x) / dt * (t - p1.t), p1.y + (p1.y - p0.y) / dt * (t - p1.t)


class Detector:
    """Follows the blobs of a scan's frames. Entries into a goal are found
    from the blobs themselves rather than from one track's history: near
    people a track hops from a part of someone to the ball and back, while
    the ball's way in is the one run of blobs on a line at one speed."""

    def __init__(self, cfg, goals, ignore, shape, background=None, cut=(False,) * 4):
        """`ignore`: bytes of the picture's shape, non-zero where the scan
        does not look; `background`: one learned elsewhere, as another
        detector's background() answers it."""
        if goals:
            # The kernel looks around each blob as far as the ball is wide at the goals.
            cfg = copy.copy(cfg)
            cfg.ball_px = max(1, int(math.floor(sum(g.ball for g in goals) / len(goals) + 0.5)))
        self.cfg, self.goals = cfg, goals
        self.kernel = kernel.Kernel(cfg, shape, ignore, background, cut)
        self.tracks = []
        self.recent = collections.deque()  # (t, blobs) of the frames within the approach window
        self.pending = []                  # Entry objects not yet confirmed or dropped

    def blobs(self, frame):
        """The white blobs of one frame (the bytes of a planar YUV 4:2:0
        picture of the detector's shape) as (x, y, area, w, h, crowd)."""
        return self.kernel.blobs(frame)

    def background(self):
        """The background learned so far (float32 bytes), None before the first frame."""
        return self.kernel.background()

    def step(self, t, frame):
        """Processes one frame; answers the goal entries confirmed at t as
        (entry time, goal id, Evidence, points inside)."""
        self.follow(t, frame)
        return self._entries(t)

    def follow(self, t, frame):
        """Moves the tracks on to the blobs of one frame; answers the tracks
        that got a point at t. Decides no entry (so touches no goal's state)."""
        cfg = self.cfg
        found = [Seen(t, *b) for b in self.blobs(frame)]
        self.recent.append((t, found))
        while t - self.recent[0][0] > cfg.approach_sec:
            self.recent.popleft()
        self.tracks = [tr for tr in self.tracks if t - tr.last.t <= cfg.lost_sec]
        pairs = []
        for ti, tr in enumerate(self.tracks):
            px, py = tr.predict(t)
            gate = cfg.max_speed * (t - tr.last.t) + 8.0
            for bi, b in enumerate(found):
                d = math.hypot(b.x - px, b.y - py)
                if d <= gate:
                    pairs.append((d, ti, bi))
        used_t, used_b, updated = set(), set(), []
        for _, ti, bi in sorted(pairs):
            if ti in used_t or bi in used_b:
                continue
            used_t.add(ti)
            used_b.add(bi)
            self.tracks[ti].points.append(found[bi])
            del self.tracks[ti].points[:-64]
            updated.append(self.tracks[ti])
        for bi, b in enumerate(found):
            if bi not in used_b:
                self.tracks.append(Track(b))
        return updated

    def arrivals(self, t):
        """Whether a blob followed at t is inside a goal and was outside it
        within the approach window: the coarse sign of a possible entry, which
        grit flickering on the net at one place never gives."""
        for tr in self.tracks:
            p = tr.last
            if p.t != t:
                continue
            for g in self.goals:
                if g.contains(p.x, p.y, g.inside) and any(
                        t - q.t <= self.cfg.approach_sec and not g.contains(q.x, q.y, g.inside)
                        for q in tr.points[:-1]):
                    return True
        return False

    def _entries(self, t):
        cfg = self.cfg
        found = self.recent[-1][1]
        out, still = [], []
        # Pending entries go on with the blob inside nearest the way they came, from where they were
        # last seen to where they would be at the same pace: the ball goes on into the net, or is
        # stopped by it or by someone. A blob may go on one entry and start another: which of them
        # was the ball, the evidence tells.
        for e in self.pending:
            g, last = e.goal, e.inside[-1]
            before = e.inside[-2] if len(e.inside) > 1 else e.run[-1]
            k = (t - last.t) / max(1e-6, last.t - before.t)
            ahead = (last.x + (last.x - before.x) * k, last.y + (last.y - before.y) * k)
            tol = max(2.0 * g.ball, 0.25 * math.hypot(ahead[0] - last.x, ahead[1] - last.y))
            near = [(_to_segment(q, (last.x, last.y), ahead), i) for i, q in enumerate(found)
                    if g.contains(q.x, q.y, g.inside)]
            near = [(d, i) for d, i in near if d <= tol]
            if near:
                e.inside.append(found[min(near)[1]])
            if len(e.inside) >= cfg.min_inside:
                confirmed = self._confirm(e)
                if confirmed is not None:
                    out.append(confirmed)
            elif t - e.t <= cfg.confirm_sec:
                still.append(e)
        self.pending = still
        for p in found:
            for g in self.goals:
                if g.contains(p.x, p.y, g.inside) and t >= g.last_event + cfg.cooldown:
                    e = self._entry(g, p)
                    if e is not None:
                        self.pending.append(e)
        return out

    def _entry(self, g, p):
        """The Entry of blob p into goal g, None when no run of blobs outside leads to it."""
        cfg = self.cfg
        width = 2.0 * math.sqrt(p.area / math.pi)
        if width < BALL_WIDTH_SPAN[0] * g.ball:
            return None
        run = self._way_in(g, p)
        if not run:
            return None
        p0 = run[-1]
        step = math.hypot(p.x - p0.x, p.y - p0.y)
        approach = sum(1 for q in run if g.contains(q.x, q.y, g.approach))
        # Seen in the approach area, unless its last step was longer than that area is wide, as a
        # shot is at a low frame rate.
        if (approach == 0 and step <= g.pad) or step / max(1e-6, p.t - p0.t) < cfg.min_entry_speed:
            return None
        return Entry(g, p, run, approach, self._was_there(p, p0, g))

    def _confirm(self, e):
        """The confirmed entry e as (entry time, goal id, Evidence, points
        inside), or None when nothing of it is the ball's."""
        cfg, g = self.cfg, e.goal
        # The way in as far as the first two points inside: at a low frame rate a shot may be seen
        # once on its way, and the point after the line still shows how it goes on.
        way = e.run + e.inside[:2]
        if len(way) < max(3, cfg.min_approach):
            return None
        # The ball crossing the line is seen free as it goes into the net; in a keeper's hands, or
        # as a part of someone walking in, it is not.
        free_inside = 0 if e.was_there else sum(self._ball_inside(e, q) for q in e.inside[:3])
        # Seen free only after the line, it went on from there: a run into someone that stops dead
        # at a free thing behind them joined two things.
        if free_inside and not g.free(e.inside[0]) and not _goes_on(e):
            free_inside = 0
        evidence = self._evidence(g, e, _way(way, g), free_inside)
        return None if evidence is None else (e.t, g.id, evidence, len(e.inside))

    def _ball_inside(self, e, q):
        """Whether blob q, inside the goal after entry e, is free and keeps
        the size the blob had on its way: a ball nears or leaves the camera a
        little from one frame to the next, while a run from it to something
        else changes size at once."""
        g = e.goal
        widths = sorted(p.w + p.h for p in e.run if g.free(p)) or sorted(p.w + p.h for p in e.run)
        size = widths[len(widths) // 2]
        return g.free(q) and size / 1.6 <= q.w + q.h <= size * 1.6

    def _way_in(self, g, p):
        """The blobs outside goal `g` of the frames before p's that lie on one
        line through `p` at one speed, in time order: the way a ball would
        have come. The line through `p` and a ball-sized blob of one of the
        two frames before is followed back, the speed taken again from each
        blob met, a frame without one allowed; the run with the most blobs
        seen free, then the longest, wins."""
        t = p.t
        frames = [(ft, blobs) for ft, blobs in reversed(self.recent) if ft < t]
        lo, hi = BALL_WIDTH_SPAN
        best, best_rank = [], (0, 0)
        for i, (t1, blobs) in enumerate(frames[:2]):
            for q1 in blobs:
                if not lo * g.ball <= 2.0 * math.sqrt(q1.area / math.pi) <= hi * g.ball or \
                        g.contains(q1.x, q1.y, g.inside) or \
                        math.hypot(p.x - q1.x, p.y - q1.y) > self.cfg.max_speed * (t - t1):
                    continue
                run, ref, missed = [q1], q1, 0
                for tk, earlier in frames[i + 1:]:
                    k = (t - tk) / (t - ref.t)
                    px, py = p.x + (ref.x - p.x) * k, p.y + (ref.y - p.y) * k
                    # A quarter of the way from the last blob met: perspective and a dipping ball bend it.
                    tol = max(g.ball, 0.25 * math.hypot(ref.x - px, ref.y - py))
                    near = min(earlier, key=lambda q: math.hypot(q.x - px, q.y - py), default=None)
                    if near is not None and math.hypot(near.x - px, near.y - py) <= tol and \
                            not g.contains(near.x, near.y, g.inside):
                        run.append(near)
                        ref, missed = near, 0
                    else:
                        missed += 1
                        if missed > 1:
                            break
                # A run of one blob that stood where it is a frame earlier is a thing lying there.
                if len(run) == 1 and self._was_there(q1, None, g):
                    continue
                rank = (sum(g.free(q) for q in run), len(run))
                if rank > best_rank:
                    best, best_rank = run, rank
        return best[::-1]

    def _was_there(self, p, came_from, g):
        """Whether a blob other than `came_from` lay at p in one of the two
        frames before: the ball that crosses the line was not in the goal
        a moment earlier."""
        earlier = [blobs for ft, blobs in self.recent if ft < p.t][-2:]
        reach = max(2.0, g.ball / 2)
        return any(q is not came_from and math.hypot(q.x - p.x, q.y - p.y) <= reach for blobs in earlier for q in blobs)

    def _evidence(self, g, e, way, free_inside):
        """The Evidence of a confirmed entry, None when nothing of it is the
        ball's: then no candidate is made. A ball-like way into the goal
        without the ball seen free both on it and inside makes a candidate
        marked as possibly no ball; a goal's cool-down holds for each kind
        apart, and a suspect one waits for a goal's as well."""
        cfg = self.cfg
        # Seen once only on its way, it was seen in the frame right before: a run that skips a
        # frame may join two things. Seen twice or more, its pace holds: a ball slows down a
        # little, a run from one thing to another jumps.
        if len(e.run) < 2:
            previous = [ft for ft, _ in self.recent if ft < e.t]
            steady = bool(previous) and e.run[-1].t >= previous[-1]
        else:
            steady = _way(e.run, g).steady >= 1.0 / 3.0
        moves = way.speed >= cfg.min_ball_speed and way.straight >= cfg.min_straightness and steady
        free_way = way.free >= max(1.0, cfg.min_free_share * e.before)
        followed = e.run + e.inside
        roundness = sum(q.round for q in followed) / len(followed)
        # A round shot seen free on its way and going on past the line is the ball even where someone
        # stands beside it in the goal.
        shot = way.free >= 2 and way.speed >= 2 * cfg.min_ball_speed and _goes_on(e) and roundness >= ROUND_SHOT
        ball = moves and free_way and (free_inside > 0 or shot)
        # What came in like a ball and is alone in the goal, seen on its way more than once but never
        # apart from anyone: maybe the ball past the people in front of it, maybe one of them.
        if not ball and not (moves and len(e.run) >= 2 and free_inside and not free_way):
            return None
        if ball:
            if e.t < g.last_event + cfg.cooldown:
                return None
            g.last_event = e.t
        else:
            if e.t < max(g.last_event, g.last_suspect) + cfg.cooldown:
                return None
            g.last_suspect = e.t
        return Evidence(e, way, len(e.inside), free_inside, roundness, ball, moves)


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
