"""extract-audio, transcribe and grab-frame."""

import os
import wave

import cv2

import helpers
from helpers import TempDirCase, run_engine


class MediaCommands(TempDirCase):
    @classmethod
    def setUpClass(cls):
        cls._media = helpers.tempfile.TemporaryDirectory(prefix="korvane-media-")
        cls.sound = helpers.make_video(os.path.join(cls._media.name, "比赛 1.mp4"), 4, size="320x240")
        cls.mute = helpers.make_video(os.path.join(cls._media.name, "D07_dvr.mp4"), 4, size="480x270",
                                      audio=False)

    @classmethod
    def tearDownClass(cls):
        cls._media.cleanup()

    def setUp(self):
        super().setUp()
        self.proj = helpers.make_project(os.path.join(self.tmp, "p"), media=[self.sound, self.mute])

    def test_extract_audio_writes_16k_mono_wav_named_by_the_media_stem(self):
        run = run_engine(self.proj, "extract-audio", video=self.sound)
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        self.assertOneResultLast(run)
        self.assertIs(run.result["ok"], True)
        self.assertEqual(run.result["wav"], os.path.join(self.proj, "audio", "___1.wav"))
        with wave.open(run.result["wav"]) as w:
            self.assertEqual((w.getframerate(), w.getnchannels()), (16000, 1))
            self.assertAlmostEqual(w.getnframes() / 16000, 4, delta=0.2)
        self.assertEqual(os.listdir(os.path.join(self.proj, "audio")), ["___1.wav"])

    def test_extract_audio_without_audio_track_is_an_answer_not_a_failure(self):
        run = run_engine(self.proj, "extract-audio", video=self.mute)
        self.assertEqual(run.code, 0)
        self.assertOneResultLast(run)
        self.assertIs(run.result["ok"], False)
        self.assertIn("没有音轨", run.result["error"])
        self.assertFalse(os.path.exists(os.path.join(self.proj, "audio")))

    def test_transcribe_says_no_recogniser_and_invents_nothing(self):
        # on a search path without a Whisper command
        bin_dir = helpers.tools_only_bin(os.path.join(self.tmp, "bin"))
        run = run_engine(self.proj, "transcribe", env={"PATH": bin_dir}, video=self.sound)
        self.assertEqual(run.code, 0)
        subs = run.result["subtitles"]
        self.assertEqual((subs["engine"], subs["cues"], subs["hits"]), ("none", [], []))
        self.assertTrue(subs["note"])
        self.assertIn("进球", subs["keywords"])

    def test_grab_frame_writes_a_jpeg_of_the_frame_size(self):
        for video, size in [(self.sound, (320, 240)), (self.mute, (480, 270))]:
            with self.subTest(video=os.path.basename(video)):
                out = os.path.join(self.proj, "frames", "frame_1500.jpg")
                run = run_engine(self.proj, "grab-frame", video=video, t=1.5, out=out)
                self.assertEqual(run.code, 0, run.stdout + run.stderr)
                self.assertEqual(run.result, {"ok": True, "path": out, "width": size[0], "height": size[1],
                                              "t": 1.5})
                self.assertEqual(cv2.imread(out).shape[1::-1], size)
                self.assertEqual(os.listdir(os.path.dirname(out)), [os.path.basename(out)])  # no temporary file left

    def test_grabs_of_one_frame_side_by_side_all_succeed(self):
        # two views asking for the same still at once must not take each other's temporary file
        out = os.path.join(self.proj, "frames", "frame_0.jpg")
        argv = helpers.engine_argv(self.proj, "grab-frame", video=self.sound, t=0, out=out)
        procs = [helpers.subprocess.Popen(argv, stdin=helpers.subprocess.DEVNULL, stdout=helpers.subprocess.PIPE,
                                          stderr=helpers.subprocess.PIPE, text=True, cwd=helpers.ENGINE_DIR)
                 for _ in range(6)]
        answers = [proc.communicate(timeout=600) for proc in procs]
        for proc, (stdout, stderr) in zip(procs, answers):
            self.assertEqual(proc.returncode, 0, stdout + stderr)
        self.assertEqual(cv2.imread(out).shape[1::-1], (320, 240))
        self.assertEqual(os.listdir(os.path.dirname(out)), ["frame_0.jpg"])

    def test_grab_frame_past_the_end_fails_without_a_file(self):
        out = os.path.join(self.proj, "frames", "frame_9000.jpg")
        run = run_engine(self.proj, "grab-frame", video=self.sound, t=9, out=out)
        self.assertEqual(run.code, 1)
        self.assertIn("片段无画面", run.result["error"])
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    helpers.unittest.main()
