"""The export plan in the real window: with two confirmed, trimmed goals of the sample project
the tool bar's 导出 opens the studio listing both clips with their windows; packing, transition
and the film's name chosen there land in the export draft on disk; leaving the workspace and
coming back restores them, while a window the review changed meanwhile stays the review's."""

import json
import unittest

import harness
from harness import wait_for
from test_calibration import project_file, testid


call = harness.korvane_call
TAB = "\ue004"


def key(video, t):
    return f"{video}|t:{t:.3f}"


def confirmed_sample(cls, home_name, goals):
    """The sample project with goals at `goals` of one video, the first two confirmed with trimmed
    windows 5-20 s and 25.5-38.5 s, and the window launched on it."""
    cls.home, cls.sample, current = harness.sample_with_events(
        home_name, [{"t_sec": t, "score": 0.9, "reason": "球入网"} for t in goals])
    cls.pid, cls.video = cls.sample["id"], current["name"]
    keys = [key(cls.video, t) for t in goals]
    call(cls.home, "cmd_save_review_state", {"payload": {
        "id": cls.pid, "confirmed": keys[:2], "rejected": [],
        "clips": {keys[0]: {"start": 5.0, "end": 20.0, "goalT": goals[0], "trimmed": True},
                  keys[1]: {"start": 25.5, "end": 38.5, "goalT": goals[1], "trimmed": True}}}})
    cls.app = harness.launch_with_engine(cls.home)
    cls.s = cls.app.session
    return keys


class ExportPlan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # two confirmed goals with confirmed windows, the third still pending
        cls.k1, cls.k2, cls.k3 = confirmed_sample(cls, "export_plan", (12.0, 30.0, 45.0))

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def draft(self):
        try:
            path = project_file(self.home, self.pid, "out/export_draft.json")
        except AssertionError:
            return None  # not written yet
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def open_workspace(self):
        s = self.s
        card = harness.wait_project_card(s, self.pid, 20)
        s.click(s.find(f'{card} [data-testid="btn-home-project-open"]'))
        wait_for(s, f"const b = document.querySelector('{testid('btn-mode-export')}'); return !!b && !b.disabled",
                 "the workspace with 导出 enabled", timeout=60)

    def plan_rows(self):
        return self.s.execute(f"""return [...document.querySelectorAll('{testid("export-clip")}')].map(r =>
            [r.dataset.key, r.querySelector('{testid("export-clip-window")}').textContent])""")

    def pressed(self, name):
        return self.s.execute(f"return document.querySelector('{testid(name)}').getAttribute('aria-pressed')")

    def enter_studio(self):
        """Past the login into the workspace, then the tool bar's mode button 导出."""
        s = self.s
        wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen")
        s.click(s.find(testid("btn-skip-login")))
        self.open_workspace()
        s.click(s.find(testid("btn-mode-export")))
        wait_for(s, f"return !!document.querySelector('{testid('export-plan')}')", "the export plan")

    def test_plan_options_and_draft(self):
        s = self.s
        # the tool bar's mode button 导出: both confirmed clips with their windows, in list order
        self.enter_studio()
        self.assertEqual(self.plan_rows(), [[self.k1, "00:05.0 – 00:20.0"], [self.k2, "00:25.5 – 00:38.5"]])
        self.assertEqual(s.execute(f"return document.querySelector('{testid('export-mode-text')}').textContent"), "多个文件 · 2")
        self.assertEqual(s.execute(f"return document.querySelectorAll('{testid('export-clip-off')}').length"), 0)

        # merge, fade, a typed film name
        s.click(s.find(testid("export-mode-merge")))
        wait_for(s, f"return document.querySelector('{testid('export-plan')}').dataset.exportMode === 'merge'", "merge")
        s.click(s.find(testid("export-transition-fade")))
        wait_for(s, f"return document.querySelector('{testid('export-transition-fade')}').getAttribute('aria-pressed') === 'true'", "fade")
        self.assertEqual(self.pressed("export-blur-mid"), "true")
        name = s.find(testid("export-name-merged"))
        s.click(name)
        s.send_keys(name, "决赛/final<1>.mov" + TAB)
        wait_for(s, f"""return [...document.querySelectorAll('{testid("export-name-out")}')]
            .some(e => e.textContent === 'final_1_.mp4')""", "the cleaned film name")

        harness.wait_until(lambda: (self.draft() or {}).get("mergedOutputName") == "决赛/final<1>.mov" or None, 10,
                           "the draft on disk")
        draft = self.draft()
        self.assertEqual((draft["version"], draft["exportMode"], draft["transition"], draft["transitionBlur"],
                          draft["order"], draft["selected"]),
                         (1, "merge", "fade", "mid", [self.k1, self.k2], [self.k1, self.k2]))
        self.assertEqual(draft["clipWindows"][self.k1], {"start": 5.0, "end": 20.0, "goalT": 12.0, "trimmed": True})
        wait_for(s, f"return document.querySelector('{testid('export-draft-chip')}').textContent === '草稿已存'", "the draft chip")

        # away: home; meanwhile the review moves the first window
        s.click(s.find(testid("btn-ws-home")))
        wait_for(s, f"return !!document.querySelector('{testid('screen-home')}') && !document.getElementById('pane-home').hidden",
                 "home again")
        call(self.home, "cmd_save_review_state", {"payload": {
            "id": self.pid, "confirmed": [self.k1, self.k2], "rejected": [],
            "clips": {self.k1: {"start": 8.0, "end": 18.0, "goalT": 12.0, "trimmed": True},
                      self.k2: {"start": 25.5, "end": 38.5, "goalT": 30.0, "trimmed": True}}}})

        # back in, through the call-to-action 导出: the options from the draft, the window from the review
        self.open_workspace()
        s.execute("window.__kvToasts = []; const o = new MutationObserver(() => document.querySelectorAll("
                  "'[data-testid=\"toast\"]').forEach(t => window.__kvToasts.push(t.textContent)));"
                  " o.observe(document.body, {childList: true, subtree: true, characterData: true});")
        s.click(s.find(testid("btn-ws-export-cta")))
        wait_for(s, f"return !!document.querySelector('{testid('export-plan')}')", "the export plan again")
        self.assertEqual(s.execute(f"return document.querySelector('{testid('export-plan')}').dataset.exportMode"), "merge")
        self.assertEqual(self.pressed("export-transition-fade"), "true")
        self.assertEqual(s.execute(f"return document.querySelector('{testid('export-name-merged')}').value"), "决赛/final<1>.mov")
        self.assertEqual(self.plan_rows(), [[self.k1, "00:08.0 – 00:18.0"], [self.k2, "00:25.5 – 00:38.5"]])
        wait_for(s, "return window.__kvToasts.some(t => t.includes('已恢复上次导出编辑草稿'))", "the restore toast")
        harness.screenshot(s, "export-plan")

        # the next draft carries the review's window, not the older copy
        s.click(s.find(testid("export-transition-dissolve")))
        harness.wait_until(lambda: (self.draft() or {}).get("transition") == "dissolve" or None, 10, "the next draft")
        self.assertEqual(self.draft()["clipWindows"][self.k1]["start"], 8.0)


if __name__ == "__main__":
    unittest.main()
