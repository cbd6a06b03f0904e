"""The events file shared by concurrent engine runs and the back end."""

import json
import os
import subprocess
import unittest

import helpers
from helpers import TempDirCase

import events
from contract import EngineError

WRITER = """
import sys
sys.path.insert(0, sys.argv[1])
import events
worker = int(sys.argv[3])
for k in range(int(sys.argv[4])):
    events.merge_events(sys.argv[2], "v", [{"video": "v.mp4", "t_sec": worker * 1000 + k * 2.0,
                                            "goal": "near"}])
"""


class MergeEvents(TempDirCase):
    def setUp(self):
        super().setUp()
        self.out = os.path.join(self.tmp, "out")
        os.makedirs(self.out)
        self.path = os.path.join(self.out, "events_v.json")

    def test_concurrent_writers_lose_nothing(self):
        helpers.write_json(self.path, {"items": [{"video": "v.mp4", "t_sec": -1.0, "note": "kept"}, "odd"]})
        workers, each = 8, 25
        procs = [subprocess.Popen([helpers.PYTHON, "-c", WRITER, helpers.ENGINE_DIR, self.out, str(w), str(each)])
                 for w in range(workers)]
        self.assertEqual([p.wait() for p in procs], [0] * workers)
        items = helpers.read_json(self.path)
        self.assertIsInstance(items, list)
        self.assertEqual(len(items), workers * each + 2)
        self.assertIn("odd", items)
        self.assertIn({"video": "v.mp4", "t_sec": -1.0, "note": "kept"}, items)
        times = [e["t_sec"] for e in items if isinstance(e, dict)]
        self.assertEqual(times, sorted(times))
        self.assertEqual([n for n in os.listdir(self.out) if n.startswith("events_")], ["events_v.json"])

    def test_a_project_gone_is_not_made_again(self):
        gone = os.path.join(self.tmp, "projects", "p_gone")
        with self.assertRaises(EngineError) as caught:
            events.merge_events(os.path.join(gone, "out"), "v", [{"video": "v.mp4", "t_sec": 1.0}])
        self.assertEqual(str(caught.exception), "项目不存在")
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "projects")))
        # A project whose out/ is missing gets it back.
        os.rmdir(self.out)
        self.assertEqual(events.merge_events(self.out, "v", [{"video": "v.mp4", "t_sec": 1.0}])[:2], (1, 1))

    def test_same_and_near_events_are_not_added_twice(self):
        first = [{"video": "v.mp4", "t_sec": 10.0, "goal": "near"}]
        self.assertEqual(events.merge_events(self.out, "v", first)[:2], (1, 1))
        again = [{"video": "v.mp4", "t_sec": 10.0004, "goal": "near"},  # same key
                 {"video": "v.mp4", "t_sec": 10.3, "goal": "near"},     # same goal scanned again
                 {"video": "v.mp4", "t_sec": 10.3, "goal": "far"},      # other goal
                 {"video": "w.mp4", "t_sec": 10.0, "goal": "near"},     # other video
                 {"video": "v.mp4", "t_sec": 30.0, "goal": "near"}]
        added, total, name = events.merge_events(self.out, "v", again)
        self.assertEqual((added, total, name), (3, 4, "events_v.json"))

    def test_unreadable_file_is_left_as_it_was(self):
        with open(self.path, "w") as f:
            f.write("[{broken")
        with self.assertRaises(EngineError) as cm:
            events.merge_events(self.out, "v", [{"video": "v.mp4", "t_sec": 1.0}])
        self.assertIn("事件文件无法读取", str(cm.exception))
        with open(self.path) as f:
            self.assertEqual(f.read(), "[{broken")

    def test_written_form(self):
        events.merge_events(self.out, "v", [])
        with open(self.path, encoding="utf-8") as f:
            self.assertEqual(f.read(), "[]")
        events.merge_events(self.out, "v", [{"video": "比赛.mp4", "t_sec": 1.5, "b": 1, "a": 2}])
        with open(self.path, encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(text, json.dumps([{"a": 2, "b": 1, "t_sec": 1.5, "video": "比赛.mp4"}],
                                          ensure_ascii=False, indent=2))
        # The temporary files never look like an events file.
        self.assertFalse([n for n in os.listdir(self.out) if n.endswith(".tmp")])


if __name__ == "__main__":
    unittest.main()
