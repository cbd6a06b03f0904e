"""A local scan in the real window on the sample project: a full scan in two lanes started from the
scan panel, followed in the job center, leaves the whole video covered on disk and the sample's
goals among the candidates; a second scan cancelled half-way and continued scans only the gap.
A damaged copy of a sample video scans its minute to the end and says how many frames could not
be decoded, in the job center, its history and the last notice."""

import json
import os
import random
import unittest

import harness
import webdriver
from harness import wait_for

call = harness.korvane_call
VIDEO = "D01_20240601120000.mp4"


def testid(name):
    return f'[data-testid="{name}"]'


def merged(ranges):
    out = []
    for s, e in sorted(ranges):
        if out and s <= out[-1][1] + 1e-6:
            out[-1][1] = max(out[-1][1], e)
        else:
            out.append([s, e])
    return out


def gaps(covered, length):
    out, at = [], 0.0
    for s, e in merged(covered):
        if s > at:
            out.append([at, s])
        at = max(at, e)
    if at < length:
        out.append([at, length])
    return out


class ScanWindow(harness.AppTest):
    """The sample project with its calibration, opened in the window with the engine."""
    home_name = None

    @classmethod
    def setUpClass(cls):
        cls.home = harness.new_home(cls.home_name)
        cls.sample = call(cls.home, "cmd_create_sample_project")
        cls.pid = cls.sample["id"]
        call(cls.home, "cmd_seed_sample_calibration", {"id": cls.pid})
        with open(os.path.join(os.path.dirname(cls.sample["media"][0]["source"]), "truth.json")) as f:
            cls.truth = json.load(f)["videos"][VIDEO]
        cls.prepare()
        cls.app = harness.launch(cls.home, {"KORVANE_PYTHON": os.environ.get("KORVANE_PYTHON", "/usr/bin/python3")})
        cls.s = cls.app.session

    @classmethod
    def prepare(cls):
        """What a class adds to the project before the window opens."""

    def text(self, name):
        return self.s.execute(f"const e = document.querySelector('{testid(name)}'); return e ? e.textContent : null")

    def click(self, name, what=None):
        for attempt in range(3):
            wait_for(self.s, f"const e = document.querySelector('{testid(name)}'); return !!e && !e.disabled", what or name, timeout=60)
            try:
                return self.s.click(self.s.find(testid(name)))
            except webdriver.WebDriverError as e:
                # a row whose state changed is drawn anew: find the button again
                if "stale" not in str(e) or attempt == 2:
                    raise

    def open_scan_panel(self):
        self.click("btn-mode-scan")
        wait_for(self.s, f"return !!document.querySelector('{testid('scan-panel')}')", "the scan panel", 60)
        # the route comes from the environment check, which starts the engine: slow on a busy machine
        wait_for(self.s, f"return document.querySelector('{testid('scan-route')}').dataset.route === 'local'", "the local route", 120)

    def coverage(self):
        return call(self.home, "cmd_get_scan_coverage", {"id": self.pid})["videos"].get(VIDEO, {}).get("ranges", [])

    def assert_whole_video_scanned(self):
        """The coverage file holds the whole video as one range and every goal of the sample is found."""
        cov = merged(self.coverage())
        self.assertEqual(len(cov), 1, cov)
        self.assertAlmostEqual(cov[0][0], 0, places=3)
        self.assertAlmostEqual(cov[0][1], self.truth["durationSec"], delta=0.1)
        events = [e for f in call(self.home, "cmd_list_events", {"id": self.pid}) for e in f["items"] if e.get("video") == VIDEO]
        for g in self.truth["goals"]:
            self.assertTrue(any(abs(e["t_sec"] - g) <= 1.0 for e in events), f"goal {g} not among {events}")

    def plan_entries(self):
        items = call(self.home, "cmd_list_job_history", {"id": self.pid})["items"]
        return [h for h in items if h.get("source") == "plan"]


class Scan(ScanWindow):
    home_name = "scan"

    def test_full_scan_in_two_lanes_then_cancel_and_continue(self):
        s = self.s
        wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen", 120)
        s.click(s.find(testid("btn-skip-login")))
        card = f'[data-testid="home-project-card"][data-project-id="{self.pid}"]'
        wait_for(s, f"return !!document.querySelector('{card}')", "the sample project's card", 120)
        s.click(s.find(f'{card} {testid("btn-home-project-open")}'))
        wait_for(s, f"return !!document.querySelector('{testid('btn-jobs')}')", "the workspace with its job center", 120)

        # two lanes, chosen in the job center
        self.click("btn-jobs")
        self.click("job-parallel-2")
        wait_for(s, f"return document.querySelector('{testid('job-parallel-2')}').getAttribute('aria-pressed') === 'true'", "parallel 2", 60)
        self.click("btn-job-panel-close")

        # 60 s chunks, so that the 180 s sample has three of them (setup, not the behaviour shown);
        # written once the screens that save settings of their own are up, so none writes over it
        s.execute("localStorage.setItem('korvane.editorSettings.v1', JSON.stringify("
                  "Object.assign(JSON.parse(localStorage.getItem('korvane.editorSettings.v1') || '{}'), {scanChunkSec: 60})))")
        self.open_scan_panel()
        if self.s.execute(f"return document.querySelector('{testid('scan-mode-full')}').checked") is False:
            self.click("scan-mode-full")
        # a full scan is planned once the player has reported the video's length, which may come
        # after the panel was drawn
        plan = wait_for(s, f"""const t = document.querySelector('{testid('scan-plan-line')}').textContent;
            return t.startsWith('将扫 3 段') ? t : null""", "a plan of three chunks", 180)
        self.assertIn("并行 2", plan)
        harness.screenshot(s, "scan-panel")
        self.click("btn-scan-start")
        # 180 s is a large task: the confirmation asks first
        self.click("btn-scan-confirm-start", "the large-task confirmation")

        # the job center's chunks are counted from now on: on a quick machine the two lanes run
        # side by side for a second or two only
        s.execute(f"""window.__mostActive = 0; window.__stopAt = new Set();
            window.__laneWatch = setInterval(() => {{
              const row = document.querySelector('{testid('job-row')}');
              if (row) window.__mostActive = Math.max(window.__mostActive,
                row.querySelectorAll('[data-testid="job-subtask"][data-status="active"]').length);
              // where 终止 stands while the plan runs: it must not move under the pointer
              const stop = row && row.dataset.status === 'running' && row.querySelector('{testid('btn-job-cancel')}');
              if (stop) {{ const r = stop.getBoundingClientRect(); window.__stopAt.add(`${{Math.round(r.left)}},${{Math.round(r.top)}}`); }}
            }}, 10);""")
        # the review screen shows the scan's card, which opens the job center and follows it
        card = '[data-testid="task-status-card"][data-context="review"]'
        first = wait_for(s, f"return document.querySelector('{card} {testid('task-pct')}')?.textContent", "the review's scan card", 60)
        # the card is drawn anew when its form changes (its candidates line, its strip), and a
        # click that lands while it is replaced is lost: asked again, as a user would
        harness.act_until(s, lambda: harness.click_when_ready(s, f"{card} {testid('btn-task-open-jobs')}", "the card's 打开任务详情"),
                          f"return !!document.querySelector('{testid('job-row')}')", "the plan's row")
        wait_for(s, f"const p = document.querySelector('{card} {testid('task-pct')}'); return !!p && p.textContent !== {json.dumps(first)}",
                 "the card's progress moving", 120)
        # progress in the job center: two chunks active at once at some point
        most = wait_for(s, f"""const row = document.querySelector('{testid('job-row')}');
            if (!row) return null;
            return row.dataset.status === 'done' ? window.__mostActive : null""", "the plan done", 300)
        s.execute("clearInterval(window.__laneWatch)")
        self.assertEqual(most, 2, "two lanes ran side by side")
        stop_at = s.execute("return [...window.__stopAt]")
        self.assertEqual(len(stop_at), 1, f"终止 moved while the plan ran: {stop_at}")
        harness.screenshot(s, "scan-job-center")

        length = self.truth["durationSec"]
        self.assert_whole_video_scanned()
        done_plans = [h for h in self.plan_entries() if h.get("status") == "done"]
        self.assertEqual(len(done_plans), 1)

        # forget the coverage and the candidates (which would count as seen up to the last one),
        # open the project again, then scan one lane at a time and stop it half-way
        call(self.home, "cmd_save_scan_coverage", {"payload": {"id": self.pid, "video": VIDEO, "ranges": [], "replace": True}})
        out = os.path.join(self.home, ".local/share/Korvane/projects", self.pid, "out")
        os.remove(os.path.join(out, f"events_{os.path.splitext(VIDEO)[0]}.json"))
        wait_for(s, f"return !document.querySelector('{testid('job-row')}')", "the finished plan gone from the job center", 60)
        self.click("job-parallel-1")
        self.click("btn-job-panel-close")
        self.click("btn-ws-home")
        card = harness.wait_project_card(s, self.pid)
        s.click(s.find(f'{card} {testid("btn-home-project-open")}'))
        wait_for(s, f"return !!document.querySelector('{testid('btn-jobs')}')", "the workspace again", 120)
        self.open_scan_panel()
        wait_for(s, f"return document.querySelector('{testid('scan-plan-line')}').textContent === '将扫 3 段'", "the plan again", 60)
        self.click("btn-scan-start")
        self.click("btn-scan-confirm-start", "the large-task confirmation")
        self.click("btn-jobs")
        wait_for(s, f"""const row = document.querySelector('{testid('job-row')}');
            return !!row && row.querySelectorAll('[data-testid="job-subtask"][data-status="done"]').length === 1
              && row.querySelectorAll('[data-testid="job-subtask"][data-status="active"]').length === 1""",
                 "the first chunk done and the second running", 300)
        self.click("btn-job-cancel")
        self.click("btn-confirm-ok", "the question before 终止")
        wait_for(s, f"return document.querySelector('{testid('job-row')}').dataset.status === 'cancelled'", "the plan stopped", 120)
        wait_until_entry(self, lambda h: h.get("status") == "cancelled", "the cancelled plan's history", 60)
        stopped = merged(self.coverage())
        self.assertTrue(stopped and stopped[0][0] == 0 and 60 <= stopped[0][1] < length, stopped)
        gap = gaps(stopped, length)

        self.click("btn-job-continue")
        # a gap of two minutes or more is a large task again: the confirmation asks first
        step = wait_for(s, f"""if (document.querySelector('{testid('btn-scan-confirm-start')}')) return 'confirm';
            const row = document.querySelector('{testid('job-row')}');
            return row && row.dataset.status === 'running' ? 'running' : null""", "the continued plan", 120)
        if step == "confirm":
            self.click("btn-scan-confirm-start")
        entry = wait_until_entry(self, lambda h: h.get("status") == "done", "the continued plan done", 300, skip=1)
        chunks = [[t["startSec"], t["endSec"]] for t in entry["subtasks"]]
        for (a, b), (c, d) in zip(merged(chunks), gap):
            self.assertAlmostEqual(a, c, delta=0.01)
            self.assertAlmostEqual(b, d, delta=0.1)
        self.assertEqual(len(merged(chunks)), len(gap))
        final = merged(self.coverage())
        self.assertEqual(len(final), 1, final)
        self.assertAlmostEqual(final[0][1], length, delta=0.1)


class PlayHeadBeforeFirstScan(ScanWindow):
    """A play head moved on a video never scanned is no scan: the panel says nothing was scanned,
    the full scan starts at 0 and the coverage file then holds the whole video."""
    home_name = "scan-playhead"

    def pointer_on(self, name, dx):
        """A real click through WebDriver, dx pixels right of the element's centre."""
        el = self.s.find(testid(name))
        self.s.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "x": int(dx), "y": 0, "duration": 50, "origin": {"element-6066-11e4-a52e-4f735466cecf": el}},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})

    def test_full_scan_after_a_click_on_the_ruler(self):
        s = self.s
        wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen", 120)
        s.click(s.find(testid("btn-skip-login")))
        card = harness.wait_project_card(s, self.pid, 120)
        s.click(s.find(f'{card} {testid("btn-home-project-open")}'))
        wait_for(s, f"return !!document.querySelector('{testid('timeline-ruler')}')", "the workspace's timeline", 120)
        length = self.truth["durationSec"]
        wait_for(s, f"return !document.querySelector('{testid('ws-chip-loading')}')", "the preview opened", 120)
        status = lambda: harness.invoke(s, "cmd_preview_status").get("ok") or {}
        harness.wait_until(lambda: status().get("open") and status().get("duration", 0) > 0 or None, 60, "the player open")

        # the user clicks the ruler at 1:30 of the 3:00 video before any scan (and again, as a user
        # would, when a busy machine lost the first click)
        for attempt in range(3):
            ruler = s.execute(f"return document.querySelector('{testid('timeline-ruler')}').getBoundingClientRect().width")
            self.pointer_on("timeline-ruler", ruler * (90 / length - 0.5))
            try:
                harness.wait_until(lambda: abs(status().get("t", 0) - 90) < 2 or None, 15, "the player at 1:30")
                break
            except TimeoutError:
                if attempt == 2:
                    raise

        s.execute("localStorage.setItem('korvane.editorSettings.v1', JSON.stringify("
                  "Object.assign(JSON.parse(localStorage.getItem('korvane.editorSettings.v1') || '{}'), {scanChunkSec: 60, scanParallel: 3})))")
        self.open_scan_panel()
        if s.execute(f"return document.querySelector('{testid('scan-mode-full')}').checked") is False:
            self.click("scan-mode-full")
        wait_for(s, f"return document.querySelector('{testid('scan-plan-line')}').textContent.startsWith('将扫 3 段')", "a plan of the whole video", 180)
        self.assertEqual(self.text("scan-coverage"), "尚未扫描")
        self.assertEqual(self.text("btn-scan-start"), "开始扫描")
        self.assertEqual(self.coverage(), [])

        self.click("btn-scan-start")
        self.click("btn-scan-confirm-start", "the large-task confirmation")
        entry = wait_until_entry(self, lambda h: h.get("status") == "done", "the plan done", 300)
        chunks = merged([[t["startSec"], t["endSec"]] for t in entry["subtasks"]])
        self.assertEqual(len(chunks), 1, chunks)
        self.assertAlmostEqual(chunks[0][0], 0, places=3)
        self.assert_whole_video_scanned()


class DamagedVideoScan(ScanWindow):
    home_name = "scan-damaged"
    DAMAGED = "D01_damaged.mp4"

    @classmethod
    def prepare(cls):
        source = next(m["source"] for m in cls.sample["media"] if m["name"] == VIDEO)
        with open(source, "rb") as f:
            data = bytearray(f.read())
        # bytes flipped where the first minute's pictures lie (the file's index at either end whole)
        draw = random.Random(53)
        for _ in range(3000):
            data[draw.randrange(len(data) // 20, len(data) // 3)] ^= 0xFF
        damaged = os.path.join(cls.home, cls.DAMAGED)
        with open(damaged, "wb") as f:
            f.write(data)
        call(cls.home, "cmd_add_media_paths", {"id": cls.pid, "paths": [damaged]})

    def test_the_damaged_frames_are_told_where_the_scan_is_followed(self):
        s = self.s
        wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen", 120)
        s.click(s.find(testid("btn-skip-login")))
        card = harness.wait_project_card(s, self.pid)
        s.click(s.find(f'{card} {testid("btn-home-project-open")}'))
        wait_for(s, f"return !!document.querySelector('{testid('btn-jobs')}')", "the workspace", 120)
        row = f'[data-testid="media-row"][data-media-row="{self.DAMAGED}"]'
        harness.click_when_ready(s, f"{row} {testid('btn-media-pick')}", "the damaged video's row")
        wait_for(s, f"return document.querySelector('{row}').classList.contains('on')", "the damaged video shown")
        self.open_scan_panel()
        harness.check_choice(s, testid("scan-mode-segment"), "the one-minute try window")
        mark = harness.record_toasts(s)
        wait_for(s, f"return document.querySelector('{testid('btn-scan-start')}').textContent === '开始扫描'", "the start button")
        self.click("btn-scan-start")
        self.click("btn-jobs")
        told = wait_for(s, f"""const row = document.querySelector('{testid('job-row')}');
            return row && row.dataset.status === 'done' ? row.querySelector('{testid('job-detail-line')}').textContent : null""",
                        "the scan done", 300)
        self.assertRegex(told, r"· \d+ 帧无法正常解码（文件可能已损坏）$")
        harness.wait_until(lambda: any(t.endswith(told.split(" · ")[-1]) for t in harness.toasts_since(s, mark)), 60,
                           "the last notice telling it")
        harness.screenshot(s, "scan-damaged")
        entry = wait_until_entry(self, lambda h: h.get("status") == "done", "the plan's history", 60)
        self.assertGreater(entry["damagedFrames"], 0)
        self.assertEqual(entry["detail"], told)
        # scanned to its end all the same: the minute is covered
        cov = call(self.home, "cmd_get_scan_coverage", {"id": self.pid})["videos"].get(self.DAMAGED, {}).get("ranges", [])
        self.assertEqual(merged(cov), [[0, 60]])


def wait_until_entry(test, pred, what, timeout, skip=0):
    """The newest plan history entry that matches, once `skip` older matches are there already."""
    found = {}

    def check():
        hits = [h for h in test.plan_entries() if pred(h)]
        if len(hits) > skip:
            found["h"] = hits[0]
            return True
        return False

    harness.wait_until(check, timeout, what, step=0.5)
    return found["h"]


if __name__ == "__main__":
    unittest.main()
