"""The native preview in the real window: commands from the page open a GStreamer player over
the main window's web view, play it to its end, remux an MPEG-PS recording into the cache and
close again; closed in the workspace right after a new placement it leaves the page drawn where
it lay; closing the window with a preview playing ends the process cleanly."""

import os
import subprocess
import time
import unittest

import harness
from harness import invoke, wait_for
import test_workspace as ws_e2e


def make_video(path, fmt):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    "-f", fmt, path], check=True)


def rect(**extra):
    return dict({"x": 40, "y": 60, "w": 320, "h": 240, "ignoreMouse": True}, **extra)


class NativePreview(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = harness.new_home("preview")
        cls.mp4 = os.path.join(cls.home, "clip.mp4")
        cls.dvr = os.path.join(cls.home, "dvr.mpg")
        make_video(cls.mp4, "mp4")
        make_video(cls.dvr, "mpeg")
        cls.app = harness.launch(cls.home)
        cls.s = cls.app.session
        # the page closes any preview as it starts: an open sent before that would be closed by it
        wait_for(cls.s, "return !!document.querySelector('[data-testid^=\"screen-\"]')", "the first screen")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def status(self):
        return invoke(self.s, "cmd_preview_status")["ok"]

    def test_open_play_remux_close(self):
        s = self.s
        opened = invoke(s, "cmd_preview_open", {"payload": rect(path=self.mp4)})
        self.assertIn("ok", opened, opened)
        self.assertEqual(opened["ok"]["engine"], "gstreamer")
        self.assertFalse(opened["ok"]["remuxed"])
        self.assertAlmostEqual(opened["ok"]["duration"], 1.0, delta=0.1)
        self.assertFalse(invoke(s, "cmd_preview_set_frame", {"payload": rect()})["ok"]["sizeChanged"])

        self.assertEqual(invoke(s, "cmd_preview_play"), {"ok": {"ok": True, "playing": True}})
        deadline = time.monotonic() + 15
        while self.status()["playing"] and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(self.status()["playing"], "still playing after the end of the stream")

        copied = invoke(s, "cmd_preview_open", {"payload": rect(path=self.dvr)})
        self.assertIn("ok", copied, copied)
        self.assertTrue(copied["ok"]["remuxed"])
        cache = os.path.join(self.home, ".local/share/Korvane/preview_cache")
        self.assertEqual(os.path.dirname(copied["ok"]["path"]), cache)
        self.assertEqual(self.status()["path"], copied["ok"]["path"])

        self.assertEqual(invoke(s, "cmd_preview_close"), {"ok": {"ok": True}})
        self.assertFalse(self.status()["open"])

    def test_the_pointer_reaches_the_page_through_the_video(self):
        s = self.s
        self.assertIn("ok", invoke(s, "cmd_preview_open", {"payload": rect(path=self.mp4)}))
        s.execute("""window.__kvPointer = {wheel: 0, down: 0, menu: 0};
            document.addEventListener('wheel', () => window.__kvPointer.wheel++, {passive: true});
            document.addEventListener('mousedown', () => window.__kvPointer.down++);
            document.addEventListener('contextmenu', (e) => { e.preventDefault(); window.__kvPointer.menu++; });""")
        vw, vh = s.execute("return [window.innerWidth, window.innerHeight]")
        g = dict(line.split("=", 1) for line in harness.xdotool("getwindowgeometry", "--shell", harness.main_window(s)).split())
        # the web view fills the window's client area; the video covers the rectangle's middle
        x, y = int(g["X"]) + int(g["WIDTH"]) - vw + 40 + 160, int(g["Y"]) + int(g["HEIGHT"]) - vh + 60 + 120
        harness.xdotool("mousemove", str(x), str(y))
        counts = lambda: s.execute("return window.__kvPointer")
        harness.xdotool("click", "5")
        harness.xdotool("click", "3")
        wait_for(s, "const p = window.__kvPointer; return p.wheel > 0 && p.menu > 0 && p.down > 0",
                 "the wheel and the right click over the video on the page", timeout=10)
        # a frame that takes the pointer: the video keeps it from the page
        self.assertTrue(invoke(s, "cmd_preview_set_frame", {"payload": rect(ignoreMouse=False)})["ok"]["ok"])
        before = counts()
        harness.xdotool("click", "5")
        time.sleep(1.0)
        self.assertEqual(counts()["wheel"], before["wheel"])
        invoke(s, "cmd_preview_close")


class ClosedInTheWorkspace(unittest.TestCase):
    """The workspace's player closed right after a placement at a new size, as the page does when
    its layout changes just before the player goes (another mode, the video removed)."""

    @classmethod
    def setUpClass(cls):
        cls.home, cls.sample, _ = harness.sample_with_events("preview_closed", [])
        cls.app = harness.launch_with_engine(cls.home)
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def test_the_page_is_drawn_again_where_the_player_lay(self):
        s = self.s
        # the pointer outside the window: a pointer passing over the page would repaint it
        harness.xdotool("mousemove", "1599", "999")
        harness.open_from_home(s, self.sample["id"])
        harness.wait_until(lambda: invoke(s, "cmd_preview_status")["ok"]["open"] or None, 60, "the player open")
        left, top, width, height, vh = s.execute("""const r = document.getElementById('player').getBoundingClientRect();
            return [r.left, r.top, r.width, r.height, window.innerHeight]""")
        # the video drawn over the page
        harness.wait_until(lambda: self.share_differing((left + 4, top + 4, left + width - 4, top + height - 4)) > 0.5 or None,
                           30, "the video on screen")
        wait_for(s, "return document.querySelectorAll('[data-testid=\"toast\"]').length === 0", "the toasts gone", timeout=20)
        # the page's own drawing, which has no player in it, before the player goes
        page = ws_e2e.rgb_frames(harness.screenshot(s, "preview-before-close"))
        frame = {"x": 24, "y": top + 40, "w": width + 40, "h": 300, "ignoreMouse": True, "viewportH": vh}
        answers = s.execute_async("""const done = arguments[arguments.length - 1];
            const call = (cmd, args) => window.__KV_SHELL__.invoke(cmd, args).then((v) => v, (e) => String(e));
            const frame = arguments[0];
            (async () => {
                await call('cmd_preview_set_visible', {visible: true});
                const placed = await call('cmd_preview_set_frame', {payload: frame});
                const seek = call('cmd_preview_seek', {seconds: 20});
                const muted = call('cmd_preview_set_muted', {muted: false});
                done([placed, await call('cmd_preview_close', {}), await seek, await muted]);
            })();""", frame)
        self.assertTrue(answers[0]["sizeChanged"], answers)
        self.assertFalse(invoke(s, "cmd_preview_status")["ok"]["open"])
        # the screen becomes that drawing again: no blank rectangle where the player was, or at
        # the window's corner, waiting for the pointer to pass over it (only the screen is looked
        # at meanwhile: drawing the page for a screenshot would repaint the window)
        offset = ws_e2e.page_offset(s, page)
        harness.wait_until(lambda: ws_e2e.differing_share(ws_e2e.rgb_frames(harness.desktop().display, (1600, 1000)), page, offset,
                                                          (0, 0, page[0], page[1])) < 0.01 or None,
                           10, "the page drawn again where the player lay")

    def share_differing(self, box):
        """The share of `box` where the screen and the page's own drawing differ."""
        screen, page, offset = ws_e2e.screen_and_page(self.s, "preview-open")
        return ws_e2e.differing_share(screen, page, offset, box)


class ClosingWithAPreview(unittest.TestCase):
    def test_closing_the_window_while_playing_ends_the_process(self):
        home = harness.new_home("preview-close")
        clip = os.path.join(home, "clip.mp4")
        make_video(clip, "mp4")
        app = harness.launch(home)
        try:
            self.assertIn("ok", invoke(app.session, "cmd_preview_open", {"payload": rect(path=clip)}))
            invoke(app.session, "cmd_preview_play")
            self.assertEqual(app.close_window_and_wait(), 0, app.output())
            self.assertNotIn("CRITICAL", app.output())
        finally:
            app.close()


if __name__ == "__main__":
    unittest.main()
