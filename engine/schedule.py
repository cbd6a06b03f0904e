"""How a scan's range is decoded and looked at: the strategies, and the
choice among them from what the probe tells of the stream.

Every strategy takes the scan (detect.Scan): it decodes stretches of the
video through scan.frames(), hands every full-rate frame to scan.take() with
a detector from scan.detector(), and tells how far it got through
scan.report(). The strategies differ in what they decode and in what order:

- single_pass: the whole range at full rate, by one decoder;
- side_by_side: the range cut into parts decoded at full rate at the same
  time, one decoding thread each, for pictures that one thread decodes;
- coarse_then_fine: a first pass over the frames that other frames refer to
  only (decoding those alone skips the rest of the stream), which flags the
  seconds where a ball-like blob arrives in a goal; the full rate is then
  decoded around those seconds alone.

Which one a scan takes, and whether its decoders run the deblocking
filter, is choose()'s answer to what the probe tells."""

import bisect
import collections
import contextlib
import math
import os
from typing import NamedTuple

import decoder


def cores():
    return len(os.sched_getaffinity(0))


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


def split_range(first, last, parts, rate, shortest=30.0):
    """The range cut into at most `parts` parts of about the same length,
    none shorter than `shortest` seconds, cut on the sampling grid."""
    if not math.isfinite(last):
        return [(first, last)]
    n = max(1, min(parts, int((last - first) // shortest)))
    cuts = [first] + [math.floor((first + (last - first) * i / n) * rate) / rate for i in range(1, n)] + [last]
    return list(zip(cuts, cuts[1:]))


def on_grid(t, rate):
    """The sampling grid's second at or before t."""
    return math.floor(t * rate + 1e-6) / rate


def fine(scan, a, b, background=None, live=False, running=None):
    """Full-rate detection from a to b; with `live`, the only pass, which
    reports its own progress; `running`, its decoder if already started."""
    rate = scan.rate
    # A window behind the coarse pass decodes what that pass has counted.
    with contextlib.closing(running or scan.frames(on_grid(a, rate), b, counted=live)) as frames:
        looking = scan.detector(background)
        for t, frame in frames:
            scan.take(looking, t, frame)
            if live:
                # Entries before this are decided, confirmed or dropped, so
                # the second reported is one whose goals are all written.
                scan.report(t - scan.cfg.confirm_sec - 1.0 / rate)


def single_pass(scan, running=None):
    """The whole range at full rate by one decoder; `running`, one already
    started on exactly that."""
    fine(scan, scan.first, scan.until, live=True, running=running)


def side_by_side(scan, cuts):
    """The only pass at full rate, its range cut into parts decoded side by
    side, one decoding thread each, as chunks of a scan are: a part takes
    the goals entered from its cut to the next one, decoded from a warm-up
    before it to a tail after it. The parts are read in turn, so that their
    decoders end together; the first part not yet done reports the second
    it has reached, never past its own end, while the share of the frames
    read tells how far the scan is."""
    cfg, rate, end = scan.cfg, scan.rate, scan.end
    ends = [b for _, b in cuts]
    parts, frames_due, taken = [], 0.0, 0
    # Read in turn by a native kernel, the parts' decoders never wait long on a full pipe.
    queued = 0 if decoder.native_kernel() else decoder.QUEUED_BYTES // len(cuts)
    with contextlib.ExitStack() as stack:
        for i, (lo, hi) in enumerate(cuts):
            lead = on_grid(scan.first, rate) if i == 0 else on_grid(lo - cfg.warmup, rate)
            stop = scan.until if i == len(cuts) - 1 else hi + cfg.tail
            frames_due += (min(stop, end) - lead) * rate
            frames = scan.frames(lead, stop, queued_bytes=queued)
            stack.callback(frames.close)
            parts.append([frames, lo, hi, None])
        for part in parts:
            part[3] = scan.detector(own_goals=True)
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
                scan.take(looking, t, frame, lo, hi)
                taken += 1
                if i == live:
                    shown = max(shown, min(t - cfg.confirm_sec - 1.0 / rate, ends[i]))
                    scan.report(shown, taken / frames_due)
            while live < len(parts) and parts[live][0] is None:
                # A part is done: every goal before its end, or before the
                # cut of a file cut short, is written.
                shown = max(shown, min(ends[live], scan.reach.t))
                live += 1
                if live < len(parts):
                    scan.report(shown, taken / frames_due, force=True)
    # Parts finish out of time order.
    scan.found.sort(key=lambda e: e["t_sec"])


class _Part:
    """One part of the coarse pass: decoded from `lead` so that its
    detector has settled at `start`, and on past `end` by the scan's tail so
    that an entry just before `end` is confirmed; flags from start to end."""

    def __init__(self, start, end, lead, stop, keep):
        self.start, self.end, self.lead, self.stop, self.keep = start, end, lead, stop, keep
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


# The share of a window's grid seconds that must have had a frame of their
# own in the coarse pass for its detection to stand for the full rate's: a
# frame at least every other step of the grid follows a shot as closely as
# the tracker needs (an IBBP pattern's references fill two thirds of it).
DENSE = 0.5

# A coarse part's warm-up before its cut, in full-rate warm-ups.
COARSE_WARMUP = 2.0


class _Slots:
    """The grid seconds the coarse pass had a frame of its own for."""

    def __init__(self, rate):
        self.rate, self.hit, self.floor = rate, set(), -math.inf

    def add(self, t):
        self.hit.add(round(t * self.rate))

    def share(self, a, b):
        lo, hi = math.ceil(a * self.rate - 1e-6), math.floor(b * self.rate + 1e-6)
        if hi < lo:
            return 0.0
        return sum(1 for k in range(lo, hi + 1) if k in self.hit) / (hi - lo + 1)

    def forget(self, t):
        """Nothing before t is asked for again."""
        self.floor = t
        if len(self.hit) > 4096:
            bound = math.floor(t * self.rate)
            self.hit = {k for k in self.hit if k >= bound}


def coarse_then_fine(scan):
    """Detects on the frames that others refer to, flags the seconds with a
    ball-like blob arriving inside a goal, and runs the full rate around
    them where those frames were too sparse to stand for it, or confirmed
    nothing there. Decoding only those frames keeps one core busy at most,
    so the range is cut into parts decoded side by side; the flags of a part
    reach the planner in time order, those of a later part once the parts
    before it are done.

    How sparse the referenced frames are is the stream's own: a fixed IBBP
    pattern refers to every third frame, a B-pyramid to about every second,
    P-frames only to all of them. Where they fill enough of the sampling
    grid around a flag (DENSE) and confirmed a goal there, the coarse
    detection stands, and the window is not decoded again (which, with
    keyframes seconds apart, costs the decoding from the keyframe before it
    as well)."""
    cfg, rate = scan.cfg, scan.rate
    # A flag may trail the entry by a coarse step or two; before it lie the
    # approach and a short settling of the handed-over background.
    lag = 3.0 * scan.step / scan.src_fps
    planner = WindowPlanner(scan.first, scan.last, cfg.approach_sec + cfg.fine_warmup + lag, cfg.confirm_sec + lag)
    cuts = split_range(scan.first, scan.last, cores(), rate)
    # The referenced frames are a half to two thirds of the grid, so a coarse
    # detector warms up over twice the time a full-rate one does: with only
    # the warm-up, the background of a part started at a cut has not settled
    # when a shot a second later arrives, and the goal is lost.
    lead = [max(0.0, on_grid((scan.start if i == 0 else a) - COARSE_WARMUP * cfg.warmup, rate))
            for i, (a, _) in enumerate(cuts)]
    parts = [_Part(a, b, lead[i], b if i == len(cuts) - 1 else b + cfg.tail, planner.before)
             for i, (a, b) in enumerate(cuts)]
    seeds = []  # (flag time, background for a window opened by it)
    entries = []  # goals the coarse detectors confirmed, by entry time
    slots = _Slots(rate)

    def run_fine(window):
        if window is None:
            return
        a, b = window
        seed = next((bg for t, bg in seeds if t >= a), None)
        seeds[:] = [(t, bg) for t, bg in seeds if t > b]
        inside = [e for e in entries if a <= e[0] < b]
        entries[:] = [e for e in entries if e[0] >= b]
        # A flag the coarse detector confirmed nothing for may be a goal whose
        # approach fell between the references (the 720p camera-like match's
        # second goal): the full rate decides.
        if inside and slots.share(a, b) >= DENSE:
            for e in inside:
                scan.keep(e)
        else:
            fine(scan, a, b, seed)
        slots.forget(b)

    def apply(t, seed, confirmed):
        """A coarse frame at t (None: one of a part's tail); a seed (a list)
        when a blob arrived in a goal; the goals its detector confirmed there."""
        for e in confirmed:
            bisect.insort(entries, e, key=lambda x: x[0])
        if t is None:
            return
        slots.add(t)
        if seed is not None:
            seeds.append((t, seed[0]))
            run_fine(planner.flag(t))
        run_fine(planner.passed(t))

    for part in parts:
        part.frames = scan.frames(part.lead, part.stop, coarse=True, queued_bytes=decoder.QUEUED_BYTES // len(parts))
    for part in parts:
        part.scout = scan.detector(own_goals=True)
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
            # Entries confirmed on the tail belong to this part when entered before its end.
            confirmed = [e for e in part.scout.step(t, frame) if part.start <= e[0] < part.end]
            part.keep_background(t)
            scan.saw(t)
            if t < part.start:
                continue  # the lead-in of a later part: its detector settles
            if t >= part.end:
                # The tail: the next part flags these seconds.
                if confirmed and i == live:
                    apply(None, None, confirmed)
                elif confirmed:
                    part.held.append((None, None, confirmed))
                continue
            # The background a window opened here starts from, taken now.
            seed = [part.seed(t - planner.before)] if part.scout.arrivals(t) else None
            if i == live:
                apply(t, seed, confirmed)
                scan.report(planner.decided(t))
            else:
                part.held.append((t, seed, confirmed))
        while live < len(parts) and parts[live].frames is None:
            # A part is done: the next one's held flags go to the planner.
            live += 1
            if live < len(parts):
                for held in parts[live].held:
                    apply(*held)
                parts[live].held = []
    run_fine(planner.finish())


class Choice(NamedTuple):
    """How a scan decodes its range."""
    strategy: str      # "coarse_then_fine", "side_by_side" or "single_pass"
    parts: int         # at most this many decoders side by side
    loop_filter: bool  # whether the decoders run the deblocking filter


def choose(video, step, cores):
    """The Choice for a video stream as ffprobe describes it (its "width",
    "height" and "has_b_frames"), scanned at one frame in `step` on `cores`.

    Skipping the frames that nothing refers to gains only on streams that
    have them, and loses nothing the frame step would keep only when the
    step skips frames anyway.

    The decoders skip the deblocking filter: about a fifth of an H.264
    decoder's work, and as much of a coarse pass's, which matters where the
    references are most of the stream (x264's B-pyramid refers to about
    every second frame, and its references alone cost three quarters of
    decoding all of them). The pictures then drift from the encoder's until
    the next keyframe, which cameras send every 2 to 10 s: blockier edges,
    no new shapes. The coarse pass and the full-rate windows behind it
    decode the same references from the same keyframes, so a window's
    pictures are those its seeded background was learned from. A B-frame
    stream looked at frame by frame keeps the filter.

    Where one thread decodes the picture (up to 720p), a second core decodes
    the second half: the detector keeps up with two such decoders, and each
    cut more holds the second reported further behind the work done. Larger
    pictures decode on one decoder's threads: two single-threaded halves
    side by side decode them no faster, and need twice the memory."""
    b_frames = int(video.get("has_b_frames") or 0) > 0
    if step >= 2 and b_frames:
        return Choice("coarse_then_fine", cores, False)
    small = int(video.get("width") or 0) * int(video.get("height") or 0) <= 1280 * 720
    if small and cores >= 2:
        return Choice("side_by_side", 2, b_frames)
    return Choice("single_pass", 1, b_frames)


def run(scan, info, early=None):
    """Scans the range with the strategy the stream calls for; `early`, a
    full-rate decoder started on a guess before the probe answered, with the
    plan it was started on (closed here when it is of no use)."""
    choice = choose(info.video, scan.step, cores())
    scan.loop_filter = choice.loop_filter
    if choice.strategy == "coarse_then_fine":
        if early is not None:
            early[0].close()
        return coarse_then_fine(scan)
    # The guess holds when it decodes exactly what the probe's plan asks for.
    same = early is not None and early[1].rate == scan.rate and \
        early[1].live(scan.video) == scan.plan.live(scan.video, choice.loop_filter)
    cuts = split_range(scan.start, scan.end, choice.parts, scan.rate)
    # An early decoder runs on the whole range: in parts it would decode past its own.
    if early is not None and (not same or len(cuts) > 1):
        early[0].close()
    if len(cuts) > 1:
        return side_by_side(scan, cuts)
    return single_pass(scan, early[0] if same else None)
