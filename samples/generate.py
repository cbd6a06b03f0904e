#!/usr/bin/python3
"""Writes the sample folder: two synthetic match videos seen by two fixed
cameras, their goal calibration and the goal times.

    generate.py --out BUILD/samples/video/sample [--duration 180]

The folder gets D01_20240601120000.mp4 and D02_20240601150000.mp4 (1280x720,
25 fps, H.264 with a keyframe every 0.5 s, AAC sound), goal_clip/config/
rois.json and params.json (the sample calibration) and truth.json:
{"videos": {<file name>: {"camera", "durationSec", "goals": [seconds at which
the ball is first inside the goal polygon], "nearMisses": [...]}}}.

    generate.py --camera-like --out DIR [--duration 180] [--size 1920x1080]
                [--encodings ibbp,x264,p50,p250,hevc] [--jobs N] [--replay]

writes the same folder layout with the first camera's match as a fixed venue
camera records it, with sensor noise on every frame, at a camera's constant
bitrate (6 Mb/s at 1080p), once per encoding: "ibbp" (the camera's own,
D01_20240601120000_1080p.mp4: H.264 High profile in a fixed IBBP pattern with
a keyframe every 2 s), "x264" (x264's medium defaults), "p50" and "p250"
(P-frames only, a keyframe every 2 s or 10 s) and "hevc" (libx265's defaults);
the others' files end in _<encoding>.mp4. Longer than 180 s, the match plays
its goals and near misses again every 180 s; longer than 600 s, it is
rendered in parts on N processes and each file joined from them. With
--replay, the whole first 180 s play again (players and grain as well),
rendered once and joined without re-encoding: a whole match in the time of
three minutes'.

    generate.py --people --out DIR [--seed N] [--fps 10] [--size 768x576]
                [--codec xvid|h264] [--duration 60]

writes one video of a goal mouth as a fixed camera over grass and a footpath
records it (people.py): a keeper who stays in the goal and steps, jumps, dives
and raises his arms, players and walkers in dark, light and white kits
crossing the goal area with their shadows, goals, shots wide of a post and
saves the keeper catches or stops in front of the line and carries away. Each
seed places the camera, the people and the moments anew. The picture has
sensor noise and a slowly drifting exposure; "xvid" is MPEG-4 Part 2 in AVI
at a low bitrate (D<nn>_..avi), as cheap cameras record, "h264" H.264 in MP4.
Its truth.json entry also has "saves".

The pitch, goal, players and ball are modelled in pitch metres and projected
through a pinhole camera per video, so that the goal polygon of the
calibration is the projection of the goal mouth and a ball rolling over the
goal line enters that polygon. Everything is drawn from fixed seeds; the
encoder runs with a fixed thread count so that the files come out the same
on every machine.
"""

import argparse
import bisect
import json
import math
import os
import random
import shutil
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

import cv2
import numpy as np

WIDTH, HEIGHT, FPS = 1280, 720, 25
GOAL_HALF_WIDTH = 3.66
GOAL_HEIGHT = 2.44
BALL_RADIUS = 0.12
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_ENGINE_PARAMS = os.path.join(HERE, "..", "engine", "config", "params.json")

# Two cameras, each with its own file name (camera id from the "Dnn_" prefix),
# pose, seed and the match moments it shows: goals by their rough time and
# shots that go wide of a post.
CAMERAS = [
    {
        "file": "D01_20240601120000.mp4",
        "camera": "D01",
        "position": (0.0, 23.0, 9.0),
        "target": (0.0, 3.5, 0.0),
        "focal": 1150.0,
        "seed": 101,
        "goals": [24.36, 68.72, 121.08, 163.44],
        "misses": [45.2, 99.6, 143.8],
    },
    {
        "file": "D02_20240601150000.mp4",
        "camera": "D02",
        "position": (15.0, 19.0, 8.0),
        "target": (-1.0, 4.0, 0.0),
        "focal": 1150.0,
        "seed": 202,
        "goals": [31.52, 87.96, 142.28],
        "misses": [56.8, 114.4, 165.6],
    },
]


class Camera:
    def __init__(self, position, target, focal, size=(WIDTH, HEIGHT)):
        self.c = np.array(position, dtype=np.float64)
        forward = np.array(target, dtype=np.float64) - self.c
        forward /= np.linalg.norm(forward)
        right = np.cross(forward, np.array([0.0, 0.0, 1.0]))
        right /= np.linalg.norm(right)
        down = np.cross(forward, right)
        self.rows = np.stack([right, down, forward])
        self.f = focal
        self.width, self.height = size

    def project(self, points):
        """Pitch points (N x 3) to pixel coordinates (N x 2) and depths."""
        p = (np.asarray(points, dtype=np.float64) - self.c) @ self.rows.T
        depth = np.maximum(p[:, 2], 1e-3)
        xy = np.stack([p[:, 0] / depth * self.f + self.width / 2,
                       p[:, 1] / depth * self.f + self.height / 2], axis=1)
        return xy, depth

    def point(self, x, y, z=0.0):
        xy, depth = self.project([(x, y, z)])
        return xy[0], depth[0]


def ipts(xy):
    return np.round(xy).astype(np.int32).reshape(-1, 1, 2)


def mouth_polygon(cam):
    corners = [(-GOAL_HALF_WIDTH, 0, GOAL_HEIGHT), (GOAL_HALF_WIDTH, 0, GOAL_HEIGHT),
               (GOAL_HALF_WIDTH, 0, 0), (-GOAL_HALF_WIDTH, 0, 0)]
    xy, _ = cam.project(corners)
    return [[int(round(x)), int(round(y))] for x, y in xy]


def polyline(img, cam, pts, color, thickness):
    xy, _ = cam.project(pts)
    cv2.polylines(img, [ipts(xy)], False, color, thickness, cv2.LINE_AA)


def draw_background(cam):
    img = np.empty((cam.height, cam.width, 3), np.uint8)
    img[:] = (40, 110, 52)
    # Mowing stripes, 4 m wide, across the whole visible ground.
    for k in range(-2, 12):
        y0, y1 = k * 4.0, k * 4.0 + 4.0
        quad, _ = cam.project([(-60, y0, 0), (60, y0, 0), (60, y1, 0), (-60, y1, 0)])
        shade = (44, 128, 58) if k % 2 == 0 else (38, 112, 50)
        cv2.fillPoly(img, [ipts(quad)], shade, cv2.LINE_AA)
    # Stands above the advertising boards behind the goal, cut to the part of
    # the wall in front of the camera.
    xs = [x for x in np.linspace(-60, 60, 241)
          if min(cam.point(x, -7.0, 1.1)[1], cam.point(x, -7.0, 14.0)[1]) > 1.0]
    low, _ = cam.project([(x, -7.0, 1.1) for x in xs])
    high, _ = cam.project([(x, -7.0, 14.0) for x in reversed(xs)])
    cv2.fillPoly(img, [ipts(np.vstack([low, high]))], (70, 58, 52), cv2.LINE_AA)
    for i, x in enumerate(np.arange(-60, 60, 5.0)):
        if x < xs[0] or x + 5 > xs[-1]:
            continue
        quad, _ = cam.project([(x, -7, 0), (x + 5, -7, 0), (x + 5, -7, 1.1), (x, -7, 1.1)])
        color = (150, 70, 20) if i % 2 == 0 else (30, 140, 200)
        cv2.fillPoly(img, [ipts(quad)], color, cv2.LINE_AA)
    white = (235, 240, 240)
    polyline(img, cam, [(-45, 0, 0), (45, 0, 0)], white, 3)
    for half_w, depth in ((9.16, 5.5), (20.16, 16.5)):
        polyline(img, cam, [(-half_w, 0, 0), (-half_w, depth, 0), (half_w, depth, 0),
                            (half_w, 0, 0)], white, 3)
    arc = [(9.15 * math.cos(a), 11 + 9.15 * math.sin(a), 0)
           for a in np.linspace(math.radians(37), math.radians(143), 30)]
    polyline(img, cam, arc, white, 3)
    spot, _ = cam.point(0, 11)
    cv2.circle(img, tuple(int(v) for v in spot), 3, white, -1, cv2.LINE_AA)
    draw_goal(img, cam)
    return img


def draw_goal(img, cam):
    net = (205, 210, 210)
    hw, h = GOAL_HALF_WIDTH, GOAL_HEIGHT

    def back_y(z):
        return -1.9 + 0.8 * z / h  # the net slopes from 1.9 m deep at the ground to 1.1 m under the bar

    for x in np.arange(-hw, hw + 1e-6, 0.3):
        polyline(img, cam, [(x, back_y(0), 0), (x, back_y(h), h), (x, 0, h)], net, 1)
    for z in np.arange(0.0, h + 1e-6, 0.3):
        polyline(img, cam, [(-hw, 0, z), (-hw, back_y(z), z), (hw, back_y(z), z), (hw, 0, z)], net, 1)
    for side in (-hw, hw):
        for y in np.arange(-1.9, 0, 0.3):
            zt = min(h, max(0.0, (y + 1.9) / 0.8 * h))
            polyline(img, cam, [(side, y, 0), (side, y, zt)], net, 1)
    post = (250, 252, 252)
    _, depth = cam.point(0, 0)
    thick = max(3, int(round(cam.f * 0.12 / depth)))
    polyline(img, cam, [(-hw, 0, 0), (-hw, 0, h), (hw, 0, h), (hw, 0, 0)], post, thick)


def ease_out(u):
    return 1.0 - (1.0 - u) ** 2


def smooth(u):
    return 0.5 - 0.5 * math.cos(math.pi * u)


class Path:
    """Piecewise motion: segments (t0, t1, p0, p1, easing, visible)."""

    def __init__(self):
        self.segments = []
        self.starts = []

    def add(self, t0, t1, p0, p1, easing=None, visible=True):
        self.segments.append((t0, t1, np.array(p0, float), np.array(p1, float), easing, visible))
        self.starts.append(t0)

    def at(self, t):
        i = max(0, bisect.bisect_right(self.starts, t) - 1)
        t0, t1, p0, p1, easing, visible = self.segments[i]
        u = 0.0 if t1 <= t0 else min(1.0, max(0.0, (t - t0) / (t1 - t0)))
        if easing:
            u = easing(u)
        return p0 + (p1 - p0) * u, visible


def inside(poly, xy):
    return cv2.pointPolygonTest(np.array(poly, np.float32), (float(xy[0]), float(xy[1])), False) >= 0


def ball_path(setup, cam, duration, rng):
    """Builds the ball's motion: passes on the pitch, shots into the goal at
    the goal moments, shots wide of a post at the miss moments."""
    poly = mouth_polygon(cam)
    path = Path()
    pos = np.array([0.0, 16.0, BALL_RADIUS])
    t = 0.0
    moments = sorted([(g, "goal") for g in setup["goals"]] + [(m, "miss") for m in setup["misses"]])

    def free_spot():
        while True:
            p = np.array([rng.uniform(-17, 17), rng.uniform(4.5, 20), BALL_RADIUS])
            xy, _ = cam.point(*p)
            # The margin grows with the picture, so every size draws the same match.
            margin = 40 * cam.width / WIDTH
            if margin < xy[0] < cam.width - margin and margin < xy[1] < cam.height - margin:
                return p

    def play_until(t_end, target):
        nonlocal pos, t
        while t_end - t > 4.0:
            nxt = free_spot()
            dist = np.linalg.norm(nxt - pos)
            dur = max(0.8, dist / rng.uniform(6.0, 11.0))
            if t + dur > t_end - 2.5:
                break
            path.add(t, t + dur, pos, nxt, ease_out)
            t += dur
            pos = nxt
            rest = rng.uniform(0.3, 1.2)
            path.add(t, t + rest, pos, pos)
            t += rest
        path.add(t, t_end, pos, target, ease_out)
        t = t_end
        pos = target

    def shot(kind):
        """Start and end of a rolling shot; one that goes wide crosses the
        goal line beside a post and must never be seen inside the goal."""
        for _ in range(200):
            start = np.array([rng.uniform(-6, 6), rng.uniform(9, 14), BALL_RADIUS])
            if kind == "goal":
                return start, np.array([rng.uniform(-2.6, 2.6), -1.5, BALL_RADIUS])
            cross = np.array([rng.choice((-1.0, 1.0)) * rng.uniform(4.6, 7.0), 0.0, BALL_RADIUS])
            end = cross + (cross - start) * (2.5 / start[1])
            samples = [start + (end - start) * u for u in np.linspace(0, 1, 60)]
            if not any(inside(poly, cam.point(*p)[0]) for p in samples):
                return start, end
        raise RuntimeError("no shot wide of the goal fits this camera")

    for when, kind in moments:
        speed = rng.uniform(13.0, 18.0)
        start, end = shot(kind)
        cross = start[1] / (start[1] - end[1])  # fraction of the shot at the goal line
        length = np.linalg.norm(end - start)
        shot_start = when - cross * length / speed
        shot_end = shot_start + length / speed
        play_until(shot_start, start)
        path.add(t, shot_end, pos, end)
        t, pos = shot_end, end
        settle = end + np.array([0.0, -0.25, 0.0]) if kind == "goal" else end
        path.add(t, t + 1.4, pos, settle, ease_out, visible=(kind == "goal"))
        t += 1.4
        path.add(t, t + 2.6, settle, settle, visible=False)
        t += 2.6
        pos = np.array([rng.uniform(-4, 4), rng.uniform(15, 19), BALL_RADIUS])
        path.add(t, t + 0.8, pos, pos)
        t += 0.8
    play_until(duration + 1.0, free_spot())
    return path, poly


def player_paths(cam, duration, rng):
    """Eleven outfield players and a keeper on smooth random walks."""
    players = []
    kits = [((45, 45, 200), (25, 25, 25)) for _ in range(6)] + \
           [((200, 95, 35), (30, 30, 120)) for _ in range(5)]
    for shirt, shorts in kits:
        path = Path()
        t, pos = 0.0, np.array([rng.uniform(-18, 18), rng.uniform(3, 22), 0.0])
        while t < duration + 2:
            nxt = np.array([rng.uniform(-18, 18), rng.uniform(3, 22), 0.0])
            dur = max(2.0, np.linalg.norm(nxt - pos) / rng.uniform(1.5, 4.5))
            path.add(t, t + dur, pos, nxt, smooth)
            t += dur
            pos = nxt
        players.append((path, shirt, shorts))
    keeper = Path()
    t, pos = 0.0, np.array([0.0, 0.8, 0.0])
    while t < duration + 2:
        nxt = np.array([rng.uniform(-2.5, 2.5), rng.uniform(0.6, 2.0), 0.0])
        dur = rng.uniform(1.5, 3.5)
        keeper.add(t, t + dur, pos, nxt, smooth)
        t += dur
        pos = nxt
    players.append((keeper, (20, 200, 220), (20, 20, 20)))
    return players


def draw_player(img, cam, pos, shirt, shorts):
    feet, depth = cam.point(pos[0], pos[1], 0.0)
    head, _ = cam.point(pos[0], pos[1], 1.8)
    h = max(8.0, feet[1] - head[1])
    fx, fy = feet
    cv2.ellipse(img, (int(fx), int(fy)), (int(h * 0.22), max(2, int(h * 0.05))), 0, 0, 360,
                (26, 70, 32), -1, cv2.LINE_AA)
    leg = max(2, int(h * 0.07))
    for dx in (-0.06, 0.06):
        cv2.line(img, (int(fx + dx * h), int(fy)), (int(fx + dx * h), int(fy - h * 0.45)),
                 shorts, leg, cv2.LINE_AA)
    cv2.ellipse(img, (int(fx), int(fy - h * 0.62)), (int(h * 0.14), int(h * 0.2)), 0, 0, 360,
                shirt, -1, cv2.LINE_AA)
    cv2.circle(img, (int(fx), int(fy - h * 0.9)), max(2, int(h * 0.08)), (120, 150, 205), -1,
               cv2.LINE_AA)


def draw_ball(img, cam, pos):
    xy, depth = cam.point(*pos)
    r = cam.f * BALL_RADIUS / depth
    shadow, _ = cam.point(pos[0] + 0.08, pos[1] - 0.05, 0.0)
    cv2.ellipse(img, (int(shadow[0]), int(shadow[1])), (max(1, int(r)), max(1, int(r * 0.4))), 0,
                0, 360, (28, 72, 34), -1, cv2.LINE_AA)
    center = (int(round(xy[0] * 4)), int(round(xy[1] * 4)))
    cv2.circle(img, center, int(round(r * 4)), (238, 242, 242), -1, cv2.LINE_AA, shift=2)
    cv2.circle(img, (center[0] + int(r), center[1] + int(r)), int(round(r * 1.6)),
               (205, 208, 208), -1, cv2.LINE_AA, shift=2)
    return xy


# The sample files: small, fast to decode, the same bytes on every machine.
SAMPLE_ENCODING = ["-c:v", "libx264", "-preset", "ultrafast", "-crf", "24", "-threads", "4",
                   "-g", "12", "-keyint_min", "12", "-sc_threshold", "0", "-pix_fmt", "yuv420p"]
# A fixed venue camera: 1080p High profile at a constant 6 Mb/s, 2 s between
# keyframes and the fixed IBBP pattern of a hardware encoder (its B-frames are
# not references), the picture grainy with temporal sensor noise.
CAMERA_SIZE = (1920, 1080)
CAMERA_NOISE = "noise=c0s=7:c0f=t:c1s=3:c1f=t:c2s=3:c2f=t:all_seed={}"


def _camera_rate(size):
    """A camera's constant bitrate: 6 Mb/s at 1080p, in proportion to the pixels."""
    kbps = int(round(6000 * size[0] * size[1] / (1920 * 1080) / 100)) * 100
    return ["-b:v", f"{kbps}k", "-maxrate", f"{kbps}k", "-bufsize", f"{2 * kbps}k"]


_HARDWARE_X264 = ["-c:v", "libx264", "-profile:v", "high", "-preset", "veryfast", "-threads", "4"]

# How cameras and encoders commonly write the same picture, by name: the frame
# pattern is what differs (which frames others refer to, how far apart the
# keyframes are, the codec). The fixed patterns are a hardware encoder's.
CAMERA_ENCODINGS = {
    # IBBP, non-reference B-frames, a keyframe every 2 s
    "ibbp": lambda size: _HARDWARE_X264 + _camera_rate(size) + [
        "-bf", "2", "-x264-params", "b-adapt=0:b-pyramid=none",
        "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p"],
    # x264's medium defaults: adaptive B-frames, a B-pyramid, keyframes up to 10 s apart
    "x264": lambda size: ["-c:v", "libx264", "-preset", "medium", "-threads", "4"] + _camera_rate(size) + [
        "-pix_fmt", "yuv420p"],
    # P-frames only, as many venue cameras send, a keyframe every 2 s or every 10 s
    "p50": lambda size: _HARDWARE_X264 + _camera_rate(size) + [
        "-bf", "0", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p"],
    "p250": lambda size: _HARDWARE_X264 + _camera_rate(size) + [
        "-bf", "0", "-g", "250", "-keyint_min", "250", "-sc_threshold", "0", "-pix_fmt", "yuv420p"],
    # H.265 with libx265's defaults (medium: adaptive B-frames, a pyramid, open GOPs of up to 10 s)
    "hevc": lambda size: ["-c:v", "libx265", "-x265-params", "pools=4:frame-threads=2:log-level=error"]
    + _camera_rate(size) + ["-pix_fmt", "yuv420p"],
}

# A long match is rendered in parts side by side, each a whole number of the
# longest keyframe distance above, and the parts joined without re-encoding.
PART_FRAMES = 250
LONG_MATCH_SEC = 600.0


def camera_file(name, size, encoding):
    """The file of the camera-like match at `size` in `encoding`: the camera's own
    (ibbp) is <stem>_<height>p.mp4, the others add their encoding's name."""
    stem = os.path.splitext(name)[0] + f"_{size[1]}p"
    return stem + (".mp4" if encoding == "ibbp" else f"_{encoding}.mp4")


def _outputs(setup):
    """[(file name, encoder arguments)] of a setup: one per encoding."""
    return setup.get("outputs") or [(setup["file"], setup.get("encoding", SAMPLE_ENCODING))]


def _draw_match(setup, duration):
    rng = random.Random(setup["seed"])
    width, height = setup.get("size", (WIDTH, HEIGHT))
    cam = Camera(setup["position"], setup["target"], setup["focal"] * width / WIDTH, (width, height))
    background = draw_background(cam)
    ball, poly = ball_path(setup, cam, duration, rng)
    players = player_paths(cam, duration, rng)
    return cam, background, ball, poly, players


def _render_frames(setup, duration, first, last, encoders):
    """Draws frames [first, last) of the match into every encoder's standard
    input; answers the frames with the ball inside the goal."""
    cam, background, ball, poly, players = _draw_match(setup, duration)
    inside_frames = []
    # Reused buffers: a fresh 2.7 MB array per frame costs more in page faults
    # than the drawing itself.
    img = np.empty_like(background)
    yuv = np.empty((cam.height * 3 // 2, cam.width), np.uint8)
    try:
        for n in range(first, last):
            t = n / FPS
            np.copyto(img, background)
            drawn = []
            for path, shirt, shorts in players:
                p, _ = path.at(t)
                drawn.append((p[1], p, shirt, shorts))
            for _, p, shirt, shorts in sorted(drawn, key=lambda d: d[0]):
                draw_player(img, cam, p, shirt, shorts)
            bpos, visible = ball.at(t)
            if visible:
                xy = draw_ball(img, cam, bpos)
                if inside(poly, xy):
                    inside_frames.append(n)
            cv2.cvtColor(img, cv2.COLOR_BGR2YUV_I420, dst=yuv)
            for enc in encoders:
                enc.stdin.write(memoryview(yuv))
        for enc in encoders:
            enc.stdin.close()
    except BrokenPipeError:
        pass
    return inside_frames, poly


def _raw_input(setup):
    width, height = setup.get("size", (WIDTH, HEIGHT))
    return ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{width}x{height}", "-r", str(FPS), "-i", "pipe:0"]


def _wait_all(encoders, what):
    if any(enc.wait() != 0 for enc in encoders):
        raise RuntimeError(f"ffmpeg failed for {what}")


def render_video(setup, out_dir, duration):
    """The whole match into one file per encoding, with sound."""
    frames = int(round(duration * FPS))
    parts, encoders = [], []
    for file, encoding in _outputs(setup):
        part = os.path.join(out_dir, file) + ".part"
        parts.append((part, os.path.join(out_dir, file)))
        cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *_raw_input(setup),
               "-f", "lavfi", "-i",
               f"anoisesrc=color=pink:amplitude=0.04:sample_rate=44100:seed={setup['seed']}:duration={duration}",
               "-map", "0:v", "-map", "1:a",
               *encoding,
               "-c:a", "aac", "-b:a", "64k", "-ac", "1",
               "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
               "-map_metadata", "-1", "-movflags", "+faststart", "-shortest",
               "-f", "mp4", "file:" + part]
        encoders.append(subprocess.Popen(cmd, stdin=subprocess.PIPE))
    inside_frames, poly = _render_frames(setup, duration, 0, frames, encoders)
    _wait_all(encoders, setup["file"])
    for part, final in parts:
        os.replace(part, final)
    return _result(setup, inside_frames, poly)


def render_part(setup, out_dir, duration, index, first, last):
    """Frames [first, last) of a long match, without sound, into one part file
    per encoding; the noise of each part is seeded apart."""
    encoders = []
    for file, encoding in _outputs(setup):
        encoding = ["-vf", CAMERA_NOISE.format(7 + index)] + encoding if setup.get("noise") else encoding
        cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *_raw_input(setup),
               *encoding, "-fflags", "+bitexact", "-flags:v", "+bitexact", "-map_metadata", "-1",
               "-f", "mp4", "file:" + _part_file(out_dir, file, index)]
        encoders.append(subprocess.Popen(cmd, stdin=subprocess.PIPE))
    inside_frames, poly = _render_frames(setup, duration, first, last, encoders)
    _wait_all(encoders, f"{setup['file']} part {index}")
    return inside_frames, poly


def _part_file(out_dir, file, index):
    return os.path.join(out_dir, f".{file}.{index:03d}.mp4")


def render_long(setup, out_dir, duration, jobs):
    """A long match rendered in parts on `jobs` processes, each file joined
    from its parts and given its sound."""
    frames = int(round(duration * FPS))
    size = max(PART_FRAMES, -(-frames // jobs // PART_FRAMES) * PART_FRAMES)
    spans = [(i, a, min(frames, a + size)) for i, a in enumerate(range(0, frames, size))]
    with ProcessPoolExecutor(max_workers=jobs) as pool:
        rendered = list(pool.map(render_part, *zip(*[(setup, out_dir, duration, i, a, b) for i, a, b in spans])))
    inside_frames, poly = sorted(n for got, _ in rendered for n in got), rendered[0][1]
    for file, _ in _outputs(setup):
        listing = os.path.join(out_dir, f".{file}.parts")
        with open(listing, "w") as f:
            f.writelines(f"file '{_part_file(out_dir, file, i)}'\n" for i, _, _ in spans)
        final = os.path.join(out_dir, file)
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                        "-f", "concat", "-safe", "0", "-i", listing, "-f", "lavfi", "-i",
                        f"anoisesrc=color=pink:amplitude=0.04:sample_rate=44100:seed={setup['seed']}"
                        f":duration={duration}",
                        "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-b:a", "64k", "-ac", "1",
                        "-map_metadata", "-1", "-movflags", "+faststart", "-shortest",
                        "-f", "mp4", "file:" + final + ".part"], check=True)
        os.replace(final + ".part", final)
        for i, _, _ in spans:
            os.unlink(_part_file(out_dir, file, i))
        os.unlink(listing)
    return _result(setup, inside_frames, poly)


def render_replayed(setup, out_dir, duration, period=180.0):
    """A long match made of its first `period` seconds played again and
    again: rendered once, the copies joined without re-encoding."""
    once = os.path.join(out_dir, ".period")
    os.makedirs(once, exist_ok=True)
    result = render_video(setup, once, period)
    copies = int(math.ceil(duration / period))
    for file, _ in _outputs(setup):
        listing = os.path.join(once, file + ".parts")
        with open(listing, "w") as f:
            f.writelines(f"file '{os.path.join(once, file)}'\n" for _ in range(copies))
        final = os.path.join(out_dir, file)
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                        "-f", "concat", "-safe", "0", "-i", listing, "-t", f"{duration:.3f}", "-c", "copy",
                        "-map_metadata", "-1", "-movflags", "+faststart", "-f", "mp4", "file:" + final + ".part"],
                       check=True)
        os.replace(final + ".part", final)
    shutil.rmtree(once)
    again = {k: [round(t, 3) for t in tiled(result[k], duration, period)] for k in ("goals", "misses")}
    return dict(result, **again)


def _result(setup, inside_frames, poly):
    goals = entry_times(inside_frames)
    if len(goals) != len(setup["goals"]) or any(abs(a - b) > 0.5 for a, b in zip(goals, setup["goals"])):
        raise RuntimeError(f"{setup['file']}: ball entered the goal at {goals}, planned {setup['goals']}")
    return {"files": [f for f, _ in _outputs(setup)], "camera": setup["camera"], "polygon": poly,
            "goals": goals, "misses": setup["misses"], "size": list(setup.get("size", (WIDTH, HEIGHT)))}


def entry_times(frames):
    """First frame of each run of frames with the ball inside the goal."""
    times, last = [], None
    for n in frames:
        if last is None or n - last > FPS:
            times.append(round(n / FPS, 3))
        last = n
    return times


def calibration(results):
    rois = {}
    for r in results:
        rois[r["camera"]] = {
            "resolution": r["size"],
            "goals": [
                {"id": "near", "enabled": True, "polygon": r["polygon"], "approach_pad_px": 80},
                {"id": "far", "enabled": False, "polygon": [], "approach_pad_px": 40,
                 "note": "远端默认关闭，像素太小时可后开"},
            ],
        }
    return rois


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".part"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=2, sort_keys=True)
    os.replace(tmp, path)


def tiled(moments, duration, period=180.0):
    """The moments of the first `period` seconds again in every later period,
    all at least 8 s before the end."""
    return [m + k * period for k in range(int(duration // period) + 1) for m in moments
            if m + k * period < duration - 8]


# How the goal-mouth footage is recorded: a cheap camera's MPEG-4 Part 2 in AVI
# (Xvid, P-frames only, a keyframe every 10 s), or H.264 at a low bitrate; both
# a little under 0.2 bits a pixel at 10 fps.
PEOPLE_CODECS = {
    "xvid": ("avi", lambda size, fps: ["-c:v", "libxvid", "-threads", "1", "-bf", "0", "-g", str(int(fps * 10)),
                                       "-b:v", f"{_people_kbps(size, fps)}k", "-f", "avi"]),
    "h264": ("mp4", lambda size, fps: ["-c:v", "libx264", "-preset", "veryfast", "-threads", "1",
                                       "-b:v", f"{_people_kbps(size, fps)}k", "-maxrate",
                                       f"{_people_kbps(size, fps)}k", "-bufsize", f"{2 * _people_kbps(size, fps)}k",
                                       "-g", str(int(fps * 4)), "-pix_fmt", "yuv420p", "-f", "mp4"]),
}


def _people_kbps(size, fps):
    """About 800 kb/s for 768x576 at 10 fps, in proportion to the pixels a second
    (the bitrate grows more slowly than the frame rate)."""
    return int(max(200, round(800 * size[0] * size[1] / (768 * 576) * math.sqrt(fps / 10.0) / 50) * 50))


def people_scene(seed, size, duration):
    """The camera, still picture, goal polygon, people, ball and moments of one seed."""
    import people

    rng = random.Random(seed)
    width, height = size
    # Close enough that a head is about the size of the ball, as on a camera put up by the goal.
    cam = Camera((rng.uniform(-4, 4), rng.uniform(11, 17), rng.uniform(4.0, 7.0)),
                 (rng.uniform(-0.8, 0.8), rng.uniform(1.5, 3.0), 0.6),
                 1150.0 * width / WIDTH * rng.uniform(0.9, 1.1), (width, height))
    background = draw_background(cam)
    people.draw_footpath(background, cam, np.random.default_rng(seed))
    poly = mouth_polygon(cam)
    keeper, walkers, ball, moments = people.plan(rng, duration, GOAL_HALF_WIDTH, GOAL_HEIGHT,
                                                 lambda xy: inside(poly, xy), cam)
    sun = (rng.uniform(-0.6, 0.6), rng.uniform(-0.7, -0.2))
    return cam, background, poly, keeper, walkers, ball, moments, sun, rng


def people_video(out, seed, size, fps, codec, duration, params):
    """One goal mouth with people and the ball's moments (people.py), with its
    calibration and truth, into the folder `out`."""
    import people

    cam, background, poly, keeper, walkers, ball, moments, sun, rng = people_scene(seed, size, duration)
    width, height = size
    ext, encoding = PEOPLE_CODECS[codec]
    name = f"D{7 + seed % 90:02d}_2024060210{seed % 60:02d}00.{ext}"
    part = os.path.join(out, name + ".part")
    drift = (f"eq=eval=frame:brightness=0.035*sin(2*PI*t/{rng.uniform(17, 29):.2f}):"
             f"contrast=1+0.05*sin(2*PI*t/{rng.uniform(31, 43):.2f})")
    noise = f"noise=c0s=6:c0f=t:c1s=3:c1f=t:c2s=3:c2f=t:all_seed={seed}"
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
           "-s", f"{width}x{height}", "-r", f"{fps:g}", "-i", "pipe:0", "-vf", f"{drift},{noise}",
           *encoding(size, fps), "-fflags", "+bitexact", "-flags:v", "+bitexact", "-map_metadata", "-1",
           "file:" + part]
    enc = subprocess.Popen(cmd, stdin=subprocess.PIPE)
    img, shade = np.empty_like(background), np.zeros((height, width), np.uint8)
    yuv = np.empty((height * 3 // 2, width), np.uint8)
    inside_t = []
    frames = int(round(duration * fps))
    try:
        for n in range(frames):
            t = n / fps
            xy = people.render(cam, background, keeper, walkers, ball, sun, 0.4, t, img, shade)
            if xy is not None and inside(poly, xy):
                inside_t.append(t)
            cv2.cvtColor(img, cv2.COLOR_BGR2YUV_I420, dst=yuv)
            enc.stdin.write(memoryview(yuv))
        enc.stdin.close()
    except BrokenPipeError:
        pass
    if enc.wait() != 0:
        raise RuntimeError(f"ffmpeg failed for {name}")
    os.replace(part, os.path.join(out, name))
    # A goal's time is the first frame with the ball inside the goal mouth.
    goals = []
    for kind, when in moments:
        if kind == "goal":
            seen = [t for t in inside_t if when - 0.5 <= t <= when + 1.0]
            if not seen:
                raise RuntimeError(f"{name}: the goal planned at {when:.2f}s never shows the ball inside the goal")
            goals.append(round(seen[0], 3))
    goals = [g for g in goals if g < duration - 2.0]
    truth = {"fps": fps, "resolution": [width, height], "videos": {name: {
        "camera": name.split("_")[0], "durationSec": duration, "goals": goals,
        "nearMisses": [round(w, 3) for k, w in moments if k == "miss"],
        "saves": [round(w, 3) for k, w in moments if k == "save"]}}}
    rois = calibration([{"camera": name.split("_")[0], "size": [width, height], "polygon": poly}])
    for goal in rois[name.split("_")[0]]["goals"]:
        goal["approach_pad_px"] = int(round(goal["approach_pad_px"] * width / WIDTH))
    write_json(os.path.join(out, "goal_clip", "config", "rois.json"), rois)
    write_json(os.path.join(out, "goal_clip", "config", "params.json"), params)
    write_json(os.path.join(out, "truth.json"), truth)
    print(f"wrote {name} ({len(goals)} goals) to {out}")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True, help="sample folder (ends in video/sample)")
    ap.add_argument("--camera-like", action="store_true",
                    help="only the first camera, as a venue camera records it")
    ap.add_argument("--size", default=None, help="picture size, WxH (camera-like: 1920x1080, people: 768x576)")
    ap.add_argument("--encodings", default="ibbp",
                    help="camera-like encodings, comma-separated: " + ", ".join(CAMERA_ENCODINGS))
    ap.add_argument("--duration", type=float, default=180.0, help="seconds per video")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1),
                    help=f"processes that render a match longer than {LONG_MATCH_SEC:.0f} s in parts")
    ap.add_argument("--replay", action="store_true",
                    help="camera-like, longer than 180 s: the first 180 s played again and again, rendered once")
    ap.add_argument("--engine-params", default=DEFAULT_ENGINE_PARAMS,
                    help="engine default params.json the sample parameters start from")
    ap.add_argument("--people", action="store_true",
                    help="one goal mouth with a keeper, passers-by and saves as a cheap camera records it")
    ap.add_argument("--seed", type=int, default=1, help="--people: the seed of the camera, people and moments")
    ap.add_argument("--fps", type=float, default=10.0, help="--people: frames per second")
    ap.add_argument("--codec", default="xvid", choices=sorted(PEOPLE_CODECS), help="--people: the recording's codec")
    args = ap.parse_args(argv)
    if shutil.which("ffmpeg") is None:
        sys.exit("ffmpeg is not installed (apt install ffmpeg)")
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    with open(args.engine_params, encoding="utf-8") as f:
        params = json.load(f)
    if args.people:
        try:
            size = tuple(int(v) for v in (args.size or "768x576").lower().split("x"))
            if len(size) != 2 or min(size) < 64 or any(v % 2 for v in size) or not 1 <= args.fps <= 60:
                raise ValueError(args.size)
        except ValueError as e:
            sys.exit(f"unusable --size or --fps: {e}")
        people_video(out, args.seed, size, args.fps, args.codec, args.duration, params)
        return
    setups = [dict(s, goals=tiled(s["goals"], args.duration), misses=tiled(s["misses"], args.duration))
              for s in CAMERAS]
    if args.camera_like:
        try:
            size = tuple(int(v) for v in (args.size or "1920x1080").lower().split("x"))
            names = [e for e in args.encodings.split(",") if e]
            if len(size) != 2 or min(size) < 64 or any(v % 2 for v in size) or not names:
                raise ValueError(args.size)
            encodings = [(camera_file(setups[0]["file"], size, e), CAMERA_ENCODINGS[e](size)) for e in names]
        except (ValueError, KeyError) as e:
            sys.exit(f"unusable --size or --encodings: {e}")
        replay = args.replay and args.duration > 180.0
        long = args.duration > LONG_MATCH_SEC and args.jobs > 1 and not replay
        setups = [dict(setups[0], file=encodings[0][0], size=size, noise=True,
                       outputs=[(f, enc if long else ["-vf", CAMERA_NOISE.format(7)] + enc) for f, enc in encodings])]
        if replay:
            setups[0].update(goals=tiled(CAMERAS[0]["goals"], 180.0), misses=tiled(CAMERAS[0]["misses"], 180.0))
            results = [render_replayed(setups[0], out, args.duration)]
        elif long:
            results = [render_long(setups[0], out, args.duration, args.jobs)]
        else:
            results = [render_video(setups[0], out, args.duration)]
    else:
        with ProcessPoolExecutor(max_workers=len(setups)) as pool:
            results = list(pool.map(render_video, setups, [out] * len(setups), [args.duration] * len(setups)))
    write_json(os.path.join(out, "goal_clip", "config", "rois.json"), calibration(results))
    write_json(os.path.join(out, "goal_clip", "config", "params.json"), params)
    truth = {"fps": FPS, "resolution": results[0]["size"], "videos": {
        f: {"camera": r["camera"], "durationSec": args.duration, "goals": r["goals"], "nearMisses": r["misses"]}
        for r in results for f in r["files"]}}
    write_json(os.path.join(out, "truth.json"), truth)
    print(f"wrote {sum(len(r['files']) for r in results)} videos to {out}")


if __name__ == "__main__":
    main(sys.argv[1:])
