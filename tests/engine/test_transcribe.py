"""transcribe through an installed Whisper command, played by the stand-ins in
tests/fixtures/whisper (whisper.cpp's whisper-cli and openai-whisper's whisper),
which hear a phrase every 2 s of audio: "比赛开始", "好球！", "球进了", "角球"."""

import json
import os
import signal
import subprocess
import time
import unittest

import helpers
from helpers import TempDirCase, run_engine

import audio

STAND_INS = os.path.join(helpers.ROOT, "tests", "fixtures", "whisper")
KEYWORDS = ["进球", "好球", "球进了"]


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open(f"/proc/{pid}/stat") as f:  # a zombie has ended too
        return f.read().rsplit(")", 1)[1].split()[0] != "Z"


class Pieces(unittest.TestCase):
    def test_a_track_is_cut_in_equal_pieces_of_at_most_five_minutes(self):
        cases = [
            (4.0, [(0.0, 4.0)]),
            (300.0, [(0.0, 300.0)]),
            (301.0, [(0.0, 150.5), (150.5, 150.5)]),
            (5400.0, [(i * 300.0, 300.0) for i in range(18)]),
            (0.0, [(0.0, 0.0)]),  # a length not known: the track whole
        ]
        for duration, want in cases:
            with self.subTest(duration=duration):
                got = audio.pieces(duration)
                self.assertEqual(len(got), len(want))
                for (a, n), (wa, wn) in zip(got, want):
                    self.assertAlmostEqual(a, wa, places=6)
                    self.assertAlmostEqual(n, wn, places=6)


class Transcribe(TempDirCase):
    @classmethod
    def setUpClass(cls):
        cls._media = helpers.tempfile.TemporaryDirectory(prefix="korvane-asr-media-")
        media = cls._media.name
        cls.sound = helpers.make_video(os.path.join(media, "D09_match.mp4"), 4)
        cls.mute = helpers.make_video(os.path.join(media, "dvr.mp4"), 4, audio=False)
        # A long track alone (no picture needed to recognise it): three pieces of 203.33 s.
        cls.long = os.path.join(media, "long.m4a")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=f=300:sample_rate=16000:d=610", "-c:a", "aac", cls.long], check=True)

    @classmethod
    def tearDownClass(cls):
        cls._media.cleanup()

    def setUp(self):
        super().setUp()
        self.proj = helpers.make_project(os.path.join(self.tmp, "p"), media=[self.sound, self.mute, self.long],
                                         params={"audio": {"sample_rate": 16000, "keywords": KEYWORDS}})
        self.tools = helpers.tools_only_bin(os.path.join(self.tmp, "tools"))
        self.home = os.path.join(self.tmp, "home")
        self.log = os.path.join(self.tmp, "runs.jsonl")
        self.model = os.path.join(self.tmp, "ggml-small.bin")
        with open(self.model, "wb") as f:
            f.write(b"\0" * 64)

    def env(self, command=None, model=None, path=(), **more):
        env = {"PATH": os.pathsep.join([*path, self.tools]), "HOME": self.home,
               "XDG_DATA_HOME": os.path.join(self.home, "data"), "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
               "KORVANE_WHISPER_COMMAND": command or "", "KORVANE_WHISPER_MODEL": model or "",
               "KV_FAKE_WHISPER_LOG": self.log}
        env.update(more)
        return env

    def runs(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def transcribe(self, video, **env):
        run = run_engine(self.proj, "transcribe", env=self.env(**env), video=video)
        self.assertOneResultLast(run)
        return run

    # Each tool, named by the setting or found on the search path, gives the same cues.
    TOOLS = [
        ("whisper-cli named by the setting", "whisper.cpp", {"command": os.path.join(STAND_INS, "whisper-cli")}),
        ("whisper named by the setting", "whisper", {"command": os.path.join(STAND_INS, "whisper")}),
        ("whisper-cli found on the search path", "whisper.cpp", {"path": [STAND_INS]}),
    ]

    def test_recognises_in_chinese_with_cues_and_keyword_hits(self):
        for name, engine, where in self.TOOLS:
            for mode in ("", "lines"):  # the JSON file it writes, else the lines it prints
                with self.subTest(name, mode=mode or "file"):
                    if os.path.exists(self.log):
                        os.remove(self.log)
                    run = self.transcribe(self.sound, model=self.model, KV_FAKE_WHISPER_MODE=mode, **where)
                    self.assertEqual(run.code, 0, run.stdout + run.stderr)
                    subs = run.result["subtitles"]
                    self.assertEqual(subs["engine"], engine)
                    self.assertEqual(subs["cues"], [{"start": 0.0, "end": 1.5, "text": "比赛开始"},
                                                    {"start": 2.0, "end": 3.5, "text": "好球！"}])
                    self.assertEqual(subs["hits"], [{"t": 2.0, "keyword": "好球", "text": "好球！"}])
                    self.assertEqual(subs["keywords"], KEYWORDS)
                    self.assertIn("2 条字幕", subs["note"])
                    [call] = self.runs()
                    argv = call["argv"]
                    self.assertIn(self.model, argv)
                    self.assertEqual(argv[argv.index("-l" if engine == "whisper.cpp" else "--language") + 1], "zh")
                    self.assertEqual([p["stage"] for p in run.progress if p["stage"] in ("asr", "keywords")][-1],
                                     "keywords")
        # The track was extracted once, by the first run, and read again by the others.
        self.assertEqual(os.listdir(os.path.join(self.proj, "audio")), ["D09_match.wav"])

    def test_a_long_track_in_pieces_with_progress_and_times_of_the_whole(self):
        run = self.transcribe(self.long, command=os.path.join(STAND_INS, "whisper"), model=self.model)
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        cues = run.result["subtitles"]["cues"]
        self.assertEqual(len(self.runs()), 3)
        self.assertEqual(len(cues), 3 * 101)  # a phrase every 2 s of each 203.33 s piece
        starts = [c["start"] for c in cues]
        self.assertEqual(starts, sorted(starts))
        length = helpers.duration(os.path.join(self.proj, "audio", "long.wav"))  # 610 s and the codec's padding
        for k in range(3):
            self.assertIn(round(k * length / 3, 3), starts)
        self.assertLessEqual(cues[-1]["end"], length)
        hits = run.result["subtitles"]["hits"]
        self.assertEqual({h["keyword"] for h in hits}, {"好球", "球进了"})
        asr = [p for p in run.progress if p["stage"] == "asr"]
        self.assertEqual(sorted({(p["piece"], p["pieces"]) for p in asr}), [(1, 3), (2, 3), (3, 3)])
        pcts = [p["pct"] for p in asr]
        self.assertEqual(pcts, sorted(pcts))
        self.assertTrue(any(0 < p < 100 for p in pcts))
        self.assertTrue(any(p["stage"] == "prep" for p in run.progress))  # the track extracted first

    def test_no_recogniser_here_is_an_answer_that_says_why(self):
        other_model = os.path.join(self.home, "data", "Korvane", "whisper")
        cases = [
            ("no command at all", {}, "没有可用的语音识别引擎"),
            ("a command the setting names is missing", {"command": "/nowhere/whisper-cli"}, "找不到"),
            ("a command without a model anywhere", {"path": [STAND_INS]}, "whisperModel"),
            ("a model the setting names is missing", {"path": [STAND_INS], "model": "/nowhere/ggml-base.bin"},
             "模型文件"),
        ]
        for name, env, says in cases:
            with self.subTest(name):
                run = self.transcribe(self.sound, **env)
                self.assertEqual(run.code, 0, run.stdout + run.stderr)
                subs = run.result["subtitles"]
                self.assertEqual((subs["engine"], subs["cues"], subs["hits"]), ("none", [], []))
                self.assertIn(says, subs["note"])
                self.assertEqual(self.runs(), [])
        self.assertFalse(os.path.exists(other_model))

    def test_a_model_is_found_where_the_tool_keeps_them(self):
        folder = os.path.join(self.home, "data", "Korvane", "whisper")
        os.makedirs(folder)
        for name, size in [("ggml-base.bin", 10), ("ggml-medium.en.bin", 1000), ("ggml-small.bin", 100)]:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"\0" * size)
        run = self.transcribe(self.sound, path=[STAND_INS])
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        self.assertEqual(run.result["subtitles"]["engine"], "whisper.cpp")
        # the largest that can hear Chinese: the English-only one is passed over
        self.assertIn(os.path.join(folder, "ggml-small.bin"), self.runs()[0]["argv"])

    def test_a_video_without_sound_needs_no_recognition(self):
        run = self.transcribe(self.mute, path=[STAND_INS], model=self.model)
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        self.assertEqual(run.result["subtitles"]["engine"], "none")
        self.assertIn("没有音轨", run.result["subtitles"]["note"])
        self.assertEqual(self.runs(), [])

    def test_a_failing_recogniser_is_one_sentence_and_its_own_words_go_to_the_log(self):
        for tool in ("whisper-cli", "whisper"):
            with self.subTest(tool):
                run = self.transcribe(self.sound, command=os.path.join(STAND_INS, tool), model=self.model,
                                      KV_FAKE_WHISPER_MODE="fail")
                self.assertEqual(run.code, 1)
                self.assertIs(run.result["ok"], False)
                self.assertIn("语音识别失败", run.result["error"])
                self.assertNotIn("\n", run.result["error"])
                self.assertNotIn("Error", run.result["error"])  # the tool's text stays out of the answer
                self.assertIn("failed to initialize whisper context" if tool == "whisper-cli" else "RuntimeError",
                              run.stderr)

    def test_a_hanging_recogniser_ends_with_the_job(self):
        # A background job leads a process group of its own, and a cancel signals that group;
        # the engine alone is signalled when the application that started it goes away.
        for target in ("group", "engine"):
            with self.subTest(target):
                if os.path.exists(self.log):
                    os.remove(self.log)
                env = dict(os.environ, **self.env(command=os.path.join(STAND_INS, "whisper-cli"), model=self.model,
                                                  KV_FAKE_WHISPER_MODE="hang"))
                proc = subprocess.Popen(helpers.engine_argv(self.proj, "transcribe", video=self.sound),
                                        cwd=helpers.ENGINE_DIR, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=env, start_new_session=True)
                try:
                    deadline = time.monotonic() + 60
                    while not self.runs() and time.monotonic() < deadline:
                        time.sleep(0.1)
                    [call] = self.runs()
                    time.sleep(0.5)  # its first line is out, and it hangs
                    self.assertTrue(alive(call["pid"]))
                    if target == "group":
                        os.killpg(proc.pid, signal.SIGTERM)
                    else:
                        proc.send_signal(signal.SIGTERM)
                    out, err = proc.communicate(timeout=30)
                finally:
                    if proc.poll() is None:
                        os.killpg(proc.pid, signal.SIGKILL)
                        proc.communicate()
                self.assertEqual(proc.returncode, 143, err)
                self.assertEqual(json.loads(out.splitlines()[-1]), {"ok": False, "error": "任务已终止"})
                deadline = time.monotonic() + 5
                while alive(call["pid"]) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertFalse(alive(call["pid"]))

    def test_a_recogniser_silent_too_long_is_stopped(self):
        run = self.transcribe(self.sound, command=os.path.join(STAND_INS, "whisper"), model=self.model,
                              KV_FAKE_WHISPER_MODE="hang", KORVANE_WHISPER_STALL_SEC="2")
        self.assertEqual(run.code, 1)
        self.assertIn("没有进展", run.result["error"])
        [call] = self.runs()
        self.assertFalse(alive(call["pid"]))


if __name__ == "__main__":
    unittest.main()
