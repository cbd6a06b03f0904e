"""The review screen in the real window on the sample project with detected events: two
candidates confirmed and one rejected with real pointer presses, undo and redo with the real
keys, one window trimmed with 开始/结束 at the play head; review_state.json on disk then holds
exactly those decisions and windows."""

import json
import os
import time
import unittest

import harness
import webdriver
from harness import wait_for

call = harness.korvane_call
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def testid(name):
    return f'[data-testid="{name}"]'


def goals(*times):
    return [{"t_sec": t, "score": 0.9, "reason": "net_z=3.1 crossed"} for t in times]


class SampleWithEvents(harness.AppTest):
    """One launch on the sample project whose current video has the candidates `events()`."""

    @classmethod
    def events(cls):
        return []

    @classmethod
    def setUpClass(cls):
        cls.home, cls.sample, current = harness.sample_with_events(cls.home_name, cls.events())
        cls.pid, cls.video = cls.sample["id"], current["name"]
        cls.app = harness.launch_with_engine(cls.home)
        cls.s = cls.app.session


class ReviewWindow(SampleWithEvents):
    """The review screen's controls and the review state on disk."""

    def key(self, t):
        return f"{self.video}|t:{t:.3f}"

    def state_on_disk(self):
        for root, dirs, _files in os.walk(self.home):
            if os.path.basename(root) == "projects" and self.pid in dirs:
                path = os.path.join(root, self.pid, "out", "review_state.json")
                if os.path.exists(path):
                    with open(path, encoding="utf-8") as f:
                        return json.load(f)
        return None

    def click(self, css, what=None):
        for attempt in range(3):
            wait_for(self.s, f"const e = document.querySelector('{css}'); return !!e && !e.disabled", what or css, timeout=30)
            try:
                return self.s.click(self.s.find(css))
            except webdriver.WebDriverError as e:
                # the screen draws anew after every action: find the control again; a screen
                # just entered may still lie under the last one's fading cover
                if not ("stale" in str(e) or "not interactable" in str(e)) or attempt == 2:
                    raise
                time.sleep(0.3)

    def current_key(self):
        return self.s.execute("const r = document.querySelector('.rv-row.on'); return r ? r.dataset.key : null")

    def choose(self, filter_name, t):
        self.click(testid(f"review-filter-{filter_name}"))
        self.click(f'[data-testid="review-row"][data-key="{self.key(t)}"]', f"the row at {t}")
        wait_for(self.s, f"return document.querySelector('.rv-row.on')?.dataset.key === '{self.key(t)}'", f"the row at {t} current")

    def wait_latest(self, text):
        return wait_for(self.s, f"const e = document.querySelector('{testid('review-latest')}'); "
                        f"return e && e.textContent.includes({json.dumps(text)}) ? e.textContent : null", text)


class Review(ReviewWindow):
    home_name = "review"

    @classmethod
    def events(cls):
        return goals(20.0, 60.0, 100.0)

    def test_decide_undo_redo_and_trim(self):
        s = self.s
        harness.open_from_home(s, self.pid)
        self.click(testid("btn-mode-review"))
        wait_for(s, f"return document.querySelectorAll('{testid('review-row')}').length === 3", "three candidates")
        self.assertEqual(s.execute(f"return document.querySelector('{testid('review-heading')}').textContent.trim()"), "候选 3")

        # decisions with the pointer: confirm 20 s and 60 s, reject 100 s
        chips_top = f"return document.querySelector('{testid('review-filter-active')}').getBoundingClientRect().top"
        before = s.execute(chips_top)
        self.choose("active", 20.0)
        self.click(testid("btn-review-confirm"))
        self.wait_latest("确认进球 · 00:20.0")
        # the hint of an open window comes on its own line: the chips stay where they were
        wait_for(s, f"return !!document.querySelector('{testid('review-open-hint')}')", "the open window's hint")
        self.assertEqual(s.execute(chips_top), before)
        self.choose("active", 60.0)
        self.click(testid("btn-review-confirm"))
        self.wait_latest("确认进球 · 01:00.0")
        self.choose("active", 100.0)
        self.click(testid("btn-review-reject"))
        self.wait_latest("否决 · 01:40.0")

        # the keys: undo the rejection and the second confirmation, then redo both
        win = harness.main_window(s)
        harness.press_key(win, "ctrl+z")
        wait_for(s, f"return document.querySelector('.rv-row.on')?.dataset.key === '{self.key(100.0)}' && "
                 f"document.querySelector('.rv-row.on').dataset.status === 'pending'", "the rejection undone")
        harness.press_key(win, "ctrl+z")
        self.wait_latest("确认进球 · 00:20.0")
        state = self.state_on_disk()
        self.assertEqual(state["confirmed"], [self.key(20.0)])
        self.assertEqual(state["rejected"], [])
        harness.press_key(win, "ctrl+shift+z")
        self.wait_latest("确认进球 · 01:00.0")
        harness.press_key(win, "ctrl+y")
        self.wait_latest("否决 · 01:40.0")
        wait_for(s, f"return document.querySelector('{testid('review-count-rejected')}').textContent === '1'", "one rejected")

        # trim the 20 s goal: the play head 3 s on marks the start, 9 s further the end
        self.choose("confirmed", 20.0)
        self.click(testid("btn-review-fwd3"))
        wait_for(s, f"return document.querySelector('{testid('review-chip-playhead')}').textContent === '播放 00:23.0'", "the play head at 23 s")
        self.click(testid("btn-review-mark-start"))
        wait_for(s, f"return document.querySelector('{testid('review-fact-range')}').textContent.startsWith('00:23.0 – ')", "the start marked")
        for _ in range(3):
            self.click(testid("btn-review-fwd3"))
        wait_for(s, f"return document.querySelector('{testid('review-chip-playhead')}').textContent === '播放 00:32.0'", "the play head at 32 s")
        self.click(testid("btn-review-mark-end"))
        wait_for(s, f"return document.querySelector('{testid('review-fact-range')}').textContent === '00:23.0 – 00:32.0'", "the end marked")
        harness.screenshot(s, "review-trim")

        def settled():
            st = self.state_on_disk()
            clip = (st or {}).get("clips", {}).get(self.key(20.0), {})
            return st if clip.get("end") is not None and abs(clip["end"] - 32.0) < 0.15 else None
        state = harness.wait_until(settled, 10, "the trimmed window on disk")
        self.assertEqual(sorted(state["confirmed"]), sorted([self.key(20.0), self.key(60.0)]))
        self.assertEqual(state["rejected"], [self.key(100.0)])
        self.assertEqual(sorted(state["clips"]), sorted([self.key(20.0), self.key(60.0)]))
        trimmed = state["clips"][self.key(20.0)]
        self.assertAlmostEqual(trimmed["start"], 23.0, delta=0.15)
        self.assertAlmostEqual(trimmed["end"], 32.0, delta=0.15)
        self.assertEqual(trimmed["goalT"], 20.0)
        self.assertIs(trimmed["trimmed"], False)
        self.assertEqual(state["clips"][self.key(60.0)], {"start": 50.0, "end": 70.0, "goalT": 60.0, "trimmed": False})


class TrimUndoRedo(ReviewWindow):
    """A confirmed goal trimmed with 开始/结束, its confirmation undone and redone with the real
    keys: the redo gives back the trimmed window, on screen and on disk."""

    home_name = "review-trim-undo"

    @classmethod
    def events(cls):
        return goals(20.0, 60.0)

    def clip_on_disk(self, t):
        return ((self.state_on_disk() or {}).get("clips") or {}).get(self.key(t))

    def test_redo_gives_back_the_trimmed_window(self):
        s = self.s
        harness.open_from_home(s, self.pid)
        self.click(testid("btn-mode-review"))
        wait_for(s, f"return document.querySelectorAll('{testid('review-row')}').length === 2", "two candidates")
        self.choose("active", 20.0)
        self.click(testid("btn-review-confirm"))
        self.wait_latest("确认进球 · 00:20.0")
        self.choose("confirmed", 20.0)
        self.click(testid("btn-review-fwd3"))
        wait_for(s, f"return document.querySelector('{testid('review-chip-playhead')}').textContent === '播放 00:23.0'", "the play head at 23 s")
        self.click(testid("btn-review-mark-start"))
        for _ in range(3):
            self.click(testid("btn-review-fwd3"))
        wait_for(s, f"return document.querySelector('{testid('review-chip-playhead')}').textContent === '播放 00:32.0'", "the play head at 32 s")
        self.click(testid("btn-review-mark-end"))
        wait_for(s, f"return document.querySelector('{testid('review-fact-range')}').textContent === '00:23.0 – 00:32.0'", "the window marked")
        harness.wait_until(lambda: abs((self.clip_on_disk(20.0) or {}).get("end", 0) - 32.0) < 0.15 or None, 10, "the marked window on disk")
        marked = self.clip_on_disk(20.0)

        win = harness.main_window(s)
        harness.press_key(win, "ctrl+z")
        harness.wait_until(lambda: (self.state_on_disk() or {}).get("confirmed") == [] or None, 10, "the confirmation undone on disk")
        self.assertIsNone(self.clip_on_disk(20.0))
        harness.press_key(win, "ctrl+shift+z")
        harness.wait_until(lambda: (self.state_on_disk() or {}).get("confirmed") == [self.key(20.0)] or None, 10, "the confirmation redone on disk")
        self.assertEqual(self.clip_on_disk(20.0), marked)
        self.assertAlmostEqual(marked["start"], 23.0, delta=0.15)
        self.choose("confirmed", 20.0)
        wait_for(s, f"return document.querySelector('{testid('review-fact-range')}').textContent === '00:23.0 – 00:32.0'", "the window shown again")

        # the window confirmed: its tick for the export stands inside its row's card
        self.click(testid("btn-review-confirm-window"))
        inside = wait_for(s, f"""const p = document.querySelector('{testid('review-row-pick')}');
            if (!p) return null;
            const a = p.getBoundingClientRect(), b = p.closest('li').querySelector('{testid('review-row')}').getBoundingClientRect();
            return a.left >= b.left && a.right <= b.right && a.top >= b.top && a.bottom <= b.bottom ? 'inside' : JSON.stringify([a, b])""",
                          "the export tick")
        self.assertEqual(inside, "inside")
        harness.screenshot(s, "review-confirmed")


class ToastsClearOfTransport(ReviewWindow):
    """A run of rejections with the transport's 否决: one toast at a time, standing where it covers
    none of the review's controls, the picture or the timeline."""

    home_name = "review-toasts"

    @classmethod
    def events(cls):
        return goals(*(10.0 + 8 * i for i in range(12)))

    def test_rejections_leave_one_toast_off_the_controls(self):
        s = self.s
        harness.open_from_home(s, self.pid)
        self.click(testid("btn-mode-review"))
        wait_for(s, f"return document.querySelectorAll('{testid('review-row')}').length === 12", "twelve candidates")
        for n in range(1, 9):
            self.click(testid("btn-review-reject"))
            wait_for(s, f"return document.querySelector('{testid('review-count-rejected')}').textContent === '{n}'", f"{n} rejected")
            # the toast is placed on the next frame
            shown = wait_for(s, f"""const ts = [...document.querySelectorAll('{testid('toast')}')];
                if (!ts.some(t => t.textContent.startsWith('已否决'))) return null;
                const boxes = ts.map(t => t.getBoundingClientRect());
                const hit = ['btn-review-reject', 'btn-review-confirm', 'btn-review-next', 'btn-review-prev',
                             'review-transport', 'ws-player', 'editor-timeline']
                  .map(id => document.querySelector(`[data-testid="${{id}}"]`)).filter(Boolean)
                  .filter(b => {{ const r = b.getBoundingClientRect();
                    return boxes.some(t => t.left < r.right && r.left < t.right && t.top < r.bottom && r.top < t.bottom); }})
                  .map(b => b.dataset.testid);
                return {{count: ts.filter(t => t.textContent.startsWith('已否决')).length, hit}}""", f"the toast of rejection {n}")
            self.assertEqual(shown, {"count": 1, "hit": []}, f"after rejection {n}")
        harness.screenshot(s, "review-toast")


class RenamedAndRemovedVideo(ReviewWindow):
    """The reviewed video renamed (改名) in the media panel: its calibration, candidates and
    decision go with it, on screen and on disk; removed, its candidates leave the review, and a
    restore from home's trash brings them back with the decision."""

    home_name = "review-renamed"
    renamed = "东门.mp4"

    @classmethod
    def events(cls):
        return goals(20.0, 60.0)

    def project_json(self, rel):
        for root, dirs, _files in os.walk(self.home):
            if os.path.basename(root) == "projects" and self.pid in dirs:
                path = os.path.join(root, self.pid, rel)
                if os.path.exists(path):
                    with open(path, encoding="utf-8") as f:
                        return json.load(f)
        return None

    def rows(self):
        return self.s.execute(f"return [...document.querySelectorAll('{testid('review-row')}')].map(r => [r.dataset.key, r.dataset.status])")

    def listed(self):
        """The rows of the review under 待复核 and under 已确认, as [key, status]."""
        self.click(testid("btn-mode-review"))
        wait_for(self.s, f"return !!document.querySelector('{testid('review-filter-active')}') || !!document.querySelector('{testid('review-empty')}')",
                 "the review")
        out = {}
        for name in ("active", "confirmed"):
            if self.s.execute(f"return !!document.querySelector('{testid('review-filter-' + name)}')"):
                self.click(testid(f"review-filter-{name}"))
                wait_for(self.s, f"return document.querySelector('{testid('review-filter-' + name)}').classList.contains('on')", f"the filter {name}")
            out[name] = self.rows()
        return out

    def in_media_panel(self):
        self.click(testid("btn-ws-brand"))
        wait_for(self.s, f"return !!document.querySelector('{testid('media-panel')}')", "the media panel")

    def media_row(self, name):
        return f'[data-testid="media-row"][data-media-row="{name}"]'

    def test_rename_carries_the_review_and_remove_takes_it_out(self):
        s, old = self.s, self.video
        camera = old.split("_")[0]
        harness.open_from_home(s, self.pid)
        self.assertEqual(self.listed(), {"active": [[self.key(20.0), "pending"], [self.key(60.0), "pending"]], "confirmed": []})
        self.choose("active", 20.0)
        self.click(testid("btn-review-confirm"))
        self.wait_latest("确认进球 · 00:20.0")

        # renamed through the page's prompt
        self.in_media_panel()
        # the workspace is read anew after the rename: this one is marked to tell it from the next
        s.execute(f"document.querySelector('{testid('screen-workspace')}').dataset.before = 'rename'")
        self.click(f"{self.media_row(old)} {testid('btn-media-rename')}")
        field = wait_for(s, f"return document.querySelector('{testid('prompt-input')}')", "the name prompt")
        s.cmd("POST", f"/element/{field[ELEMENT]}/clear", {})
        s.send_keys(field[ELEMENT], self.renamed)
        self.click(testid("btn-prompt-ok"))
        wait_for(s, f"const w = document.querySelector('{testid('screen-workspace')}');"
                 f"return !!w && !w.dataset.before && !!document.querySelector('{self.media_row(self.renamed)}')", "the workspace read anew")
        self.assertEqual(s.execute(f"return document.querySelector('{testid('ws-chip-media')}').textContent"), self.renamed)
        self.video = self.renamed
        rois = self.project_json("config/rois.json")
        self.assertIn("东门", rois)
        self.assertNotIn(camera, rois)
        self.assertEqual(self.state_on_disk()["confirmed"], [self.key(20.0)])
        self.assertEqual(call(self.home, "cmd_check_project", {"id": self.pid})["blockers"], 0)
        self.assertEqual(self.listed(), {"active": [[self.key(60.0), "pending"]], "confirmed": [[self.key(20.0), "confirmed"]]})

        # removed: the native confirm box answered with Return
        self.in_media_panel()
        before = harness.visible_windows()
        self.click(f"{self.media_row(self.renamed)} {testid('btn-media-remove')}")
        harness.press_key(harness.new_window(before, "the confirm box"), "Return")
        wait_for(s, f"return !document.querySelector('{self.media_row(self.renamed)}')", "the row gone")
        self.assertEqual(self.listed(), {"active": [], "confirmed": []})
        entry = next(e for e in call(self.home, "cmd_trash_list")["items"] if e["kind"] == "media")

        # restored from home's trash tab
        self.click(testid("btn-ws-home"))
        wait_for(s, f"return !!document.querySelector('{testid('screen-home')}')", "home")
        self.click(testid("home-tab-trash"))
        self.click(testid("btn-trash-refresh"))
        self.click(f'[data-testid="trash-row"][data-trash-id="{entry["id"]}"] {testid("btn-trash-restore")}', "the removed video in the trash")
        harness.wait_until(lambda: any(m["name"] == self.renamed for m in call(self.home, "cmd_get_project", {"id": self.pid})["media"]) or None,
                           20, "the video restored")
        self.click(testid("home-tab-projects"))
        self.click(f'{harness.wait_project_card(s, self.pid)} {testid("btn-home-project-open")}')
        wait_for(s, f"return !!document.querySelector('{testid('screen-workspace')}')", "the workspace", 60)
        self.assertEqual(self.listed(), {"active": [[self.key(60.0), "pending"]], "confirmed": [[self.key(20.0), "confirmed"]]})
        wait_for(s, f"return !document.querySelector('{testid('ws-chip-loading')}') && !document.querySelector('{testid('toast')}')",
                 "the preview open and the toasts gone", 60)
        harness.screenshot(s, "review-after-rename-and-restore")


class WindowsAcrossTwoVideos(ReviewWindow):
    """Three goals confirmed across the sample's two videos, one window trimmed with 开始/结束 and
    confirmed with 确认本段时间 (the preview going over to the other video): the toast and the
    tips bar count the two windows still open, before and after the project is opened again, and
    review_state.json holds the one confirmed window."""

    home_name = "review-two-videos"

    @classmethod
    def setUpClass(cls):
        cls.home, cls.sample, current = harness.sample_with_events(cls.home_name, goals(20.0, 60.0))
        cls.pid, cls.video = cls.sample["id"], current["name"]
        cls.other = next(m["name"] for m in cls.sample["media"] if m["name"] != cls.video)
        call(cls.home, "cmd_merge_detect_events", {"payload": {"id": cls.pid, "video": cls.other, "items": goals(30.0)}})
        cls.app = harness.launch_with_engine(cls.home)
        cls.s = cls.app.session

    def tip(self):
        return self.s.execute(f"return document.querySelector('{testid('ws-tips')}')?.textContent.replace(/\\s+/g, ' ') ?? ''")

    def confirm_window(self, key, open_left):
        s = self.s
        self.click(testid("review-filter-confirmed"))
        self.click(f'[data-testid="review-row"][data-key="{key}"]', key)
        wait_for(s, f"return document.querySelector('.rv-row.on')?.dataset.key === '{key}'", f"{key} current")
        self.click(testid("btn-review-fwd3"))
        self.click(testid("btn-review-mark-start"))
        wait_for(s, f"return [...document.querySelectorAll('{testid('toast')}')].some(t => t.textContent.startsWith('已设开始'))", "the start marked")
        self.click(testid("btn-review-fwd3"))
        self.click(testid("btn-review-mark-end"))
        wait_for(s, f"return [...document.querySelectorAll('{testid('toast')}')].some(t => t.textContent.startsWith('已设结束'))", "the end marked")
        self.click(testid("btn-review-confirm-window"))
        wait_for(s, f"return [...document.querySelectorAll('{testid('toast')}')].some(t => t.textContent === '本段时间已确认 · 还有 {open_left} 段待标')",
                 f"{open_left} windows left")
        wait_for(s, f"return document.querySelector('{testid('ws-tips')}')?.textContent.includes('还剩 {open_left} 段未确认')", "the tip's count")
        self.assertNotIn("下一步：导出", self.tip())

    def test_the_toast_and_the_tip_count_the_open_windows(self):
        s = self.s
        mine, other = f"{self.video}|t:20.000", f"{self.other}|t:30.000"
        harness.open_from_home(s, self.pid)
        self.click(testid("btn-mode-review"))
        wait_for(s, f"return document.querySelectorAll('{testid('review-row')}').length === 3", "three candidates")
        for key in (mine, self.key(60.0), other):
            self.click(testid("review-filter-active"))
            self.click(f'[data-testid="review-row"][data-key="{key}"]', key)
            self.click(testid("btn-review-confirm"))
            wait_for(s, f"return document.querySelector('.rv-row.on')?.dataset.key === '{key}' && "
                        "document.querySelector('.rv-row.on').dataset.status === 'confirmed'", f"{key} confirmed")
        # the other video's goal first: the preview goes over to its video, then back to the next open window's
        self.confirm_window(other, 2)
        state = harness.wait_until(lambda: (lambda st: st if st and (st["clips"].get(other) or {}).get("trimmed") else None)(self.state_on_disk()),
                                   10, "the confirmed window on disk")
        self.assertEqual(sorted(state["confirmed"]), sorted([mine, self.key(60.0), other]))
        self.assertEqual([k for k, w in state["clips"].items() if w["trimmed"]], [other])

        # opened again, the counts are the file's
        self.click(testid("btn-ws-home"))
        card = harness.wait_project_card(s, self.pid)
        s.click(s.find(f'{card} {testid("btn-home-project-open")}'))
        wait_for(s, f"return document.querySelector('{testid('ws-tips')}')?.textContent.includes('还剩 2 段未确认')", "the tip after opening again", 60)
        self.click(testid("btn-mode-review"))
        self.confirm_window(mine, 1)


CONTROLS_UNDER_TOASTS = """
    const ts = [...document.querySelectorAll('[data-testid="toast"]')];
    const boxes = ts.map(t => t.getBoundingClientRect());
    // what is pressed, dragged or typed into, and what lies over the page: the native picture
    const controls = 'button, input, select, textarea, a[href], [role="slider"], [role="tab"], [role="separator"],'
      + ' [tabindex]:not([tabindex="-1"]), canvas, .ws-player, [data-testid="timeline-body"], [data-testid="export-timeline-body"]';
    const hit = [...document.querySelectorAll(controls)].filter(e => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden'
        && boxes.some(t => t.left < r.right && r.left < t.right && t.top < r.bottom && r.top < t.bottom);
    }).map(e => e.dataset.testid || e.className || e.tagName);
    return {texts: ts.map(t => t.textContent), hit};
"""


class ToastsClearOfControls(ReviewWindow):
    """In every mode of the workspace and on the home screen, two toasts of different kinds at once
    (the theme switched and back with the tool bar's switch): each stands where it covers no
    control, no timeline and not the native picture."""

    home_name = "review-toasts-modes"
    # each mode, the button that enters it, and an element that shows it is drawn
    MODES = [
        ("edit", "btn-ws-brand", "media-panel"),
        ("roi", "btn-mode-roi", "roi-panel"),
        ("mask", "btn-mode-mask", "mask-panel"),
        ("scan", "btn-mode-scan", "scan-panel"),
        ("history", "btn-mode-history", "ws-right"),
        ("review", "btn-mode-review", "review-transport"),
        ("export", "btn-mode-export", "export-timeline"),
        ("home", "btn-ws-home", "screen-home"),
    ]

    @classmethod
    def setUpClass(cls):
        cls.home, cls.sample, current = harness.sample_with_events(cls.home_name, goals(20.0, 60.0))
        cls.pid, cls.video = cls.sample["id"], current["name"]
        # one confirmed window, so that the export studio opens
        key = f"{cls.video}|t:20.000"
        call(cls.home, "cmd_save_review_state", {"payload": {
            "id": cls.pid, "confirmed": [key], "rejected": [], "clips": {key: {"start": 12.0, "end": 26.0, "goalT": 20.0, "trimmed": True}}}})
        cls.app = harness.launch_with_engine(cls.home)
        cls.s = cls.app.session

    def test_two_toasts_in_every_mode_cover_no_control(self):
        s = self.s
        harness.open_from_home(s, self.pid)
        for mode, button, shown in self.MODES:
            with self.subTest(mode=mode):
                self.click(testid(button))
                wait_for(s, f"return !!document.querySelector('{testid(shown)}')", f"the {mode} mode", 60)
                toggle = testid("btn-theme-toggle" if mode == "home" else "btn-ws-theme")
                for text in ("已切换浅色", "已切换深色"):
                    # a press that lands while the tool bar is drawn anew is lost: pressed again
                    harness.act_until(s, lambda: self.click(toggle),
                                      f"return [...document.querySelectorAll('{testid('toast')}')].some(t => t.textContent === '{text}')", text, timeout=5)
                # placed on the next frame
                s.execute_async("const done = arguments[arguments.length - 1];"
                                " requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
                shown_now = s.execute(CONTROLS_UNDER_TOASTS)
                harness.screenshot(s, f"toasts-{mode}")
                # the newest stands (another screen's notice, such as the preview's, may be newer still)
                self.assertTrue(shown_now["texts"], mode)
                self.assertEqual(shown_now["hit"], [], f"{mode}: {shown_now}")


class SpaceAfterClick(SampleWithEvents):
    """Space with the focus left on a button just pressed (下一条): the real key plays and pauses
    the preview and the button is not pressed again."""

    home_name = "review-space"

    @classmethod
    def events(cls):
        return goals(20.0, 40.0, 60.0)

    def playing(self):
        return harness.invoke(self.s, "cmd_preview_status")["ok"]["playing"]

    def test_space_plays_and_pauses_after_next(self):
        s = self.s
        harness.open_from_home(s, self.pid)
        harness.click_when_ready(s, testid("btn-mode-review"))
        wait_for(s, f"return document.querySelectorAll('{testid('review-row')}').length === 3", "three candidates")
        second = f"{self.video}|t:40.000"
        harness.click_when_ready(s, testid("btn-review-next"))
        wait_for(s, f"return document.querySelector('.rv-row.on')?.dataset.key === '{second}'", "the second row current")
        wait_for(s, "return document.activeElement?.dataset.testid === 'btn-review-next'", "the focus on 下一条")
        harness.wait_until(lambda: harness.invoke(s, "cmd_preview_status")["ok"]["open"], 60, "the preview open")

        win = harness.main_window(s)
        harness.press_key(win, "space")
        harness.wait_until(self.playing, 20, "the preview playing")
        self.assertEqual(s.execute("return document.querySelector('.rv-row.on')?.dataset.key"), second)
        harness.press_key(win, "space")
        harness.wait_until(lambda: not self.playing(), 20, "the preview paused")
        self.assertEqual(s.execute("return document.querySelector('.rv-row.on')?.dataset.key"), second)


if __name__ == "__main__":
    unittest.main()


class LongList(SampleWithEvents):
    """A list too long to draw whole, scrolled with the wheel in the real window: it scrolls with
    the page (no layer of its own where the page paints on the CPU), draws the rows the scroll
    brings into view, and one of them, pressed and confirmed, lands on disk."""

    home_name = "review-long"
    COUNT = 400

    @classmethod
    def events(cls):
        return goals(*(round(1 + i * 0.4, 3) for i in range(cls.COUNT)))

    def test_the_wheel_scrolls_the_list_and_its_new_rows_take_a_press(self):
        s = self.s
        harness.open_from_home(s, self.pid)
        harness.click_when_ready(s, testid("btn-mode-review"), "the review mode")
        wait_for(s, f"return document.querySelector('{testid('review-heading')}')?.textContent.trim() === '候选 {self.COUNT}'",
                 "every candidate in the list", 60)
        rows = f"{testid('review-list')} {testid('review-row')}"
        drawn = f"return [...document.querySelectorAll('{rows}')].map(r => Number(r.dataset.row))"
        first = s.execute(drawn)
        self.assertLess(len(first), self.COUNT, "a long list draws only the rows near its scroll")
        # the list laid out tall enough, and painted twice since, so the window's hit test knows it
        wait_for(s, f"const l = document.querySelector('{testid('review-list')}'); return l.scrollHeight > l.clientHeight + 3000",
                 "the list taller than its box")
        s.execute_async("const done = arguments[arguments.length - 1];"
                        " requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
        box = s.execute(f"const r = document.querySelector('{testid('review-list')}').getBoundingClientRect(); "
                        "return {x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2)}")
        scrolled = f"return document.querySelector('{testid('review-list')}').scrollTop > 2000"

        def wheel():
            s.cmd("POST", "/actions", {"actions": [{"type": "wheel", "id": "wheel", "actions": [
                {"type": "scroll", "x": box["x"], "y": box["y"], "deltaX": 0, "deltaY": 3000, "duration": 0}]}]})
            s.cmd("DELETE", "/actions")
        # a loaded machine's compositor can still drop a wheel that arrives before its first commit
        # of the new scroller; a user would turn the wheel again, and so do we
        harness.act_until(s, wheel, scrolled, "the list scrolled", timeout=10)
        # the rows in view now: drawn anew for the scroll, the ones at its top gone
        in_view = wait_for(s, f"""const l = document.querySelector('{testid('review-list')}').getBoundingClientRect();
            const seen = [...document.querySelectorAll('{rows}')].filter(r => {{ const b = r.getBoundingClientRect(); return b.top >= l.top && b.bottom <= l.bottom; }});
            return seen.length && Number(seen[0].dataset.row) > 20 ? seen.map(r => r.dataset.key) : null""", "rows in view after the scroll")
        self.assertNotIn(0, s.execute(drawn))
        key = in_view[0]
        s.click(s.find(f'{rows}[data-key="{key}"]'))
        wait_for(s, f"return document.querySelector('.rv-row.on')?.dataset.key === {json.dumps(key)}", "the pressed row current")
        s.click(s.find(testid("btn-review-confirm")))
        wait_for(s, f"return document.querySelector('.rv-row.on')?.dataset.status === 'confirmed'", "the row confirmed")

        def confirmed():
            for root, dirs, _files in os.walk(self.home):
                if os.path.basename(root) == "projects" and self.pid in dirs:
                    path = os.path.join(root, self.pid, "out", "review_state.json")
                    if os.path.exists(path):
                        with open(path, encoding="utf-8") as f:
                            state = json.load(f)
                        return state if state.get("confirmed") == [key] else None
            return None
        harness.wait_until(confirmed, 10, "the decision on disk")
