"""Goal detection on the sample videos against their known goal times."""

import importlib.util
import json
import os
import random
import shutil
import subprocess
import tempfile
import unittest

import cv2
import numpy as np

import helpers
from helpers import TempDirCase, run_engine

TOLERANCE_SEC = 1.0


def sample_project(root, sample):
    videos = sorted(os.path.join(sample, n) for n in os.listdir(sample) if n.lower().endswith((".mp4", ".avi")))
    proj = helpers.make_project(root, media=videos)
    for name in ("rois.json", "params.json"):
        shutil.copy(os.path.join(sample, "goal_clip", "config", name), os.path.join(proj, "config", name))
    return proj, videos


def match(found, truth):
    """(goals found within the tolerance, candidates that match no goal)."""
    hits = [t for t in truth if any(abs(f - t) <= TOLERANCE_SEC for f in found)]
    false = [f for f in found if not any(abs(f - t) <= TOLERANCE_SEC for t in truth)]
    return hits, false


class SampleDetection(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sample = helpers.sample_dir()
        cls.truth = helpers.read_json(os.path.join(cls.sample, "truth.json"))["videos"]
        cls._tmp = tempfile.TemporaryDirectory(prefix="korvane-detect-")
        cls.proj, cls.videos = sample_project(os.path.join(cls._tmp.name, "p"), cls.sample)
        cls.runs = {}
        procs = {}
        for v in cls.videos:  # both videos at once, as parallel scan jobs would
            procs[v] = subprocess.Popen(helpers.engine_argv(cls.proj, "detect", video=v, start_sec=0),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, cwd=helpers.ENGINE_DIR)
        for v, p in procs.items():
            out, err = p.communicate(timeout=600)
            cls.runs[v] = helpers.Run(p.returncode, out, err)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_every_goal_is_found_with_at_most_one_false_candidate(self):
        for v in self.videos:
            name = os.path.basename(v)
            with self.subTest(video=name):
                run = self.runs[v]
                self.assertEqual(run.code, 0, run.stdout[-2000:] + run.stderr)
                found = [e["t_sec"] for e in run.result["items"]]
                hits, false = match(found, self.truth[name]["goals"])
                self.assertEqual(hits, self.truth[name]["goals"], f"found {found}")
                self.assertLessEqual(len(false), 1, f"false candidates {false}")
                self.assertEqual(run.result["count"], len(found))

    def test_events_file_holds_the_events_with_their_media_name(self):
        for v in self.videos:
            name = os.path.basename(v)
            with self.subTest(video=name):
                stem = os.path.splitext(name)[0]
                self.assertEqual(self.runs[v].result["events"], f"events_{stem}.json")
                items = helpers.read_json(os.path.join(self.proj, "out", f"events_{stem}.json"))
                self.assertEqual([e["t_sec"] for e in items], [e["t_sec"] for e in self.runs[v].result["items"]])
                for e in items:
                    self.assertEqual(e["video"], name)
                    self.assertEqual(e["camera"], self.truth[name]["camera"])
                    self.assertIs(e["ball_in"], True)
                    self.assertIs(e["suspect_no_ball"], False)
                    self.assertRegex(e["reason"], r"^足球越线进入球门 \S+ · 门前逼近 \d+ 帧 · 速度 \d+ px/s · 离人可见 \d+ 帧$")
                    self.assertTrue(0 < e["score"] <= 1)

    def test_progress_records_as_the_job_reader_reads_them(self):
        for v in self.videos:
            run = self.runs[v]
            with self.subTest(video=os.path.basename(v)):
                helpers.assert_one_result_last(self, run)
                stages = [r["stage"] for r in run.progress]
                self.assertEqual(stages[0], "boot")
                self.assertEqual(stages[-2:], ["write", "done"])
                scans = [r for r in run.progress if r["stage"] == "scan"]
                duration = self.truth[os.path.basename(v)]["durationSec"]
                self.assertTrue(scans)
                for r in scans:
                    self.assertTrue(0 <= r["pct"] <= 99)
                    self.assertEqual(r["end"], duration)
                    self.assertIsInstance(r["events"], int)
                self.assertEqual([r["t"] for r in scans], sorted(r["t"] for r in scans))


class ChunkedDetection(TempDirCase):
    def test_parallel_chunks_merge_into_one_file_without_losing_events(self):
        sample = helpers.sample_dir()
        truth = helpers.read_json(os.path.join(sample, "truth.json"))["videos"]
        proj, videos = sample_project(os.path.join(self.tmp, "p"), sample)
        video = videos[0]
        name = os.path.basename(video)
        goals = truth[name]["goals"]
        end = truth[name]["durationSec"]
        # Chunk edges right before and right after goals, where a chunk sees
        # only the approach or only the ball already in the goal.
        edges = sorted({0.0, goals[0] - 0.1, goals[1] + 0.05, goals[2] - 0.4, end})
        procs = []
        for s, e in zip(edges, edges[1:]):
            out = open(os.path.join(self.tmp, f"chunk_{s}.out"), "w+")
            procs.append((out, subprocess.Popen(
                helpers.engine_argv(proj, "detect", video=video, start_sec=s, max_sec=e - s),
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL, cwd=helpers.ENGINE_DIR)))
        counts = []
        for out, p in procs:
            self.assertEqual(p.wait(timeout=600), 0)
            out.seek(0)
            run = helpers.Run(0, out.read(), "")
            out.close()
            self.assertOneResultLast(run)
            counts.append(run.result["count"])
        stem = os.path.splitext(name)[0]
        items = helpers.read_json(os.path.join(proj, "out", f"events_{stem}.json"))
        found = [e["t_sec"] for e in items]
        hits, false = match(found, goals)
        self.assertEqual(hits, goals, f"found {found}")
        self.assertLessEqual(len(false), 1)
        self.assertEqual(sum(counts), len(items), "each goal is reported by exactly one chunk")

    def test_killed_scan_has_written_every_goal_before_the_second_it_reported(self):
        # The page records a cancelled chunk as scanned up to its last
        # progress "t": the goals before it must already be in the file.
        sample = helpers.sample_dir()
        truth = helpers.read_json(os.path.join(sample, "truth.json"))["videos"]
        proj, videos = sample_project(os.path.join(self.tmp, "p"), sample)
        name = os.path.basename(videos[0])
        goals = truth[name]["goals"]
        engine = subprocess.Popen(helpers.engine_argv(proj, "detect", video=videos[0], start_sec=0),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, cwd=helpers.ENGINE_DIR)
        reached = 0.0
        for line in engine.stdout:
            record = helpers.json.loads(line)
            reached = record.get("t", reached) if record.get("stage") == "scan" else reached
            if reached > goals[1]:
                engine.kill()
                break
        engine.wait()
        engine.stdout.close()
        self.assertGreater(reached, goals[1], "killed before the second goal")
        items = helpers.read_json(os.path.join(proj, "out", f"events_{os.path.splitext(name)[0]}.json"))
        hits, _ = match([e["t_sec"] for e in items], [g for g in goals if g < reached])
        self.assertEqual(hits, [g for g in goals if g < reached])

    def test_ignore_mask_white_hides_the_goal(self):
        sample = helpers.sample_dir()
        truth = helpers.read_json(os.path.join(sample, "truth.json"))["videos"]
        proj, videos = sample_project(os.path.join(self.tmp, "p"), sample)
        video = videos[0]
        goal = truth[os.path.basename(video)]["goals"][0]
        rois = helpers.read_json(os.path.join(proj, "config", "rois.json"))
        polygon = np.array(rois[truth[os.path.basename(video)]["camera"]]["goals"][0]["polygon"], np.int32)
        mask = np.zeros((720, 1280), np.uint8)
        flags = dict(video=video, start_sec=goal - 6, max_sec=10)
        cv2.imwrite(os.path.join(proj, "config", "ignore_mask.png"), mask)
        self.assertEqual(run_engine(proj, "detect", **flags).result["count"], 1)
        cv2.fillPoly(mask, [polygon], 255)
        cv2.imwrite(os.path.join(proj, "config", "ignore_mask.png"), mask)
        run = run_engine(proj, "detect", **flags)
        self.assertEqual(run.code, 0)
        self.assertEqual(run.result["count"], 0)



class CameraLikeDetection(unittest.TestCase):
    """A short clip of the first sample match as a 1080p venue camera with
    B-frames records it, so that the coarse pass and the full-rate windows
    around its flags do the work."""

    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="korvane-camera-")
        generator = os.path.join(helpers.ROOT, "samples", "generate.py")
        args = ["--camera-like", "--duration", "34"]
        cls.folder = helpers.cached_folder(
            "camera_like", lambda out: subprocess.run([helpers.PYTHON, generator, *args, "--out", out], check=True,
                                                      stdout=subprocess.DEVNULL),
            args, inputs=[generator, os.path.join(helpers.ENGINE_DIR, "config", "params.json")])
        cls.truth = helpers.read_json(os.path.join(cls.folder, "truth.json"))["videos"]
        cls.proj, (cls.video,) = sample_project(os.path.join(cls._tmp.name, "p"), cls.folder)
        cls.scan = run_engine(cls.proj, "detect", video=cls.video, start_sec=0)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_the_goal_is_found_where_the_ball_is_and_little_is_decoded_at_full_rate(self):
        run, name = self.scan, os.path.basename(self.video)
        self.assertEqual(run.code, 0, run.stdout[-2000:] + run.stderr)
        self.assertEqual(helpers.probe(self.video)["streams"][0]["height"], 1080)
        goals = self.truth[name]["goals"]
        self.assertTrue(goals)
        found = [e["t_sec"] for e in run.result["items"]]
        hits, false = match(found, goals)
        self.assertEqual(hits, goals, f"found {found}")
        self.assertEqual(false, [])
        # The ball is reported in the video's own pixels, inside the goal.
        camera = self.truth[name]["camera"]
        rois = helpers.read_json(os.path.join(self.proj, "config", "rois.json"))[camera]
        self.assertEqual(rois["resolution"], [1920, 1080])
        polygon = np.array(rois["goals"][0]["polygon"], np.float32)
        for e in run.result["items"]:
            self.assertGreaterEqual(cv2.pointPolygonTest(polygon, tuple(e["ball_xy"]), True), -3, e)
        full_rate = self.truth[name]["durationSec"] * run.result["fpsProcess"]
        self.assertLess(run.result["framesProcessed"], full_rate / 3)


# Goal-mouth footage with people (samples/people.py): (seed, codec, size, frames per second, seconds).
PEOPLE_CLIPS = [(1, "xvid", "768x576", 10, 60), (2, "h264", "640x480", 25, 50)]
PEOPLE_TOLERANCE_SEC = 2.0


class PeopleInTheGoalArea(unittest.TestCase):
    """A keeper who never leaves the goal mouth, players and walkers in white
    and dark kits crossing the goal area, a keeper carrying the ball and saves
    in front of the line: the goals stand among the candidates, and what is
    a person's part is not reported as a goal."""

    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="korvane-people-")
        cls.clips = []
        for i, clip in enumerate(PEOPLE_CLIPS):
            folder = helpers.people_clip(*clip)
            truth = helpers.read_json(os.path.join(folder, "truth.json"))["videos"]
            proj, (video,) = sample_project(os.path.join(cls._tmp.name, f"p{i}"), folder)
            cls.clips.append((clip, truth[os.path.basename(video)], run_engine(proj, "detect", video=video,
                                                                               start_sec=0)))

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_goals_are_found_and_people_are_not_goals(self):
        for clip, truth, run in self.clips:
            with self.subTest(clip=clip):
                self.assertEqual(run.code, 0, run.stdout[-2000:] + run.stderr)
                items = run.result["items"]
                goals = truth["goals"]
                self.assertTrue(goals)
                near = [[e for e in items if abs(e["t_sec"] - g) <= PEOPLE_TOLERANCE_SEC] for g in goals]
                # Every goal found, none of them marked as a person's.
                self.assertTrue(all(near), f"goals {goals}, found {[e['t_sec'] for e in items]}")
                self.assertFalse([e for found in near for e in found if e["suspect_no_ball"]], items)
                others = [e for e in items if not any(abs(e["t_sec"] - g) <= PEOPLE_TOLERANCE_SEC for g in goals)]
                self.assertEqual([e for e in others if not e["suspect_no_ball"]], [], "people taken for goals")
                self.assertLessEqual(len(others), 1, others)
                # Sorted by score, the goals come first.
                if others:
                    self.assertGreater(min(e["score"] for found in near for e in found),
                                       max(e["score"] for e in others), items)

    def test_every_candidate_carries_the_ball_evidence_the_review_reads(self):
        for clip, truth, run in self.clips:
            for e in run.result["items"]:
                with self.subTest(clip=clip, t=e["t_sec"]):
                    for key in ("ball_evidence", "ball_in", "ball_approach", "suspect_no_ball"):
                        self.assertIsInstance(e[key], bool, key)
                    self.assertTrue(0 < e["score"] <= 1)
                    self.assertEqual(e["suspect_no_ball"], not e["ball_evidence"])
                    if e["suspect_no_ball"]:
                        self.assertEqual(e["flag"], "疑似没足球")
                        self.assertFalse(e["ball_in"])
                        self.assertRegex(e["reason"], r"^球门 \S+ 处的移动块不像足球")
                    else:
                        self.assertNotIn("flag", e)
                        self.assertTrue(e["ball_in"] and e["ball_approach"])
                        self.assertRegex(e["reason"], r"^足球越线进入球门 \S+ · 门前逼近 \d+ 帧 · 速度 \d+ px/s · 离人可见 \d+ 帧$")


def cut_copy(video, folder, share=0.4):
    """A copy of `video` that stops after `share` of its bytes, its index in
    front: ffprobe still reports the whole length."""
    whole = os.path.join(folder, "whole_" + os.path.basename(video))
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", video, "-c", "copy",
                    "-movflags", "+faststart", whole], check=True)
    cut = os.path.join(folder, os.path.basename(video))
    with open(whole, "rb") as f, open(cut, "wb") as out:
        out.write(f.read(int(os.path.getsize(whole) * share)))
    os.remove(whole)
    return cut


class CutShortFiles(TempDirCase):
    """A file cut short scans as far as its data goes, and says so: never
    "ok" over the length its index promises."""

    def test_a_sample_cut_at_forty_percent_answers_the_second_it_reached(self):
        sample = helpers.sample_dir()
        truth = helpers.read_json(os.path.join(sample, "truth.json"))["videos"]
        folder = os.path.join(self.tmp, "cut")
        os.makedirs(folder)
        name = sorted(truth)[0]
        shutil.copytree(os.path.join(sample, "goal_clip"), os.path.join(folder, "goal_clip"))
        cut = cut_copy(os.path.join(sample, name), folder)
        self.assertAlmostEqual(helpers.duration(cut), truth[name]["durationSec"], delta=0.1)
        proj, _ = sample_project(os.path.join(self.tmp, "p"), folder)
        run = run_engine(proj, "detect", video=cut, start_sec=0)
        self.assertOneResultLast(run)
        self.assertEqual(run.code, 0, run.stdout[-2000:] + run.stderr)
        result = run.result
        self.assertIs(result["cutShort"], True)
        self.assertGreater(result["endSec"], 0.25 * truth[name]["durationSec"])
        self.assertLess(result["endSec"], 0.55 * truth[name]["durationSec"])
        # No record claims a second past the one reached: the page saves them as scanned.
        for r in run.progress:
            self.assertLessEqual(r.get("t", 0), result["endSec"] + 1e-6, r)
        goals = [g for g in truth[name]["goals"] if g < result["endSec"] - 2]
        hits, false = match([e["t_sec"] for e in result["items"]], goals)
        self.assertEqual(hits, goals)
        self.assertEqual(false, [])
        # The rest of the file has nothing to scan, and says so.
        rest = run_engine(proj, "detect", video=cut, start_sec=result["endSec"] + 5)
        self.assertEqual(rest.code, 1)
        self.assertIn("解码不出画面", rest.result["error"])

    def test_a_stream_of_unknown_length_scans_to_the_end_it_reaches(self):
        # A recorder's raw MPEG-4 stream: no container, no length. A chunk that reaches past its
        # end says where the data stopped, one that starts there or later says it starts there.
        raw = os.path.join(self.tmp, "D05_raw.m4v")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=6",
                        "-c:v", "mpeg4", "-f", "m4v", raw], check=True)
        self.assertNotIn("duration", helpers.probe(raw)["format"])
        rois = {"D05": {"resolution": [320, 180],
                        "goals": [{"id": "near", "enabled": True, "approach_pad_px": 80,
                                   "polygon": [[100, 20], [220, 20], [220, 80], [100, 80]]}]}}
        proj = helpers.make_project(os.path.join(self.tmp, "p"), media=[raw], rois=rois)
        # (start, cut short, the end answered)
        cases = [(0, False, (4.0, 4.0)), (4, True, (5.8, 6.0)), (6, True, (6.0, 6.0)), (10, True, (10.0, 10.0))]
        for start, short, (low, high) in cases:
            with self.subTest(start=start):
                run = run_engine(proj, "detect", video=raw, start_sec=start, max_sec=4)
                self.assertOneResultLast(run)
                self.assertEqual(run.code, 0, run.stdout[-2000:] + run.stderr)
                self.assertIs(run.result["cutShort"], short)
                self.assertGreaterEqual(run.result["endSec"], low)
                self.assertLessEqual(run.result["endSec"], high)

    def test_every_pass_stops_where_the_data_stops(self):
        # (video, B-frames: the coarse pass; flags, cut short, the end answered)
        full = helpers.make_video(os.path.join(self.tmp, "full.mp4"), 3, size="320x180", audio=False)
        coarse = os.path.join(self.tmp, "coarse.mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=s=320x180:r=25:d=70", "-c:v", "libx264", "-preset", "veryfast", "-bf", "2",
                        "-pix_fmt", "yuv420p", coarse], check=True)
        self.assertGreater(int(helpers.probe(coarse)["streams"][0]["has_b_frames"]), 0)
        long = helpers.make_video(os.path.join(self.tmp, "long.mp4"), 70, size="320x180", audio=False)
        folder = os.path.join(self.tmp, "cut")
        os.makedirs(folder)
        cuts = {v: cut_copy(v, folder) for v in (full, coarse, long)}
        rois = {"D05": {"resolution": [320, 180],
                        "goals": [{"id": "near", "enabled": True, "approach_pad_px": 80,
                                   "polygon": [[100, 20], [220, 20], [220, 80], [100, 80]]}]}}
        proj = helpers.make_project(os.path.join(self.tmp, "p"), media=[*cuts.values(), full], rois=rois)
        cases = [
            (full, {"start_sec": 0}, False, (3.0, 3.0)),
            (cuts[full], {"start_sec": 0}, True, (0.5, 1.9)),
            (cuts[full], {"start_sec": 0, "max_sec": 0.5}, False, (0.5, 0.5)),
            (cuts[coarse], {"start_sec": 0}, True, (15, 40)),
            (cuts[coarse], {"start_sec": 10, "max_sec": 5}, False, (15, 15)),
            (cuts[long], {"start_sec": 0}, True, (15, 40)),
            (cuts[long], {"start_sec": 5, "max_sec": 60}, True, (15, 40)),
        ]
        for video, flags, short, (low, high) in cases:
            with self.subTest(video=os.path.relpath(video, self.tmp), flags=flags):
                run = run_engine(proj, "detect", video=video, **flags)
                self.assertOneResultLast(run)
                self.assertEqual(run.code, 0, run.stdout[-2000:] + run.stderr)
                self.assertIs(run.result["cutShort"], short)
                self.assertGreaterEqual(run.result["endSec"], low)
                self.assertLessEqual(run.result["endSec"], high)
                for r in run.progress:
                    self.assertLessEqual(r.get("t", 0), run.result["endSec"] + 1e-6, r)


def damaged_copy(path, folder, flips, seed=53):
    """A copy of `path` with `flips` bytes inverted at places drawn from `seed`, inside the
    middle of the file where the pictures lie (an MP4's index at either end stays whole)."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    draw = random.Random(seed)
    for _ in range(flips):
        data[draw.randrange(len(data) // 10, len(data) * 8 // 10)] ^= 0xFF
    out = os.path.join(folder, "D05_" + os.path.basename(path))
    with open(out, "wb") as f:
        f.write(data)
    return out


def frames_lost(path):
    """How many of its frames ffprobe could not decode."""
    stream = subprocess.run(["ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames", "-of", "json", path], capture_output=True, text=True)
    return 20 * 25 - int(json.loads(stream.stdout)["streams"][0]["nb_read_frames"])


class DamagedFiles(TempDirCase):
    """A file with damaged pictures scans to its end as before, and says how many frames its
    decoders could not decode or had to patch up: never a plain "done"."""

    def test_damaged_frames_are_counted_and_told(self):
        def encode(name, *codec):
            out = os.path.join(self.tmp, name)
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=20",
                            *codec, out], check=True)
            return out
        mp4 = encode("h264.mp4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p")
        b_frames = encode("bframes.mp4", "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-pix_fmt", "yuv420p")
        avi = encode("camera.avi", "-c:v", "mpeg4", "-q:v", "5")
        vob = encode("camera.mpg", "-c:v", "mpeg2video", "-q:v", "5", "-f", "vob")
        folder = os.path.join(self.tmp, "damaged")
        os.makedirs(folder)
        # (video, the fewest frames the scan must count)
        cases = [(os.path.join(folder, "D05_clean.mp4"), 0)]
        shutil.copy(mp4, cases[0][0])
        for video in (mp4, b_frames, avi, vob):
            bad = damaged_copy(video, folder, 2000)
            cases.append((bad, max(1, frames_lost(bad))))
        rois = {"D05": {"resolution": [320, 180],
                        "goals": [{"id": "near", "enabled": True, "approach_pad_px": 80,
                                   "polygon": [[100, 20], [220, 20], [220, 80], [100, 80]]}]}}
        proj = helpers.make_project(os.path.join(self.tmp, "p"), media=[v for v, _ in cases], rois=rois)
        for video, fewest in cases:
            with self.subTest(video=os.path.basename(video)):
                run = run_engine(proj, "detect", video=video, start_sec=0)
                self.assertOneResultLast(run)
                self.assertEqual(run.code, 0, run.stdout[-2000:] + run.stderr)
                result = run.result
                # Coverage as before: the whole length, not cut short.
                self.assertEqual((result["cutShort"], result["endSec"]), (False, 20.0))
                damaged = result["damagedFrames"]
                if not fewest:
                    self.assertEqual(damaged, 0)
                    self.assertNotIn("note", result)
                    continue
                self.assertGreaterEqual(damaged, fewest)
                self.assertLessEqual(damaged, 20 * 25)
                self.assertEqual(result["note"], f"{damaged} 帧无法正常解码")
                self.assertIn(f"{damaged} 帧无法正常解码", run.stderr)


class ReferencedFrames(TempDirCase):
    """On a stream with frames that none refers to, the scan decodes the
    referenced ones; where they come often enough (a B-pyramid refers to
    every second frame) their detection stands, and only where they are
    sparse is the full rate decoded around a flag."""

    def test_the_full_rate_is_decoded_again_only_where_referenced_frames_are_sparse(self):
        sample = helpers.sample_dir()
        truth = helpers.read_json(os.path.join(sample, "truth.json"))["videos"]
        name = sorted(truth)[0]
        goal = truth[name]["goals"][0]
        folder = os.path.join(self.tmp, "clips")
        shutil.copytree(os.path.join(sample, "goal_clip"), os.path.join(folder, "goal_clip"))
        start = max(0.0, goal - 12)
        wrapper = os.path.join(self.tmp, "bin")
        os.makedirs(wrapper)
        marks = os.path.join(self.tmp, "marks")
        with open(os.path.join(wrapper, "ffmpeg"), "w") as f:
            f.write(f"#!/bin/sh\necho \"$@\" >> {marks}\nexec {shutil.which('ffmpeg')} \"$@\"\n")
        os.chmod(os.path.join(wrapper, "ffmpeg"), 0o755)
        env = dict(os.environ, PATH=wrapper + os.pathsep + os.environ.get("PATH", ""))
        # (x264's frame pattern, whether a full-rate window is decoded)
        cases = [("b-pyramid=normal:b-adapt=0:bframes=3", False),
                 ("b-pyramid=none:b-adapt=0:bframes=7", True)]
        for i, (pattern, again) in enumerate(cases):
            with self.subTest(pattern=pattern):
                clip = os.path.join(folder, f"{os.path.splitext(name)[0]}_{i}.mp4")
                encode = ["-ss", str(start), "-t", "24", "-i", os.path.join(sample, name), "-c:v", "libx264",
                          "-preset", "veryfast", "-x264-params", pattern, "-pix_fmt", "yuv420p", "-an"]
                made = helpers.cached_folder(
                    f"bframes_{i}", lambda out: subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *encode,
                                                                os.path.join(out, os.path.basename(clip))], check=True),
                    encode, inputs=[os.path.join(sample, name)])
                os.symlink(os.path.join(made, os.path.basename(clip)), clip)
                self.assertGreater(int(helpers.probe(clip)["streams"][0]["has_b_frames"]), 0)
                proj, _ = sample_project(os.path.join(self.tmp, f"p{i}"), folder)
                if os.path.exists(marks):
                    os.unlink(marks)
                proc = subprocess.run(helpers.engine_argv(proj, "detect", video=clip, start_sec=0), env=env,
                                      capture_output=True, text=True, cwd=helpers.ENGINE_DIR, timeout=600)
                run = helpers.Run(proc.returncode, proc.stdout, proc.stderr)
                self.assertEqual(run.code, 0, run.stdout[-2000:] + run.stderr)
                hits, false = match([e["t_sec"] + start for e in run.result["items"]], [goal])
                self.assertEqual((hits, false), ([goal], []), run.result["items"])
                with open(marks) as f:
                    decoders = [line for line in f if "-ss" in line]
                # A window ends where it ends; the decoder the cv2 kernel starts on a guess, before
                # the probe tells of B-frames, runs to the end of the file (and is closed unused).
                full_rate = [d for d in decoders if "noref" not in d and " -t " in d]
                self.assertEqual(bool(full_rate), again, decoders)
                self.assertEqual(run.result["framesProcessed"] > 0, again)


class FineWindows(unittest.TestCase):
    def test_which_stretches_the_full_rate_pass_decodes(self):
        import schedule
        # (flags, end of the coarse pass, windows); first 0, last 100, 2 s before and 1 s after a flag.
        cases = [
            ([], 100, []),
            ([50], 100, [(48, 51)]),
            ([50, 50.5, 51], 100, [(48, 52)]),                 # a run of flags: one window
            ([50, 52.9], 100, [(48, 53.9)]),                 # the next one's lead-in reaches back into it
            ([50, 53.1], 100, [(48, 51), (51.1, 54.1)]),     # just apart
            ([1, 99.5], 100, [(0, 2), (97.5, 100)]),         # cut to the decoded range
            ([10, 40, 70], 100, [(8, 11), (38, 41), (68, 71)]),
        ]
        for flags, end, windows in cases:
            with self.subTest(flags=flags):
                got = schedule.plan_windows(flags, 0.0, 100.0, 2.0, 1.0, end)
                self.assertEqual([(round(a, 6), round(b, 6)) for a, b in got], windows)

    def test_a_window_is_handed_out_only_once_no_later_flag_can_join_it(self):
        import schedule
        planner = schedule.WindowPlanner(0.0, 100.0, 2.0, 1.0)
        # (what happens, at t, window handed out, second up to which every entry is decided)
        steps = [
            ("pass", 10.0, None, 8.0),
            ("flag", 20.0, None, 18.0),
            ("pass", 22.9, None, 18.0),    # a flag now would still join (20.9 <= 21)
            ("flag", 22.9, None, 18.0),    # it does: the window grows to 23.9
            ("pass", 25.9, None, 18.0),
            ("pass", 26.0, (18.0, 23.9), 24.0),
            ("pass", 30.0, None, 28.0),
        ]
        for what, t, window, decided in steps:
            with self.subTest(what=what, t=t):
                got = planner.flag(t) if what == "flag" else planner.passed(t)
                self.assertEqual(got and tuple(round(v, 6) for v in got), window)
                self.assertAlmostEqual(planner.decided(t), decided)

    def test_a_flag_the_coarse_pass_confirmed_nothing_for_is_decoded_at_full_rate(self):
        import types
        from unittest import mock
        import schedule
        rate, flag = 12.5, 30.0

        class Scout:
            """Sees every grid second; a blob arrives in the goal at `flag`."""
            def __init__(self, confirms):
                self.confirms = confirms

            def step(self, t, frame):
                # Confirmed (when it is) a little after the entry, as the tracker does.
                if self.confirms and t >= flag + 0.8:
                    self.confirms = False
                    return [(flag, "near", None, 2)]
                return []

            def arrivals(self, t):
                return abs(t - flag) < 1e-6

            def background(self):
                return b"bg"

        class FakeScan:
            def __init__(self, confirms):
                self.cfg = types.SimpleNamespace(approach_sec=1.5, fine_warmup=0.5, confirm_sec=0.8, warmup=3.0,
                                                 tail=1.5)
                self.step, self.src_fps, self.rate = 2, 25.0, rate
                self.start, self.first, self.end, self.last = 0.0, 0.0, 60.0, 61.5
                self.confirms, self.full_rate, self.kept = confirms, [], []

            def frames(self, a, b, coarse=False, queued_bytes=None, counted=True):
                if not coarse:
                    self.full_rate.append((a, b))
                return ((k / rate, None) for k in range(round(a * rate), round(b * rate)))

            def detector(self, background=None, own_goals=False):
                return Scout(self.confirms) if own_goals else types.SimpleNamespace(step=lambda t, f: [])

            def saw(self, t): pass
            def report(self, reached, share=None, force=False): pass
            def take(self, looking, t, frame): looking.step(t, frame)
            def keep(self, entry): self.kept.append(entry[0])

        # (the coarse detector confirms the goal, windows decoded at full rate, goals kept from the coarse pass)
        for confirms, decoded, kept in [(True, 0, [flag]), (False, 1, [])]:
            with self.subTest(confirms=confirms), mock.patch.object(schedule, "cores", return_value=1):
                scan = FakeScan(confirms)
                schedule.coarse_then_fine(scan)
                self.assertEqual(len(scan.full_rate), decoded)
                self.assertEqual(scan.kept, kept)
                for a, b in scan.full_rate:
                    self.assertLess(a, flag)
                    self.assertGreater(b, flag)


class StrategyChoice(unittest.TestCase):
    """What a scan decodes follows the stream as ffprobe describes it, not
    the layout of our own sample."""

    def test_the_probe_report_decides_the_strategy_and_the_deblocking(self):
        import schedule
        # (what ffprobe reports of the video stream, frame step, cores, (strategy, parts, deblocked))
        cases = [
            ({"width": 1920, "height": 1080, "has_b_frames": 2}, 2, 2, ("coarse_then_fine", 2, False)),  # IBBP, x264
            ({"width": 1920, "height": 1080, "has_b_frames": 1}, 2, 8, ("coarse_then_fine", 8, False)),
            ({"width": 3840, "height": 2160, "has_b_frames": 2}, 2, 2, ("coarse_then_fine", 2, False)),
            ({"width": 1920, "height": 1080, "has_b_frames": 0}, 2, 2, ("single_pass", 1, False)),  # P-only
            ({"width": 1920, "height": 1080}, 2, 2, ("single_pass", 1, False)),      # nothing said: no B-frames
            ({"width": 1280, "height": 720, "has_b_frames": 0}, 2, 2, ("side_by_side", 2, False)),
            ({"width": 1280, "height": 720, "has_b_frames": 0}, 2, 1, ("single_pass", 1, False)),
            # Every frame looked at: nothing to skip, and B-frames keep the filter their references had.
            ({"width": 1920, "height": 1080, "has_b_frames": 2}, 1, 2, ("single_pass", 1, True)),
            ({"width": 1280, "height": 720, "has_b_frames": 2}, 1, 2, ("side_by_side", 2, True)),
        ]
        for video, step, cores, want in cases:
            with self.subTest(video=video, step=step, cores=cores):
                self.assertEqual(tuple(schedule.choose(video, step, cores)), want)

    def test_skipping_the_deblocking_is_a_decoder_option_on_every_pass(self):
        import decoder
        import detect
        view = detect.View(1920, 1080, 640, [("near", [[700, 300], [1200, 300], [1200, 430], [700, 430]], 80)],
                           1920, 1080, 64)
        # (coarse pass, loop filter, skipped)
        for coarse, loop_filter, skipped in [(False, True, False), (False, False, True), (True, True, False),
                                             (True, False, True)]:
            with self.subTest(coarse=coarse, loop_filter=loop_filter):
                args = decoder.decoder_args("v.mp4", view, 0.0, 10.0, 12.5, coarse, loop_filter=loop_filter)
                self.assertEqual("-skip_loop_filter" in args, skipped)
                if skipped:  # a decoder option: before the input
                    self.assertLess(args.index("-skip_loop_filter"), args.index("-i"))
                    self.assertEqual(args[args.index("-skip_loop_filter") + 1], "all")


class RecorderStreams(TempDirCase):
    """A recorder's stream has no index and a keyframe every 10 s: a seek lands where the
    timestamps say, and nothing decodes up to the next keyframe. The scan's decoder of a range
    hands out that range's pictures all the same, each at its own second."""

    def test_the_frames_of_a_range_are_those_the_stream_decoded_from_its_start_shows(self):
        import contextlib
        import decoder
        import detect
        import procs
        folder = helpers.recorder_streams()
        view = detect.View(320, 240, 320, [("near", [[0, 0], [320, 0], [320, 240], [0, 240]], 0)], 320, 240, 0)
        rate = 12.5

        def pictures(video, first, last):
            info = procs.probe(video)
            with contextlib.closing(decoder.started(decoder.frames(video, view, first, last, rate, info=info))) as fr:
                return [(round(t, 6), np.frombuffer(frame, np.uint8)[:view.w * view.h].astype(np.int16)) for t, frame in fr]
        # and a raw H.264 stream, which no seek opens at all
        raw = os.path.join(self.tmp, "nvr.h264")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", os.path.join(folder, "nvr.ts"), "-map", "0:v",
                        "-c", "copy", "-f", "h264", raw], check=True)
        for video in [os.path.join(folder, name) for name in helpers.RECORDER_STREAMS] + [raw]:
            whole = dict(pictures(video, 0.0, 27.0))
            # (starts on the sampling grid, as the scan's are)
            for first in (4.0, 22.96):
                with self.subTest(os.path.basename(video), first=first):
                    got = pictures(video, first, first + 3)
                    self.assertEqual([t for t, _ in got], [t for t in sorted(whole) if first <= t < first + 3])
                    for t, picture in got:
                        self.assertLess(np.abs(picture - whole[t]).mean(), 1, f"the picture at {t:.2f} s")

    def test_a_goal_after_the_start_of_a_range_is_found_at_its_second(self):
        # 40 s of a sample match as a recorder writes it: keyframes at 0, 10, 20 and 30 s, a
        # goal at 18.72 s; the range starts past the keyframe before it
        sample = helpers.sample_dir()
        name = sorted(helpers.read_json(os.path.join(sample, "truth.json"))["videos"])[0]
        goal = helpers.read_json(os.path.join(sample, "truth.json"))["videos"][name]["goals"][1] - 50
        self.assertTrue(10 < goal < 20, goal)
        made = helpers.cached_folder("recorder_goal", lambda out: subprocess.run(
            ["ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", "50", "-t", "40", "-i", os.path.join(sample, name),
             *helpers.RECORDER_STREAMS["nvr.ts"], os.path.join(out, "nvr.ts")], check=True), [50, 40],
            inputs=[os.path.join(sample, name)])
        folder = os.path.join(self.tmp, "v")
        os.makedirs(folder)
        shutil.copytree(os.path.join(sample, "goal_clip"), os.path.join(folder, "goal_clip"))
        video = os.path.join(folder, os.path.splitext(name)[0] + "_nvr.ts")
        shutil.copyfile(os.path.join(made, "nvr.ts"), video)
        proj, _ = sample_project(os.path.join(self.tmp, "p"), folder)
        run = run_engine(proj, "detect", video=video, start_sec=14, max_sec=10)
        self.assertOneResultLast(run)
        self.assertEqual(run.code, 0, run.stdout[-2000:] + run.stderr)
        hits, false = match([e["t_sec"] for e in run.result["items"]], [goal])
        self.assertEqual((hits, false), ([goal], []))


class DetectInputs(TempDirCase):
    """Small fixtures: what detect does with its inputs before any goal."""

    def setUp(self):
        super().setUp()
        self.video = helpers.make_video(os.path.join(self.tmp, "D05_x.mp4"), 3, size="320x180", audio=False)
        self.rois = {"D05": {"resolution": [320, 180],
                             "goals": [{"id": "near", "enabled": True, "approach_pad_px": 80,
                                        "polygon": [[100, 20], [220, 20], [220, 80], [100, 80]]}]}}
        self.proj = helpers.make_project(os.path.join(self.tmp, "p"), media=[self.video], rois=self.rois)

    def detect(self, **flags):
        run = run_engine(self.proj, "detect", video=self.video, **flags)
        self.assertOneResultLast(run)
        return run

    def test_refusals(self):
        cases = [
            ({"X1": {}, "X2": {"goals": [{"id": "near", "polygon": [[0, 0], [1, 1]]}]}}, None, "没有机位 D05 的球门标定"),
            (None, {"ball": {"hsv_white_low": [0, 0]}}, "参数无效"),
            (None, {"frame_step": "fast"}, "参数无效"),
        ]
        for rois, params, text in cases:
            with self.subTest(text=text, params=params):
                helpers.write_json(os.path.join(self.proj, "config", "rois.json"), rois or self.rois)
                helpers.write_json(os.path.join(self.proj, "config", "params.json"), params or {})
                run = self.detect(start_sec=0)
                self.assertEqual(run.code, 1)
                self.assertIn(text, run.result["error"])

    def test_videos_named_apart_only_in_chinese_are_two_cameras(self):
        east, west = (os.path.join(self.tmp, n) for n in ("东门.mp4", "西门.mp4"))
        for path in (east, west):
            os.link(self.video, path)
        entry = self.rois["D05"]
        cases = [
            # 东门's goal area is not 西门's, nor is the only one of the project 西门's
            ([east, west], {"东门": entry}, west, "没有机位 西门 的球门标定"),
            ([east, west], {"东门": entry}, east, "东门"),
            # saved under the id both shared before: whose it was cannot be told
            ([east, west], {"_": entry}, west, "没有机位 西门 的球门标定"),
            # still found for the only video that had that id
            ([east, self.video], {"_": entry, "D05": entry}, east, "_"),
        ]
        for media, rois, video, want in cases:
            with self.subTest(video=os.path.basename(video), rois=list(rois)):
                proj = helpers.make_project(os.path.join(self.tmp, "cams"), media=media, rois=rois)
                run = run_engine(proj, "detect", video=video, start_sec=0, max_sec=0)
                self.assertOneResultLast(run)
                if want.startswith("没有机位"):
                    self.assertEqual(run.code, 1)
                    self.assertIn(want, run.result["error"])
                else:
                    self.assertEqual(run.code, 0, run.stdout + run.stderr)
                    self.assertEqual(run.result["camera"], want)

    def test_what_is_wrong_with_the_video_is_told_before_what_is_wrong_with_the_project(self):
        # The project is read while ffprobe runs; its faults still wait for the probe's.
        helpers.write_json(os.path.join(self.proj, "config", "params.json"), {"frame_step": "fast"})
        text = os.path.join(self.tmp, "D05_text.mp4")
        with open(text, "w") as f:
            f.write("not a video\n")
        sound = os.path.join(self.tmp, "D05_sound.m4a")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=1", sound],
                       check=True)
        cases = [(text, "读取 D05_text.mp4 失败"), (sound, "片段无画面"), (self.video, "参数无效")]
        for video, error in cases:
            with self.subTest(video=os.path.basename(video)):
                run = run_engine(self.proj, "detect", video=video, start_sec=0)
                self.assertOneResultLast(run)
                self.assertEqual(run.code, 1)
                self.assertIn(error, run.result["error"])

    def test_the_frame_step_of_the_project_wins_over_the_parameters(self):
        # (project frameStep, params frame_step, frames processed per second of 25 fps)
        cases = [(None, 4, 6.25), (5, 2, 5.0), (2, 5, 12.5), (None, 1, 12.5), (0, 5, 5.0)]
        for step, param, rate in cases:
            with self.subTest(step=step, param=param):
                record = helpers.read_json(os.path.join(self.proj, "project.json"))
                record.pop("frameStep", None)
                if step is not None:
                    record["frameStep"] = step
                helpers.write_json(os.path.join(self.proj, "project.json"), record)
                helpers.write_json(os.path.join(self.proj, "config", "params.json"), {"frame_step": param})
                run = self.detect(start_sec=0, max_sec=2)
                self.assertEqual(run.code, 0, run.stdout + run.stderr)
                self.assertEqual(run.result["fpsProcess"], rate)

    def test_the_only_calibration_serves_any_camera_and_an_empty_range_scans_nothing(self):
        helpers.write_json(os.path.join(self.proj, "project.json"), {"media": []})  # not a media item
        helpers.write_json(os.path.join(self.proj, "config", "rois.json"), {"OTHER": self.rois["D05"]})
        for flags in [{"start_sec": 0, "max_sec": 0}]:
            with self.subTest(flags=flags):
                run = self.detect(**flags)
                self.assertEqual(run.code, 0, run.stdout + run.stderr)
                self.assertEqual((run.result["count"], run.result["camera"], run.result["video"]),
                                 (0, "OTHER", "D05_x.mp4"))
                self.assertEqual(helpers.read_json(os.path.join(self.proj, "out", "events_D05_x.json")), [])

    def test_a_range_without_decodable_frames_fails(self):
        # The index at the front promises three seconds; the data stops after about one.
        whole = os.path.join(self.tmp, "whole.mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", self.video, "-c", "copy",
                        "-movflags", "+faststart", whole], check=True)
        cut = os.path.join(self.tmp, "D05_cut.mp4")
        with open(whole, "rb") as f, open(cut, "wb") as out:
            out.write(f.read(os.path.getsize(whole) * 2 // 5))
        self.assertAlmostEqual(helpers.duration(cut), 3.0, delta=0.1)
        cases = [
            (self.video, {"start_sec": 10}, "超出视频时长"),
            (self.video, {"start_sec": 1e9, "max_sec": 60}, "超出视频时长"),
            (cut, {"start_sec": 2.2}, "解码不出画面"),
            (cut, {"start_sec": 2.2, "max_sec": 0.5}, "解码不出画面"),
        ]
        for video, flags, text in cases:
            with self.subTest(video=os.path.basename(video), flags=flags):
                run = run_engine(self.proj, "detect", video=video, **flags)
                self.assertOneResultLast(run)
                self.assertEqual(run.code, 1, run.stdout + run.stderr)
                self.assertIs(run.result["ok"], False)
                self.assertIn(text, run.result["error"])
        # What the cut file still holds scans as before.
        run = run_engine(self.proj, "detect", video=cut, start_sec=0, max_sec=0.5)
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        self.assertGreater(run.result["framesProcessed"], 0)


class PlanarFrames(unittest.TestCase):
    """The detector reads frames as ffmpeg hands them over: planar YUV 4:2:0
    in video range, the luma plane for motion and colour only around it."""

    def test_white_blobs_are_found_where_the_ball_is_with_what_moves_around_them(self):
        import detect
        import tracking
        h, w, grass = 120, 160, (40, 140, 40)
        # (ball colour in BGR, first centre, whether it is taken for the ball, whether it is a
        # person's head: a dark body moving under it)
        cases = [
            ((245, 245, 245), (41, 60), True, False),
            ((235, 240, 238), (40, 61), True, False),    # even and odd edges of the colour box
            ((245, 245, 245), (41, 40), True, True),
            ((0, 230, 255), (41, 60), False, False),     # bright but yellow
            ((120, 120, 120), (41, 60), False, False),   # grey: too dark for white
        ]
        for colour, (x0, y0), ball, body in cases:
            with self.subTest(colour=colour, at=(x0, y0), body=body):
                detector = tracking.Detector(detect.Settings({}), [], None, (h, w))
                for k in range(8):
                    picture = np.full((h, w, 3), grass, np.uint8)
                    x, y = x0 + 9 * k, y0
                    if body:
                        cv2.rectangle(picture, (x - 6, y + 5), (x + 6, y + 45), (40, 30, 30), -1)
                    cv2.circle(picture, (x, y), 4, colour, -1)
                    frame = cv2.cvtColor(picture, cv2.COLOR_BGR2YUV_I420).tobytes()
                    found = detector.blobs(frame)
                if ball:
                    self.assertEqual(len(found), 1, found)
                    bx, by, area, bw, bh, crowd = found[0]
                    self.assertAlmostEqual(bx, x, delta=1.0)
                    self.assertAlmostEqual(by, y, delta=1.0)
                    self.assertTrue(40 <= area <= 60, area)
                    self.assertTrue(8 <= bw <= 9 and 8 <= bh <= 9, (bw, bh))
                    # Around a free ball nothing moves; under a head moves a body.
                    self.assertGreater(crowd, 2 * area) if body else self.assertLess(crowd, 0.25 * area)
                else:
                    self.assertEqual(found, [])


class DecoderFirst(TempDirCase):
    def setUp(self):
        super().setUp()
        self.bin_dir, self.marks = os.path.join(self.tmp, "bin"), os.path.join(self.tmp, "marks")
        os.makedirs(self.bin_dir)
        self.rois = {"D05": {"resolution": [320, 180],
                             "goals": [{"id": "near", "enabled": True, "approach_pad_px": 40,
                                        "polygon": [[100, 20], [220, 20], [220, 80], [100, 80]]}]}}

    def stand_in(self, tool, before="", after=""):
        """A stand-in for ffmpeg or ffprobe on the engine's PATH that runs
        `before`, the real tool, then `after`, and keeps its exit status."""
        real = shutil.which(tool)
        with open(os.path.join(self.bin_dir, tool), "w") as f:
            f.write(f"#!/bin/sh\n{before}\n{real} \"$@\"\nrc=$?\n{after}\nexit $rc\n")
        os.chmod(os.path.join(self.bin_dir, tool), 0o755)

    def detect(self, video, rois, cores=1):
        # On one core by default: the decoder started on a guess is one core's, or the cv2 kernel's.
        proj = helpers.make_project(os.path.join(self.tmp, "p"), media=[video], rois=rois)
        env = dict(os.environ, PATH=self.bin_dir + os.pathsep + os.environ.get("PATH", ""))
        use = sorted(os.sched_getaffinity(0))[:cores]
        proc = subprocess.run(helpers.engine_argv(proj, "detect", video=video, start_sec=0), capture_output=True,
                              text=True, cwd=helpers.ENGINE_DIR, env=env, timeout=600,
                              preexec_fn=lambda: os.sched_setaffinity(0, use))
        run = helpers.Run(proc.returncode, proc.stdout, proc.stderr)
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        self.assertGreater(run.result["framesProcessed"], 0)
        with open(self.marks) as f:
            return run, f.read().split()

    def test_the_decoder_starts_before_opencv_is_loaded(self):
        # Loading OpenCV takes most of a second: the scan starts ffmpeg first
        # and lets it decode meanwhile. A stand-in ffmpeg looks at the
        # engine's mapped libraries when it is started.
        self.stand_in("ffmpeg", before=f"if grep -q libopencv_core /proc/$PPID/maps; then echo loaded; "
                                       f"else echo not; fi >> {self.marks}")
        video = helpers.make_video(os.path.join(self.tmp, "D05_x.mp4"), 2, size="320x180", audio=False)
        _, marks = self.detect(video, self.rois)
        self.assertEqual(marks, ["not"])

    def test_the_decoder_starts_before_ffprobe_answers_when_the_calibration_tells_the_size(self):
        # The decoder starts on the calibration's size and the processing
        # rate; a probe that disagrees has it started again with the facts.
        self.stand_in("ffprobe", before="sleep 2", after=f"echo probed >> {self.marks}")
        self.stand_in("ffmpeg", before=f"echo decoder >> {self.marks}")
        # (video size, frame rate, calibration's size, what ran in order, frames processed per second)
        cases = [
            ("320x180", 25, [320, 180], ["decoder", "probed"], 12.5),
            ("320x180", 25, [640, 360], ["decoder", "probed", "decoder"], 12.5),
            ("320x180", 15, [320, 180], ["decoder", "probed", "decoder"], 7.5),
            ("320x180", 25, None, ["probed", "decoder"], 12.5),
            ("1296x720", 25, [1296, 720], ["probed", "decoder"], 12.5),  # decodes on every core
        ]
        # The native kernel on two cores: a minute or more is cut into halves, planned on the probe.
        if importlib.util.find_spec("scan_kernel") is not None and len(os.sched_getaffinity(0)) >= 2:
            cases.append(("320x180", 25, [320, 180], ["probed", "decoder"], 12.5, 2))
        for size, fps, resolution, ran, rate, *cores in cases:
            with self.subTest(size=size, fps=fps, resolution=resolution, cores=cores or [1]):
                if os.path.exists(self.marks):
                    os.unlink(self.marks)
                video = helpers.make_video(os.path.join(self.tmp, f"D05_{fps}.mp4"), 2, size=size, fps=fps,
                                           audio=False)
                rois = {"D05": dict(self.rois["D05"], resolution=resolution)}
                if resolution is None:
                    del rois["D05"]["resolution"]
                run, marks = self.detect(video, rois, *cores)
                self.assertEqual(marks, ran)
                self.assertEqual(run.result["fpsProcess"], rate)
                # What the scan saw is the same whichever decoder it read.
                self.assertEqual(run.result["framesProcessed"], round(2 * rate))

    def test_a_long_scan_on_two_cores_decodes_its_halves_side_by_side_and_finds_what_one_pass_finds(self):
        cores = sorted(os.sched_getaffinity(0))
        if len(cores) < 2:
            self.skipTest("one core")
        sample = helpers.sample_dir()
        proj, videos = sample_project(os.path.join(self.tmp, "p"), sample)
        with open(os.path.join(self.bin_dir, "ffmpeg"), "w") as f:
            f.write(f"#!/bin/sh\necho \"$@\" >> {self.marks}\nexec {shutil.which('ffmpeg')} \"$@\"\n")
        os.chmod(os.path.join(self.bin_dir, "ffmpeg"), 0o755)
        env = dict(os.environ, PATH=self.bin_dir + os.pathsep + os.environ.get("PATH", ""))
        runs = {}
        for n in (1, 2):
            if os.path.exists(self.marks):
                os.unlink(self.marks)
            proc = subprocess.run(helpers.engine_argv(proj, "detect", video=videos[0], start_sec=0),
                                  capture_output=True, text=True, cwd=helpers.ENGINE_DIR, env=env, timeout=600,
                                  preexec_fn=lambda: os.sched_setaffinity(0, cores[:n]))
            run = helpers.Run(proc.returncode, proc.stdout, proc.stderr)
            self.assertEqual(run.code, 0, run.stdout[-2000:] + run.stderr)
            with open(self.marks) as f:
                decoders = [line.split() for line in f if "-ss" in line]
            runs[n] = run, {float(a[a.index("-ss") + 1]) for a in decoders}, decoders
        # One core: every decoder starts at the beginning. Two: the second
        # half's decoder starts its warm-up before the middle of the video.
        duration = helpers.duration(videos[0])
        self.assertEqual(runs[1][1], {0.0})
        self.assertEqual(len(runs[2][1]), 2, runs[2][1])
        self.assertTrue(duration / 2 - 4 < max(runs[2][1]) < duration / 2, runs[2][1])
        # The native kernel keeps up with both halves: they write straight to their pipes,
        # while the cv2 kernel, a second in loading, has them queue ahead.
        # (The decoder over the whole video from its start is the one started before the probe.)
        halves = [a for a in runs[2][2] if "-t" in a or float(a[a.index("-ss") + 1]) > 0]
        self.assertEqual(len(halves), 2, runs[2][2])
        native = importlib.util.find_spec("scan_kernel") is not None
        self.assertEqual([("fifo" in a) for a in halves], [not native] * len(halves), halves)
        self.assertEqual(runs[2][0].result["items"], runs[1][0].result["items"])
        self.assertTrue(runs[1][0].result["items"])
        scans = [r["t"] for r in runs[2][0].progress if r["stage"] == "scan"]
        self.assertEqual(scans, sorted(scans))


if __name__ == "__main__":
    unittest.main()
