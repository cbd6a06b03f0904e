"""The export studio in the real window, on the sample project with one confirmed goal in each
of its two videos: ▶ plays the merged film's cover intro and then the cut across the join into
the second video, the native player showing that video's picture (an X screenshot against frames
of both videos); the space bar pauses and plays the cut; Ctrl+Z takes back a transition in the
page and in the draft on disk."""

import os
import subprocess
import unittest

import harness
from harness import invoke, wait_for
from test_calibration import testid
import test_export_plan as plan_e2e


call = harness.korvane_call
# one confirmed goal in each video: 4 s of the first, then 10 s of the second
GOALS = (("D01", 12.0, 8.0, 12.0), ("D02", 30.0, 25.0, 35.0))


def key(video, t):
    return f"{video}|t:{t:.3f}"


def two_video_sample(cls, home_name):
    """The sample project with one trimmed, confirmed window per video, the window launched on it."""
    cls.home = harness.new_home(home_name)
    cls.sample = call(cls.home, "cmd_create_sample_project")
    cls.pid = cls.sample["id"]
    cls.videos = {}
    clips, keys = {}, []
    for prefix, t, start, end in GOALS:
        media = next(m for m in cls.sample["media"] if m["name"].startswith(prefix))
        cls.videos[prefix] = media
        call(cls.home, "cmd_merge_detect_events", {"payload": {
            "id": cls.pid, "video": media["name"], "items": [{"t_sec": t, "score": 0.9, "reason": "球入网"}]}})
        k = key(media["name"], t)
        keys.append(k)
        clips[k] = {"start": start, "end": end, "goalT": t, "trimmed": True}
    call(cls.home, "cmd_save_review_state", {"payload": {"id": cls.pid, "confirmed": keys, "rejected": [], "clips": clips}})
    cls.keys = keys
    cls.app = harness.launch_with_engine(cls.home)
    cls.s = cls.app.session


def video_path(home, media):
    return media.get("source") or media["path"]


def luma_frame(path, at, size):
    """One frame of a video at `at` seconds as grey bytes of `size`."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-ss", f"{at:.3f}", "-i", path, "-frames:v", "1",
                          "-vf", f"scale={size[0]}:{size[1]}", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         capture_output=True, check=True, timeout=60).stdout
    assert len(out) == size[0] * size[1], len(out)
    return out


def mean_diff(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


class ExportStudio(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        two_video_sample(cls, "export_studio")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def status(self):
        return invoke(self.s, "cmd_preview_status")["ok"]

    draft = plan_e2e.ExportPlan.draft

    def enter_studio(self):
        s = self.s
        harness.open_from_home(s, self.pid)
        harness.record_toasts(s)
        wait_for(s, f"const b = document.querySelector('{testid('btn-mode-export')}'); return !!b && !b.disabled",
                 "the workspace with 导出 enabled", timeout=60)
        s.click(s.find(testid("btn-mode-export")))
        wait_for(s, f"return !!document.querySelector('{testid('export-plan')}')", "the studio")

    def press_key(self, value, *mods):
        """A real key press through WebDriver, with modifier keys held."""
        down = [{"type": "keyDown", "value": m} for m in mods]
        up = [{"type": "keyUp", "value": m} for m in reversed(mods)]
        self.s.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kbd", "actions": [
            *down, {"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}, *up]}]})
        self.s.cmd("DELETE", "/actions")

    def head(self):
        """The export play head, seconds, as the transport reads it."""
        m, sec = self.text("export-time").split(" / ")[0].split(":")
        return int(m) * 60 + float(sec)

    def text(self, name):
        return self.s.execute(f"return document.querySelector('{testid(name)}')?.textContent ?? null")

    def shoot_window(self, name):
        """The window as the screen shows it (the native player included), to $KV_E2E_SHOTS/<name>.png."""
        folder = os.environ.get("KV_E2E_SHOTS", "")
        if not folder:
            return
        g = dict(line.split("=", 1) for line in harness.xdotool("getwindowgeometry", "--shell", harness.main_window(self.s)).split())
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab",
                        "-video_size", f"{g['WIDTH']}x{g['HEIGHT']}", "-i", f"{harness.desktop().display}+{g['X']},{g['Y']}",
                        "-frames:v", "1", os.path.join(folder, f"{name}.png")], check=True, timeout=30)

    def player_picture(self, size=(160, 90)):
        """The player's area as the screen shows it, grey, scaled to `size` (the native player
        lies over the page there)."""
        s = self.s
        left, top, right, bottom, vw, vh, _ = s.execute("""const r = document.getElementById('player').getBoundingClientRect();
            return [r.left, r.top, r.right, r.bottom, window.innerWidth, window.innerHeight, window.devicePixelRatio]""")
        g = dict(line.split("=", 1) for line in harness.xdotool("getwindowgeometry", "--shell", harness.main_window(s)).split())
        ox, oy = int(g["X"]) + int(g["WIDTH"]) - vw, int(g["Y"]) + int(g["HEIGHT"]) - vh
        # the player keeps the video's 16:9 inside its area, centred
        bw, bh = right - left, bottom - top
        w = min(bw, bh * 16 / 9)
        h = w * 9 / 16
        x, y = left + (bw - w) / 2, top + (bh - h) / 2
        w, h = int(w - 4) & ~1, int(h - 4) & ~1
        out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "x11grab", "-video_size", f"{w}x{h}",
                              "-i", f"{harness.desktop().display}+{ox + int(x) + 2},{oy + int(y) + 2}", "-frames:v", "1",
                              "-vf", f"scale={size[0]}:{size[1]}", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                             capture_output=True, check=True, timeout=30).stdout
        return out

    def test_play_across_the_join_space_and_undo(self):
        s = self.s
        self.enter_studio()
        s.click(s.find(testid("export-mode-merge")))
        wait_for(s, f"return document.querySelector('{testid('export-plan')}').dataset.exportMode === 'merge'", "merge")
        # the film: the 2 s cover intro, 4 s of the first video, 10 s of the second
        self.assertEqual(s.execute(f"return Number(document.querySelector('{testid('export-timeline')}').dataset.length)"), 16)
        wait_for(s, f"return document.querySelector('{testid('export-picture')}').dataset.overlay === 'on'", "overlay editing")

        # ▶ from the start: the still makes way for the player, the intro holds, then the cut plays
        s.click(s.find(testid("btn-export-play")))
        wait_for(s, f"return document.querySelector('{testid('export-picture')}').dataset.overlay === 'off'", "the player shown")
        wait_for(s, f"return document.querySelector('{testid('btn-export-play')}').textContent === '❚❚'", "the pause sign")
        first = self.videos["D01"]["name"]
        harness.wait_until(lambda: (lambda st: st if st["playing"] and first in st.get("path", "") else None)(self.status()),
                           20, "the first clip playing")
        second = self.videos["D02"]["name"]
        st = harness.wait_until(lambda: (lambda st: st if st["playing"] and second in st.get("path", "") and st["t"] > 25.5 else None)(
            self.status()), 30, "the second video playing after the join")
        self.assertLess(st["t"], 35.2, st)
        # the export play head follows the player past the join: 6 s of the film plus the clip's own
        harness.wait_until(lambda: self.head() > 6.3 or None, 10, "the play head past the join")
        self.assertEqual(self.text("export-chip-seg"), "段 2/2")

        # what the player shows is the second video's picture, not the first's
        self.shoot_window("export-studio-playing")
        shown = self.player_picture()
        t = self.status()["t"]
        near_second = mean_diff(shown, luma_frame(video_path(self.home, self.videos["D02"]), t, (160, 90)))
        near_first = mean_diff(shown, luma_frame(video_path(self.home, self.videos["D01"]), 10.0, (160, 90)))
        self.assertLess(near_second, near_first * 0.6, (near_second, near_first))

        # the space bar pauses the cut and plays it again, the focus on the page's body
        s.execute("document.activeElement && document.activeElement.blur()")
        self.press_key(" ")
        harness.wait_until(lambda: (not self.status()["playing"]) or None, 10, "paused by the space bar")
        wait_for(s, f"return document.querySelector('{testid('btn-export-play')}').textContent === '▶'", "the play sign")
        self.assertFalse([t for t in harness.toasts_since(s) if t.startswith("无法播放")])
        self.press_key(" ")
        harness.wait_until(lambda: self.status()["playing"] or None, 10, "playing again")
        self.press_key(" ")
        harness.wait_until(lambda: (not self.status()["playing"]) or None, 10, "paused again")

        # a transition chosen, then Ctrl+Z: the page and the draft on disk take it back
        s.click(s.find(testid("export-transition-dissolve")))
        harness.wait_until(lambda: (self.draft() or {}).get("transition") == "dissolve" or None, 10, "the dissolve in the draft")
        s.execute("document.activeElement && document.activeElement.blur()")
        self.press_key("z", "\ue009")
        wait_for(s, f"return document.querySelector('{testid('export-transition-cut')}').getAttribute('aria-pressed') === 'true'",
                 "the hard cut back in the page")
        harness.wait_until(lambda: (self.draft() or {}).get("transition") == "cut" or None, 10, "the hard cut back in the draft")
        self.assertEqual(self.draft()["exportMode"], "merge")
        harness.wait_toast_seen(s, "已撤销")
        # and Ctrl+Shift+Z brings it again
        self.press_key("z", "\ue009", "\ue008")
        harness.wait_until(lambda: (self.draft() or {}).get("transition") == "dissolve" or None, 10, "the dissolve redone")


if __name__ == "__main__":
    unittest.main()
