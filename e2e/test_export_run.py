"""Starting an export in the real window: with two confirmed, trimmed goals of the sample project
the call-to-action 导出 in the studio runs the engine's export as a background job; a merged film
with a dissolve is written with the windows' length plus the cover intro minus the overlap, and
the result dialog names it; a separate export writes one file per clip under distinct names; a
second film finds its name taken and is written beside the first, which stays as it was."""

import json
import os
import subprocess
import unittest

import harness
from harness import wait_for
from test_calibration import project_file, testid
import test_export_plan as plan_e2e


WINDOWS = [(5.0, 20.0), (25.5, 38.5)]


def probe_duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout
    return float(out.strip())


class ExportRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.k1, cls.k2 = plan_e2e.confirmed_sample(cls, "export_run", (12.0, 30.0))

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    open_workspace = plan_e2e.ExportPlan.open_workspace
    enter_studio = plan_e2e.ExportPlan.enter_studio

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

    def start_confirmed(self):
        """The tool bar's 导出, then 开始导出 in its confirmation."""
        s = self.s
        s.click(s.find(testid("btn-ws-export-cta")))
        wait_for(s, f"return !!document.querySelector('{testid('btn-export-confirm-start')}')", "the confirmation")
        s.click(s.find(testid("btn-export-confirm-start")))

    def close_dialog(self):
        s = self.s
        s.click(s.find(testid("btn-export-result-ok")))
        wait_for(s, f"return !document.querySelector('{testid('export-result-dialog')}')", "the dialog closed")

    def test_merged_then_separate(self):
        s = self.s
        self.enter_studio()

        # merged, with a dissolve of 1 s
        s.click(s.find(testid("export-mode-merge")))
        wait_for(s, f"return document.querySelector('{testid('export-plan')}').dataset.exportMode === 'merge'", "merge")
        s.click(s.find(testid("export-transition-dissolve")))
        wait_for(s, f"return document.querySelector('{testid('export-transition-dissolve')}').getAttribute('aria-pressed') === 'true'",
                 "dissolve")
        # the job center's badge counts the running export while the user may keep editing
        s.execute("window.__kvBadge = []; new MutationObserver(() => { const b = document.querySelector("
                  "'[data-testid=\"jobs-badge\"]'); if (b && !b.hidden) window.__kvBadge.push(b.textContent); })"
                  ".observe(document.body, {childList: true, subtree: true, characterData: true, attributes: true});")
        self.start_confirmed()
        shown = self.result_dialog()
        self.assertIn("1", s.execute("return window.__kvBadge"))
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
        first_film = (path, os.stat(path).st_size, os.stat(path).st_mtime_ns)

        # separate: one file per clip, distinct names
        s.click(s.find(testid("export-mode-separate")))
        wait_for(s, f"return document.querySelector('{testid('export-plan')}').dataset.exportMode === 'separate'", "separate")
        self.start_confirmed()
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

        # merged again: the first film keeps its name and its bytes
        s.click(s.find(testid("export-mode-merge")))
        wait_for(s, f"return document.querySelector('{testid('export-plan')}').dataset.exportMode === 'merge'", "merge")
        self.start_confirmed()
        shown = self.result_dialog()
        (name, path), = shown["files"]
        self.assertEqual(name, "goals_merged (2).mp4")
        self.assertEqual(os.path.dirname(path), os.path.dirname(first_film[0]))
        self.assertEqual(s.execute(f"return document.querySelector('{testid('export-result-renamed')}').textContent"),
                         "已有同名文件 goals_merged.mp4，另存为 goals_merged (2).mp4")
        self.assertEqual((first_film[0], os.stat(first_film[0]).st_size, os.stat(first_film[0]).st_mtime_ns), first_film)
        self.assertAlmostEqual(probe_duration(path), probe_duration(first_film[0]), delta=0.1)
        self.assertEqual([n for n in os.listdir(shown["dir"]) if n.endswith(".part") or n.startswith(".")], [])
        self.close_dialog()


if __name__ == "__main__":
    unittest.main()
