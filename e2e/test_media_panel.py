"""The workspace's media and audio panels in the real window, on the sample project: a third
video added through the native file dialog (answered with real key presses), renamed, moved to
the top by dragging its handle, removed into the trash and restored from home's trash tab, and
the audio of a sample video extracted; each step is checked in the project store on disk."""

import os
import shutil
import unittest

import harness
from harness import wait_for

call = harness.korvane_call
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
THIRD = "third clip.mp4"  # typed by xdotool, which types ASCII only
RENAMED = "第三段 <b>改名 (1).mp4"
NO_TRACK = "这段视频没有音轨（监控常见），可跳过识别字幕"


def testid(name):
    return f'[data-testid="{name}"]'


def row(name):
    return f'[data-testid="media-row"][data-media-row="{name}"]'


def js(text):
    return text.replace("\\", "\\\\").replace("'", "\\'")


class MediaPanel(harness.AppTest):
    home_name = "media-panel"

    @classmethod
    def setUpClass(cls):
        cls.home = harness.new_home(cls.home_name)
        cls.sample = call(cls.home, "cmd_create_sample_project")
        cls.third = os.path.join(cls.home, THIRD)
        shutil.copyfile(cls.sample["media"][0]["path"], cls.third)
        cls.app = harness.launch(cls.home, {"KORVANE_PYTHON": os.environ.get("KORVANE_PYTHON", "/usr/bin/python3")})
        cls.s = cls.app.session
        s = cls.s
        wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen")
        s.click(s.find(testid("btn-skip-login")))
        wait_for(s, f"return !!document.querySelector('{testid('screen-home')}')", "home")

    def toast(self, text, timeout=20):
        try:
            return wait_for(self.s, f"return [...document.querySelectorAll('{testid('toast')}')].some(t => t.textContent === '{js(text)}')",
                            f"the toast {text}", timeout)
        except TimeoutError:
            shown = self.s.execute(f"return [...document.querySelectorAll('{testid('toast')}')].map(t => t.textContent)")
            harness.screenshot(self.s, "media-panel-failure")
            raise AssertionError(f"no toast {text}; shown: {shown}; seen: {self.s.execute('return window.__kvToasts')}") from None

    def names_on_disk(self):
        return [m["name"] for m in call(self.home, "cmd_get_project", {"id": self.sample["id"]})["media"]]

    def names_shown(self):
        return self.s.execute(f"return [...document.querySelectorAll('{testid('media-row')}')].map(r => r.dataset.mediaRow)")

    def open_project(self):
        s = self.s
        card = f'[data-testid="home-project-card"][data-project-id="{self.sample["id"]}"]'
        wait_for(s, f"return !!document.querySelector('{card}')", "the sample project's card")
        s.click(s.find(f'{card} {testid("btn-home-project-open")}'))
        try:
            wait_for(s, f"return !!document.querySelector('{testid('media-panel')}')", "the media panel", 40)
        except TimeoutError:
            harness.screenshot(s, "media-panel-failure")
            raise
        # every toast shown, for the failure message
        s.execute("""if (!window.__kvToasts) { window.__kvToasts = [];
            new MutationObserver(() => document.querySelectorAll('[data-testid="toast"]').forEach(t => {
              if (!t.__seen) { t.__seen = true; window.__kvToasts.push(t.textContent); } }))
              .observe(document.body, {childList: true, subtree: true}); }""")

    def test_capture_time_set_then_cleared(self):
        s, field = self.s, testid("media-captured-at")
        self.open_project()
        current = s.execute(f"return document.querySelector('{testid('ws-chip-media')}').textContent")

        def stored():
            p = call(self.home, "cmd_get_project", {"id": self.sample["id"]})
            return p.get("capturedAt"), {m["name"]: m.get("capturedAt") for m in p["media"]}

        # typed segment by segment: under the window tests' C locale the field reads month, day,
        # year, hour, minute, AM/PM; the change comes when the field is left
        s.click(s.find(field))
        s.send_keys(s.find(field), "03\t05\t2026\t10\t15\tAM")
        self.toast("已指定拍摄时间")
        wait_for(s, f"return document.querySelector('{field}').value === '2026-03-05T10:15'", "the time in the field")
        project_at, items = stored()
        self.assertTrue(project_at and items[current], (project_at, items))

        # Backspace empties the field; leaving it clears the time, on screen and on disk
        s.click(s.find(field))
        s.send_keys(s.find(field), "\ue003")
        s.click(s.find(testid("media-heading")))
        self.toast("已清除拍摄时间")
        wait_for(s, f"return document.querySelector('{testid('media-captured-hint')}')?.textContent === '未设置'", "the hint")
        self.assertEqual(s.execute(f"return document.querySelector('{field}').value"), "")
        project_at, items = stored()
        self.assertIsNone(project_at)
        self.assertEqual(set(items.values()), {None})

        s.click(s.find(testid("btn-ws-home")))
        wait_for(s, f"return !document.getElementById('pane-home').hidden", "home")

    def test_media_list_and_audio(self):
        s = self.s
        self.open_project()
        originals = self.names_on_disk()
        self.assertEqual(len(originals), 2, originals)
        self.assertEqual(s.execute(f"return document.querySelector('{testid('media-heading')}').textContent"), "素材 2")

        # add: the native dialog takes the file's path typed into its location entry
        wait_for(s, f"return !document.querySelector('{testid('ws-chip-loading')}')", "the preview", 180)
        before = harness.visible_windows()
        s.click(s.find(testid("btn-media-import-local")))
        harness.choose_in_file_dialog(harness.file_dialog(before), self.third)
        self.toast("素材已更新")
        wait_for(s, f"return document.querySelector('{testid('media-heading')}').textContent === '素材 3'", "three rows")
        self.assertEqual(self.names_on_disk(), originals + [THIRD])
        self.assertEqual(self.names_shown(), originals + [THIRD])

        # rename, through the page's prompt; the name is text, never markup
        s.click(s.find(f"{row(THIRD)} {testid('btn-media-rename')}"))
        field = wait_for(s, f"return document.querySelector('{testid('prompt-input')}')", "the name prompt")
        s.cmd("POST", f"/element/{field[ELEMENT]}/clear", {})
        s.send_keys(field[ELEMENT], RENAMED)
        s.click(s.find(testid("btn-prompt-ok")))
        self.toast("已改名")
        self.assertEqual(self.names_on_disk(), originals + [RENAMED])
        wait_for(s, f"return !!document.querySelector('{js(row(RENAMED))}')", "the renamed row")
        self.assertEqual(s.execute(f"return document.querySelectorAll('{testid('media-list')} b').length"), 0)

        # reorder: drag the handle of the third row onto the first
        handle = s.find(f"{row(RENAMED)} {testid('media-drag')}")
        first = s.find(row(originals[0]))
        s.cmd("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [
                {"type": "pointerMove", "x": 0, "y": 0, "origin": {ELEMENT: handle}},
                {"type": "pointerDown", "button": 0},
                {"type": "pointerMove", "x": 0, "y": 10, "duration": 100, "origin": {ELEMENT: handle}},
                {"type": "pointerMove", "x": 0, "y": 0, "duration": 200, "origin": {ELEMENT: first}},
                {"type": "pointerUp", "button": 0},
            ]}]})
        self.toast("顺序已保存")
        self.assertEqual(self.names_on_disk(), [RENAMED] + originals)
        wait_for(s, f"return document.querySelector('{testid('media-row')}').dataset.mediaRow === '{js(RENAMED)}'", "the row on top")

        # remove: the shell's confirm is a native box answered with Return
        before = harness.visible_windows()
        s.click(s.find(f"{row(RENAMED)} {testid('btn-media-remove')}"))
        harness.press_key(harness.new_window(before, "the confirm box"), "Return")
        self.toast("已移到本机回收站")
        self.assertEqual(self.names_on_disk(), originals)
        entry = next(e for e in call(self.home, "cmd_trash_list")["items"] if e["kind"] == "media")
        self.assertEqual(entry["name"], RENAMED)

        # restored from home's trash tab, it is back in the media list
        s.click(s.find(testid("btn-ws-home")))
        wait_for(s, f"return !!document.querySelector('{testid('screen-home')}')", "home")
        s.click(s.find(testid("home-tab-trash")))
        wait_for(s, f"return !document.querySelector('{testid('home-pane-trash')}').hidden", "the trash pane")
        s.click(s.find(testid("btn-trash-refresh")))
        trash_row = f'[data-testid="trash-row"][data-trash-id="{entry["id"]}"]'
        wait_for(s, f"return !!document.querySelector('{trash_row}')", "the removed video in the trash")
        s.click(s.find(f"{trash_row} {testid('btn-trash-restore')}"))
        self.toast("已还原")
        self.assertIn(RENAMED, self.names_on_disk())
        s.click(s.find(testid("home-tab-projects")))
        self.open_project()
        self.assertIn(RENAMED, self.names_shown())

        # audio of a sample video
        s.click(s.find(f"{row(originals[0])} {testid('btn-media-pick')}"))
        wait_for(s, f"return document.querySelector('{testid('ws-chip-media')}')?.textContent === '{js(originals[0])}'", "the sample chosen")
        s.click(s.find(testid("btn-mode-audio")))
        wait_for(s, f"return !!document.querySelector('{testid('audio-panel')}')", "the audio panel")
        s.click(s.find(testid("btn-audio-extract")))
        outcome = wait_for(s, f"""const t = [...document.querySelectorAll('{testid('toast')}')].map(t => t.textContent);
            return t.find(x => x.startsWith('音轨已抽取') || x === '{NO_TRACK}' || x.includes('失败'))""", "the extraction's toast", 120)
        project = call(self.home, "cmd_get_project", {"id": self.sample["id"]})
        if outcome == NO_TRACK:
            self.assertFalse(project["status"]["audio"])
            stored = s.execute("return localStorage.getItem('korvane.workspaceGuide.v1')")
            self.assertIn('"noAudioTrack":true', stored)
        else:
            self.assertTrue(outcome.startswith("音轨已抽取"), outcome)
            self.assertTrue(project["status"]["audio"], project["status"])
            wait_for(s, f"return document.querySelector('{testid('audio-track-state')}').textContent === '已抽取'", "the track state")
        harness.screenshot(s, "workspace-media-panel")

    def test_more_videos_keep_the_import_buttons_in_view(self):
        s = self.s
        extra = []
        for n in (4, 5):
            path = os.path.join(self.home, f"clip {n}.mp4")
            shutil.copyfile(self.sample["media"][0]["source"], path)
            extra.append(path)
        call(self.home, "cmd_add_media_paths", {"id": self.sample["id"], "paths": extra})
        if s.execute(f"return !!document.querySelector('{testid('btn-ws-home')}')"):
            s.click(s.find(testid("btn-ws-home")))
        self.open_project()
        self.assertGreaterEqual(len(self.names_shown()), 4)
        harness.screenshot(s, "workspace-media-many")
        # in view without scrolling anything, and a real press on it reaches it
        for button in ("btn-media-import-local", "btn-media-cloud-library"):
            shown = s.execute(f"""const b = document.querySelector('{testid(button)}').getBoundingClientRect();
                const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
                return b.bottom <= window.innerHeight && !!hit && !!hit.closest('{testid(button)}')""")
            self.assertTrue(shown, f"{button} is out of view or covered")
        before = harness.visible_windows()
        s.click(s.find(testid("btn-media-import-local")))
        harness.press_key(harness.file_dialog(before), "Escape")


if __name__ == "__main__":
    unittest.main()
