"""The workspace in the real window: the sample project opened from home passes the progress
page, the native player shows the video exactly over the page's player area (an X screenshot
against the page's own), play, pause and seek from the page move the player, and leaving
through 项目库 hides it with no status poller left; entering again works."""

import os
import subprocess
import time
import unittest

import harness
from harness import invoke, wait_for


call = harness.korvane_call


def testid(name):
    return f'[data-testid="{name}"]'


def rgb_frames(png_or_display, size=None):
    """(width, height, bytes of RGB24) of a PNG (bytes) or of the whole X display (text)."""
    if isinstance(png_or_display, bytes):
        cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "png_pipe", "-i", "-",
               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]
        probe = png_or_display
        width = int.from_bytes(probe[16:20], "big")
        height = int.from_bytes(probe[20:24], "big")
        out = subprocess.run(cmd, input=png_or_display, capture_output=True, check=True, timeout=30).stdout
    else:
        width, height = size
        cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-video_size",
               f"{width}x{height}", "-i", png_or_display, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]
        out = subprocess.run(cmd, capture_output=True, check=True, timeout=30).stdout
    return width, height, out


def differing_share(x11, page, offset, box):
    """The share of pixels in box (page coordinates, left/top/right/bottom) where the screen
    and the page's own drawing differ clearly."""
    xw, _, xs = x11
    pw, ph, ps = page
    ox, oy = offset
    left, top, right, bottom = (int(v) for v in box)
    seen = differ = 0
    for y in range(max(0, top), min(ph, bottom), 2):
        for x in range(max(0, left), min(pw, right), 2):
            p = (y * pw + x) * 3
            q = ((y + oy) * xw + x + ox) * 3
            seen += 1
            if abs(ps[p] - xs[q]) + abs(ps[p + 1] - xs[q + 1]) + abs(ps[p + 2] - xs[q + 2]) > 60:
                differ += 1
    return differ / max(1, seen)


def screen_and_page(session, name):
    """(screen, page, offset): the whole X display, the page's own drawing of the main window
    (also kept as the shot `name`), and where the page's origin lies on the screen. The screen
    is taken first, since the page's drawing for the screenshot may repaint the window."""
    screen = rgb_frames(harness.desktop().display, (1600, 1000))
    page = rgb_frames(harness.screenshot(session, name))
    return screen, page, page_offset(session, page)


def page_offset(session, page):
    """Where the origin of the page drawing `page` lies on the screen."""
    g = dict(line.split("=", 1) for line in harness.xdotool("getwindowgeometry", "--shell", harness.main_window(session)).split())
    # the web view fills the window's client area
    return int(g["X"]) + int(g["WIDTH"]) - page[0], int(g["Y"]) + int(g["HEIGHT"]) - page[1]


def ring(box, inner, outer):
    left, top, right, bottom = box
    return [
        (left - outer, top - outer, right + outer, top - inner),
        (left - outer, bottom + inner, right + outer, bottom + outer),
        (left - outer, top - inner, left - inner, bottom + inner),
        (right + inner, top - inner, right + outer, bottom + inner),
    ]


class Workspace(harness.AppTest):
    home_name = "workspace"

    @classmethod
    def setUpClass(cls):
        # one candidate to jump to
        cls.home, cls.sample, cls.current = harness.sample_with_events(
            cls.home_name, [{"t_sec": 12.0, "score": 0.91, "reason": "球入网"}])
        cls.app = harness.launch_with_engine(cls.home)
        cls.s = cls.app.session

    def status(self):
        return invoke(self.s, "cmd_preview_status")["ok"]

    def enter_from_home(self):
        s = self.s
        card = f'[data-testid="home-project-card"][data-project-id="{self.sample["id"]}"]'
        wait_for(s, f"return !!document.querySelector('{card}') && !document.querySelector('{testid('home-start-card')}')",
                 "the sample project's card")
        self.home_stats = s.execute("return window.__KV_SCOPE_STATS__()")
        # note the progress page however briefly it shows
        s.execute("window.__kvSawPage = false; const o = new MutationObserver(() => {"
                  " if (document.querySelector('[data-testid=\"expect-page\"]')) { window.__kvSawPage = true; o.disconnect(); } });"
                  " o.observe(document.body, {childList: true, subtree: true});")
        s.click(s.find(f'{card} [data-testid="btn-home-project-open"]'))
        wait_for(s, f"return !!document.querySelector('{testid('screen-workspace')}')", "the workspace")
        self.assertTrue(s.execute("return window.__kvSawPage"), "the progress page never showed")
        engine = wait_for(s, f"""const c = document.querySelector('{testid("ws-chip-engine")}');
            return !document.querySelector('{testid("ws-chip-loading")}') && c && !c.hidden ? c.textContent : null""",
                          "the preview opened", timeout=60)
        self.assertIn("gstreamer", engine)
        harness.wait_until(lambda: self.status()["open"] or None, 20, "the player open")

    def player_box(self):
        return self.s.execute(f"""const r = document.getElementById('player').getBoundingClientRect();
            return [r.left, r.top, r.right, r.bottom, window.innerWidth, window.innerHeight, window.devicePixelRatio]""")

    def check_video_inside_only(self):
        s = self.s
        left, top, right, bottom, vw, vh, dpr = self.player_box()
        self.assertEqual(dpr, 1)
        self.assertGreater(right - left, 100)
        # let toasts go, so that only the player differs between the screen and the page
        wait_for(s, f"return document.querySelectorAll('{testid('toast')}').length === 0", "the toasts gone", timeout=15)
        time.sleep(0.5)
        page = rgb_frames(harness.screenshot(s, "workspace-page"))
        self.assertEqual((page[0], page[1]), (vw, vh))
        screen = rgb_frames(harness.desktop().display, (1600, 1000))
        geometry = harness.xdotool("getwindowgeometry", "--shell", self.window()).split()
        g = dict(line.split("=", 1) for line in geometry)
        # the web view fills the window's client area
        offset = (int(g["X"]) + int(g["WIDTH"]) - vw, int(g["Y"]) + int(g["HEIGHT"]) - vh)
        inside = differing_share(screen, page, offset, (left + 4, top + 4, right - 4, bottom - 4))
        self.assertGreater(inside, 0.5, "no video in the player area")
        for band in ring((left, top, right, bottom), 3, 16):
            self.assertLess(differing_share(screen, page, offset, band), 0.02, f"video outside the player area {band}")

    def shoot_window(self, name):
        """The window as the screen shows it (the native player included), to $KV_E2E_SHOTS/<name>.png."""
        folder = os.environ.get("KV_E2E_SHOTS", "")
        if not folder:
            return
        g = dict(line.split("=", 1) for line in harness.xdotool("getwindowgeometry", "--shell", self.window()).split())
        os.makedirs(folder, exist_ok=True)
        # the pointer out of the picture, and back where it was for the later tests
        at = dict(kv.split(":", 1) for kv in harness.xdotool("getmouselocation").split()[:2])
        harness.xdotool("mousemove", "1599", "999")
        try:
            subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab",
                            "-video_size", f"{g['WIDTH']}x{g['HEIGHT']}", "-i", f"{harness.desktop().display}+{g['X']},{g['Y']}",
                            "-frames:v", "1", os.path.join(folder, f"{name}.png")], check=True, timeout=30)
        finally:
            harness.xdotool("mousemove", at["x"], at["y"])

    def window(self):
        return harness.main_window(self.s)

    def test_open_play_seek_leave_and_return(self):
        s = self.s
        wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen")
        s.click(s.find(testid("btn-skip-login")))
        self.enter_from_home()
        opened = self.status()
        self.assertTrue(opened["path"].endswith(os.path.splitext(self.current["name"])[0] + ".mp4")
                        or self.current["name"] in opened["path"], opened)
        self.check_video_inside_only()

        # play and pause from the page: the button, then the space bar
        s.click(s.find(testid("btn-ws-play")))
        harness.wait_until(lambda: self.status()["playing"] or None, 10, "playing")
        t0 = self.status()["t"]
        harness.wait_until(lambda: self.status()["t"] > t0 + 0.3 or None, 10, "the play head moving")
        wait_for(s, f"return document.querySelector('{testid('btn-ws-play')}').textContent === '❚❚'", "the pause sign")
        s.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kbd", "actions": [
            {"type": "keyDown", "value": " "}, {"type": "keyUp", "value": " "}]}]})
        harness.wait_until(lambda: (not self.status()["playing"]) or None, 10, "paused by the space bar")
        wait_for(s, f"return document.querySelector('{testid('btn-ws-play')}').textContent === '▶'", "the play sign")

        # seek: a candidate of the guide panel
        s.click(s.find(testid("ws-candidate")))
        harness.wait_until(lambda: abs(self.status()["t"] - 12.0) < 0.6 or None, 10, "the player at 12 s")
        wait_for(s, f"return document.querySelector('{testid('ws-time-current')}').textContent === '00:12.0'", "the time label")
        self.shoot_window("workspace-edit")

        # leaving: the player hidden, no poller, nothing of the screen left running
        self.assertEqual(s.execute("return window.__KV_PREVIEW_POLLERS__()"), 1)
        s.click(s.find(testid("btn-ws-home")))
        wait_for(s, f"return !!document.querySelector('{testid('screen-home')}') && !document.getElementById('pane-home').hidden",
                 "home again")
        harness.wait_until(lambda: (not self.status()["open"]) or None, 10, "the player closed")
        self.assertEqual(s.execute("return window.__KV_PREVIEW_POLLERS__()"), 0)
        # what lives is home's own, as before the visit, and stays so past a paused poll interval
        self.assertEqual(s.execute("return window.__KV_SCOPE_STATS__()"), self.home_stats)
        time.sleep(2.5)
        self.assertEqual(s.execute("return window.__KV_PREVIEW_POLLERS__()"), 0)
        self.assertEqual(s.execute("return window.__KV_SCOPE_STATS__()"), self.home_stats)

        # and back in
        self.enter_from_home()
        self.assertEqual(s.execute("return window.__KV_PREVIEW_POLLERS__()"), 1)
        self.check_video_inside_only()

    def drag_handle(self, name, dx, dy):
        """A real press on a handle of the job panel, moved by (dx, dy) and released."""
        el = self.s.find(testid(name))
        origin = {"element-6066-11e4-a52e-4f735466cecf": el}
        steps = [{"type": "pointerMove", "x": 0, "y": 0, "origin": origin}, {"type": "pointerDown", "button": 0}]
        # relative to the pointer: the handle itself moves as the panel grows
        steps += [{"type": "pointerMove", "x": int(dx / 4), "y": int(dy / 4), "duration": 40, "origin": "pointer"} for _ in range(4)]
        steps.append({"type": "pointerUp", "button": 0})
        self.s.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": steps}]})
        self.s.cmd("DELETE", "/actions")

    def test_panel_of_jobs_resizes_with_its_handles(self):
        s = self.s
        wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}, {testid('screen-home')}, {testid('btn-jobs')}')", "a screen")
        if not s.execute(f"return !!document.querySelector('{testid('btn-jobs')}')"):
            if s.execute(f"return !!document.querySelector('{testid('btn-skip-login')}')"):
                s.click(s.find(testid("btn-skip-login")))
            self.enter_from_home()
        s.execute("localStorage.removeItem('korvane.jobPanelPos.v1')")
        s.click(s.find(testid("btn-jobs")))
        wait_for(s, f"return !!document.querySelector('{testid('job-panel')}')", "the job panel")
        box = "const r = document.querySelector('[data-testid=\"job-panel\"]').getBoundingClientRect(); return [r.left, r.top, r.right, r.width, r.height]"
        settings = "const v = JSON.parse(localStorage.getItem('korvane.editorSettings.v1') || '{}'); return [v.jobPanelWidthPx, v.jobPanelHeightPx]"
        left, top, right, width, height = s.execute(box)
        self.drag_handle("job-resize-corner", -60, 80)
        wait_for(s, f"const v = JSON.parse(localStorage.getItem('korvane.editorSettings.v1') || '{{}}'); return v.jobPanelHeightPx > 0", "the size saved")
        _, _, right2, width2, height2 = s.execute(box)
        # the corner's handle sits at the right edge: dragging it left narrows the panel, which keeps its right edge
        self.assertLess(width2, width)
        self.assertAlmostEqual(right2, right, delta=1)
        self.assertAlmostEqual(height2, max(160, height + 80), delta=4)
        self.assertEqual(s.execute(settings), [round(width2), round(height2)])
        # a double click on the bottom edge makes the height automatic again, the width stays
        el = s.find(testid("job-resize-bottom"))
        origin = {"element-6066-11e4-a52e-4f735466cecf": el}
        s.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "x": 0, "y": 0, "origin": origin},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        s.cmd("DELETE", "/actions")
        wait_for(s, f"const v = JSON.parse(localStorage.getItem('korvane.editorSettings.v1') || '{{}}'); return v.jobPanelHeightPx === 0", "the height automatic")
        self.assertEqual(s.execute(settings)[0], round(width2))
        s.click(s.find(testid("btn-job-panel-close")))


if __name__ == "__main__":
    unittest.main()
