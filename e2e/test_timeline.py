"""The editor timeline in the real window: opened from home, the sample project's workspace draws
the timeline under its body; a real click on the ruler, a drag across the lanes and a click on a
goal mark move the native player there, and the zoom slider, its keys and its reset change the view."""

import unittest

import harness
from harness import invoke, wait_for


call = harness.korvane_call
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
GOAL_T = 12.5


def testid(name):
    return f'[data-testid="{name}"]'


def box_of(session, name):
    return session.execute(f"""const r = document.querySelector('{testid(name)}').getBoundingClientRect();
        return {{left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height}}""")


class Timeline(harness.AppTest):
    home_name = "timeline"

    @classmethod
    def setUpClass(cls):
        cls.home, cls.sample, cls.current = harness.sample_with_events(cls.home_name, [{"t_sec": GOAL_T, "score": 0.9}])
        cls.app = harness.launch_with_engine(cls.home)
        cls.s = cls.app.session

    def status(self):
        return invoke(self.s, "cmd_preview_status")["ok"]

    def player_at(self, t, what):
        harness.wait_until(lambda: abs(self.status()["t"] - t) < 0.6 or None, 15, what)

    def pointer(self, name, *steps):
        """Real pointer input through WebDriver: moves are (x, y) offsets from the element's centre."""
        el = self.s.find(testid(name))
        actions = []
        for step in steps:
            if step in ("down", "up"):
                actions.append({"type": "pointerDown" if step == "down" else "pointerUp", "button": 0})
            else:
                actions.append({"type": "pointerMove", "x": int(step[0]), "y": int(step[1]), "duration": 50,
                                "origin": {ELEMENT: el}})
        self.s.cmd("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})

    def total(self):
        # the editor's length: the video's once the player has reported it
        return max(self.status()["duration"], 1.0)

    def open_workspace(self):
        s = self.s
        if s.execute(f"return !!document.querySelector('{testid('editor-timeline')}')"):
            return
        wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen")
        s.click(s.find(testid("btn-skip-login")))
        card = f'[data-testid="home-project-card"][data-project-id="{self.sample["id"]}"]'
        wait_for(s, f"return !!document.querySelector('{card}')", "the sample project's card")
        s.click(s.find(f'{card} [data-testid="btn-home-project-open"]'))
        wait_for(s, f"return !!document.querySelector('{testid('ws-timeline')} {testid('editor-timeline')}')",
                 "the editor timeline in the workspace")

    def test_log_button_keeps_off_the_lanes(self):
        s = self.s
        self.open_workspace()
        s.execute("localStorage.removeItem('korvane.logFabPos.v1')")
        # the timeline at its lowest: the splitter pulled down as far as it goes
        before = box_of(s, "ws-timeline")["height"]
        self.pointer("ws-splitter", (0, 0), "down", (0, 150), "up")
        wait_for(s, f"return document.querySelector('{testid('ws-timeline')}').getBoundingClientRect().height < {before - 40}",
                 "the timeline lowered")
        self.assertEqual(harness.log_button_overlaps(s), [])
        # in the band every screen leaves free at the window's foot
        fab, screen = box_of(s, "btn-log-panel"), s.execute("return document.getElementById('app').getBoundingClientRect().bottom")
        self.assertGreaterEqual(fab["top"], screen)
        harness.screenshot(s, "workspace-log-button")
        # where it stands it opens the log as ever
        s.click(s.find(testid("btn-log-panel")))
        wait_for(s, "return document.documentElement.getAttribute('data-log-panel-open') === '1'", "the open log panel")
        s.click(s.find(testid("btn-log-close")))
        wait_for(s, "return !document.documentElement.hasAttribute('data-log-panel-open')", "the log panel closed")
        self.pointer("ws-splitter", (0, 0), "down", (0, -80), "up")

    def test_timeline_under_the_workspace_seeks_the_player(self):
        s = self.s
        self.open_workspace()
        wait_for(s, f"return !document.querySelector('{testid('ws-chip-loading')}')", "the preview opened", timeout=60)
        harness.wait_until(lambda: self.status()["open"] and self.status()["duration"] > 0 or None, 20, "the player open")

        # under the body, inside the window
        body, timeline = box_of(s, "ws-body"), box_of(s, "editor-timeline")
        height = s.execute("return window.innerHeight")
        self.assertGreaterEqual(timeline["top"], body["bottom"] - 1, (body, timeline))
        self.assertLessEqual(timeline["bottom"], height + 1)
        self.assertGreater(timeline["height"], 60)
        label = s.execute(f"return document.querySelector('{testid('timeline-video-bar')}').textContent")
        self.assertTrue(label.startswith(self.current["name"] + " · "), label)

        # a click on the ruler at 40 % seeks the player to 40 % of the video
        total = self.total()
        ruler = box_of(s, "timeline-ruler")
        self.pointer("timeline-ruler", (ruler["width"] * (0.4 - 0.5), 0), "down", "up")
        self.player_at(0.4 * total, "the player at 40 %")
        self.assertFalse(self.status()["playing"])
        wait_for(s, f"""const p = document.querySelector('{testid('timeline-playhead')}');
            return Math.abs(parseFloat(p.style.left) - 40) < 1""", "the play head mark at 40 %")

        # a drag across the lanes ends where the pointer is let go
        tracks = box_of(s, "timeline-tracks")
        lane = box_of(s, "timeline-lane-video")
        x_at = lambda f: lane["left"] + f * lane["width"] - (tracks["left"] + tracks["width"] / 2)
        self.pointer("timeline-tracks", (x_at(0.2), 0), "down", (x_at(0.5), 0), (x_at(0.75), 0), "up")
        self.player_at(0.75 * total, "the player at 75 % after the drag")

        # a goal mark: the player there, and the toast saying so
        s.click(s.find(testid("timeline-goal")))
        self.player_at(GOAL_T, "the player at the goal")
        wait_for(s, f"return [...document.querySelectorAll('{testid('toast')}')].some(t => t.textContent === '已定位 00:12.5')",
                 "the toast")

        # the zoom slider's right end is ×64; reset goes back to the whole
        slider = box_of(s, "timeline-zoom-slider")
        self.pointer("timeline-zoom-slider", (slider["width"] / 2 - 1, 0), "down", "up")
        zoomed = wait_for(s, f"""const t = document.querySelector('{testid('timeline-zoom-label')}').textContent;
            return t.startsWith('×') ? t : null""", "zoomed in")
        self.assertTrue(zoomed.startswith("×6"), zoomed)
        self.assertFalse(s.execute(f"return document.querySelector('{testid('btn-timeline-reset')}').disabled"))
        harness.screenshot(s, "workspace-timeline-zoomed")
        s.click(s.find(testid("btn-timeline-reset")))
        label = f"document.querySelector('{testid('timeline-zoom-label')}').textContent"
        wait_for(s, f"return {label} === '全片'", "the whole again")

        # the slider's middle is ×8; End and Home on it go to ×64 and back to the whole
        self.pointer("timeline-zoom-slider", (0, 0), "down", "up")
        wait_for(s, f"return {label}.startsWith('×8 · ')", "×8 at the slider's middle")
        for key, want in (("\ue010", "×64 · "), ("\ue011", "全片")):
            s.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kbd", "actions": [
                {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})
            wait_for(s, f"return {label}.startsWith('{want}')", f"the label {want}")


if __name__ == "__main__":
    unittest.main()
