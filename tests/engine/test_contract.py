"""The command line, the output contract and the name rules the engine
shares with the rest of the application."""

import os
import unittest

import helpers
from helpers import TempDirCase, run_engine

import events
import export
import project


class CommandLine(TempDirCase):
    def test_bad_command_lines_answer_one_error_line_and_fail(self):
        cases = [
            ([], "缺少命令"),
            (["--project", "P", "dance"], "不支持的命令: dance"),
            (["--project", "P", "detect", "--start-sec", "0"], "缺少参数 --video"),
            (["--project", "P", "detect", "--video", "v.mp4", "--speed", "2"], "未知参数: --speed"),
            (["--project", "P", "detect", "--video", "v.mp4", "--start-sec", "abc"], "不是数字"),
            (["--project", "P", "detect", "--video", "v.mp4", "--start-sec", "nan"], "不是有限数字"),
            (["--project", "P", "grab-frame", "--video", "v.mp4", "--t"], "缺少取值"),
            (["detect", "--video", "v.mp4"], "缺少参数 --project"),
        ]
        for argv, text in cases:
            with self.subTest(argv=argv):
                proc = helpers.subprocess.run([helpers.PYTHON, helpers.JOB, *argv], capture_output=True,
                                              text=True, stdin=helpers.subprocess.DEVNULL)
                run = helpers.Run(proc.returncode, proc.stdout, proc.stderr)
                self.assertNotEqual(run.code, 0)
                self.assertEqual(len(run.records), 1, run.stdout)
                self.assertIs(run.result["ok"], False)
                self.assertIn(text, run.result["error"])

    def test_a_value_that_begins_with_a_dash_is_still_a_value(self):
        proj = helpers.make_project(os.path.join(self.tmp, "p"))
        run = run_engine(proj, "transcribe", video="-not-there.mp4")
        self.assertEqual(run.code, 1)
        self.assertIn("视频文件不存在: -not-there.mp4", run.result["error"])

    def test_missing_video_fails_with_its_path(self):
        proj = helpers.make_project(os.path.join(self.tmp, "p"))
        for command, flags in [("detect", {"start_sec": 0}), ("extract-audio", {}),
                               ("grab-frame", {"t": 1, "out": os.path.join(self.tmp, "f.jpg")})]:
            with self.subTest(command=command):
                run = run_engine(proj, command, video=os.path.join(self.tmp, "none.mp4"), **flags)
                self.assertEqual(run.code, 1)
                self.assertOneResultLast(run)
                self.assertIn("视频文件不存在", run.result["error"])


class NameRules(unittest.TestCase):
    def test_camera_id_of(self):
        """The table the back end's and the interface's tests read as well."""
        table = helpers.read_json(os.path.join(os.path.dirname(__file__), "..", "fixtures", "camera_ids.json"))
        for row in table["ids"]:
            self.assertEqual(project.camera_id_of(row["name"]), row["id"], row["name"])
            self.assertEqual(project.legacy_camera_id_of(row["name"]), row["legacy"], row["name"])

    def test_calibration_key(self):
        entry = {"goals": []}
        cases = [
            ({"东门": entry, "_": entry}, "西门.mp4", ["东门.mp4", "西门.mp4"], None),
            ({"东门": entry}, "东门.mp4", ["东门.mp4", "西门.mp4"], "东门"),
            # saved under the id both names had: it cannot be told whose it is
            ({"_": entry}, "东门.mp4", ["东门.mp4", "西门.mp4"], None),
            ({"_": entry}, "东门.mp4", ["东门.mp4", "match.mp4"], "_"),
            ({"_": "not an entry"}, "东门.mp4", ["东门.mp4"], None),
            ({"clip_1": entry}, "clip 1.mov", ["clip 1.mov"], "clip_1"),
        ]
        for rois, name, names, want in cases:
            self.assertEqual(project.calibration_key(rois, name, names), want, (rois, name, names))

    def test_safe_stem(self):
        cases = [("match 1.mp4", "match_1"), ("/videos/a.b.mov", "a_b"), ("clip", "clip"),
                 (".clip", "_clip"), ("比赛.mp4", "__"), ("", "media"), ("/", "media"),
                 (".", "media"), ("a/..", "media"), ("dir/x.mp4/", "x"), ("a/./b.mp4", "b")]
        for video, want in cases:
            self.assertEqual(project.safe_stem(video), want, video)

    def test_dedupe_key(self):
        cases = [({"video": "a.mp4", "t_sec": 12.3456}, "a.mp4|t:12.346"),
                 ({"video": "a.mp4", "t_sec": 0.0625}, "a.mp4|t:0.062"),
                 ({"video": "a.mp4", "t_sec": 0.1875}, "a.mp4|t:0.188"),
                 ({"video": "a.mp4", "t_sec": 1.0005}, "a.mp4|t:1.000"),
                 ({"t": 7}, "|t:7.000"), ({"t_sec": "x", "t": -0.0004}, "|t:-0.000"),
                 ({"t_sec": True}, "|t:0.000"), (5, "|t:0.000")]
        for event, want in cases:
            self.assertEqual(events.dedupe_key(event), want, event)

    def test_clean_output_name(self):
        cases = [("  my/clip<1>.MOV ", "x", "clip_1_.mp4"), (".", "goals_merged.mp4", "goals_merged.mp4"),
                 ("..", "f.mp4", "f.mp4"), ("a\\b\\c.mp4", "f", "c.mp4"), ("film", "f", "film.mp4"),
                 ("x" * 300, "f", "x" * 116 + ".mp4"), ("a  b.Mp4", "f", "a b.Mp4"),
                 ("../../etc/passwd", "f", "passwd.mp4")]
        for name, fallback, want in cases:
            self.assertEqual(export.clean_output_name(name, fallback), want, name)

    def test_default_clip_names(self):
        clip = export.Clip("v", "v", None, 0, 1, 3725.4)
        self.assertEqual(export.default_clip_name(0, clip), "000_studio_01-02-05.mp4")
        clip.goal = None
        self.assertEqual(export.default_clip_name(7, clip), "007_studio_007.mp4")


if __name__ == "__main__":
    unittest.main()
