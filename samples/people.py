"""People as a fixed camera sees them, and the goal-mouth footage they play in.

A figure is a jointed body in pitch metres (head, torso, arms and legs that
swing with its gait), dressed in a kit (dark, light or white, striped,
numbered or plain, shaded on one side), casting a shadow of its own limbs,
and drawn through the same pinhole camera as the goal. The scene is a goal
with a pale footpath in front of it: a keeper who never leaves the goal
mouth (steps, jumps, dives, raises his arms, picks the ball up and carries
it), players and walkers crossing the goal area, some of them in white, and
between them the ball's moments: goals, shots wide of a post and saves that
stop in front of the goal line. Everything follows one seed."""

import math

import cv2
import numpy as np

BALL_RADIUS = 0.11

# BGR colours. A kit is (shirt, second colour of the shirt, shorts, socks).
KITS = {
    "dark": [((40, 28, 26), (70, 60, 150), (22, 22, 22), (30, 30, 30)),
             ((70, 30, 20), (200, 200, 200), (40, 20, 15), (70, 30, 20))],
    "light": [((60, 210, 235), (40, 40, 40), (235, 238, 238), (235, 238, 238)),
              ((225, 185, 120), (245, 245, 245), (235, 238, 238), (225, 185, 120)),
              ((40, 40, 200), (240, 240, 240), (240, 240, 240), (40, 40, 200))],
    "white": [((236, 240, 240), (200, 205, 205), (236, 240, 240), (240, 242, 242)),
              ((236, 240, 240), (60, 30, 20), (30, 30, 30), (236, 240, 240))],
    "street": [((90, 80, 70), (120, 110, 100), (120, 70, 40), (40, 40, 40)),
               ((200, 200, 205), (170, 170, 175), (110, 60, 30), (230, 230, 230))],
}
SKINS = [(150, 182, 226), (118, 150, 196), (80, 104, 150), (52, 66, 92)]
HAIRS = [(20, 20, 25), (30, 45, 70), (60, 120, 170), (200, 205, 210)]


class Figure:
    """One person's body and clothes; `pose` places the joints."""

    def __init__(self, rng, kit, height=None, gloves=False, pattern=None):
        self.s = (height or rng.uniform(1.68, 1.92)) / 1.8
        self.shirt, self.second, self.shorts, self.socks = rng.choice(KITS[kit])
        self.skin, self.hair = rng.choice(SKINS), rng.choice(HAIRS)
        self.pattern = pattern or rng.choice(["plain", "stripes", "number"])
        self.gloves = gloves

    def joints(self, x, y, heading, phase, stride, arms="swing", lift=0.0, roll=0.0, bend=0.0):
        """The joints in pitch metres for a body standing at (x, y) facing
        `heading` (radians in the ground plane), `phase` into its gait with
        legs swinging by `stride` radians, lifted by `lift` and rolled by
        `roll` about its forward axis (a dive). `arms`: "swing", "up",
        "forward" (a catch), "carry" (the ball held before the chest)."""
        s = self.s
        j = {}
        a = stride * math.sin(phase)
        for side, sign in (("l", -1), ("r", 1)):
            swing = a * sign
            knee_bend = 0.9 * stride * max(0.0, math.sin(phase + sign * math.pi / 2)) + bend
            hip = np.array([sign * 0.09 * s, 0.0, 0.95 * s])
            knee = hip + 0.47 * s * np.array([0.0, math.sin(swing), -math.cos(swing)])
            foot = knee + 0.47 * s * np.array([0.0, math.sin(swing - knee_bend), -math.cos(swing - knee_bend)])
            j["hip_" + side], j["knee_" + side], j["foot_" + side] = hip, knee, foot
            shoulder = np.array([sign * 0.19 * s, 0.0, 1.45 * s])
            if arms == "up":
                up, out, elbow_bend = 0.0, 2.5, 0.2
            elif arms == "forward":
                up, out, elbow_bend = 1.45, 0.25, 0.1
            elif arms == "carry":
                up, out, elbow_bend = 0.5, -0.15, 1.3
            else:
                up, out, elbow_bend = -0.9 * swing, 0.12, 0.35 + 0.3 * abs(math.sin(phase))
            d1 = np.array([sign * math.sin(out), math.sin(up) * math.cos(out), -math.cos(up) * math.cos(out)])
            d2 = np.array([sign * math.sin(out) * 0.8, math.sin(up + elbow_bend), -math.cos(up + elbow_bend)])
            elbow = shoulder + 0.29 * s * d1
            hand = elbow + 0.27 * s * d2 / np.linalg.norm(d2)
            j["shoulder_" + side], j["elbow_" + side], j["hand_" + side] = shoulder, elbow, hand
        j["head"] = np.array([0.0, 0.02 * s, 1.66 * s])
        j["neck"] = np.array([0.0, 0.0, 1.5 * s])
        # A crouch lowers the whole body by what the bent knees take from the legs.
        drop = 0.94 * s * (1 - math.cos(bend / 2)) if bend else 0.0
        if roll:
            pivot = np.array([0.0, 0.0, 0.55 * s])
            c, sn = math.cos(roll), math.sin(roll)
            for k, p in j.items():
                u, z = p[0] - pivot[0], p[2] - pivot[2]
                j[k] = np.array([pivot[0] + u * c + z * sn, p[1], pivot[2] - u * sn + z * c])
        low = min(p[2] for p in j.values())
        forward = np.array([math.cos(heading), math.sin(heading)])
        right = np.array([forward[1], -forward[0]])
        out = {}
        for k, (u, f, z) in j.items():
            g = np.array([x, y]) + u * right + f * forward
            out[k] = np.array([g[0], g[1], z - drop - min(0.0, low) * (1 if roll else 0) + lift])
        return out

    def segments(self, j):
        """(first point, second point, width in metres, colour) of the body
        in the order they are drawn: the back arm and leg first."""
        s, skin = self.s, self.skin
        segs = []
        for side in ("l", "r"):
            hip, knee, foot = j["hip_" + side], j["knee_" + side], j["foot_" + side]
            segs.append((hip, knee, 0.15 * s, skin))
            sock_top = knee + 0.25 * (foot - knee)
            segs.append((knee, sock_top, 0.11 * s, skin))
            segs.append((sock_top, foot, 0.105 * s, self.socks))
            segs.append((foot, foot + np.array([0.0, 0.0, 0.01]), 0.13 * s, (25, 25, 28)))
            segs.append((hip, hip + 0.32 * (knee - hip), 0.19 * s, self.shorts))
        segs.append(("torso", None, None, None))
        for side in ("l", "r"):
            shoulder, elbow, hand = j["shoulder_" + side], j["elbow_" + side], j["hand_" + side]
            segs.append((shoulder, shoulder + 0.55 * (elbow - shoulder), 0.11 * s, self.shirt))
            segs.append((shoulder + 0.55 * (elbow - shoulder), elbow, 0.085 * s, skin))
            segs.append((elbow, hand, 0.075 * s, skin))
            if self.gloves:
                segs.append((hand, hand + 0.06 * (hand - elbow), 0.12 * s, (238, 240, 240)))
        return segs

    def shadow_points(self, j, sun):
        """The limbs' segments cast on the ground along `sun` (metres of
        shadow per metre of height, x and y)."""
        def cast(p):
            return np.array([p[0] + p[2] * sun[0], p[1] + p[2] * sun[1], 0.0])
        pairs = [("hip_l", "knee_l"), ("knee_l", "foot_l"), ("hip_r", "knee_r"), ("knee_r", "foot_r"),
                 ("shoulder_l", "elbow_l"), ("elbow_l", "hand_l"), ("shoulder_r", "elbow_r"),
                 ("elbow_r", "hand_r"), ("neck", "head")]
        out = [(cast(j[a]), cast(j[b]), 0.14 * self.s) for a, b in pairs]
        mid_hip = (j["hip_l"] + j["hip_r"]) / 2
        out.append((cast(mid_hip), cast(j["neck"]), 0.38 * self.s))
        return out


def _width_px(cam, width_m, depth):
    return max(1, int(round(cam.f * width_m / max(depth, 1e-3))))


def _pt(xy):
    return int(round(xy[0] * 4)), int(round(xy[1] * 4))


def draw_shadows(shade, cam, casts):
    """Marks the cast segments in `shade` (a mask the frame darkens)."""
    for a, b, w in casts:
        xy, depth = cam.project([a, b])
        cv2.line(shade, _pt(xy[0]), _pt(xy[1]), 255, _width_px(cam, w, depth.mean()), cv2.LINE_AA, shift=2)


def draw_figure(img, cam, fig, j):
    names = list(j)
    xy, depth = cam.project([j[k] for k in names])
    at = {k: (xy[i], depth[i]) for i, k in enumerate(names)}
    for a, b, w, colour in fig.segments(j):
        if isinstance(a, str):
            _draw_torso(img, cam, fig, j)
            continue
        p, d = cam.project([a, b])
        cv2.line(img, _pt(p[0]), _pt(p[1]), colour, _width_px(cam, w, d.mean()), cv2.LINE_AA, shift=2)
    head_xy, head_d = at["head"]
    r = cam.f * 0.115 * fig.s / head_d
    cv2.circle(img, _pt(head_xy), int(round(r * 4)), fig.hair, -1, cv2.LINE_AA, shift=2)
    cv2.circle(img, _pt((head_xy[0], head_xy[1] + 0.25 * r)), int(round(r * 0.8 * 4)), fig.skin, -1,
               cv2.LINE_AA, shift=2)


def _draw_torso(img, cam, fig, j):
    s = fig.s
    sl, sr = j["shoulder_l"], j["shoulder_r"]
    hl = j["hip_l"] + (j["hip_l"] - j["hip_r"]) * 0.6
    hr = j["hip_r"] + (j["hip_r"] - j["hip_l"]) * 0.6
    xy, _ = cam.project([sl, sr, hr, hl])
    quad = np.round(xy * 4).astype(np.int32).reshape(-1, 1, 2)
    cv2.fillPoly(img, [quad], fig.shirt, cv2.LINE_AA, shift=2)
    # The side away from the light, darker.
    shaded = np.array([sl, sl + 0.3 * (sr - sl), hl + 0.3 * (hr - hl), hl])
    sxy, _ = cam.project(shaded)
    dark = tuple(int(c * 0.72) for c in fig.shirt)
    cv2.fillPoly(img, [np.round(sxy * 4).astype(np.int32).reshape(-1, 1, 2)], dark, cv2.LINE_AA, shift=2)
    if fig.pattern == "stripes":
        for u in (0.3, 0.62):
            top, bottom = sl + u * (sr - sl), hl + u * (hr - hl)
            p, d = cam.project([top, bottom])
            cv2.line(img, _pt(p[0]), _pt(p[1]), fig.second, _width_px(cam, 0.07 * s, d.mean()), cv2.LINE_AA, shift=2)
    elif fig.pattern == "number":
        mid_top = sl + 0.5 * (sr - sl) + 0.25 * (hl - sl)
        mid_low = sl + 0.5 * (sr - sl) + 0.6 * (hl - sl)
        p, d = cam.project([mid_top, mid_low])
        cv2.line(img, _pt(p[0]), _pt(p[1]), fig.second, _width_px(cam, 0.14 * s, d.mean()), cv2.LINE_AA, shift=2)


# ---------------------------------------------------------------- the scene


class Keeper:
    """The keeper's actions, end to end over the whole video: each
    (t0, t1, kind, start x, end x, extra), kind one of "step", "stand",
    "jump", "dive", "up", "catch", "carry", "crouch"."""

    def __init__(self, fig, y):
        self.fig, self.y, self.acts, self.t, self.x = fig, y, [], 0.0, 0.0

    def add(self, dur, kind, to=None, **extra):
        to = self.x if to is None else to
        self.acts.append((self.t, self.t + dur, kind, self.x, to, extra))
        self.t, self.x = self.t + dur, to

    def fill(self, rng, until):
        """Idle actions up to `until`."""
        while self.t < until - 0.3:
            left = until - self.t
            kind = rng.choice(["step", "step", "stand", "jump", "up", "dive", "crouch"])
            if kind == "step":
                to = rng.uniform(-2.2, 2.2)
                self.add(min(left, max(0.6, abs(to - self.x) / rng.uniform(0.7, 1.6))), "step", to)
            elif kind == "dive" and left > 3.0:
                side = rng.choice((-1, 1))
                to = max(-3.0, min(3.0, self.x + side * rng.uniform(1.2, 2.2)))
                self.add(2.6, "dive", to, side=side)
            elif kind == "jump" and left > 0.8:
                self.add(0.7, "jump")
            elif kind in ("up", "crouch") and left > 1.2:
                self.add(min(left, rng.uniform(1.2, 2.5)), kind)
            else:
                self.add(min(left, rng.uniform(0.5, 2.0)), "stand")

    def at(self, t):
        """(joints, hands' midpoint) at t."""
        act = self.acts[-1]
        for a in self.acts:
            if a[0] <= t < a[1]:
                act = a
                break
        t0, t1, kind, x0, x1, extra = act
        u = 0.0 if t1 <= t0 else min(1.0, max(0.0, (t - t0) / (t1 - t0)))
        x, lift, roll, arms, stride, phase, bend = x0 + (x1 - x0) * u, 0.0, 0.0, "swing", 0.0, 0.0, 0.0
        heading = math.pi / 2  # facing the pitch
        if kind == "step":
            x = x0 + (x1 - x0) * (0.5 - 0.5 * math.cos(math.pi * u))
            stride, phase = 0.35, abs(x - x0) / 0.35 * math.pi
            heading = 0.0 if x1 > x0 else math.pi
            heading = math.pi / 2 + 0.6 * (heading - math.pi / 2)  # side-on, still facing the pitch
        elif kind == "jump":
            lift, arms = 0.5 * math.sin(math.pi * u), "up"
        elif kind in ("up",):
            arms = "up"
        elif kind == "crouch":
            bend = 0.9 * math.sin(math.pi * u)
            arms = "forward"
        elif kind == "dive":
            side = extra["side"]
            fly = min(1.0, u / 0.25)
            x = x0 + (x1 - x0) * fly
            if u < 0.25:
                roll, lift = side * 1.35 * fly, 0.35 * math.sin(math.pi * fly)
            elif u < 0.7:
                roll = side * 1.35
            else:
                roll = side * 1.35 * (1 - (u - 0.7) / 0.3)
            arms = "up"
        elif kind == "catch":
            arms = "forward"
            x = x0 + (x1 - x0) * min(1.0, u * 1.6)
        elif kind == "carry":
            arms = "carry"
            stride, phase = 0.3, abs(x - x0) / 0.4 * math.pi
            heading = 0.0 if x1 > x0 else math.pi
        j = self.fig.joints(x, self.y, heading, phase, stride, arms=arms, lift=lift, roll=roll, bend=bend)
        hands = (j["hand_l"] + j["hand_r"]) / 2
        return j, hands


class Walker:
    """Someone crossing the picture on a straight line at one speed."""

    def __init__(self, fig, t0, start, end, speed, running):
        self.fig, self.t0 = fig, t0
        self.start, self.end = np.array(start, float), np.array(end, float)
        self.length = float(np.linalg.norm(self.end - self.start))
        self.t1 = t0 + self.length / speed
        self.speed, self.running = speed, running
        d = self.end - self.start
        self.heading = math.atan2(d[1], d[0])

    def at(self, t):
        if not self.t0 <= t <= self.t1:
            return None
        walked = (t - self.t0) * self.speed
        p = self.start + (self.end - self.start) * walked / self.length
        stride = 0.75 if self.running else 0.42
        step = 1.5 if self.running else 0.75  # metres a step
        phase = walked / step * math.pi
        bob = 0.05 * abs(math.sin(phase)) if self.running else 0.0
        return self.fig.joints(p[0], p[1], self.heading, phase, stride, lift=bob)


class Ball:
    """Pieces of the ball's motion: (t0, t1, kind, a, b, extra); "fly" goes
    from a to b in a straight line, "held" sits in the keeper's hands,
    "rest" stays at a; between pieces the ball is out of the picture."""

    def __init__(self, keeper):
        self.keeper, self.pieces = keeper, []

    def add(self, t0, t1, kind, a=None, b=None, **extra):
        self.pieces.append((t0, t1, kind, None if a is None else np.array(a, float),
                            None if b is None else np.array(b, float), extra))

    def at(self, t):
        for t0, t1, kind, a, b, extra in self.pieces:
            if t0 <= t < t1:
                u = (t - t0) / (t1 - t0)
                if kind == "fly":
                    p = a + (b - a) * u
                    p[2] += extra.get("arc", 0.0) * 4 * u * (1 - u)
                    return p
                if kind == "rest":
                    return a
                if kind == "held":
                    return self.keeper.at(t)[1] + np.array([0.0, 0.12, 0.0])
        return None


def _shot_time(start, cross_point, speed):
    return float(np.linalg.norm(np.array(cross_point[:2]) - np.array(start[:2]))) / speed


def plan(rng, duration, half_width, goal_height, inside, cam):
    """The scene: keeper, walkers, ball and the planned moments, as
    (keeper, walkers, ball, moments); a moment is (kind, t) with kind
    "goal", "miss" or "save", t the instant the ball crosses the goal line,
    passes the post or is stopped."""
    keeper = Keeper(Figure(rng, rng.choice(["dark", "light"]), gloves=True, pattern="plain"), rng.uniform(0.4, 0.9))
    ball = Ball(keeper)
    moments = []
    t = rng.uniform(4.0, 7.0)
    keeper.fill(rng, t)
    # Every other moment a goal, the others between them in an order of the seed's.
    others = ["miss", "save", "pickup", "save", "miss", "pickup"]
    rng.shuffle(others)
    kinds = [k for other in others for k in ("goal", other)]
    i = rng.randrange(2)
    while t < duration - 12.0:
        kind = kinds[i % len(kinds)]
        i += 1
        t = _episode(rng, kind, t, keeper, ball, moments, half_width, goal_height, inside, cam)
        gap = t + rng.uniform(4.0, 9.0)
        keeper.fill(rng, min(gap, duration + 2))
        t = gap
    keeper.fill(rng, duration + 2)
    walkers = _walkers(rng, duration)
    # A goal is one the camera saw: nobody walks in front of the ball as it goes in, nor right
    # behind it, where a white shirt and the ball are one white blob.
    for w in walkers:
        for _ in range(6):
            if not any(_hides(cam, w, ball, when) for kind, when in moments if kind == "goal"):
                break
            w.t0, w.t1 = w.t0 + 2.5, w.t1 + 2.5
    return keeper, walkers, ball, moments


def _hides(cam, walker, ball, when):
    """Whether `walker` covers the ball, or stands right behind it, in the
    last half second before it crosses the line at `when`, or just after."""
    for t in np.linspace(when - 0.6, when + 0.4, 11):
        j, pos = walker.at(t), ball.at(t)
        if j is None or pos is None:
            continue
        (feet, head), depth = cam.project([j["foot_l"], j["head"]])
        bxy, _ = cam.point(*pos)
        half = cam.f * 0.45 / depth.mean()
        if min(feet[0], head[0]) - half <= bxy[0] <= max(feet[0], head[0]) + half \
                and head[1] - half <= bxy[1] <= feet[1] + half:
            return True
    return False


def _episode(rng, kind, t, keeper, ball, moments, half_width, goal_height, inside, cam):
    """Lays one moment of play from t; answers when it is over."""
    speed = rng.uniform(9.0, 19.0)
    start = np.array([rng.uniform(-8, 8), rng.uniform(10, 17), BALL_RADIUS])
    if kind == "goal":
        for _ in range(200):
            cross = np.array([rng.uniform(-half_width + 0.5, half_width - 0.5), 0.0,
                              rng.choice([BALL_RADIUS, rng.uniform(0.3, goal_height - 0.5)])])
            # The keeper dives, to the wrong side or too late.
            side = 1 if cross[0] < keeper.x else -1
            dive_to = max(-3.0, min(3.0, keeper.x + side * rng.uniform(1.2, 2.0)))
            # Beaten: the ball goes in clear of him, as a reviewer would see it.
            if abs(dive_to - cross[0]) > 2.2:
                break
        fly = _shot_time(start, cross, speed)
        t_cross = t + 1.0 + fly
        keeper.add(t_cross - 0.45 - keeper.t, "stand")  # set for the shot, where he is
        keeper.add(2.6, "dive", dive_to, side=side)
        end = cross + (cross - start) * (1.5 / start[1])
        end[2] = max(BALL_RADIUS, cross[2] * 0.8)
        t_end = t_cross + 1.5 / speed * np.linalg.norm((cross - start)[:2]) / start[1]
        ball.add(t + 1.0, t_cross, "fly", start, cross, arc=0.0)
        ball.add(t_cross, t_end, "fly", cross, end)
        settle = np.array([end[0], end[1] + 0.3, BALL_RADIUS])
        ball.add(t_end, t_end + 0.5, "fly", end, settle)
        ball.add(t_end + 0.5, t_end + 2.0, "rest", settle)
        moments.append(("goal", t_cross))
        return t_end + 2.0
    if kind == "miss":
        for _ in range(200):
            cross = np.array([rng.choice((-1.0, 1.0)) * rng.uniform(half_width + 1.0, half_width + 3.0), 0.0,
                              rng.uniform(BALL_RADIUS, 1.5)])
            end = cross + (cross - start) * (2.5 / start[1])
            samples = [start + (end - start) * u for u in np.linspace(0, 1, 80)]
            if not any(inside(cam.point(*p)[0]) for p in samples):
                break
        fly = _shot_time(start, cross, speed)
        t_cross = t + 1.0 + fly
        keeper.fill(rng, t_cross - 0.4)
        ball.add(t + 1.0, t_cross + (2.5 / start[1]) * fly, "fly", start, end)
        moments.append(("miss", t_cross))
        return t_cross + 2.0
    if kind == "save":
        # At the keeper's chest or at his feet, in front of the line; held, carried, thrown out.
        high = rng.random() < 0.6
        catch_x = max(-2.2, min(2.2, keeper.x + rng.uniform(-1.0, 1.0)))
        t_catch = t + 1.0 + _shot_time(start, (catch_x, keeper.y + 0.35), speed * 0.8)
        keeper.fill(rng, t_catch - 0.7)
        keeper.add(0.7, "step", catch_x)
        keeper.add(1.0 if high else 1.2, "catch" if high else "crouch")
        j, hands = keeper.at(t_catch)
        stop = hands + np.array([0.0, 0.12, 0.0]) if high else np.array([catch_x, keeper.y + 0.45, BALL_RADIUS])
        ball.add(t + 1.0, t_catch, "fly", start, stop)
        if not high:
            ball.add(t_catch, t_catch + 0.35, "fly", stop, stop + np.array([0.0, 0.3, 0.0]))
            t_catch += 0.35
            keeper.add(0.5, "catch")
        hold = keeper.t
        carry_to = max(-2.2, min(2.2, keeper.x + rng.choice((-1, 1)) * rng.uniform(1.0, 2.5)))
        keeper.add(rng.uniform(1.5, 2.5), "carry", carry_to)
        ball.add(t_catch, keeper.t, "held")
        _, hands = keeper.at(keeper.t - 1e-3)
        out = hands + np.array([rng.uniform(-4, 4), rng.uniform(10, 14), 2.0])
        ball.add(keeper.t, keeper.t + 0.9, "fly", hands + np.array([0.0, 0.12, 0.0]), out, arc=1.5)
        moments.append(("save", t_catch))
        return keeper.t + 1.0
    # A slow ball rolled to the keeper, who picks it up and walks with it.
    pick_x = keeper.x
    roll_from = np.array([pick_x + rng.uniform(-3, 3), rng.uniform(6, 9), BALL_RADIUS])
    t_stop = t + 1.0 + _shot_time(roll_from, (pick_x, keeper.y + 0.5), rng.uniform(2.0, 4.0))
    keeper.fill(rng, t_stop - 0.2)
    keeper.add(0.9, "crouch")
    ball.add(t + 1.0, t_stop, "fly", roll_from, (pick_x, keeper.y + 0.5, BALL_RADIUS))
    ball.add(t_stop, keeper.t - 0.4, "rest", (pick_x, keeper.y + 0.5, BALL_RADIUS))
    _, hands = keeper.at(keeper.t)
    ball.add(keeper.t - 0.4, keeper.t, "fly", (pick_x, keeper.y + 0.5, BALL_RADIUS), hands + np.array([0.0, 0.12, 0.0]))
    t_hold = keeper.t
    keeper.add(rng.uniform(2.0, 3.0), "carry", max(-2.2, min(2.2, pick_x + rng.uniform(-2.5, 2.5))))
    ball.add(t_hold, keeper.t, "held")
    _, hands = keeper.at(keeper.t - 1e-3)
    ball.add(keeper.t, keeper.t + 0.9, "fly", hands + np.array([0.0, 0.12, 0.0]),
             hands + np.array([rng.uniform(-4, 4), 12.0, 2.0]), arc=1.5)
    return keeper.t + 1.0


def _walkers(rng, duration):
    """Players and passers-by crossing the goal area, about every few seconds."""
    out, t = [], rng.uniform(0.0, 3.0)
    while t < duration:
        running = rng.random() < 0.45
        kit = rng.choice(["dark", "light", "white", "white", "street"])
        y = rng.uniform(0.2, 5.0) if rng.random() < 0.7 else rng.uniform(1.2, 2.4)  # the footpath
        side = rng.choice((-1, 1))
        start = (side * 14.0, y + rng.uniform(-1.0, 1.0))
        end = (-side * 14.0, y + rng.uniform(-1.0, 1.0))
        speed = rng.uniform(3.0, 6.5) if running else rng.uniform(1.0, 1.7)
        out.append(Walker(Figure(rng, kit), t, start, end, speed, running))
        t += rng.uniform(2.0, 7.0)
    return out


def draw_footpath(img, cam, rng):
    """A pale paved path in front of the goal, across the whole picture."""
    quad, _ = cam.project([(-60, 1.1, 0), (60, 1.1, 0), (60, 2.5, 0), (-60, 2.5, 0)])
    cv2.fillPoly(img, [np.round(quad).astype(np.int32).reshape(-1, 1, 2)], (188, 194, 196), cv2.LINE_AA)
    mask = np.zeros(img.shape[:2], np.uint8)
    cv2.fillPoly(mask, [np.round(quad).astype(np.int32).reshape(-1, 1, 2)], 1)
    grain = rng.normal(0.0, 9.0, img.shape[:2]).astype(np.float32)
    grain = cv2.GaussianBlur(grain, (0, 0), 1.2)
    for c in range(3):
        ch = img[:, :, c].astype(np.float32)
        ch[mask > 0] += grain[mask > 0]
        img[:, :, c] = np.clip(ch, 0, 255).astype(np.uint8)


def render(cam, background, keeper, walkers, ball, sun, shade_k, t, img, shade):
    """One frame at t into `img` (BGR); answers the ball's pixel position, or None."""
    np.copyto(img, background)
    shade[:] = 0
    bodies = [(keeper.fig, keeper.at(t)[0])]
    for w in walkers:
        j = w.at(t)
        if j is not None:
            bodies.append((w.fig, j))
    for fig, j in bodies:
        draw_shadows(shade, cam, fig.shadow_points(j, sun))
    pos = ball.at(t)
    if pos is not None:
        cast, _ = cam.point(pos[0] + sun[0] * pos[2], pos[1] + sun[1] * pos[2], 0.0)
        xy, depth = cam.point(*pos)
        r = cam.f * BALL_RADIUS / depth
        cv2.ellipse(shade, (int(cast[0]), int(cast[1])), (max(1, int(r)), max(1, int(r * 0.45))), 0, 0, 360, 255, -1)
    ys, xs = np.nonzero(shade)
    if len(ys):
        y0, y1, x0, x1 = ys.min(), ys.max() + 1, xs.min(), xs.max() + 1
        box = img[y0:y1, x0:x1]
        k = 1.0 - shade_k * shade[y0:y1, x0:x1, None].astype(np.float32) / 255.0
        box[:] = (box * k).astype(np.uint8)
    held_by_keeper = pos is not None and any(p[2] == "held" and p[0] <= t < p[1] for p in ball.pieces)
    # Nearer first is drawn last; the ball in the keeper's hands is in front of him.
    order = sorted(bodies, key=lambda b: -float(np.linalg.norm(cam.c[:2] - b[1]["hip_l"][:2])))
    ball_depth = None if pos is None else float(np.linalg.norm(cam.c[:2] - pos[:2]))
    drawn_ball = None
    for fig, j in order:
        d = float(np.linalg.norm(cam.c[:2] - j["hip_l"][:2]))
        if pos is not None and drawn_ball is None and not held_by_keeper and ball_depth > d:
            drawn_ball = _ball(img, cam, pos)
        draw_figure(img, cam, fig, j)
    if pos is not None and drawn_ball is None:
        drawn_ball = _ball(img, cam, pos)
    return drawn_ball


def _ball(img, cam, pos):
    xy, depth = cam.point(*pos)
    r = cam.f * BALL_RADIUS / depth
    cv2.circle(img, _pt(xy), int(round(r * 4)), (238, 242, 242), -1, cv2.LINE_AA, shift=2)
    cv2.circle(img, _pt((xy[0] + 0.35 * r, xy[1] + 0.35 * r)), int(round(r * 0.55 * 4)), (200, 204, 204), -1,
               cv2.LINE_AA, shift=2)
    return xy
