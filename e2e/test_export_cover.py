"""The cover title and a watermark in the real window: on the sample project with two confirmed
goals, a merged film gets a Chinese cover title typed into the studio and a watermark picked in
the native dialog, dragged with real pointer actions onto a guide pulled from the ruler; the draft
on disk holds them, the stored cover PNG is a 1280 x 720 picture with the title drawn, and the
exported film opens on that cover, with the watermark where it was placed."""

import json
import os
import subprocess
import unittest

import harness
from harness import wait_for
from test_calibration import project_file, testid
import test_export_plan as plan_e2e
import test_export_run as run_e2e


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
TITLE = "决赛绝杀"
W, H = 1280, 720


def rgba_frame(path, at=None, size=(W, H)):
    """One picture as raw RGBA bytes scaled to `size` (a still of a film at `at` seconds)."""
    args = ["ffmpeg", "-v", "error"]
    if at is not None:
        args += ["-ss", f"{at:.2f}"]
    args += ["-i", path, "-frames:v", "1", "-vf", f"scale={size[0]}:{size[1]}", "-f", "rawvideo", "-pix_fmt", "rgba", "-"]
    out = subprocess.run(args, capture_output=True, check=True).stdout
    assert len(out) == size[0] * size[1] * 4, len(out)
    return out


def png_size(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                          "-of", "csv=p=0", path], capture_output=True, text=True, check=True).stdout
    w, h = out.strip().split(",")
    return int(w), int(h)


def opaque_pixels(rgba, step=3):
    """Indices of the cover's drawn pixels (alpha above 200), every `step`-th one."""
    return [i for i in range(0, len(rgba), 4 * step) if rgba[i + 3] > 200]


def luma(px, i):
    return 0.299 * px[i] + 0.587 * px[i + 1] + 0.114 * px[i + 2]


def mean_diff(a, b, idx):
    """Mean brightness difference at the pixels `idx` (brightness survives the film's colour subsampling)."""
    return sum(abs(luma(a, i) - luma(b, i)) for i in idx) / len(idx)


class ExportCover(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.k1, cls.k2 = plan_e2e.confirmed_sample(cls, "export_cover", (12.0, 30.0))
        # a solid red picture to lay over the film
        cls.mark = os.path.join(cls.home, "mark.png")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=240x120", "-frames:v", "1",
                        cls.mark], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    open_workspace = plan_e2e.ExportPlan.open_workspace
    enter_studio = plan_e2e.ExportPlan.enter_studio
    result_dialog = run_e2e.ExportRun.result_dialog
    start_confirmed = run_e2e.ExportRun.start_confirmed

    # --- real input ---

    def pointer(self, steps):
        """Pointer actions: ("move", element, dx, dy) from the element's centre, ("down",), ("up",)."""
        actions = []
        for step in steps:
            if step[0] == "move":
                actions.append({"type": "pointerMove", "x": int(round(step[2])), "y": int(round(step[3])), "duration": 30,
                                "origin": {ELEMENT: step[1]}})
            else:
                actions.append({"type": "pointerDown" if step[0] == "down" else "pointerUp", "button": 0})
        self.s.cmd("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})
        self.s.cmd("DELETE", "/actions")

    def drag(self, from_css, from_off, to_css, to_off, n=8):
        """A drag from an offset of one element's centre to an offset of another's, every point given
        from the second element, so a layout that moves both alike between the reads does not matter."""
        a, b, o = self.centre(from_css), self.centre(to_css), self.in_view_centre(to_css)
        start = (a[0] + from_off[0] - o[0], a[1] + from_off[1] - o[1])
        to_off = (b[0] + to_off[0] - o[0], b[1] + to_off[1] - o[1])
        el = self.s.find(to_css)
        moves = [("move", el, start[0] + (to_off[0] - start[0]) * i / n, start[1] + (to_off[1] - start[1]) * i / n)
                 for i in range(1, n + 1)]
        self.pointer([("move", el, *start), ("down",), *moves, ("up",)])

    def press(self, css):
        """A real click on a control of the studio, scrolled into its column's view first."""
        self.s.execute(f"document.querySelector('{css}').scrollIntoView({{block: 'center'}})")
        self.s.click(self.s.find(css))

    def box(self, css):
        return self.s.execute(f"""const r = document.querySelector('{css}').getBoundingClientRect();
            return {{left: r.left, top: r.top, width: r.width, height: r.height}}""")

    def centre(self, css):
        b = self.box(css)
        return b["left"] + b["width"] / 2, b["top"] + b["height"] / 2

    def in_view_centre(self, css):
        """The point WebDriver moves to for an element origin: the centre of the element's part inside
        the viewport (the studio's picture can reach below the window's edge)."""
        return tuple(self.s.execute(f"""const r = document.querySelector('{css}').getBoundingClientRect();
            const l = Math.max(r.left, 0), t = Math.max(r.top, 0);
            const rr = Math.min(r.right, window.innerWidth), b = Math.min(r.bottom, window.innerHeight);
            return [(l + rr) / 2, (t + b) / 2]"""))

    def draft(self):
        try:
            with open(project_file(self.home, self.pid, "out/export_draft.json"), encoding="utf-8") as f:
                return json.load(f)
        except (AssertionError, ValueError):
            return None

    def pick_watermark(self):
        before = harness.visible_windows()
        self.press(testid("btn-export-wm-add"))
        harness.choose_in_file_dialog(harness.file_dialog(before), self.mark)

    def test_cover_and_watermark_reach_the_film(self):
        s = self.s
        self.enter_studio()
        s.click(s.find(testid("export-mode-merge")))
        wait_for(s, f"return !!document.querySelector('{testid('export-picture')}')", "the studio's picture")
        self.press(testid("export-transition-dissolve"))
        wait_for(s, f"return !!document.querySelector('{testid('export-overlay-still')}')", "the still of the cut", timeout=90)

        # the title on the picture, then its text typed in Chinese
        title = f"{testid('overlay-el')}[data-role=\"title\"]"
        wait_for(s, f"return !!document.querySelector('{title}')", "the cover title on the picture")
        self.press(title)
        wait_for(s, f"return !!document.querySelector('{testid('export-cover-text')}')", "the element inspector")
        self.press(testid("export-cover-text"))
        field = s.find(testid("export-cover-text"))
        s.execute(f"document.querySelector('{testid('export-cover-text')}').select()")
        s.send_keys(field, TITLE + "\ue004")
        wait_for(s, f"return document.querySelector('{title}').textContent.includes('{TITLE}')", "the typed title on the picture")
        fonts_ok = s.execute(f"""return document.fonts.check('800 72px "Noto Sans CJK SC"', '{TITLE}')""")
        self.assertTrue(fonts_ok, "the CJK font is there for the cover")

        # a watermark from the native picker
        self.pick_watermark()
        wm = testid("overlay-wm")
        wait_for(s, f"return !!document.querySelector('{wm} img')", "the watermark's picture on the still", timeout=30)

        # a horizontal guide pulled from the top ruler to about 30 % of the frame (the frame, layer of
        # the overlays, is centred in the picture area, whose centre the pointer goes by)
        s.execute(f"document.querySelector('{testid('export-picture')}').scrollIntoView({{block: 'start'}})")
        area = self.box(testid("export-overlay"))
        ruler = self.box(testid("export-ruler-h"))
        self.drag(testid("export-ruler-h"), (-ruler["width"] / 4, 0),
                  testid("export-overlay-area"), (40 - area["width"] / 2, (0.3 - 0.5) * area["height"]))
        # the draft may be saved mid-drag too: wait for the released guide's save
        def guide_saved():
            guides = (self.draft() or {}).get("overlayGuides") or []
            return guides if guides and abs(guides[-1]["pos"] - 0.3) <= 0.02 else None
        stored = harness.wait_until(guide_saved, 15, "the released guide in the draft")
        self.assertEqual(len(stored), 1, stored)
        self.assertEqual(stored[0]["axis"], "h")
        self.assertAlmostEqual(stored[0]["pos"], 0.3, delta=0.02)

        # the watermark dragged to within a few pixels of the centre line and the guide: it snaps onto both
        # (the studio was drawn anew on the guide's release: the picture is measured again)
        s.execute(f"document.querySelector('{testid('export-picture')}').scrollIntoView({{block: 'start'}})")
        area = self.box(testid("export-overlay"))
        self.drag(wm, (0, 0), testid("export-overlay-area"), (3, (stored[0]["pos"] - 0.5) * area["height"] - 2))

        def placed():
            d = self.draft() or {}
            marks = d.get("watermarks") or []
            return marks if marks and abs(marks[0]["x"] - 0.82) > 0.01 else None
        marks = harness.wait_until(placed, 15, "the moved watermark in the draft")
        self.assertEqual(len(marks), 1, marks)
        self.assertEqual(marks[0]["path"], self.mark)
        self.assertEqual(marks[0]["x"], 0.5)
        self.assertEqual(marks[0]["y"], stored[0]["pos"])
        cover = self.draft()["coverTitle"]
        self.assertTrue(cover["enabled"])
        self.assertIn(TITLE, [e["text"] for e in cover["elements"]])

        # the studio with the cover editor, for the documentation
        harness.screenshot(s, "export-cover")

        # the export: the cover PNG stored, named in the plan, and laid over the film's first frames
        self.start_confirmed()
        shown = self.result_dialog()
        self.assertEqual(shown["title"], "导出完成")
        name, film = shown["files"][0]
        self.assertEqual(name, "goals_merged.mp4")
        with open(project_file(self.home, self.pid, "out/confirmed.json"), encoding="utf-8") as f:
            confirmed = json.load(f)
        self.assertEqual((confirmed["exportMode"], confirmed["transition"]), ("merge", "dissolve"))
        # the windows, plus the cover intro, less the dissolve's overlap
        expected = sum(e - b for b, e in run_e2e.WINDOWS) + confirmed["coverIntroSec"] - confirmed["transitionDur"]
        self.assertAlmostEqual(run_e2e.probe_duration(film), expected, delta=0.5)
        png = confirmed["coverTitlePng"]
        self.assertTrue(png.endswith("cover_title.png") and os.path.isfile(png), png)
        self.assertEqual(png_size(png), (W, H))
        self.assertEqual([w["path"] for w in confirmed["watermarks"]], [self.mark])

        cover_px = rgba_frame(png)
        drawn = opaque_pixels(cover_px)
        # the title and subtitle cover a good number of pixels: not a blank picture
        self.assertGreater(len(drawn), 2000, "drawn pixels of the cover")
        opening = rgba_frame(film, at=0.5)
        later = rgba_frame(film, at=confirmed["coverIntroSec"] + 2.0)
        at_open, at_later = mean_diff(opening, cover_px, drawn), mean_diff(later, cover_px, drawn)
        # where the cover is drawn, the opening frames show its colours; the film after the intro does not
        self.assertLess(at_open, 40, (at_open, at_later))
        self.assertGreater(at_later, at_open + 30, (at_open, at_later))

        # the watermark: red around the point it was dragged to, in the film after the intro
        x, y = int(0.5 * W), int(marks[0]["y"] * H)
        i = (y * W + x) * 4
        r, g, b = later[i], later[i + 1], later[i + 2]
        # half-transparent red over the pitch: red well above green and blue
        self.assertGreater(r - max(g, b), 50, (r, g, b))


if __name__ == "__main__":
    unittest.main()
