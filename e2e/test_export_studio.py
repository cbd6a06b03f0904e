"""The export studio in the real window, on the sample project with one confirmed goal in each
of its two videos: ▶ plays the merged film's cover intro and then the cut across the join into
the second video, the native player showing that video's picture (an X screenshot against frames
of both videos); the space bar pauses and plays the cut; Ctrl+Z takes back a transition in the
page and in the draft on disk. 设为封面 at a point of the tracks puts that time in the plan, and
the film the studio's own run button exports opens on that frame. 纯画面 and 文字在上 swap the
player and the still under the overlays (the player never lies over the still), and a press on
the tracks while the film plays shows the cut at that point in the player. From the review, a confirmed
row and 全部已标 · 去导出 show the studio with nothing of the player left on screen outside its
place; 加入导出 on two of three rows and 用所选导出 · 2 export exactly those two."""

import json
import os
import subprocess
import unittest

import harness
from harness import invoke, wait_for
from test_calibration import project_file, testid
import test_export_plan as plan_e2e
import test_workspace as ws_e2e

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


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


class StudioCase(unittest.TestCase):
    """The studio's window tests: a fresh profile and window per class, and the page's helpers."""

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

    def enter_merged(self):
        self.enter_studio()
        self.s.click(self.s.find(testid("export-mode-merge")))
        wait_for(self.s, f"return document.querySelector('{testid('export-plan')}').dataset.exportMode === 'merge'", "merge")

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
        # the pointer out of the picture while it is taken
        harness.xdotool("mousemove", "1599", "999")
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


    def screen_matches_the_page(self, what, inside=None):
        """The window as the screen shows it against the page's own drawing: a layer the screen
        did not repaint (a blank rectangle) or a native player left on top differs there. Compared
        inside `inside` (page left, top, right, bottom), else outside the player's place while the
        player is shown, else everywhere."""
        s = self.s
        wait_for(s, f"return document.querySelectorAll('{testid('toast')}').length === 0", "the toasts gone", timeout=20)
        # two painted frames after the last change
        s.execute_async("const done = arguments[arguments.length - 1];"
                        " requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
        screen, page, offset = ws_e2e.screen_and_page(s, f"export-{what}")
        vw, vh = page[0], page[1]
        left, top, right, bottom = s.execute("""const p = document.getElementById('player');
            const r = p ? p.getBoundingClientRect() : {left: 0, top: 0, right: 0, bottom: 0};
            return [r.left, r.top, r.right, r.bottom]""")
        player_shown = self.status()["open"] and s.execute(
            f"return document.querySelector('{testid('export-picture')}')?.dataset.overlay === 'off'")
        if inside:
            bands = [inside]
        elif player_shown:
            bands = [(0, 0, vw, top - 2), (0, bottom + 2, vw, vh), (0, top - 2, left - 2, bottom + 2), (right + 2, top - 2, vw, bottom + 2)]
        else:
            bands = [(0, 0, vw, vh)]
        for band in bands:
            self.assertLess(ws_e2e.differing_share(screen, page, offset, band), 0.01, f"{what}: the screen differs from the page in {band}")

    def picture_box(self):
        """The studio's picture area, page pixels (left, top, right, bottom)."""
        return self.s.execute(f"""const r = document.querySelector('{testid('export-overlay-area')}').getBoundingClientRect();
            return [r.left + 2, r.top + 2, r.right - 2, r.bottom - 2]""")

    def player_shows(self, media, at, other, other_at):
        """The player's area on screen is the frame of `media` at `at`, not that of `other`."""
        shown = self.player_picture()
        near = mean_diff(shown, luma_frame(video_path(self.home, media), at, (160, 90)))
        far = mean_diff(shown, luma_frame(video_path(self.home, other), other_at, (160, 90)))
        self.assertLess(near, far * 0.6, (near, far))

    def press_ruler_at(self, t):
        """A real press and release on the tracks' ruler at `t` seconds of the film."""
        s = self.s
        width, length = s.execute(f"""const r = document.querySelector('{testid('export-timeline-ruler')}').getBoundingClientRect();
            return [r.width, Number(document.querySelector('{testid('export-timeline')}').dataset.length)]""")
        ruler = s.find(testid("export-timeline-ruler"))
        x = width * (t / length) - width / 2
        s.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "x": int(round(x)), "y": 0, "duration": 0, "origin": {ELEMENT: ruler}},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        s.cmd("DELETE", "/actions")


class ExportStudio(StudioCase):
    @classmethod
    def setUpClass(cls):
        two_video_sample(cls, "export_studio")

    def test_play_across_the_join_space_and_undo(self):
        s = self.s
        self.enter_merged()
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
        self.shoot_window("export-studio")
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
        # on the tracks no label runs into another: 叠化 below the clips' labels, the cover frame
        # mark's label past the cover block
        overlaps = s.execute(f"""const box = (e) => e.getBoundingClientRect();
            const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
            const join = box(document.querySelector('{testid('export-tl-join')}'));
            const labels = [...document.querySelectorAll('{testid('export-tl-clip')} .xt-text')].map(box);
            const mark = box(document.querySelector('{testid('export-tl-cover-mark')} .xt-mark-text'));
            const cover = box(document.querySelector('{testid('export-tl-cover')}'));
            return {{join: labels.some((l) => meet(l, join)), mark: meet(mark, cover), text: document.querySelector('{testid('export-tl-join')}').textContent}}""")
        self.assertEqual(overlaps, {"join": False, "mark": False, "text": "叠化"})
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


class CoverFrameAndRun(StudioCase):
    @classmethod
    def setUpClass(cls):
        two_video_sample(cls, "export_cover_frame")

    def test_cover_frame_at_a_point_of_the_tracks_and_the_run_button(self):
        s = self.s
        self.enter_merged()
        # no title over the intro, so that the film's first frame is the cover frame itself
        s.execute(f"document.querySelector('{testid('export-cover-enabled')}').scrollIntoView({{block: 'center'}})")
        s.click(s.find(testid("export-cover-enabled")))
        wait_for(s, f"return document.querySelector('{testid('export-picture')}').dataset.overlay === 'off'", "the player shown")

        # a press on the ruler 2.5 s into the cut (the film's 2 s intro before it)
        self.press_ruler_at(4.5)
        harness.wait_until(lambda: abs(self.head() - 4.5) < 0.2 or None, 10, "the play head at the press")
        head = self.head()
        s.click(s.find(testid("btn-export-set-cover")))
        cover = head - 2.0
        # every time the studio shows counts the intro, as the play head does; the plan keeps the cut's
        label = f"00:{head:04.1f}"
        harness.wait_toast_seen(s, f"已设封面帧 {label}")
        self.assertEqual(self.text("export-cover-frame-row"), f"2s@{label}")
        self.assertEqual(self.text("export-chip-cover"), f"封面 {label}")

        # the studio's own run button: its confirmation, then it waits while the export runs
        self.assertEqual(self.text("btn-export-run"), "导出成片")
        s.click(s.find(testid("btn-export-run")))
        wait_for(s, f"return !!document.querySelector('{testid('btn-export-confirm-start')}')", "the confirmation")
        s.click(s.find(testid("btn-export-confirm-start")))
        wait_for(s, f"""const b = document.querySelector('{testid('btn-export-run')}');
            return b.disabled && b.textContent === '已开始…'""", "the run button waiting")
        wait_for(s, f"return !!document.querySelector('{testid('export-result-dialog')}')"
                    " || window.__kvToastLog.some(t => t.startsWith('导出失败'))", "the export's end", timeout=180)
        self.assertFalse([t for t in harness.toasts_since(s) if t.startswith("导出失败")])
        film = s.execute(f"return document.querySelector('{testid('export-result-file')}').title")
        s.click(s.find(testid("btn-export-result-ok")))
        wait_for(s, f"const b = document.querySelector('{testid('btn-export-run')}'); return !b.disabled && b.textContent === '导出成片'",
                 "the run button back")

        with open(project_file(self.home, self.pid, "out/confirmed.json"), encoding="utf-8") as f:
            plan = json.load(f)
        self.assertAlmostEqual(plan["coverSec"], cover, delta=0.051)
        self.assertEqual(plan["coverIntroSec"], 2)
        # the film opens on the frame of the first clip's video at the cover time
        source = video_path(self.home, self.videos["D01"])
        start = GOALS[0][2]
        first = luma_frame(film, 0.0, (160, 90))
        at_cover = mean_diff(first, luma_frame(source, start + plan["coverSec"], (160, 90)))
        elsewhere = mean_diff(first, luma_frame(source, start + plan["coverSec"] + 1.5, (160, 90)))
        self.assertLess(at_cover, elsewhere / 2, (at_cover, elsewhere))


class PictureAndScrub(StudioCase):
    @classmethod
    def setUpClass(cls):
        two_video_sample(cls, "export_picture_scrub")

    def test_the_picture_swaps_still_and_player_and_a_scrub_shows_the_cut(self):
        s = self.s
        d01, d02 = self.videos["D01"], self.videos["D02"]
        self.enter_merged()
        # overlay editing: the still with the title over it, and no player on top of the page
        wait_for(s, f"return document.querySelector('{testid('export-picture')}').dataset.overlay === 'on'", "overlay editing")
        wait_for(s, f"const i = document.querySelector('{testid('export-overlay-still')}'); return !!i && !i.hidden && i.complete",
                 "the still", timeout=60)
        self.screen_matches_the_page("picture-still", self.picture_box())

        # 纯画面: the player in the picture's place, on the cover frame (the first clip's start)
        s.click(s.find(testid("btn-overlay-toggle")))
        wait_for(s, f"return document.querySelector('{testid('export-picture')}').dataset.overlay === 'off'", "the plain picture")
        self.assertEqual(self.text("btn-overlay-toggle"), "文字在上")
        harness.wait_until(lambda: (lambda st: st if st["open"] and d01["name"] in st.get("path", "") and abs(st["t"] - 8.0) < 0.3
                                    else None)(self.status()), 30, "the player on the first clip's start")
        harness.wait_until(lambda: self.player_shows(d01, 8.0, d02, 30.0) or True, 10, "the first video's picture")

        # 文字在上: the still again, and the player gone from the screen
        s.click(s.find(testid("btn-overlay-toggle")))
        wait_for(s, f"return document.querySelector('{testid('export-picture')}').dataset.overlay === 'on'", "overlay editing again")
        wait_for(s, f"const i = document.querySelector('{testid('export-overlay-still')}'); return !!i && !i.hidden && i.complete",
                 "the still again", timeout=60)
        self.screen_matches_the_page("picture-still-again", self.picture_box())

        # a press on the tracks while the film plays pauses it and shows the cut at the press: 12 s of
        # the film is 6 s into the second clip, the second video's 31 s
        s.click(s.find(testid("btn-export-play")))
        harness.wait_until(lambda: self.status()["playing"] or None, 30, "the film playing")
        self.press_ruler_at(12.0)
        harness.wait_until(lambda: (lambda st: st if not st["playing"] and d02["name"] in st.get("path", "") and abs(st["t"] - 31.0) < 0.3
                                    else None)(self.status()), 30, "the player paused on the second video's 31 s")
        wait_for(s, f"return document.querySelector('{testid('btn-export-play')}').textContent === '▶'", "the play sign")
        # it stays on the player: the pause does not bring the still back over the cut
        s.execute_async("const done = arguments[arguments.length - 1]; setTimeout(() => done(true), 600)")
        self.assertEqual(s.execute(f"return document.querySelector('{testid('export-picture')}').dataset.overlay"), "off")
        self.assertEqual(self.text("export-chip-seg"), "段 2/2")
        harness.wait_until(lambda: self.player_shows(d02, 31.0, d01, 10.0) or True, 10, "the second video's picture")


class ReviewSelection(StudioCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = plan_e2e.confirmed_sample(cls, "export_review_selection", (12.0, 30.0, 45.0))
        # all three windows confirmed
        call(cls.home, "cmd_save_review_state", {"payload": {
            "id": cls.pid, "confirmed": cls.keys, "rejected": [],
            "clips": {k: {"start": t - 6, "end": t + 4, "goalT": t, "trimmed": True} for k, t in zip(cls.keys, (12.0, 30.0, 45.0))}}})

    def test_from_the_review_to_the_studio_and_the_ticked_clips_exported(self):
        s = self.s
        harness.open_from_home(s, self.pid)
        harness.record_toasts(s)
        harness.click_when_ready(s, testid("btn-mode-review"), "the review mode")
        harness.click_when_ready(s, testid("review-filter-confirmed"), "the confirmed list")
        harness.click_when_ready(s, f'[data-testid="review-row"][data-key="{self.keys[1]}"]', "a confirmed row")
        harness.wait_until(lambda: self.status()["open"] or None, 30, "the player open in the review")
        s.click(s.find(testid("btn-review-export")))
        wait_for(s, f"return !!document.querySelector('{testid('export-plan')}')", "the studio")
        # the studio's picture shows the player in its place, and nothing else of it on screen
        harness.wait_until(lambda: self.status()["open"] or None, 30, "the player open in the studio")
        self.screen_matches_the_page("from-review-separate")
        s.click(s.find(testid("export-mode-merge")))
        wait_for(s, f"return document.querySelector('{testid('export-picture')}').dataset.overlay === 'on'", "overlay editing")
        # the still is grabbed after the switch: compare once it is drawn, not while it arrives
        wait_for(s, f"const i = document.querySelector('{testid('export-overlay-still')}'); return !!i && !i.hidden && i.complete",
                 "the still", timeout=60)
        self.screen_matches_the_page("from-review-overlay")

        # back to the review: tick two of the three windows
        s.click(s.find(testid("btn-export-back")))
        harness.click_when_ready(s, testid("btn-review-select-all"), "the confirmed list's export bar")
        wait_for(s, f"return document.querySelectorAll('{testid('review-row-pick')}:checked').length === 3", "all ticked by the studio")
        s.click(s.find(f'[data-testid="review-row-pick"][data-key="{self.keys[1]}"]'))
        wait_for(s, f"return document.querySelector('{testid('btn-review-export-selected')}').textContent === '用所选导出 · 2'",
                 "the count of the ticked ones")
        s.click(s.find(testid("btn-review-export-selected")))
        wait_for(s, f"return !!document.querySelector('{testid('export-plan')}')", "the studio again")
        rows = s.execute(f"return [...document.querySelectorAll('{testid('export-clip')}')].map(r => r.dataset.key)")
        self.assertEqual(rows, [self.keys[0], self.keys[2]])

        s.click(s.find(testid("export-mode-separate")))
        wait_for(s, f"return document.querySelector('{testid('btn-export-run')}').textContent === '导出 2 个文件'", "the run button's count")
        s.click(s.find(testid("btn-export-run")))
        wait_for(s, f"return !!document.querySelector('{testid('btn-export-confirm-start')}')", "the confirmation")
        # one row a name: each field under the one before, all of one width, its label beside it
        boxes = s.execute(f"""return [...document.querySelectorAll('{testid('export-confirm-name')}')].map(i => {{
            const r = i.getBoundingClientRect(), l = i.closest('label').getBoundingClientRect();
            return [r.left, r.top, r.bottom, r.width, l.left]; }})""")
        self.assertEqual(len(boxes), 2)
        self.assertGreaterEqual(boxes[1][1], boxes[0][2])
        self.assertEqual((boxes[0][0], boxes[0][3]), (boxes[1][0], boxes[1][3]))
        self.assertGreater(boxes[0][0], boxes[0][4] + 20)
        # and inside the dialog
        right = s.execute(f"return document.querySelector('{testid('export-confirm-dialog')}').getBoundingClientRect().right")
        self.assertLessEqual(boxes[0][0] + boxes[0][3], right)
        harness.screenshot(s, "export-confirm-separate")
        s.click(s.find(testid("btn-export-confirm-start")))
        wait_for(s, f"return !!document.querySelector('{testid('export-result-dialog')}')"
                    " || window.__kvToastLog.some(t => t.startsWith('导出失败'))", "the export's end", timeout=180)
        files = s.execute(f"return [...document.querySelectorAll('{testid('export-result-file')}')].map(f => f.title)")
        self.assertEqual(len(files), 2, files)
        for path in files:
            self.assertTrue(os.path.isfile(path), path)
        with open(project_file(self.home, self.pid, "out/confirmed.json"), encoding="utf-8") as f:
            plan = json.load(f)
        self.assertEqual([c["key"] for c in plan["clips"]], [self.keys[0], self.keys[2]])
        self.assertEqual(plan["exportMode"], "separate")


if __name__ == "__main__":
    unittest.main()
