"""The export studio's tracks in the real window: with two confirmed, trimmed goals of the sample
project the studio's timeline shows both clips on the video track; two clicks on the join between
them choose 叠化 (a dissolve), a drag of the second clip's out edge shortens it, and the merged
export started from the tool bar's 导出 and its confirmation writes a film as long as the tracks
show it: the cover intro, then the clips' windows minus the overlap."""

import json
import os
import unittest

import harness
from harness import wait_for
from test_calibration import project_file, testid
import test_export_plan as plan_e2e
import test_export_run as run_e2e


def timeline(s):
    return s.execute(f"""const t = document.querySelector('{testid('export-timeline')}');
        if (!t) return null;
        const lane = t.querySelector('[data-lane="video"]').getBoundingClientRect();
        return {{mode: t.dataset.exportMode, length: Number(t.dataset.length), laneWidth: lane.width,
                 clips: [...t.querySelectorAll('{testid('export-tl-clip')}')].map(c => [c.dataset.xtClip, Number(c.dataset.from), Number(c.dataset.to)]),
                 joins: [...t.querySelectorAll('{testid('export-tl-join')}')].map(j => [j.dataset.transition, Number(j.dataset.overlap)]),
                 tracks: [...t.querySelectorAll('{testid('export-track')}')].map(r => r.dataset.kind)}}""")


class ExportTimeline(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.k1, cls.k2 = plan_e2e.confirmed_sample(cls, "export_timeline", (12.0, 30.0))

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    open_workspace = plan_e2e.ExportPlan.open_workspace
    enter_studio = plan_e2e.ExportPlan.enter_studio
    result_dialog = run_e2e.ExportRun.result_dialog
    close_dialog = run_e2e.ExportRun.close_dialog

    def drag_across(self, x, y, dx, steps=6):
        """A press at a point of the window, moved by `dx` pixels in steps, then released. The
        points are the viewport's: the dragged block changes width under the pointer."""
        moves = [{"type": "pointerMove", "x": int(round(x + dx * i / steps)), "y": int(round(y)), "duration": 0, "origin": "viewport"}
                 for i in range(1, steps + 1)]
        actions = [{"type": "pointerMove", "x": int(round(x)), "y": int(round(y)), "duration": 0, "origin": "viewport"},
                   {"type": "pointerDown", "button": 0}, *moves, {"type": "pointerUp", "button": 0}]
        self.s.cmd("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})
        self.s.cmd("DELETE", "/actions")

    def wait_timeline(self, test, what):
        harness.wait_until(lambda: (lambda t: t if t and test(t) else None)(timeline(self.s)), 30, what)
        return timeline(self.s)

    def click_join(self):
        self.s.click(self.s.find(testid("export-tl-join")))

    def test_dissolve_and_trim_on_the_tracks_reach_the_film(self):
        s = self.s
        self.enter_studio()
        s.click(s.find(testid("export-mode-merge")))
        t = self.wait_timeline(lambda t: t["mode"] == "merge", "the film's tracks")
        self.assertEqual(t["tracks"], ["text", "video", "audio"])
        self.assertEqual([c[0] for c in t["clips"]], [self.k1, self.k2])
        # the film opens with its 2 s cover intro
        self.assertAlmostEqual(t["length"], 2.0 + 15.0 + 13.0, places=3)
        self.assertEqual(t["joins"], [["cut", 0.0]])

        # a join cycles the transitions: 硬切 -> 淡入淡出 -> 叠化
        self.click_join()
        self.wait_timeline(lambda t: t["joins"] == [["fade", 1.0]], "fade on the join")
        self.click_join()
        t = self.wait_timeline(lambda t: t["joins"] == [["dissolve", 1.0]], "dissolve on the join")
        self.assertAlmostEqual(t["length"], 29.0, places=3)
        self.assertEqual(s.execute(f"return document.querySelector('{testid('export-transition-dissolve')}').getAttribute('aria-pressed')"),
                         "true")

        # the second clip's out edge dragged left by about 3 s of the cut
        px = round(3.0 * t["laneWidth"] / t["length"])
        box = s.execute(f"""const r = document.querySelector('[data-xt-clip="{self.k2}"] [data-testid="export-tl-edge-out"]')
            .getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]""")
        self.drag_across(box[0], box[1], -px)
        t = self.wait_timeline(lambda t: t["length"] < 28.0, "the shortened clip")
        second = t["clips"][1]
        self.assertAlmostEqual(second[2] - second[1], 13.0 - 3.0, delta=0.4)
        # two painted frames after the redraw, so that the picture shows the shortened clip
        s.execute_async("const done = arguments[arguments.length - 1];"
                        " requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
        harness.screenshot(s, "export-timeline")
        # the floating 日志 button stands in the tool bar, off the tracks
        self.assertEqual(harness.log_button_overlaps(s), [])

        # 导出 asks first; the dialog holds the dissolve chosen on the tracks
        s.click(s.find(testid("btn-ws-export-cta")))
        wait_for(s, f"return !!document.querySelector('{testid('export-confirm-dialog')}')", "the confirmation")
        self.assertEqual(s.execute(f"return document.querySelector('{testid('export-confirm-transition-dissolve')}').getAttribute('aria-pressed')"),
                         "true")
        self.assertEqual(s.execute(f"return document.querySelector('{testid('export-confirm-name')}').value"), "goals_merged.mp4")
        s.click(s.find(testid("btn-export-confirm-start")))
        shown = self.result_dialog()
        self.assertEqual(shown["title"], "导出完成")
        name, path = shown["files"][0]
        self.assertEqual(name, "goals_merged.mp4")
        self.assertTrue(os.path.isfile(path), path)

        with open(project_file(self.home, self.pid, "out/confirmed.json"), encoding="utf-8") as f:
            confirmed = json.load(f)
        self.assertEqual((confirmed["exportMode"], confirmed["transition"], confirmed["transitionDur"]), ("merge", "dissolve", 1))
        windows = [(c["start"], c["end"]) for c in confirmed["clips"]]
        self.assertEqual(windows[0], (5.0, 20.0))
        self.assertAlmostEqual(windows[1][1] - windows[1][0], second[2] - second[1], places=3)
        planned = sum(e - b for b, e in windows) + confirmed["coverIntroSec"] - 1.0
        self.assertAlmostEqual(planned, t["length"], places=3)
        self.assertAlmostEqual(run_e2e.probe_duration(path), planned, delta=0.5)
        self.close_dialog()


if __name__ == "__main__":
    unittest.main()
