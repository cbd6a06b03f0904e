"""extract-audio, transcribe and grab-frame."""

import os
import shutil
import subprocess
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

    def test_grab_frame_of_a_recorder_stream_between_its_keyframes(self):
        # MPEG-TS has no index: a seek lands between keyframes, here before a stream's only one
        ts = os.path.join(self.tmp, "nvr.ts")
        helpers.subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc2=s=320x240:r=30:d=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", ts],
                               check=True)
        out = os.path.join(self.proj, "frames", "frame_2000.jpg")
        run = run_engine(self.proj, "grab-frame", video=ts, t=2.0, out=out)
        self.assertEqual(run.code, 0, run.stdout + run.stderr)
        self.assertEqual(cv2.imread(out).shape[1::-1], (320, 240))

    def test_grab_frame_of_a_stream_without_an_index_is_the_second_asked(self):
        # A recorder's streams: a keyframe every 10 s, where a seek lands past the keyframe before
        # and the first picture decoded is the next keyframe's; a raw H.264 stream that no seek
        # decodes at all.
        folder = helpers.recorder_streams()
        raw = os.path.join(self.tmp, "nvr.h264")
        helpers.subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4",
                                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "h264", raw], check=True)
        cases = [(os.path.join(folder, "nvr.ts"), 12.5, 20.0), (os.path.join(folder, "dvr.mpg"), 23.0, 30.0),
                 (os.path.join(folder, "nvr.ts"), 5.0, 10.0), (raw, 2.5, 3.5)]
        for video, t, other in cases:
            with self.subTest(video=os.path.basename(video), t=t):
                out = os.path.join(self.proj, "frames", f"frame_{int(t * 1000)}.jpg")
                run = run_engine(self.proj, "grab-frame", video=video, t=t, out=out)
                self.assertEqual(run.code, 0, run.stdout + run.stderr)
                got = cv2.imread(out, cv2.IMREAD_GRAYSCALE).astype("int16").ravel()
                self.assertLess(abs(got - helpers.frame_at(video, t)).mean(), 5)
                self.assertGreater(abs(got - helpers.frame_at(video, other)).mean(), 8)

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


class FullAndReadOnlyDisks(TempDirCase):
    """A still written to a disk that is full or read-only fails with one sentence that says so
    and what to do; the system's own words go to standard error, which the job log keeps. The
    disks are small file systems of the test's own (a mount namespace), as a camera card or a
    full drive would be."""

    def run_on_disk(self, options, make, **flags):
        """The engine with a fresh tmpfs at <tmp>/disk mounted with `options` once `make`
        (folders to create on it first) exist."""
        disk = os.path.join(self.tmp, "disk")
        os.makedirs(disk)
        made = " && ".join(f"mkdir -p {os.path.join(disk, m)}" for m in make) or "true"
        script = (f"mount -t tmpfs -o size=8k tmpfs {disk} && {made} && "
                  f"mount -o remount,{options} {disk} && exec \"$@\"")
        argv = ["unshare", "-rm", "sh", "-c", script, "sh", *helpers.engine_argv(self.proj, "grab-frame", **flags)]
        proc = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, cwd=helpers.ENGINE_DIR,
                              timeout=120)
        return helpers.Run(proc.returncode, proc.stdout, proc.stderr)

    def test_a_full_or_read_only_disk_is_named_in_one_sentence(self):
        if not shutil.which("unshare") or subprocess.run(["unshare", "-rm", "true"]).returncode != 0:
            self.skipTest("no mount namespace here")
        video = helpers.make_video(os.path.join(self.tmp, "D07_v.mp4"), 2, size="640x480", audio=False)
        self.proj = helpers.make_project(os.path.join(self.tmp, "p"), media=[video])
        disk = os.path.join(self.tmp, "disk")
        # (mount options, folders made first, the still's folder, the error, words of the log)
        cases = [
            ("rw", ["frames"], "frames", "截帧失败：磁盘已满，请清理磁盘空间后重试。", "No space left on device"),
            ("ro", [], "frames", "截帧失败：目录只读，请换一个可写的目录后重试。", "Read-only file system"),
            ("ro", ["frames"], "frames",
             f"无法在 {disk}/frames 写入文件：目录只读，请换一个可写的目录后重试。", "Read-only file system"),
        ]
        for options, make, folder, error, raw in cases:
            with self.subTest(options=options, make=make):
                shutil.rmtree(disk, ignore_errors=True)
                run = self.run_on_disk(options, make, video=video, t=0.5, out=os.path.join(disk, folder, "f.jpg"))
                self.assertOneResultLast(run)
                self.assertEqual(run.code, 1, run.stdout + run.stderr)
                self.assertEqual(run.result["error"], error)
                self.assertIn(raw, run.stderr)


if __name__ == "__main__":
    helpers.unittest.main()
