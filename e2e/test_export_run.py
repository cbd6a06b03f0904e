"""Starting an export in the real window: with two confirmed, trimmed goals of the sample project
the call-to-action 导出 in the studio runs the engine's export as a background job; a merged film
with a dissolve is written with the windows' length plus the cover intro minus the overlap and the result dialog names
it; a separate export writes one file per clip under distinct names."""

import json
import os
import subprocess
import unittest

import harness
from harness import wait_for
from test_calibration import project_file, testid


call = harness.korvane_call
WINDOWS = [(5.0, 20.0), (25.5, 38.5)]


def key(video, t):
    return f"{video}|t:{t:.3f}"


def probe_duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout
    return float(out.strip())


class ExportRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = harness.new_home("export_run")
        cls.sample = call(cls.home, "cmd_create_sample_project")
        cls.pid = cls.sample["id"]
        media = cls.sample["media"]
        cls.video = next((m for m in media if "D09_" in m["name"].upper()), media[0])["name"]
        call(cls.home, "cmd_merge_detect_events", {"payload": {
            "id": cls.pid, "video": cls.video,
            "items": [{"t_sec": t, "score": 0.9, "reason": "球入网"} for t in (12.0, 30.0)]}})
        cls.k1, cls.k2 = (key(cls.video, t) for t in (12.0, 30.0))
        call(cls.home, "cmd_save_review_state", {"payload": {
            "id": cls.pid, "confirmed": [cls.k1, cls.k2], "rejected": [],
            "clips": {cls.k1: {"start": 5.0, "end": 20.0, "goalT": 12.0, "trimmed": True},
                      cls.k2: {"start": 25.5, "end": 38.5, "goalT": 30.0, "trimmed": True}}}})
        cls.app = harness.launch(cls.home, {"KORVANE_PYTHON": os.environ.get("KORVANE_PYTHON", "/usr/bin/python3")})
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def result_dialog(self):
        s = self.s
        wait_for(s, f"return !!document.querySelector('{testid('export-result-dialog')}')"
                    " || [...document.querySelectorAll('[data-testid=\"toast\"]')].some(t => t.textContent.startsWith('导出失败'))",
                 "the export's end", timeout=180)
        toasts = s.execute("return [...document.querySelectorAll('[data-testid=\"toast\"]')].map(t => t.textContent)")
        self.assertTrue(s.execute(f"return !!document.querySelector('{testid('export-result-dialog')}')"), toasts)
        return s.execute(f"""const d = document.querySelector('{testid('export-result-dialog')}');
            return {{title: d.querySelector('.modal-title').textContent,
                     dir: d.querySelector('{testid('export-result-dir')}').textContent,
                     files: [...d.querySelectorAll('{testid('export-result-file')}')].map(f => [f.textContent, f.title])}}""")

    def close_dialog(self):
        s = self.s
        s.click(s.find(testid("btn-export-result-ok")))
        wait_for(s, f"return !document.querySelector('{testid('export-result-dialog')}')", "the dialog closed")

    def test_merged_then_separate(self):
        s = self.s
        wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen")
        s.click(s.find(testid("btn-skip-login")))
        card = f'[data-testid="home-project-card"][data-project-id="{self.pid}"]'
        wait_for(s, f"return !!document.querySelector('{card}')", "the sample project's card")
        s.click(s.find(f'{card} [data-testid="btn-home-project-open"]'))
        wait_for(s, f"const b = document.querySelector('{testid('btn-mode-export')}'); return !!b && !b.disabled",
                 "the workspace with 导出 enabled", timeout=60)
        s.click(s.find(testid("btn-mode-export")))
        wait_for(s, f"return !!document.querySelector('{testid('export-plan')}')", "the export plan")

        # merged, with a dissolve of 1 s
        s.click(s.find(testid("export-mode-merge")))
        wait_for(s, f"return document.querySelector('{testid('export-plan')}').dataset.exportMode === 'merge'", "merge")
        s.click(s.find(testid("export-transition-dissolve")))
        wait_for(s, f"return document.querySelector('{testid('export-transition-dissolve')}').getAttribute('aria-pressed') === 'true'",
                 "dissolve")
        s.click(s.find(testid("btn-ws-export-cta")))
        shown = self.result_dialog()
        self.assertEqual(shown["title"], "导出完成")
        self.assertEqual(len(shown["files"]), 1, shown)
        name, path = shown["files"][0]
        self.assertEqual(name, "goals_merged.mp4")
        self.assertTrue(os.path.isfile(path), path)
        self.assertEqual(os.path.dirname(path), shown["dir"])
        with open(project_file(self.home, self.pid, "out/confirmed.json"), encoding="utf-8") as f:
            confirmed = json.load(f)
        self.assertEqual((confirmed["exportMode"], confirmed["transition"]), ("merge", "dissolve"))
        # a merged film opens on the held cover frame for its intro seconds
        expected = sum(e - b for b, e in WINDOWS) + confirmed["coverIntroSec"] - confirmed["transitionDur"]
        self.assertAlmostEqual(probe_duration(path), expected, delta=0.5)
        harness.screenshot(s, "export-result")
        self.close_dialog()

        # separate: one file per clip, distinct names
        s.click(s.find(testid("export-mode-separate")))
        wait_for(s, f"return document.querySelector('{testid('export-plan')}').dataset.exportMode === 'separate'", "separate")
        s.click(s.find(testid("btn-ws-export-cta")))
        shown = self.result_dialog()
        self.assertEqual(shown["title"], "导出完成")
        names = [n for n, _ in shown["files"]]
        self.assertEqual(len(names), 2, shown)
        self.assertEqual(len(set(names)), 2, names)
        for (b, e), (n, p) in zip(WINDOWS, shown["files"]):
            self.assertTrue(os.path.isfile(p), p)
            self.assertEqual(os.path.basename(p), n)
            self.assertAlmostEqual(probe_duration(p), e - b, delta=0.5)
        self.close_dialog()


if __name__ == "__main__":
    unittest.main()
