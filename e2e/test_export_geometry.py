"""The export studio's geometry in the real window, from a table of projects, each with a cover
title and a tall watermark at its default place as a draft holds them: a 4:3 camera video (800 x
600); the same with the title at the smallest size; and a film whose first clip is 16:9 (640 x 360)
while its cover frame lies on a 4:3 clip, so that the film is the first clip's shape with the cover
frame pillarboxed in it. The merged film looks like its editor: the studio's still with the
overlays, as the page shows it, against the exported film's opening frame on disk; the title's and
the watermark's boxes, as fractions of the picture, agree within a few percent, and the watermark
stands wholly inside the picture. With the timeline pulled up as far as the splitter goes, the
studio's transport and its clip list stay in view above it."""

import os
import subprocess
import unittest

import cv2
import numpy as np

import harness
from harness import wait_for
from test_calibration import testid
import test_export_run as run_e2e
import test_export_studio as studio_e2e

call = harness.korvane_call
TITLE = "决赛绝杀"
# the window's edges may lie a pixel or two apart in the two pictures; a few percent of the picture
EDGE = 0.02
# each project: its clips' picture sizes in the film's order, the title's size, and the clip the
# cover frame lies on
CASES = [
    {"name": "4:3 camera", "clips": [(800, 600)], "size": 0.12, "cover_clip": 0, "shot": "export-geometry"},
    {"name": "the smallest title", "clips": [(800, 600)], "size": 0.02, "cover_clip": 0, "shot": "export-geometry-small-title"},
    {"name": "mixed shapes", "clips": [(640, 360), (800, 600)], "size": 0.1, "cover_clip": 1, "shot": "export-mixed-shapes"},
]
# every clip: 2 s to 14 s of a 20 s video, its goal at 8 s
CLIP = (2.0, 14.0)


def boxes(rgb):
    """The title's (near white) and the watermark's (red) boxes in an RGB picture, as fractions
    (left, top, right, bottom) of its width and height."""
    px = rgb.astype(int)
    r, g, b = px[..., 0], px[..., 1], px[..., 2]
    white = (r > 200) & (g > 200) & (b > 200)
    red = (r > 160) & (g < 90) & (b < 90)
    out = []
    for mask in (white, red):
        ys, xs = np.nonzero(mask)
        assert len(xs) > 50, "nothing of that colour in the picture"
        h, w = mask.shape
        out.append((xs.min() / w, ys.min() / h, (xs.max() + 1) / w, (ys.max() + 1) / h))
    return out


def film_frame(path, at, size):
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-ss", f"{at:.2f}", "-i", path, "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True, timeout=60).stdout
    return np.frombuffer(out, np.uint8).reshape(size[1], size[0], 3)


class ExportGeometry(studio_e2e.StudioCase):
    @classmethod
    def setUpClass(cls):
        cls.home = harness.new_home("export_geometry")
        folder = os.path.join(cls.home, "clips")
        os.makedirs(folder)
        # a watermark taller than wide: at its default place its top half would stand above the picture
        cls.mark = os.path.join(folder, "mark.png")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=150x200", "-frames:v", "1",
                        cls.mark], check=True)
        for n, case in enumerate(CASES):
            project = call(cls.home, "cmd_create_project", {"payload": {"name": f"画面 {n}", "cameraType": "fixed", "goalSides": "both"}})
            keys = []
            for i, (w, h) in enumerate(case["clips"]):
                # a camera's picture, plain, so that what the film lays over it stands out
                video = os.path.join(folder, f"D{n}{i}_camera.mp4")
                subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", f"color=c=0x204020:s={w}x{h}:r=25:d=20",
                                "-f", "lavfi", "-i", "sine=f=440:d=20", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                "-c:a", "aac", "-shortest", video], check=True)
                media = call(cls.home, "cmd_add_media_paths", {"id": project["id"], "paths": [video]})["media"][-1]["name"]
                call(cls.home, "cmd_merge_detect_events", {"payload": {
                    "id": project["id"], "video": media, "items": [{"t_sec": 8.0, "score": 0.9, "reason": "球入网"}]}})
                keys.append(f"{media}|t:8.000")
            call(cls.home, "cmd_save_review_state", {"payload": {
                "id": project["id"], "confirmed": keys, "rejected": [],
                "clips": {k: {"start": CLIP[0], "end": CLIP[1], "goalT": 8.0, "trimmed": True} for k in keys}}})
            # the cover frame in the middle of its clip, in seconds of the cut
            cover_sec = case["cover_clip"] * (CLIP[1] - CLIP[0]) + 6.0
            call(cls.home, "cmd_save_export_draft", {"payload": {"id": project["id"], "draft": {
                "version": 1, "exportMode": "merge", "order": keys, "selected": keys, "transition": "cut", "coverSec": cover_sec,
                "coverTitle": {"enabled": True, "templateId": "custom", "elements": [
                    {"id": "title", "role": "title", "text": TITLE, "fontId": "impact", "colorId": "paper", "x": 0.5, "y": 0.46,
                     "size": case["size"], "align": "center"}]},
                "watermarks": [{"id": "wm_1", "path": cls.mark, "name": "mark.png", "x": 0.82, "y": 0.08, "opacity": 1,
                                "scale": 1, "mode": "full", "randomSec": 3}]}}})
            case["pid"] = project["id"]
        cls.pid = CASES[0]["pid"]
        cls.app = harness.launch_with_engine(cls.home)
        cls.s = cls.app.session

    result_dialog = run_e2e.ExportRun.result_dialog
    start_confirmed = run_e2e.ExportRun.start_confirmed
    close_dialog = run_e2e.ExportRun.close_dialog

    def editor_picture(self, film, name):
        """The frame of overlay editing as the page draws it: the still with the title and the
        watermark over it, cut out of a screenshot of the page (kept under `name`)."""
        s = self.s
        s.execute(f"document.querySelector('{testid('export-picture')}').scrollIntoView({{block: 'start'}})")
        r = s.execute(f"""const r = document.querySelector('{testid('export-overlay')}').getBoundingClientRect();
            return [r.left, r.top, r.width, r.height, window.devicePixelRatio || 1]""")
        page = cv2.imdecode(np.frombuffer(harness.screenshot(s, name), np.uint8), cv2.IMREAD_COLOR)
        left, top, width, height = (v * r[4] for v in r[:4])
        frame = page[int(round(top)):int(round(top + height)), int(round(left)):int(round(left + width))]
        self.assertAlmostEqual(frame.shape[1] / frame.shape[0], film[0] / film[1], delta=0.02, msg="the frame has the film's shape")
        return cv2.cvtColor(frame, cv2.COLOR_BGR2RGB)

    def studio(self, pid=None):
        """The studio of a project with its picture; the first project's is entered once for the
        class's tests that need no other."""
        s = self.s
        pid = pid or CASES[0]["pid"]
        if self.pid != pid or not s.execute(f"return !!document.querySelector('{testid('export-plan')}')"):
            cls = type(self)
            cls.pid = pid
            if not getattr(cls, "entered", False):
                # the first time from the login screen
                cls.entered = True
                self.enter_studio()
            else:
                if s.execute(f"return !!document.querySelector('{testid('btn-ws-home')}')"):
                    s.click(s.find(testid("btn-ws-home")))
                card = harness.wait_project_card(s, pid)
                s.click(s.find(f'{card} {testid("btn-home-project-open")}'))
                wait_for(s, f"const b = document.querySelector('{testid('btn-mode-export')}'); return !!b && !b.disabled",
                         "the workspace with 导出 enabled", timeout=60)
                s.click(s.find(testid("btn-mode-export")))
                wait_for(s, f"return !!document.querySelector('{testid('export-plan')}')", "the studio")
        wait_for(s, f"return !!document.querySelector('{testid('export-picture')}')", "the studio's picture")

    def drag_splitter(self, to_y):
        """The timeline's splitter pressed and pulled to `to_y` of the window with the mouse."""
        r = self.s.execute(f"const r = document.querySelector('{testid('ws-splitter')}').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]")
        x, y = int(r[0]), int(r[1])
        moves = [{"type": "pointerMove", "x": x, "y": int(y + (to_y - y) * i / 6), "duration": 40, "origin": "viewport"} for i in range(1, 7)]
        self.s.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "x": x, "y": y, "origin": "viewport"}, {"type": "pointerDown", "button": 0}, *moves,
            {"type": "pointerUp", "button": 0}]}]})
        self.s.cmd("DELETE", "/actions")

    def test_a_tall_timeline_leaves_the_transport_and_the_clips_in_view(self):
        s = self.s
        self.studio()
        before = s.execute(f"return document.querySelector('{testid('ws-splitter')}').getBoundingClientRect().top")
        self.drag_splitter(40)
        wait_for(s, f"return document.querySelector('{testid('ws-splitter')}').getBoundingClientRect().top < {before} - 200",
                 "the timeline pulled up")
        try:
            # each control wholly inside the studio's column, and the column above the splitter
            shown = s.execute(f"""const split = document.querySelector('{testid('ws-splitter')}').getBoundingClientRect().top;
                const main = document.querySelector('.kv-exp-main').getBoundingClientRect();
                const inside = (sel) => {{ const e = document.querySelector(sel); if (!e) return 'missing';
                    const r = e.getBoundingClientRect();
                    return r.height > 0 && r.top >= main.top - 0.5 && r.bottom <= Math.min(main.bottom, split) + 0.5 ? 'shown' : `cut ${{r.top}}-${{r.bottom}} of ${{main.top}}-${{main.bottom}}, splitter ${{split}}`; }};
                return {{play: inside('{testid('btn-export-play')}'), cover: inside('{testid('btn-export-set-cover')}'),
                         clip: inside('{testid('export-clip')}'), stage: inside('{testid('preview-stage')}')}}""")
            self.assertEqual(shown, {"play": "shown", "cover": "shown", "clip": "shown", "stage": "shown"})
            # the clip list and the side column scrolled to their ends show their last line whole
            ends = s.execute("""const split = document.querySelector('[data-testid="ws-splitter"]').getBoundingClientRect().top;
                return [['.kv-exp-main > .ws-panel + .ws-panel', '[data-testid="export-clip"]'], ['.kv-exp-side', 'section']].map(([box, item]) => {
                    const b = document.querySelector(box); b.scrollTop = b.scrollHeight;
                    const r = b.getBoundingClientRect(), last = [...b.querySelectorAll(item)].pop().getBoundingClientRect();
                    return last.bottom <= Math.min(r.bottom, split) + 0.5 && last.top >= r.top - 0.5; })""")
            self.assertEqual(ends, [True, True])
            harness.screenshot(s, "export-studio-tall-timeline")
        finally:
            self.drag_splitter(before)
            wait_for(s, f"return Math.abs(document.querySelector('{testid('ws-splitter')}').getBoundingClientRect().top - {before}) < 20",
                     "the timeline back")

    def test_the_film_shows_the_title_and_the_watermark_as_the_editor_does(self):
        for case in CASES:
            with self.subTest(case=case["name"]):
                self.film_against_editor(case)

    def film_against_editor(self, case):
        s = self.s
        self.studio(case["pid"])
        # the film is the first clip's shape; the still is the cover frame's clip
        film, still = case["clips"][0], case["clips"][case["cover_clip"]]
        wait_for(s, f"return document.querySelector('{testid('export-picture')}')?.dataset.overlay === 'on'",
                 "overlay editing of the merged film from the draft")
        wait_for(s, f"""const still = document.querySelector('{testid('export-overlay-still')}');
            return !!still && !still.hidden && still.complete && still.naturalWidth === {still[0]}""", "the still of the cover frame", timeout=90)
        wait_for(s, f"""const img = document.querySelector('{testid('overlay-wm')} img');
            return !!img && img.complete && img.naturalWidth > 0""", "the watermark's picture", timeout=30)
        wait_for(s, f"return document.fonts.check('800 72px \"Noto Sans CJK SC\"', '{TITLE}')", "the CJK font")
        # nothing over the picture but what the film will show: the restore's toast gone
        wait_for(s, "return !document.querySelector('[data-testid=\"toast\"]')", "no toast over the picture", timeout=30)
        # the frame laid out in the film's shape once the first clip's size is known
        wait_for(s, f"""const r = document.querySelector('{testid('export-overlay')}').getBoundingClientRect();
            return Math.abs(r.width / r.height - {film[0] / film[1]}) < 0.01""", "the frame in the film's shape", timeout=60)
        editor_title, editor_mark = boxes(self.editor_picture(film, case["shot"]))

        self.start_confirmed()
        shown = self.result_dialog()
        self.assertEqual(shown["title"], "导出完成")
        path = shown["files"][0][1]
        self.close_dialog()
        # the opening second holds the cover frame with the title; the watermark stays for the whole film
        film_title, film_mark = boxes(film_frame(path, 0.5, film))
        for what, editor, exported in (("title", editor_title, film_title), ("watermark", editor_mark, film_mark)):
            for edge, a, b in zip(("left", "top", "right", "bottom"), editor, exported):
                self.assertAlmostEqual(a, b, delta=EDGE, msg=f"{case['name']}: {what} {edge}: editor {editor}, film {exported}")
        # 230 px of a 1920 px wide picture at scale 1, the picture's height from the image's shape, and
        # the whole of it inside the picture (its centre moved down as far as it needs)
        left, top, right, bottom = film_mark
        self.assertAlmostEqual(right - left, 230 / 1920, delta=0.01)
        self.assertAlmostEqual(bottom - top, 230 / 1920 * film[0] / film[1] * 200 / 150, delta=0.01)
        self.assertGreaterEqual(top, 0.0)


if __name__ == "__main__":
    unittest.main()
