"""Calibration in the real window: on a project made from the sample videos without a calibration,
a goal box is drawn on the still and one corner dragged with real pointer actions, a second box is
undone and redone and undone again with real keys, and the save writes config/rois.json with the
points in the video's own resolution; then a mask stroke is painted and saved, and the PNG on disk
is white under the stroke and black elsewhere."""

import json
import os
import unittest

import harness
from harness import wait_for

call = harness.korvane_call

CTRL = "\ue009"
SHIFT = "\ue008"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def testid(name):
    return f'[data-testid="{name}"]'


def project_file(home, pid, rel):
    # the data folder lies under a hidden folder of HOME, which glob does not enter
    for root, dirs, _files in os.walk(home):
        if os.path.basename(root) == "projects" and pid in dirs:
            path = os.path.join(root, pid, rel)
            if os.path.exists(path):
                return path
    raise AssertionError(f"{rel} of {pid} not found under {home}")


class Calibration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = harness.new_home("calibration")
        samples = call(cls.home, "cmd_sample_media_paths")
        assert len(samples) == 2, samples
        # media added after the creation: a project made from the sample folder would get its calibration
        created = call(cls.home, "cmd_create_project", {"payload": {"name": "标定", "cameraType": "fixed", "goalSides": "single"}})
        cls.project = call(cls.home, "cmd_add_media_paths", {"id": created["id"], "paths": samples})
        cls.app = harness.launch(cls.home, {"KORVANE_PYTHON": os.environ.get("KORVANE_PYTHON", "/usr/bin/python3")})
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    # --- real input ---

    def pointer(self, element, steps):
        """Pointer actions with offsets from the element's centre: ("move", dx, dy), ("down",), ("up",)."""
        actions = []
        for step in steps:
            if step[0] == "move":
                actions.append({"type": "pointerMove", "x": int(step[1]), "y": int(step[2]), "duration": 0,
                                "origin": {ELEMENT: element}})
            elif step[0] == "down":
                actions.append({"type": "pointerDown", "button": 0})
            else:
                actions.append({"type": "pointerUp", "button": 0})
        self.s.cmd("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})
        self.s.cmd("DELETE", "/actions")

    def drag(self, a, b, step=12):
        """A drag over the canvas (found anew: every edit redraws it)."""
        element = self.s.find(testid("calib-canvas"))
        dx, dy = b[0] - a[0], b[1] - a[1]
        n = max(1, int(max(abs(dx), abs(dy)) / step))
        moves = [("move", a[0] + dx * i / n, a[1] + dy * i / n) for i in range(1, n + 1)]
        self.pointer(element, [("move", *a), ("down",), *moves, ("up",)])

    def keys(self, *chord):
        down = [{"type": "keyDown", "value": k} for k in chord]
        up = [{"type": "keyUp", "value": k} for k in reversed(chord)]
        self.s.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": down + up}]})
        self.s.cmd("DELETE", "/actions")

    # --- page reads ---

    def canvas_box(self):
        return self.s.execute(f"""const c = document.querySelector('{testid('calib-canvas')}');
            const r = c.getBoundingClientRect();
            return {{left: r.left, top: r.top, width: r.width, height: r.height, w: c.width, h: c.height}}""")

    def to_frame(self, box, dx, dy):
        """The frame pixel under an offset from the canvas's centre."""
        cx = int(box["left"] + box["width"] / 2) + dx
        cy = int(box["top"] + box["height"] / 2) + dy
        return ((cx - box["left"]) / box["width"] * box["w"], (cy - box["top"]) / box["height"] * box["h"])

    def points(self):
        return self.s.execute(f"""return [...document.querySelectorAll('{testid('roi-point')}')]
            .map(li => li.querySelector('span').textContent)""")

    def wait_points(self, want, what):
        try:
            harness.wait_until(lambda: self.points() == want, 20, what)
        except TimeoutError:
            self.fail(f"{what}: {self.points()} != {want}; toasts {self.toasts()}")

    def toasts(self):
        return self.s.execute(f"return [...document.querySelectorAll('{testid('toast')}')].map(t => t.textContent)")

    def enter_mode(self, mode, ready):
        wait_for(self.s, f"return !!document.querySelector('{testid(f'btn-mode-{mode}')}')", "the workspace's tool bar", timeout=60)
        self.s.click(self.s.find(testid(f"btn-mode-{mode}")))
        wait_for(self.s, f"return !!document.querySelector('{testid(ready)}')", f"the {mode} panel")

    def test_goal_polygon_then_mask(self):
        s = self.s
        pid = self.project["id"]
        self.assertEqual(call(self.home, "cmd_get_rois", {"id": pid}), {})
        wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen")
        s.click(s.find(testid("btn-skip-login")))
        card = f'{testid("home-project-card")}[data-project-id="{pid}"]'
        wait_for(s, f"return !!document.querySelector('{card}')", "the project's card")
        s.click(s.find(f'{card} {testid("btn-home-project-open")}'))

        self.enter_mode("roi", "roi-panel")
        # the still of the current video, grabbed by the engine at the video's own size
        wait_for(s, f"return !!document.querySelector('{testid('calib-still')}')", "the still", timeout=90)
        wait_for(s, f"return document.querySelector('{testid('calib-canvas')}').width === 1280", "the video's frame size")
        box = self.canvas_box()
        self.assertEqual((box["w"], box["h"]), (1280, 720))
        self.assertGreater(box["width"], 200)

        # the goal: a box, then its top left corner dragged inwards
        # around the goal mouth of the sample's still, then its top left corner nudged
        self.drag((-100, -106), (100, -36))
        wait_for(s, f"return document.querySelectorAll('{testid('roi-point')}').length === 4", "the box's 4 corners")
        self.drag((-100, -106), (-94, -112), step=2)
        first = self.points()
        # a second box replaces it; undo, redo, undo with real keys come back to the first
        self.drag((40, 20), (100, 90))
        wait_for(s, f"return document.querySelectorAll('{testid('roi-point')}').length === 4", "the second box")
        second = self.points()
        self.assertNotEqual(first, second)
        self.keys(CTRL, "z")
        self.wait_points(first, "undo")
        self.keys(CTRL, SHIFT, "z")
        self.wait_points(second, "redo")
        self.keys(CTRL, "z")
        self.wait_points(first, "undo again")
        self.assertTrue(s.execute(f"return !!document.querySelector('{testid('roi-dirty')}')"))
        harness.screenshot(s, "calibration")

        s.click(s.find(testid("btn-roi-save")))
        wait_for(s, "return [...document.querySelectorAll('[data-testid=\"toast\"]')].some(t => t.textContent === '球门 ROI 已保存')",
                 "the saved toast")
        with open(project_file(self.home, pid, "config/rois.json")) as f:
            rois = json.load(f)
        entry = rois["D01"]
        self.assertEqual(entry["resolution"], [1280, 720])
        self.assertEqual([g["id"] for g in entry["goals"]], ["near"])
        polygon = entry["goals"][0]["polygon"]
        want = [self.to_frame(box, -94, -112), self.to_frame(box, 100, -106),
                self.to_frame(box, 100, -36), self.to_frame(box, -100, -36)]
        self.assertEqual(len(polygon), 4, polygon)
        for got, (x, y) in zip(polygon, want):
            self.assertLessEqual(abs(got[0] - x), 3, (polygon, want))
            self.assertLessEqual(abs(got[1] - y), 3, (polygon, want))
        self.assertTrue(call(self.home, "cmd_get_project", {"id": pid})["status"]["roi"])

        # the mask: one stroke with the brush (radius 24 frame pixels) and a save
        self.enter_mode("mask", "mask-panel")
        wait_for(s, f"return document.querySelector('{testid('calib-canvas')}').width === 1280", "the mask canvas")
        box = self.canvas_box()
        self.drag((-100, 0), (100, 0), step=4)
        wait_for(s, f"return !!document.querySelector('{testid('mask-dirty')}')", "the unsaved stroke")
        s.click(s.find(testid("btn-mask-save")))
        wait_for(s, "return [...document.querySelectorAll('[data-testid=\"toast\"]')].some(t => t.textContent === '蒙层已保存')",
                 "the mask saved")
        # the toast stands clear of the picture and the timeline (placed on the next frame)
        wait_for(s, f"""const t = [...document.querySelectorAll('{testid('toast')}')].find(t => t.textContent === '蒙层已保存');
            if (!t) return null;
            const a = t.getBoundingClientRect();
            return ['ws-player', 'editor-timeline'].every(id => {{ const b = document.querySelector(`[data-testid="${{id}}"]`).getBoundingClientRect();
              return a.bottom <= b.top || b.bottom <= a.top || a.right <= b.left || b.right <= a.left; }})""",
                 "the toast clear of the picture and the timeline")

        import cv2  # Debian's interpreter runs the window tests
        img = cv2.imread(project_file(self.home, pid, "config/ignore_mask.png"), cv2.IMREAD_UNCHANGED)
        self.assertIsNotNone(img)
        self.assertEqual(img.shape[:2], (720, 1280))
        gray = img if img.ndim == 2 else img[:, :, 0]
        if img.ndim == 3 and img.shape[2] == 4:
            self.assertTrue((img[:, :, 3] == 255).all(), "every pixel opaque")
        values = set(int(v) for v in set(gray.flatten().tolist()))
        self.assertEqual(values, {0, 255})
        (x0, y), (x1, _) = self.to_frame(box, -100, 0), self.to_frame(box, 100, 0)
        y = int(round(y))
        for x in range(int(x0) + 2, int(x1) - 2, 10):
            self.assertEqual(gray[y, x], 255, (x, y))
            self.assertEqual(gray[y + 15, x], 255, (x, y + 15))
            self.assertEqual(gray[y + 40, x], 0, (x, y + 40))
            self.assertEqual(gray[y - 40, x], 0, (x, y - 40))
        self.assertEqual(gray[y, int(x0) - 40], 0)
        self.assertEqual(gray[y, int(x1) + 40], 0)
        white = int((gray == 255).sum())
        span = x1 - x0
        self.assertGreater(white, span * 44)
        self.assertLess(white, span * 48 + 3.2 * 24 * 24)
        self.assertTrue(call(self.home, "cmd_get_project", {"id": pid})["status"]["mask"])

        # the one mask is the project's: the panel says so, the goal lies drawn under the brush at
        # the saved corners, and a stroke across it is told at once
        texts = f"return [...document.querySelectorAll('{testid('mask-panel')} .calib-note, {testid('mask-panel')} .calib-warn')].map(e => e.textContent)"
        self.assertEqual(s.execute(texts), ["蒙层对本项目的全部视频生效（共 2 个），不只当前机位。", "绿框：机位 D01 的球门区"])
        cx = sum(p[0] for p in polygon) / 4
        cy = sum(p[1] for p in polygon) / 4
        drawn = s.execute(f"""const c = document.querySelector('{testid('calib-goals')}');
            const m = document.querySelector('{testid('calib-canvas')}').getBoundingClientRect(), g = c.getBoundingClientRect();
            const alpha = (x, y) => c.getContext('2d').getImageData(x, y, 1, 1).data[3];
            return {{same: [g.left, g.top, g.width, g.height].join() === [m.left, m.top, m.width, m.height].join(),
                     inside: alpha({int(cx)}, {int(cy)}), outside: alpha(5, 5)}}""")
        self.assertTrue(drawn["same"], drawn)
        self.assertGreater(drawn["inside"], 0, drawn)
        self.assertEqual(drawn["outside"], 0, drawn)
        self.drag((-60, -70), (60, -70), step=4)
        warning = wait_for(s, f"const w = document.querySelector('{testid('mask-goal-warning')}'); return w ? w.textContent : null",
                           "the warning of a goal under the mask")
        self.assertRegex(warning, r"^蒙层盖住了机位 D01 球门区的 \d+%，那里的进球可能扫不到。$")
        harness.screenshot(s, "mask-panel")

    def test_panel_controls_in_reach(self):
        """The danger zones under the panels' sections take a real press (nothing lies over them)."""
        s = self.s
        if not s.execute(f"return !!document.querySelector('{testid('mask-panel')}')"):
            self.enter_mode("mask", "mask-panel")
        s.click(s.find(testid("btn-mask-clear-canvas")))
        wait_for(s, "return [...document.querySelectorAll('[data-testid=\"toast\"]')].some(t => t.textContent === '画布已清空（可撤销）')",
                 "the canvas cleared")
        self.enter_mode("roi", "roi-panel")
        wait_for(s, f"return document.querySelector('{testid('roi-count')}')?.textContent === '4'", "the saved points")
        # a saved goal's panel at the window's size: its danger zone whole above the foot, unscrolled
        edges = s.execute(f"""document.querySelector('{testid('roi-panel')} .calib-scroll').scrollTop = 0;
            return [document.querySelector('{testid('btn-roi-clear-all')}').closest('section').getBoundingClientRect().bottom,
                    document.querySelector('{testid('btn-roi-save')}').closest('footer').getBoundingClientRect().top]""")
        self.assertLessEqual(edges[0], edges[1])
        # scrolled just into view, as a user's wheel brings it: nothing of the panel lies over it
        for button in ("btn-roi-clear-all", "btn-roi-save"):
            hit = s.execute(f"""const b = document.querySelector('{testid(button)}');
                b.scrollIntoView({{block: 'nearest'}});
                const r = b.getBoundingClientRect();
                const at = document.elementFromPoint(r.left + r.width / 2, r.bottom - 2);
                return !!at && !!at.closest('{testid(button)}')""")
            self.assertTrue(hit, f"{button} is covered")
        s.click(s.find(testid("btn-roi-clear-all")))
        wait_for(s, f"return document.querySelector('{testid('roi-count')}')?.textContent === '0'", "the points cleared")
        # the foot stays where it was, under the sections
        foot = s.execute(f"""const f = document.querySelector('{testid('btn-roi-save')}').getBoundingClientRect();
            const d = document.querySelector('{testid('btn-roi-clear-all')}').getBoundingClientRect();
            return {{foot: f.top, danger: d.bottom, bottom: window.innerHeight}}""")
        self.assertLessEqual(foot["danger"], foot["foot"], foot)


if __name__ == "__main__":
    unittest.main()
