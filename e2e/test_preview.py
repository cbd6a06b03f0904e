"""The native preview in the real window: commands from the page open a GStreamer player over
the main window's web view, play it to its end, remux an MPEG-PS recording into the cache and
close again; closing the window with a preview playing ends the process cleanly."""

import os
import subprocess
import time
import unittest

import harness
from harness import invoke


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
