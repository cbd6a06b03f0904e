"""The export studio's geometry in the real window, on a 4:3 camera video (800 x 600) with a cover
title and a tall watermark at its default place, as a draft holds them. The merged film looks like
its editor: the studio's still with the overlays, as the page shows it, against the exported film's
opening frame on disk; the title's and the watermark's boxes, as fractions of the picture, agree
within a few percent, and the watermark stands wholly inside the picture. With the timeline pulled
up as far as the splitter goes, the studio's transport and its clip list stay in view above it."""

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
W, H = 800, 600
TITLE = "决赛绝杀"
# the window's edges may lie a pixel or two apart in the two pictures; a few percent of the picture
EDGE = 0.02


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


def film_frame(path, at):
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-ss", f"{at:.2f}", "-i", path, "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True, timeout=60).stdout
    return np.frombuffer(out, np.uint8).reshape(H, W, 3)


class ExportGeometry(studio_e2e.StudioCase):
    @classmethod
    def setUpClass(cls):
        cls.home = harness.new_home("export_geometry")
        folder = os.path.join(cls.home, "clips")
        os.makedirs(folder)
        # a camera's 4:3 picture, plain, so that what the film lays over it stands out
        cls.video = os.path.join(folder, "D07_camera.mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", f"color=c=0x204020:s={W}x{H}:r=25:d=20",
                        "-f", "lavfi", "-i", "sine=f=440:d=20", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-shortest", cls.video], check=True)
        # a watermark taller than wide: at its default place its top half would stand above the picture
        cls.mark = os.path.join(folder, "mark.png")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=150x200", "-frames:v", "1",
                        cls.mark], check=True)
        project = call(cls.home, "cmd_create_project", {"payload": {"name": "四比三", "cameraType": "fixed", "goalSides": "both"}})
        cls.pid = project["id"]
        media = call(cls.home, "cmd_add_media_paths", {"id": cls.pid, "paths": [cls.video]})["media"][0]["name"]
        call(cls.home, "cmd_merge_detect_events", {"payload": {
            "id": cls.pid, "video": media, "items": [{"t_sec": 8.0, "score": 0.9, "reason": "球入网"}]}})
        key = f"{media}|t:8.000"
        call(cls.home, "cmd_save_review_state", {"payload": {
            "id": cls.pid, "confirmed": [key], "rejected": [], "clips": {key: {"start": 2.0, "end": 14.0, "goalT": 8.0, "trimmed": True}}}})
        call(cls.home, "cmd_save_export_draft", {"payload": {"id": cls.pid, "draft": {
            "version": 1, "exportMode": "merge", "order": [key], "selected": [key], "transition": "cut",
            "coverTitle": {"enabled": True, "templateId": "custom", "elements": [
                {"id": "title", "role": "title", "text": TITLE, "fontId": "impact", "colorId": "paper", "x": 0.5, "y": 0.46,
                 "size": 0.12, "align": "center"}]},
            "watermarks": [{"id": "wm_1", "path": cls.mark, "name": "mark.png", "x": 0.82, "y": 0.08, "opacity": 1,
                            "scale": 1, "mode": "full", "randomSec": 3}]}}})
        cls.app = harness.launch_with_engine(cls.home)
        cls.s = cls.app.session

    result_dialog = run_e2e.ExportRun.result_dialog
    start_confirmed = run_e2e.ExportRun.start_confirmed

    def editor_picture(self):
        """The frame of overlay editing as the page draws it: the still with the title and the
        watermark over it, cut out of a screenshot of the page."""
        s = self.s
        s.execute(f"document.querySelector('{testid('export-picture')}').scrollIntoView({{block: 'start'}})")
        r = s.execute(f"""const r = document.querySelector('{testid('export-overlay')}').getBoundingClientRect();
            return [r.left, r.top, r.width, r.height, window.devicePixelRatio || 1]""")
        shot = cv2.imdecode(np.frombuffer(harness.screenshot(s, "export-geometry"), np.uint8), cv2.IMREAD_COLOR)
        left, top, width, height = (v * r[4] for v in r[:4])
        frame = shot[int(round(top)):int(round(top + height)), int(round(left)):int(round(left + width))]
        self.assertAlmostEqual(frame.shape[1] / frame.shape[0], W / H, delta=0.02, msg="the frame has the video's shape")
        return cv2.cvtColor(frame, cv2.COLOR_BGR2RGB)

    def studio(self):
        """The studio with its picture, entered once for the class's tests."""
        if not self.s.execute(f"return !!document.querySelector('{testid('export-plan')}')"):
            self.enter_studio()
        wait_for(self.s, f"return !!document.querySelector('{testid('export-picture')}')", "the studio's picture")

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
        s = self.s
        self.studio()
        wait_for(s, f"return document.querySelector('{testid('export-picture')}')?.dataset.overlay === 'on'",
                 "overlay editing of the merged film from the draft")
        wait_for(s, f"""const still = document.querySelector('{testid('export-overlay-still')}');
            return !!still && !still.hidden && still.complete && still.naturalWidth === {W}""", "the still of the video", timeout=90)
        wait_for(s, f"""const img = document.querySelector('{testid('overlay-wm')} img');
            return !!img && img.complete && img.naturalWidth > 0""", "the watermark's picture", timeout=30)
        wait_for(s, f"return document.fonts.check('800 72px \"Noto Sans CJK SC\"', '{TITLE}')", "the CJK font")
        # nothing over the picture but what the film will show: the restore's toast gone
        wait_for(s, "return !document.querySelector('[data-testid=\"toast\"]')", "no toast over the picture", timeout=30)
        editor_title, editor_mark = boxes(self.editor_picture())

        self.start_confirmed()
        shown = self.result_dialog()
        self.assertEqual(shown["title"], "导出完成")
        film = shown["files"][0][1]
        # the opening second holds the cover frame with the title; the watermark stays for the whole film
        film_title, film_mark = boxes(film_frame(film, 0.5))
        for what, editor, exported in (("title", editor_title, film_title), ("watermark", editor_mark, film_mark)):
            with self.subTest(what=what):
                for edge, a, b in zip(("left", "top", "right", "bottom"), editor, exported):
                    self.assertAlmostEqual(a, b, delta=EDGE, msg=f"{what} {edge}: editor {editor}, film {exported}")
        # 230 px of a 1920 px wide picture at scale 1, the picture's height from the image's shape, and
        # the whole of it inside the picture (its centre moved down as far as it needs)
        left, top, right, bottom = film_mark
        self.assertAlmostEqual(right - left, 230 / 1920, delta=0.01)
        self.assertAlmostEqual(bottom - top, 230 / 1920 * W / H * 200 / 150, delta=0.01)
        self.assertGreaterEqual(top, 0.0)


if __name__ == "__main__":
    unittest.main()
