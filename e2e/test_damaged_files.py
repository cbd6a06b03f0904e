"""Damaged files in the real window: a project whose project.json cannot be read is listed on
home as damaged and goes to the trash with a real press; in the sample project a damaged review
state is set aside (the window says where) and one video's damaged events file is named while
the other video's candidates are listed, and a confirm made then lands on disk."""

import glob
import json
import os
import unittest

import harness
from harness import wait_for

call = harness.korvane_call


def testid(name):
    return f'[data-testid="{name}"]'


class DamagedFiles(harness.AppTest):
    home_name = "damaged-files"

    @classmethod
    def setUpClass(cls):
        cls.home, cls.sample, current = harness.sample_with_events(
            cls.home_name, [{"t_sec": t, "score": 0.9, "reason": "net_z=3.1 crossed"} for t in (20.0, 60.0)])
        cls.pid, cls.video = cls.sample["id"], current["name"]
        cls.other = next(m["name"] for m in cls.sample["media"] if m["name"] != cls.video)
        cls.projects = os.path.join(cls.home, ".local", "share", "Korvane", "projects")
        cls.out = os.path.join(cls.projects, cls.pid, "out")
        # a project cut short by a disk fault
        os.makedirs(os.path.join(cls.projects, "p_cut"))
        with open(os.path.join(cls.projects, "p_cut", "project.json"), "w") as f:
            f.write('{"id": "p_cut", "na')
        with open(os.path.join(cls.out, "review_state.json"), "w") as f:
            f.write('{"confirmed": ["x|t:1.000"')
        stem = os.path.splitext(cls.other)[0]
        with open(os.path.join(cls.out, f"events_{stem}.json"), "w") as f:
            f.write("[1,")
        cls.app = harness.launch_with_engine(cls.home)
        cls.s = cls.app.session

    def test_damaged_project_review_state_and_events(self):
        s = self.s
        wait_for(s, "return !!document.querySelector('[data-testid=\"btn-skip-login\"]')", "the login screen")
        s.click(s.find(testid("btn-skip-login")))
        card = '[data-testid="home-project-damaged"][data-project-id="p_cut"]'
        reason = wait_for(s, f"const e = document.querySelector('{card} [data-testid=\"home-project-damaged-reason\"]');"
                          " return e && e.textContent", "the damaged project's card")
        self.assertEqual(reason, "project.json 无法读取：EOF while parsing a string at line 1 column 19")
        harness.wait_project_card(s, self.pid)
        before = harness.visible_windows()
        s.click(s.find(f'{card} [data-testid="btn-home-project-delete"]'))
        harness.press_key(harness.new_window(before, "the confirm box"), "Return")
        wait_for(s, f"return !document.querySelector('{card}')", "the damaged card gone")
        self.assertFalse(os.path.exists(os.path.join(self.projects, "p_cut")))
        entries = [e for e in call(self.home, "cmd_trash_list")["items"] if e["meta"].get("projectId") == "p_cut"]
        self.assertEqual(len(entries), 1)
        self.assertEqual(entries[0]["name"], "p_cut")

        mark = harness.record_toasts(s)
        s.click(s.find(f'{harness.wait_project_card(s, self.pid)} [data-testid="btn-home-project-open"]'))
        wait_for(s, "return !!document.querySelector('[data-testid=\"screen-workspace\"]')", "the workspace", 60)
        aside = harness.wait_until(lambda: glob.glob(os.path.join(self.out, "review_state.json.damaged-*")), 30, "the review state set aside")
        told = harness.wait_until(lambda: [t for t in harness.toasts_since(s, mark) if "review_state.json" in t], 30, "the notice")
        self.assertIn(f"已另存为 out/{os.path.basename(aside[0])}", told[0])
        with open(aside[0]) as f:
            self.assertEqual(f.read(), '{"confirmed": ["x|t:1.000"')

        harness.click_when_ready(s, testid("btn-mode-review"))
        wait_for(s, f"return document.querySelectorAll('{testid('review-row')}').length === 2", "the other video's two candidates")
        note = wait_for(s, f"const e = document.querySelector('{testid('review-unreadable')}'); return e && e.textContent",
                        "the unreadable video named")
        self.assertIn(f"「{self.other}」的扫描结果无法读取", note)

        row = f'[data-testid="review-row"][data-key="{self.video}|t:20.000"]'
        harness.click_when_ready(s, row)
        wait_for(s, f"return document.querySelector('.rv-row.on')?.dataset.key === '{self.video}|t:20.000'", "the row current")
        harness.click_when_ready(s, testid("btn-review-confirm"))

        def on_disk():
            path = os.path.join(self.out, "review_state.json")
            if not os.path.exists(path):
                return None
            with open(path, encoding="utf-8") as f:
                st = json.load(f)
            return st if st.get("confirmed") == [f"{self.video}|t:20.000"] else None
        harness.wait_until(on_disk, 20, "the confirm on disk")


if __name__ == "__main__":
    unittest.main()
