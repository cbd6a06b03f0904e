"""Export of confirmed clips, checked with ffprobe on the files written."""

import os
import shutil
import signal
import subprocess
import time
import unittest

import cv2
import numpy as np

import helpers
from helpers import TempDirCase, duration, frame_at, probe

CUT_TOLERANCE = 0.5


# Keyframes every 0.5 s (cut points can be stream copies) and every 4 s (most cut points need a
# re-encode); one video without sound; a camera's 10 frames a second with B-frames.
MEDIA = [
    ("D01_dense.mp4", 30, dict(gop=12)),
    ("D02_sparse.mp4", 30, dict(gop=100)),
    ("D03_silent.mp4", 20, dict(size="480x270", fps=30, gop=15, audio=False)),
    ("D04_camera.mp4", 20, dict(fps=10, gop=20, preset="medium")),
]


def make_media(folder):
    for name, seconds, how in MEDIA:
        helpers.make_video(os.path.join(folder, name), seconds, **how)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=f=660:d=12", os.path.join(folder, "music.wav")], check=True)
    cv2.imwrite(os.path.join(folder, "logo.png"), np.full((60, 120, 4), (0, 0, 255, 200), np.uint8))


class ExportCase(TempDirCase):
    @classmethod
    def setUpClass(cls):
        cls._media = helpers.tempfile.TemporaryDirectory(prefix="korvane-export-media-")
        m = cls._media.name
        made = helpers.cached_folder("export_media", make_media, [], inputs=[__file__, helpers.__file__])
        for name in os.listdir(made):  # copies: one test writes its films beside the sources
            shutil.copyfile(os.path.join(made, name), os.path.join(m, name))
        cls.dense, cls.sparse, cls.silent, cls.camera, cls.music, cls.logo = (
            os.path.join(m, name) for name in ("D01_dense.mp4", "D02_sparse.mp4", "D03_silent.mp4", "D04_camera.mp4",
                                               "music.wav", "logo.png"))

    @classmethod
    def tearDownClass(cls):
        cls._media.cleanup()

    def setUp(self):
        super().setUp()
        self.proj = helpers.make_project(os.path.join(self.tmp, "p"),
                                         media=[self.dense, self.sparse, self.silent, self.camera])
        self.outdir = os.path.join(self.tmp, "exports")

    def export(self, plan, mode, transition="cut", dur=1, blur="mid", outdir=None, env=None):
        helpers.write_json(os.path.join(self.proj, "out", "confirmed.json"), plan)
        run = helpers.run_engine(self.proj, "export-clips", env=env,
                                 events=os.path.join(self.proj, "out", "events_all.json"),
                                 confirmed=os.path.join(self.proj, "out", "confirmed.json"),
                                 out=outdir or self.outdir, export_mode=mode, transition=transition,
                                 transition_dur=dur, transition_blur=blur)
        self.assertOneResultLast(run)
        return run

    def assertNoPartFiles(self, folder):
        self.assertEqual([n for n in os.listdir(folder) if n.endswith(".part")], [])


CLIPS = [  # video, start, end: cut points on and off keyframes, with and without sound
    ("D01_dense.mp4", 3.3, 9.1),
    ("D02_sparse.mp4", 5.7, 11.0),
    ("D03_silent.mp4", 2.0, 6.5),
    ("D01_dense.mp4", 20.04, 24.0),
]


def clip_records():
    return [{"video": v, "start": s, "end": e, "t_sec": s + 2, "goalT": s + 2} for v, s, e in CLIPS]


class Separate(ExportCase):
    def test_one_file_per_clip_cut_at_the_asked_times(self):
        run = self.export({"clips": clip_records(), "exportMode": "separate"}, "separate")
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        files = run.result["files"]
        self.assertEqual(run.result["fileCount"], len(CLIPS))
        self.assertIsNone(run.result["merged"])
        for f, (video, start, end) in zip(files, CLIPS):
            with self.subTest(clip=(video, start, end)):
                self.assertTrue(os.path.isfile(f["path"]))
                self.assertAlmostEqual(f["start"], start, delta=CUT_TOLERANCE)
                self.assertAlmostEqual(duration(f["path"]), end - start, delta=CUT_TOLERANCE)
        copied = [f["copied"] for f in files]
        self.assertEqual(copied, [True, False, True, True], "copy where a keyframe is near, else re-encode")
        self.assertEqual([f["name"] for f in files][0], "000_studio_00-00-05.mp4")
        self.assertNoPartFiles(self.outdir)
        stages = [r["stage"] for r in run.progress]
        self.assertEqual((stages[0], stages[-2:]), ("prep", ["finish", "done"]))
        cuts = [(r["i"], r["n"]) for r in run.progress if r["stage"] == "cut"]
        self.assertEqual(sorted(set(cuts)), [(i, len(CLIPS)) for i in range(1, len(CLIPS) + 1)])

    def test_a_recorder_stream_is_cut_between_its_keyframes(self):
        # MPEG-TS has no index: a seek lands where the timestamps say, here past the stream's
        # only keyframe, and what follows it cannot be decoded
        ts = helpers.make_video(os.path.join(self.tmp, "nvr.ts"), 8, gop=1000)
        self.proj = helpers.make_project(os.path.join(self.tmp, "nvr"), media=[ts])
        run = self.export({"clips": [{"video": "nvr.ts", "start": 2.5, "end": 6.0, "t_sec": 4.0}],
                           "exportMode": "separate"}, "separate")
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        (f,) = run.result["files"]
        self.assertEqual((f["start"], f["copied"]), (2.5, False))
        self.assertAlmostEqual(duration(f["path"]), 3.5, delta=CUT_TOLERANCE)
        first = frame_at(f["path"], 0.0)
        self.assertLess(np.abs(first - frame_at(ts, 2.5)).mean(), 4, "the cut starts at the asked second")
        self.assertGreater(np.abs(first - frame_at(ts, 2.0)).mean(), 8)

    def test_sound_settings_and_added_audio(self):
        plan = {"clips": clip_records()[:3], "muteOriginalAudio": True,
                "audios": [{"path": self.music, "start": 4.0, "duration": 6.0, "volume": 0.7, "trimIn": 1.0}]}
        run = self.export(plan, "separate")
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        kinds = [sorted(s["codec_type"] for s in probe(f["path"])["streams"]) for f in run.result["files"]]
        # The added audio plays from 4 s to 10 s of the cut: over the end of
        # the first clip (5.8 s long) and the start of the second.
        self.assertEqual(kinds, [["audio", "video"], ["audio", "video"], ["video"]])
        for f, (_, start, end) in zip(run.result["files"], CLIPS):
            self.assertAlmostEqual(duration(f["path"]), end - start, delta=CUT_TOLERANCE)

    def test_output_names_never_replace_a_source(self):
        media_dir = os.path.dirname(self.dense)
        before = os.path.getsize(self.dense)
        plan = {"clips": clip_records()[:2], "outputNames": ["D01_dense.mp4", "D01_dense.mp4"]}
        run = self.export(plan, "separate", outdir=media_dir)
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        names = [f["name"] for f in run.result["files"]]
        self.assertEqual(names, ["D01_dense (2).mp4", "D01_dense (3).mp4"])
        self.assertEqual([f["renamedFrom"] for f in run.result["files"]], ["D01_dense.mp4"] * 2)
        self.assertEqual(os.path.getsize(self.dense), before)
        self.assertAlmostEqual(duration(self.dense), 30, delta=0.2)
        for n in names:
            os.unlink(os.path.join(media_dir, n))

    def test_bad_plans_fail_clearly(self):
        cases = [
            ({"clips": []}, "没有可导出的片段"),
            ({"clips": [{"video": "nope.mp4", "start": 1, "end": 3}]}, "找不到视频: nope.mp4"),
            ({"clips": [{"video": "D03_silent.mp4", "start": 25, "end": 28}]}, "片段无画面"),
            ({"clips": clip_records()[:1], "audios": [{"path": "/no/such.mp3"}]}, "音频文件不存在"),
        ]
        for plan, text in cases:
            with self.subTest(text=text):
                run = self.export(plan, "separate")
                self.assertEqual(run.code, 1)
                self.assertIn(text, run.result["error"])
        run = self.export({"clips": []}, "merge")
        self.assertIn("没有可合并的片段", run.result["error"])

    def test_every_file_starts_at_zero(self):
        # A player counts from the first stream's start: a file that starts late shows 10.2 s for 10 s.
        clips = [("D04_camera.mp4", 3.3, 9.3), ("D04_camera.mp4", 4.0, 10.0), ("D01_dense.mp4", 6.0, 12.0),
                 ("D03_silent.mp4", 2.05, 6.5)]
        run = self.export({"clips": [{"video": v, "start": s, "end": e} for v, s, e in clips]}, "separate")
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        # off a keyframe (encoded anew), then on keyframes (stream copies)
        self.assertEqual([f["copied"] for f in run.result["files"]], [False, True, True, True])
        for f, (video, start, end) in zip(run.result["files"], clips):
            info = probe(f["path"])
            starts = {s["codec_type"]: float(s["start_time"]) for s in info["streams"]}
            with self.subTest(clip=(video, start, end)):
                self.assertEqual(sorted(starts), ["video"] if video == "D03_silent.mp4" else ["audio", "video"])
                for kind, at in starts.items():
                    self.assertLess(abs(at), 0.005, (kind, starts))
                self.assertLess(abs(float(info["format"]["start_time"])), 0.005, info["format"])
                self.assertAlmostEqual(float(info["format"]["duration"]), end - start, delta=CUT_TOLERANCE)

    def test_a_clip_failing_halfway_takes_back_what_the_run_wrote(self):
        # ffmpeg fails on the third clip's video, as on a file that breaks off inside
        broken = os.path.join(self.tmp, "D05_broken.mp4")
        shutil.copyfile(self.dense, broken)
        helpers.make_project(self.proj, media=[self.dense, self.sparse, broken])
        fake = os.path.join(self.tmp, "bin")
        os.makedirs(fake)
        with open(os.path.join(fake, "ffmpeg"), "w") as f:
            f.write('#!/bin/sh\ncase "$*" in *D05_broken*) echo "D05_broken.mp4: Invalid data found when processing input" >&2;'
                    ' exit 1;; esac\nexec "%s" "$@"\n' % shutil.which("ffmpeg"))
        os.chmod(os.path.join(fake, "ffmpeg"), 0o755)
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"])
        # a file of the user's under the first clip's name stays as it was
        os.makedirs(self.outdir)
        with open(os.path.join(self.outdir, "first.mp4"), "w") as f:
            f.write("the user's")
        clips = [{"video": "D01_dense.mp4", "start": 3.3, "end": 9.1}, {"video": "D02_sparse.mp4", "start": 5.7, "end": 11.0},
                 {"video": "D05_broken.mp4", "start": 2.0, "end": 6.0}, {"video": "D01_dense.mp4", "start": 20.0, "end": 24.0}]
        run = self.export({"clips": clips, "outputNames": ["first.mp4"]}, "separate", env=env)
        self.assertEqual(run.code, 1, run.stdout + run.stderr)
        self.assertEqual([(r["i"], r["n"]) for r in run.progress if r["stage"] == "cut"][-1], (3, 4))
        error = run.result["error"]
        self.assertTrue(error.startswith("导出片段 3 失败"), error)
        self.assertIn("视频文件已损坏", error)
        self.assertTrue(error.endswith("；已删除本次写好的 2 个文件。"), error)
        # one sentence for the user; what ffmpeg said goes to the log
        self.assertNotIn("Invalid data", error)
        self.assertIn("Invalid data found when processing input", run.stderr)
        self.assertEqual(os.listdir(self.outdir), ["first.mp4"])
        with open(os.path.join(self.outdir, "first.mp4")) as f:
            self.assertEqual(f.read(), "the user's")

    def test_clips_from_event_indices_when_the_plan_has_no_windows(self):
        helpers.write_json(os.path.join(self.proj, "out", "events_all.json"),
                           [{"video": "D01_dense.mp4", "t_sec": 15.0}, {"video": "D02_sparse.mp4", "t_sec": 3.0}])
        helpers.write_json(os.path.join(self.proj, "config", "params.json"),
                           {"clip_before_sec": 4, "clip_after_sec": 2})
        run = self.export({"indices": [1, 0, 9]}, "separate")
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        got = [(f["video"], round(duration(f["path"]))) for f in run.result["files"]]
        self.assertEqual(got, [("D02_sparse.mp4", 5), ("D01_dense.mp4", 6)])


class RecorderStreams(ExportCase):
    """A recorder's stream has no index and a keyframe every 10 s: a seek lands where the
    timestamps say, and what follows up to the next keyframe cannot be decoded. Every cut that
    starts past a keyframe shows the picture of its own start, and the cover its second."""

    def setUp(self):
        super().setUp()
        folder = helpers.recorder_streams()
        self.ts, self.mpg = (os.path.join(folder, n) for n in ("nvr.ts", "dvr.mpg"))
        self.proj = helpers.make_project(os.path.join(self.tmp, "nvr"), media=[self.ts, self.mpg])

    def assertShows(self, film, at, source, t):
        """The film's picture at second `at` is the source's at second t, not the next keyframe's."""
        shown = frame_at(film, at)
        self.assertLess(np.abs(shown - frame_at(source, t)).mean(), 4, f"{os.path.basename(source)} at {t} s")
        later = (t // helpers.RECORDER_KEYFRAME_SEC + 1) * helpers.RECORDER_KEYFRAME_SEC
        self.assertGreater(np.abs(shown - frame_at(source, later)).mean(), 8)

    def test_a_merged_film_and_its_cover_show_the_seconds_asked(self):
        clips = [{"video": "nvr.ts", "start": 12.5, "end": 15.5, "t_sec": 14.0},
                 {"video": "dvr.mpg", "start": 23.0, "end": 26.0, "t_sec": 24.0}]
        run = self.export({"clips": clips, "coverSec": 1.0, "coverIntroSec": 1.0}, "merge")
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        film = run.result["merged"]
        self.assertAlmostEqual(duration(film), 7.0, delta=CUT_TOLERANCE)
        # (second of the film, source, its second): the cover is the cut's second 1.0
        for at, source, t in [(0.5, self.ts, 13.5), (1.2, self.ts, 12.7), (4.3, self.mpg, 23.3)]:
            with self.subTest(at=at):
                self.assertShows(film, at, source, t)

    def test_a_separate_cut_shows_its_start(self):
        for video, source, start in [("nvr.ts", self.ts, 12.5), ("dvr.mpg", self.mpg, 23.0)]:
            with self.subTest(video):
                run = self.export({"clips": [{"video": video, "start": start, "end": start + 3, "t_sec": start + 1}],
                                   "exportMode": "separate"}, "separate")
                self.assertEqual(run.code, 0, run.stdout + run.stderr)
                (f,) = run.result["files"]
                self.assertShows(f["path"], 0.2, source, start + 0.2)
                shutil.rmtree(self.outdir)


class Merge(ExportCase):
    def test_cut_film_is_the_clips_end_to_end(self):
        run = self.export({"clips": clip_records(), "mergedOutputName": " final cut "}, "merge")
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        path = run.result["merged"]
        self.assertEqual(os.path.basename(path), "final cut.mp4")
        self.assertEqual(run.result["files"], [{"name": "final cut.mp4", "path": path, "role": "primary",
                                                "durationSec": run.result["files"][0]["durationSec"]}])
        want = sum(e - s for _, s, e in CLIPS)
        self.assertAlmostEqual(duration(path), want, delta=CUT_TOLERANCE)
        streams = probe(path)["streams"]
        video = [s for s in streams if s["codec_type"] == "video"][0]
        self.assertEqual((video["width"], video["height"]), (320, 240))
        self.assertEqual(sorted(s["codec_type"] for s in streams), ["audio", "video"])
        self.assertNoPartFiles(self.outdir)

    def test_transitions_cover_watermarks_and_audio(self):
        cover = os.path.join(self.proj, "out", "export_assets", "cover_title.png")
        os.makedirs(os.path.dirname(cover))
        title = np.zeros((720, 1280, 4), np.uint8)
        title[300:420, 400:880] = (0, 230, 255, 255)
        cv2.imwrite(cover, title)
        plan = {"clips": clip_records(), "coverSec": 1.0, "coverIntroSec": 2.0,
                "coverTitlePng": "out/export_assets/cover_title.png",
                "watermarks": [{"id": "wm_1", "path": self.logo, "x": 0.8, "y": 0.1, "opacity": 0.6, "scale": 1,
                                "mode": "full"},
                               {"id": "wm_2", "path": "file://" + self.logo, "mode": "random", "randomSec": 2}],
                "audios": [{"path": self.music, "start": 2.0, "duration": 8, "volume": 0.5}],
                "originalAudioVolume": 0.5}
        lengths = [e - s for _, s, e in CLIPS]
        for transition, dur in [("dissolve", 1.0), ("slideleft", 0.5), ("fade", 1.5)]:
            with self.subTest(transition=transition):
                run = self.export(plan, "merge", transition=transition, dur=dur, blur="strong")
                self.assertEqual(run.code, 0, run.stdout + run.stderr)
                overlaps = [min(dur, 0.45 * a, 0.45 * b) for a, b in zip(lengths, lengths[1:])]
                want = 2.0 + sum(lengths) - sum(overlaps)
                self.assertAlmostEqual(duration(run.result["merged"]), want, delta=CUT_TOLERANCE)
                notes = [r.get("note") for r in run.progress if r["stage"] == "merge"]
                self.assertTrue(notes and all(n.endswith(f"{len(CLIPS)} 段") for n in notes))
        # The intro holds the title picture over the cover frame.
        frame = os.path.join(self.tmp, "intro.png")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", "1.0", "-i", run.result["merged"],
                        "-frames:v", "1", frame], check=True)
        b, g, r = cv2.imread(frame)[120, 160]
        self.assertTrue(r > 200 and g > 180 and b < 90, (b, g, r))

    def test_a_watermark_is_the_share_of_the_picture_the_studio_shows_and_stays_inside(self):
        # a plain 4:3 picture, and a picture taller than wide at the default place near the top edge
        plain = os.path.join(self.tmp, "D06_plain.mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x204020:s=400x300:r=25:d=4",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", plain], check=True)
        tall = os.path.join(self.tmp, "tall.png")
        cv2.imwrite(tall, np.full((200, 150, 3), (0, 0, 255), np.uint8))
        helpers.make_project(self.proj, media=[plain])
        plan = {"clips": [{"video": "D06_plain.mp4", "start": 0.0, "end": 3.0}],
                "watermarks": [{"id": "wm_1", "path": tall, "x": 0.82, "y": 0.08, "opacity": 1, "scale": 1, "mode": "full"},
                               {"id": "wm_2", "path": tall, "x": 1.0, "y": 1.0, "opacity": 1, "scale": 0.5, "mode": "full"}]}
        run = self.export(plan, "merge")
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-ss", "1.0", "-i", run.result["merged"], "-frames:v", "1",
                              "-f", "rawvideo", "-pix_fmt", "bgr24", "-"], capture_output=True, check=True).stdout
        frame = np.frombuffer(out, np.uint8).reshape(300, 400, 3).astype(int)
        red = (frame[..., 2] > 160) & (frame[..., 1] < 90) & (frame[..., 0] < 90)
        # (the box's columns and rows as the studio lays it out: 230 px of a 1920 px picture at scale
        # 1 (48 px here), the image's shape for its height, the centre moved in to keep it inside)
        cases = [("the default place", 0, (0.82 * 400 - 24, 0, 48, 64)),
                 ("the far corner", 150, (400 - 24, 300 - 32, 24, 32))]
        for what, below, (left, top, width, height) in cases:
            with self.subTest(what=what):
                ys, xs = np.nonzero(red[below:below + 150])
                ys = ys + below
                self.assertAlmostEqual(xs.min(), left, delta=2)
                self.assertAlmostEqual(ys.min(), top, delta=2)
                self.assertAlmostEqual(xs.max() + 1 - xs.min(), width, delta=2)
                self.assertAlmostEqual(ys.max() + 1 - ys.min(), height, delta=2)

    def test_an_export_never_writes_through_or_over_a_name_already_there(self):
        os.makedirs(self.outdir)
        victim = os.path.join(self.tmp, "victim.txt")
        with open(victim, "w") as f:
            f.write("keep")
        os.symlink(victim, os.path.join(self.outdir, "goals_merged.mp4.part"))
        plan = {"clips": clip_records()[:1]}
        # (what the folder holds before, the name written, the name asked for when it was taken)
        cases = [
            ("a link planted at the part name", "goals_merged.mp4", None),
            ("the first film", "goals_merged (2).mp4", "goals_merged.mp4"),
            ("both films", "goals_merged (3).mp4", "goals_merged.mp4"),
        ]
        sizes = {}
        for before, written, asked in cases:
            with self.subTest(before=before):
                run = self.export(plan, "merge")
                self.assertEqual(run.code, 0, run.stdout + run.stderr)
                (entry,) = run.result["files"]
                self.assertEqual((entry["name"], entry.get("renamedFrom")), (written, asked))
                self.assertEqual(run.result["merged"], os.path.join(self.outdir, written))
                self.assertAlmostEqual(duration(entry["path"]), CLIPS[0][2] - CLIPS[0][1], delta=CUT_TOLERANCE)
                for name, size in sizes.items():
                    self.assertEqual(os.path.getsize(os.path.join(self.outdir, name)), size, name)
                sizes[written] = os.path.getsize(entry["path"])
        with open(victim) as f:
            self.assertEqual(f.read(), "keep")
        self.assertEqual(sorted(os.listdir(self.outdir)), sorted([*sizes, "goals_merged.mp4.part"]))

    def test_the_intro_holds_the_frame_the_studio_shows_for_the_cover(self):
        # Two clips dissolving for 1 s: the cut's 5.6 s lies past half the overlap, where the
        # studio shows the second clip (0.8 s into it), not the first one's 5.6 s.
        plan = {"clips": [{"video": "D01_dense.mp4", "start": 3.3, "end": 9.1},
                          {"video": "D02_sparse.mp4", "start": 5.7, "end": 11.0}],
                "coverSec": 5.6, "coverIntroSec": 2.0}
        run = self.export(plan, "merge", transition="dissolve", dur=1.0)
        self.assertEqual(run.code, 0, run.stdout + run.stderr)

        def grey(path, at):
            out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-ss", f"{at:.3f}", "-i", path, "-frames:v", "1",
                                  "-f", "rawvideo", "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
            return np.frombuffer(out, np.uint8).astype(int)

        first = grey(run.result["merged"], 0.0)
        later = np.abs(first - grey(self.sparse, 5.7 + 0.8)).mean()
        earlier = np.abs(first - grey(self.dense, 3.3 + 5.6)).mean()
        self.assertLess(later, earlier / 3, (later, earlier))

    def test_unknown_transition_is_refused(self):
        run = self.export({"clips": clip_records()}, "merge", transition="spin")
        self.assertEqual(run.code, 1)
        self.assertIn("不支持的转场: spin", run.result["error"])


class Cancel(ExportCase):
    def test_killed_engine_takes_its_ffmpeg_along_and_leaves_no_final_file(self):
        long_clips = [{"video": "D02_sparse.mp4", "start": 0.5, "end": 29.5}] * 6
        helpers.write_json(os.path.join(self.proj, "out", "confirmed.json"), {"clips": long_clips})
        argv = helpers.engine_argv(self.proj, "export-clips", events="x",
                                   confirmed=os.path.join(self.proj, "out", "confirmed.json"),
                                   out=self.outdir, export_mode="merge", transition="dissolve",
                                   transition_dur=1, transition_blur="strong")
        for sig in (signal.SIGKILL, signal.SIGTERM):
            with self.subTest(signal=sig):
                engine = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL, text=True, cwd=helpers.ENGINE_DIR)
                for line in engine.stdout:  # wait until ffmpeg has written part of the film
                    record = helpers.json.loads(line)
                    if record.get("stage") == "merge" and record.get("pct", 0) > 6:
                        break
                children = child_pids(engine.pid)
                self.assertTrue(children, "ffmpeg runs under the engine")
                engine.send_signal(sig)  # the engine alone, not its group
                engine.wait(timeout=30)
                engine.stdout.close()
                for pid in children:
                    self.assertTrue(gone(pid), f"child {pid} outlived the engine")
                self.assertEqual(os.listdir(self.outdir), [], "nothing is left of the film")


def child_pids(pid):
    children = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(") ", 1)[1].split()
            except (FileNotFoundError, IndexError):
                continue
            if int(fields[1]) == pid:
                children.append(int(entry))
    return children


def gone(pid, wait=10.0):
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().split(") ")[-1].startswith("Z"):
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


if __name__ == "__main__":
    unittest.main()
