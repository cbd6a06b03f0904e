"""The native scan kernel against the one on cv2: the same blobs frame by
frame, the same background after them, the same goal masks; and the engine
scanning with the kernel it is given."""

import contextlib
import os
import subprocess
import tempfile
import unittest

import cv2
import numpy as np

import helpers
from helpers import TempDirCase
from test_detect import sample_project

# The engine's modules, on the path helpers sets.
import decoder  # noqa: E402
import detect  # noqa: E402
import procs  # noqa: E402
import scan_kernel_cv  # noqa: E402
import tracking  # noqa: E402

try:
    import scan_kernel
except ImportError:
    scan_kernel = None


def native():
    """The native module; a failure where the tests name its directory, else a skip."""
    if scan_kernel is None:
        if helpers.NATIVE_DIR:
            raise AssertionError(f"no native scan kernel in KORVANE_ENGINE_NATIVE ({helpers.NATIVE_DIR})")
        raise unittest.SkipTest("KORVANE_ENGINE_NATIVE names no native scan kernel")
    return scan_kernel


class SameWork(unittest.TestCase):
    def assertSameRun(self, frames, make, rebase_at=None):
        """Both kernels, made by make(module, background), over the frames:
        identical blobs frame by frame and identical backgrounds at the end.
        At frame `rebase_at` both start afresh from the background learned so
        far, as a full-rate window starts from the coarse pass's. Answers
        (frames, frames with blobs)."""
        kernels = [make(native(), None), make(scan_kernel_cv, None)]
        n = with_blobs = 0
        for n, frame in enumerate(frames, 1):
            if n - 1 == rebase_at:
                seeds = [kn.background() for kn in kernels]
                self.assertIsNotNone(seeds[0])
                self.assertEqual(seeds[0], seeds[1], f"background before frame {n - 1}")
                kernels = [make(native(), seeds[0]), make(scan_kernel_cv, seeds[1])]
            got = [kn.blobs(frame) for kn in kernels]
            self.assertEqual(got[0], got[1], f"frame {n - 1}")
            with_blobs += bool(got[0])
        self.assertIsNotNone(kernels[0].background())
        self.assertEqual(kernels[0].background(), kernels[1].background(), "background at the end")
        return n, with_blobs


class RealFrames(SameWork):
    """Stretches of both sample matches around a goal, decoded as the scan
    decodes them."""

    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="korvane-kernel-")
        cls.sample = helpers.sample_dir()
        cls.truth = helpers.read_json(os.path.join(cls.sample, "truth.json"))["videos"]
        cls.proj, cls.videos = sample_project(os.path.join(cls._tmp.name, "p"), cls.sample)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def plan(self, video):
        setup = detect._setup(self.proj, video)
        info = procs.probe(video)
        return setup.cfg, detect._Plan({"start-sec": 0.0}, setup, info.width, info.height, info.fps, info.duration)

    def test_both_kernels_see_the_same_in_the_sample_matches(self):
        for video in self.videos:
            name = os.path.basename(video)
            with self.subTest(video=name):
                cfg, plan = self.plan(video)
                goal = self.truth[name]["goals"][0]
                a = max(0.0, goal - 12)
                view = plan.view
                with contextlib.closing(decoder.started(decoder.frames(video, view, a, a + 30, plan.rate))) as fr:
                    n, with_blobs = self.assertSameRun(
                        (frame for _, frame in fr), lambda m, bg: m.Kernel(cfg, view.shape, None, bg, view.cut),
                        rebase_at=180)
                self.assertGreater(n, 300)
                self.assertGreater(with_blobs, 20)

    def test_both_kernels_make_the_same_goal_masks(self):
        # The samples' own goals, and shapes that reach past the picture's edges.
        cases = self.sample_goals() + [
            ((40, 60), [(10, 10), (50, 10), (50, 30), (10, 30)], 1),
            ((40, 60), [(-5, -5), (30, 2), (70, 45)], 6),
            ((40, 60), [(5, 5), (55, 5), (30, 20), (55, 35), (5, 35)], 3),   # concave
            ((40, 60), [(20, 20), (21, 20)], 30),                              # a line, a wide pad
        ]
        for shape, points, radius in cases:
            with self.subTest(shape=shape, points=points[:3], radius=radius):
                made = [m.goal_masks(shape, points, radius) for m in (native(), scan_kernel_cv)]
                self.assertEqual(made[0], made[1])
                inside, approach = made[0]
                self.assertEqual(len(inside), shape[0] * shape[1])
                self.assertGreater(approach.count(1), inside.count(1))

    def sample_goals(self):
        """(shape, points, radius) of the samples' goals, as tracking.Goal asks for their masks."""
        out = []
        for video in self.videos:
            _, plan = self.plan(video)
            for _, points, pad, sx, sy, shape, ox, oy in plan.view.goal_args:
                out.append((shape, [(round(x * sx - ox), round(y * sy - oy)) for x, y in points],
                            max(1, int(round(pad * sx)))))
        self.assertTrue(out)
        return out


class SyntheticFrames(SameWork):
    """Balls of every size and colour crossing a noisy pitch, with an ignore
    mask, cut edges and a background handed in."""

    H, W = 120, 200

    def frames(self, n=40):
        rng = np.random.default_rng(7)
        pitch = np.full((self.H, self.W, 3), (40, 140, 40), np.uint8)
        cv2.rectangle(pitch, (150, 20), (190, 100), (230, 230, 230), 2)  # a white goal frame that stays
        out = []
        for k in range(n):
            picture = pitch.copy()
            noise = rng.integers(-6, 7, picture.shape)
            picture = np.clip(picture.astype(np.int16) + noise, 0, 255).astype(np.uint8)
            # (colour, radius, start, step per frame): balls, one touching the top edge, a
            # yellow one, a grey one, one big enough to be a player.
            for colour, r, (x0, y0), (dx, dy) in [
                    ((245, 245, 245), 4, (5, 60), (5, 0)),
                    ((235, 240, 238), 3, (40, 1), (3, 0)),
                    ((250, 250, 250), 5, (190, 100), (-4, -1)),
                    ((0, 230, 255), 4, (100, 30), (0, 2)),
                    ((130, 130, 130), 4, (60, 100), (2, -1)),
                    ((240, 240, 240), 14, (20, 20), (1, 1))]:
                cv2.circle(picture, (x0 + dx * k, y0 + dy * k), r, colour, -1)
            if k > n // 2:  # a ball that stops: the still pixels are learned faster
                cv2.circle(picture, (120, 90), 4, (245, 245, 245), -1)
            out.append(cv2.cvtColor(picture, cv2.COLOR_BGR2YUV_I420).tobytes())
        return out

    def test_both_kernels_see_the_same_in_made_up_pictures(self):
        ignore = np.zeros((self.H, self.W), np.uint8)
        ignore[:, 80:110] = 1
        other = np.full((self.H, self.W), 90.5, np.float32)
        other[::3] = 20.25
        lean = {"ball": {"hsv_white_low": [0, 0, 140], "hsv_white_high": [180, 90, 255], "min_area": 3,
                         "max_aspect": 4}, "background": {"still_frames": 3, "still_learn_rate": 0.2}}
        # (case, parameters, ignore mask, background handed in, cut edges, where to start afresh)
        cases = [
            ("plain", {}, None, None, (False,) * 4, None),
            ("every edge cut", {}, None, None, (True,) * 4, None),
            ("ignore mask", {}, ignore.tobytes(), None, (False, True, False, False), 25),
            ("background handed in", {}, None, other.tobytes(), (True, False, False, True), None),
            ("other thresholds", lean, ignore.tobytes(), other.tobytes(), (False,) * 4, 10),
        ]
        frames = self.frames()
        for name, params, mask, background, cut, rebase in cases:
            with self.subTest(case=name):
                cfg = detect.Settings(params)

                def make(module, seed, cfg=cfg, mask=mask, background=background, cut=cut):
                    return module.Kernel(cfg, (self.H, self.W), mask, background if seed is None else seed, cut)
                _, with_blobs = self.assertSameRun(frames, make, rebase)
                self.assertGreater(with_blobs, 5)

    def test_both_kernels_learn_the_same_up_to_the_last_pixel(self):
        # A block that appears in the bottom right corner and stays settles where the frame's
        # rows, and OpenCV's vector loops over the whole frame, end; a ball passes above it.
        # (shape): rows that end in the middle of a vector register, a frame no multiple of one,
        # a strip narrower than one.
        cfg = detect.Settings({"background": {"still_frames": 2, "still_learn_rate": 0.2}})
        for h, w in [(122, 202), (34, 70), (40, 10)]:
            with self.subTest(shape=(h, w)):
                rng = np.random.default_rng(11)
                frames = []
                for k in range(30):
                    noise = rng.integers(-8, 9, (h, w, 3))
                    picture = np.clip(noise + np.array([40, 140, 40]), 0, 255).astype(np.uint8)
                    if k >= 3:
                        picture[h - 3:, w - 40:] = 245
                    cv2.circle(picture, (w - 1 - 2 * k % w, h // 2), 3, (245, 245, 245), -1)
                    frames.append(cv2.cvtColor(picture, cv2.COLOR_BGR2YUV_I420).tobytes())
                self.assertSameRun(frames, lambda module, seed: module.Kernel(cfg, (h, w), None, seed), rebase_at=15)

    def test_bad_sizes_are_refused_by_both(self):
        cfg = detect.Settings({})
        for module in (native(), scan_kernel_cv):
            with self.subTest(module=module.__name__):
                kernel = module.Kernel(cfg, (self.H, self.W))
                with self.assertRaises(ValueError):
                    kernel.blobs(bytes(self.H * self.W))  # the chroma planes are missing
                with self.assertRaises(ValueError):
                    module.Kernel(cfg, (self.H, self.W), bytes(10))


class ColourOfEverySample(unittest.TestCase):
    """The native kernel tests the colour of single samples where cv2 converts
    whole pictures: every (Y, U, V) must come out as cvtColor (I420 to BGR to
    HSV) and inRange find it."""

    @classmethod
    def setUpClass(cls):
        # A 4:2:0 picture holding each triple once: a 2x2 block shares its U and V, the
        # 256 luma values take 64 blocks of each (U, V).
        rows, cols = np.indices((256 * 128, 512))
        u, v = cols // 2, rows // 128
        y = (rows // 2) % 64 * 4 + rows % 2 * 2 + cols % 2
        cls.y, cls.u, cls.v = (a.astype(np.uint8) for a in (y, u, v))
        picture = np.concatenate([cls.y, cls.u[::2, ::2].reshape(-1, 512), cls.v[::2, ::2].reshape(-1, 512)])
        cls.hsv = cv2.cvtColor(cv2.cvtColor(picture, cv2.COLOR_YUV2BGR_I420), cv2.COLOR_BGR2HSV)

    def samples(self):
        return self.y.tobytes(), self.u.tobytes(), self.v.tobytes()

    def test_the_picture_holds_every_triple_once(self):
        index = self.y.astype(np.int64) + 256 * self.u + 65536 * self.v.astype(np.int64)
        self.assertTrue((np.bincount(index.ravel(), minlength=1 << 24) == 1).all())

    def test_every_sample_has_the_hsv_of_cvtcolor(self):
        got = np.frombuffer(native().pixel_hsv(*self.samples()), np.uint8).reshape(self.hsv.shape)
        wrong = np.argwhere((got != self.hsv).any(axis=2))
        self.assertEqual(len(wrong), 0, f"{len(wrong)} samples differ, first at {wrong[:3].tolist()}")

    def test_every_sample_is_white_as_inrange_finds_it(self):
        # (low, high): the detector's default, a looser white, narrow and single hues, the
        # top of the hue range, a band of saturation and value.
        bounds = [
            ((0, 0, 170), (180, 60, 255)),
            ((0, 0, 140), (180, 90, 255)),
            ((20, 0, 0), (25, 255, 255)),
            ((90, 0, 0), (90, 255, 255)),
            ((170, 0, 0), (180, 255, 255)),
            ((0, 100, 50), (10, 200, 200)),
        ]
        for low, high in bounds:
            with self.subTest(low=low, high=high):
                want = cv2.inRange(self.hsv, np.array(low, np.uint8), np.array(high, np.uint8))
                got = np.frombuffer(native().pixel_white(*self.samples(), low, high), np.uint8).reshape(want.shape)
                self.assertGreater(np.count_nonzero(want), 0)
                self.assertEqual(np.count_nonzero(got != want), 0)


class KernelOfTheEngine(TempDirCase):
    """The engine scans with the native kernel when its directory holds it,
    without loading cv2 or numpy, and else says why and scans with cv2."""

    def test_the_scan_loads_the_kernel_it_is_given(self):
        self.assertIs(tracking.kernel, native())
        video = helpers.make_video(os.path.join(self.tmp, "D05_x.mp4"), 3, size="320x180", audio=False)
        rois = {"D05": {"resolution": [320, 180],
                        "goals": [{"id": "near", "enabled": True, "approach_pad_px": 40,
                                   "polygon": [[100, 20], [220, 20], [220, 80], [100, 80]]}]}}
        proj = helpers.make_project(os.path.join(self.tmp, "p"), media=[video], rois=rois)
        empty = os.path.join(self.tmp, "empty")
        os.makedirs(empty)
        # (native kernel directory, whether cv2 and numpy load, lines saying the kernel did not load)
        cases = [(helpers.NATIVE_DIR, False, 0), (empty, True, 1), ("", True, 0)]
        results = []
        for folder, loads_cv2, told in cases:
            with self.subTest(folder=folder):
                env = dict(os.environ, KORVANE_ENGINE_NATIVE=folder)
                argv = helpers.engine_argv(proj, "detect", video=video, start_sec=0)
                proc = subprocess.run(argv[:1] + ["-X", "importtime"] + argv[1:], capture_output=True, text=True,
                                      cwd=helpers.ENGINE_DIR, env=env, timeout=600)
                run = helpers.Run(proc.returncode, proc.stdout, proc.stderr)
                self.assertEqual(run.code, 0, run.stdout + run.stderr)
                loaded = {line.split("|")[-1].strip() for line in proc.stderr.splitlines()
                          if line.startswith("import time:")}
                self.assertEqual("cv2" in loaded or "numpy" in loaded, loads_cv2, sorted(loaded))
                self.assertEqual(proc.stderr.count("native kernel did not load"), told, proc.stderr)
                results.append((run.result["framesProcessed"], run.result["items"]))
        self.assertEqual(results[1:], results[:1] * 2)
        self.assertGreater(results[0][0], 0)


if __name__ == "__main__":
    unittest.main()
