"""A scan in the real window of goal-mouth footage with people (a keeper who stays in the goal
mouth, players and walkers crossing the goal area, goals scored past the keeper), then the review:
what the engine could not tell from a person stands under 无球 with the badge 疑似没足球 and
the detail's 球证据 says no ball was seen; the goals stand under 待办 without the badge."""

import json
import os
import sys
import unittest

import harness
from harness import wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "engine"))
import helpers as engine_helpers  # noqa: E402  (the generated clips, cached for the engine tests too)

call = harness.korvane_call
# (seed, codec, size, frames per second, seconds) of the generated clip
CLIP = (6, "h264", "768x576", 30, 60)
TOLERANCE_SEC = 2.0
BADGE = "疑似没足球"


def testid(name):
    return f'[data-testid="{name}"]'


class ReviewNoBall(harness.AppTest):
    home_name = "review-no-ball"

    @classmethod
    def setUpClass(cls):
        folder = engine_helpers.people_clip(*CLIP)
        with open(os.path.join(folder, "truth.json"), encoding="utf-8") as f:
            (cls.video, cls.truth), = json.load(f)["videos"].items()
        with open(os.path.join(folder, "goal_clip", "config", "rois.json"), encoding="utf-8") as f:
            rois = json.load(f)
        cls.home = harness.new_home(cls.home_name)
        created = call(cls.home, "cmd_create_project", {"payload": {"name": "门前有人", "cameraType": "fixed", "goalSides": "single"}})
        cls.pid = created["id"]
        call(cls.home, "cmd_add_media_paths", {"id": cls.pid, "paths": [os.path.join(folder, cls.video)]})
        call(cls.home, "cmd_save_rois", {"payload": {"id": cls.pid, "rois": rois}})
        cls.app = harness.launch_with_engine(cls.home)
        cls.s = cls.app.session

    def click(self, css, what=None):
        harness.click_when_ready(self.s, css, what)

    def key(self, t):
        return f"{self.video}|t:{t:.3f}"

    def rows(self):
        """(key, whether it has the badge) of every row the list shows."""
        return self.s.execute(f"""return [...document.querySelectorAll('{testid("review-row")}')].map(r =>
            [r.dataset.key, [...r.querySelectorAll('.badge')].some(b => b.textContent.trim() === {json.dumps(BADGE)})]);""")

    def ball_fact(self):
        return self.s.execute("""const p = [...document.querySelectorAll('[data-testid="review-detail"] .rv-facts p')]
            .find(p => p.querySelector('span')?.textContent === '球证据');
            return p ? p.querySelector('strong').textContent : null;""")

    def choose(self, filter_name, key):
        self.click(testid(f"review-filter-{filter_name}"))
        self.click(f'{testid("review-row")}[data-key="{key}"]', f"the row {key}")
        wait_for(self.s, f"return document.querySelector('.rv-row.on')?.dataset.key === {json.dumps(key)}", f"the row {key} current")

    def scanned_events(self):
        length = self.truth["durationSec"]
        def covered():
            ranges = call(self.home, "cmd_get_scan_coverage", {"id": self.pid})["videos"].get(self.video, {}).get("ranges", [])
            return any(a <= 0.01 and b >= length - 0.2 for a, b in ranges)
        harness.wait_until(covered, 300, "the whole video scanned")
        return [e for f in call(self.home, "cmd_list_events", {"id": self.pid}) for e in f["items"] if e.get("video") == self.video]

    def test_person_only_candidates_under_no_ball_and_goals_under_to_do(self):
        s = self.s
        harness.open_from_home(s, self.pid)
        self.click(testid("btn-mode-scan"))
        wait_for(s, f"return document.querySelector('{testid('scan-route')}')?.dataset.route === 'local'", "the local route", 120)
        if s.execute(f"return document.querySelector('{testid('scan-mode-full')}').checked") is False:
            self.click(testid("scan-mode-full"))
        wait_for(s, f"return document.querySelector('{testid('scan-plan-line')}').textContent.startsWith('将扫')", "the scan's plan", 180)
        self.click(testid("btn-scan-start"))
        if wait_for(s, f"return document.querySelector('{testid('btn-scan-confirm-start')}') ? 'ask' : "
                       f"document.querySelector('{testid('task-status-card')}') ? 'started' : null", "the scan started", 60) == "ask":
            self.click(testid("btn-scan-confirm-start"))
        events = self.scanned_events()

        near = lambda e, times: any(abs(e["t_sec"] - t) <= TOLERANCE_SEC for t in times)  # noqa: E731
        goals = [e for e in events if near(e, self.truth["goals"])]
        others = [e for e in events if not near(e, self.truth["goals"])]
        for g in self.truth["goals"]:
            self.assertTrue(any(abs(e["t_sec"] - g) <= TOLERANCE_SEC and not e["suspect_no_ball"] for e in goals), f"goal {g} in {events}")
        self.assertTrue(others, "the keeper and the players give candidates that are no goal")
        for e in others:
            self.assertTrue(e["suspect_no_ball"], e)

        self.click(testid("btn-mode-review"))
        wait_for(s, f"return document.querySelectorAll('{testid('review-row')}').length === {len(events)}", "every candidate in 待办")
        # 待办 holds every pending candidate, the goals without the badge
        shown = dict(self.rows())
        for e in goals:
            self.assertIs(shown[self.key(e["t_sec"])], False, e)

        self.click(testid("review-filter-suspect"))
        wait_for(s, f"return document.querySelector('{testid('review-filter-suspect')}').getAttribute('aria-selected') === 'true'", "无球 chosen")
        suspect = self.rows()
        self.assertEqual(sorted(k for k, _ in suspect), sorted(self.key(e["t_sec"]) for e in others))
        self.assertTrue(all(badge for _, badge in suspect), suspect)
        self.choose("suspect", self.key(others[0]["t_sec"]))
        self.assertEqual(self.ball_fact(), "未见足球 · 疑似人路过")
        harness.screenshot(s, "review-no-ball")

        self.choose("active", self.key(goals[0]["t_sec"]))
        self.assertIn("球在门内", self.ball_fact())
        harness.screenshot(s, "review-goal-evidence")


if __name__ == "__main__":
    unittest.main()
