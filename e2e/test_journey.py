"""The whole job in the real window, from a fresh profile, with real pointer and key input only:
skip the login, create a project from the demo sample in the wizard, import the sample
calibration in the workspace, scan the whole video locally, confirm the sample's goals and reject
every other candidate, trim one goal's window, type a cover title and export one merged film with a
dissolve; the result dialog names it. On disk then: the project, its events and coverage, the review state, and
a film whose length is the plan's (windows + cover intro - overlaps) within half a second.

Commands are called only to read results. Screens go to $KV_E2E_SHOTS/journey-<stage>.png."""

import json
import os
import subprocess
import unittest

import harness
import webdriver
from harness import wait_for
from test_calibration import project_file

call = harness.korvane_call
NAME = "周末联赛 · 全流程"
# A candidate within this of a goal in the sample's truth is that goal.
GOAL_TOLERANCE_SEC = 1.0
COVER_TITLE = "周末联赛进球"


def testid(name):
    return f'[data-testid="{name}"]'


def probe_duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout
    return float(out.strip())


def merged_length(windows, intro, transition_dur):
    """The merged film's length: the windows end to end with each transition's overlap taken off
    (at most 45 % of either clip and leaving 0.2 s of each), after the held cover intro."""
    lengths = [e - s for s, e in windows]
    overlaps = [max(0.0, min(transition_dur, 0.45 * a, 0.45 * b, a - 0.2, b - 0.2)) if transition_dur > 0 else 0.0
                for a, b in zip(lengths, lengths[1:])]
    return intro + sum(lengths) - sum(overlaps)


class Journey(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = harness.new_home("journey")
        cls.app = harness.launch_with_engine(cls.home)
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    # --- real input and reading the page ---

    def exists(self, css):
        return self.s.execute(f"return !!document.querySelector('{css}')")

    def text(self, css):
        return self.s.execute(f"const e = document.querySelector('{css}'); return e ? e.textContent : null")

    def click(self, css, what=None, timeout=60):
        """A real click on the control, found anew if the screen drew it again meanwhile."""
        for attempt in range(4):
            wait_for(self.s, f"const e = document.querySelector('{css}'); return !!e && !e.disabled", what or css, timeout)
            try:
                return self.s.click(self.s.find(css))
            except webdriver.WebDriverError as e:
                if "stale" not in str(e) or attempt == 3:
                    raise

    def press(self, name, what=None, timeout=60):
        return self.click(testid(name), what or name, timeout)

    def type_into(self, name, text):
        field = self.s.find(testid(name))
        self.s.click(field)
        self.s.send_keys(field, text)

    def toast_seen(self, text, timeout=30):
        wait_for(self.s, f"return window.__kvToasts.some(t => t.includes({json.dumps(text)}))", f"the toast {text}", timeout)

    def watch_toasts(self):
        # every toast's text, also of those gone by the time the test looks
        self.s.execute("window.__kvToasts = window.__kvToasts || []; new MutationObserver(() => document.querySelectorAll("
                       "'[data-testid=\"toast\"]').forEach(t => window.__kvToasts.includes(t.textContent) || "
                       "window.__kvToasts.push(t.textContent))).observe(document.body, {childList: true, subtree: true, characterData: true});")

    def shot(self, stage):
        harness.screenshot(self.s, f"journey-{stage}")

    def failures(self):
        return [t for t in self.s.execute("return window.__kvToasts") if "失败" in t]

    # --- the stages ---

    def skip_login(self):
        wait_for(self.s, f"return !!document.querySelector('{testid('screen-login')}')", "the login screen")
        self.shot("login")
        self.press("btn-skip-login")
        wait_for(self.s, f"return !!document.querySelector('{testid('screen-home')}')", "the home screen")
        self.watch_toasts()

    def wizard_with_sample(self):
        s = self.s
        meta = f"return document.querySelector('{testid('wizard-step-meta')}').textContent"
        self.press("btn-home-new")
        wait_for(s, f"return !!document.querySelector('{testid('screen-wizard')}')", "the wizard")
        self.type_into("input-name", NAME)
        self.press("wizard-next")
        wait_for(s, f"{meta} === 'STEP 2 OF 4'", "step 2")
        self.press("type-fixed")
        self.press("wizard-next")
        wait_for(s, f"{meta} === 'STEP 3 OF 4'", "step 3")
        self.press("btn-sample-media", "导入演示样例")
        wait_for(s, f"return document.querySelectorAll('{testid('media-list')} li').length === 2", "the sample in the list")
        self.shot("wizard")
        self.press("wizard-next")
        wait_for(s, f"{meta} === 'STEP 4 OF 4'", "step 4")
        self.press("sides-single")
        self.press("wizard-create")
        wait_for(s, f"return !!document.querySelector('{testid('screen-workspace')}')", "the workspace", 60)
        self.toast_seen("项目已创建")
        projects = call(self.home, "cmd_list_projects")
        self.assertEqual([p["name"] for p in projects], [NAME], projects)
        return projects[0]

    def current_video(self):
        label = wait_for(self.s, f"""const e = document.querySelector('{testid('timeline-video-bar')}');
            return e && e.textContent.includes(' · ') ? e.textContent : null""", "the video on the timeline", 60)
        return label.split(" · ")[0]

    def seed_calibration(self):
        """The goals from the sample: the wizard's demo sample brings its calibration along, a project
        without one takes it with 导入样例标定 in the guide; the goal editor then shows the sample's box."""
        s = self.s
        if self.exists(testid("btn-ws-seed")):
            self.press("btn-ws-seed", "导入样例标定")
        wait_for(s, f"""return [...document.querySelectorAll('{testid('ws-progress-row')}')]
            .some(r => r.textContent.startsWith('标定球门') && r.textContent.endsWith('完成'))""", "the goals calibrated", 60)
        self.press("btn-mode-roi")
        wait_for(s, f"return document.querySelectorAll('{testid('roi-point')}').length >= 4", "the sample's goal box", 90)
        self.shot("calibration")
        self.press("btn-ws-brand")
        wait_for(s, f"return !!document.querySelector('{testid('ws-guide-panel')}')", "the workspace's guide again")

    def full_scan(self):
        s = self.s
        self.press("btn-mode-scan")
        wait_for(s, f"return !!document.querySelector('{testid('scan-panel')}')", "the scan panel")
        wait_for(s, f"return document.querySelector('{testid('scan-route')}').dataset.route === 'local'", "the local route", 60)
        if s.execute(f"return document.querySelector('{testid('scan-mode-full')}').checked") is False:
            self.press("scan-mode-full")
        # the plan knows the video's length once the player has reported it
        wait_for(s, f"return document.querySelector('{testid('scan-plan-line')}').textContent.startsWith('将扫 ')",
                 "a plan for the whole video", 180)
        self.shot("scan-plan")
        self.press("btn-scan-start")
        self.press("btn-scan-confirm-start", "the large-task confirmation")
        self.press("btn-jobs")
        wait_for(s, f"return !!document.querySelector('{testid('job-row')}')", "the scan in the job center", 60)
        status = wait_for(s, f"""const r = document.querySelector('{testid('job-row')}');
            return r && ['done', 'failed', 'cancelled'].includes(r.dataset.status) ? r.dataset.status : null""",
                          "the scan's end", 600)
        self.shot("scan-done")
        self.assertEqual(status, "done", self.failures())
        self.press("btn-job-panel-close")

    def row_keys(self):
        return self.s.execute(f"return [...document.querySelectorAll('{testid('review-row')}')].map(r => r.dataset.key)")

    def choose_row(self, filter_name, key):
        self.press(f"review-filter-{filter_name}")
        self.click(f'{testid("review-row")}[data-key="{key}"]', f"the row {key}")
        wait_for(self.s, f"return document.querySelector('.rv-row.on')?.dataset.key === '{key}'", f"the row {key} current")

    def review(self, goals):
        """Confirms every candidate near a goal of the truth and rejects the others; answers both key lists."""
        s = self.s
        self.press("btn-mode-review")
        wait_for(s, f"return document.querySelectorAll('{testid('review-row')}').length > 0", "the candidates", 60)
        self.shot("review")
        confirmed, rejected = [], []
        while True:
            self.press("review-filter-active")
            keys = wait_for(s, f"""return document.querySelector('{testid('review-empty')}') ? ['none']
                : [...document.querySelectorAll('{testid('review-row')}')].map(r => r.dataset.key)""", "the open candidates")
            if keys == ["none"]:
                break
            key = keys[0]
            t = float(key.split("|t:")[1])
            self.choose_row("active", key)
            goal = any(abs(t - g) <= GOAL_TOLERANCE_SEC for g in goals)
            self.press("btn-review-confirm" if goal else "btn-review-reject")
            (confirmed if goal else rejected).append(key)
            count = testid("review-count-confirmed" if goal else "review-count-rejected")
            wait_for(s, f"return document.querySelector('{count}')?.textContent === '{len(confirmed if goal else rejected)}'",
                     f"{key} decided")
        self.assertEqual(s.execute(f"return document.querySelector('{testid('review-count-confirmed')}').textContent"),
                         str(len(confirmed)))
        return confirmed, rejected

    def step_playhead(self, button, at, to):
        """A ±3 s press, the play head chip then reading `to`. A press whose click the screen lost
        (drawn anew between the button's press and release) leaves the chip at `at`: pressed again."""
        chip = f"document.querySelector('{testid('review-chip-playhead')}').textContent"
        for attempt in range(3):
            self.press(button)
            try:
                return wait_for(self.s, f"return {chip} === '播放 ' + {json.dumps(fmt(to))}", f"the play head at {fmt(to)}", 20)
            except TimeoutError:
                if attempt == 2 or self.s.execute(f"return {chip}") != "播放 " + fmt(at):
                    raise

    def trim_one(self, key):
        """The first goal's window: 3 s before the goal to 6 s after it, marked at the play head."""
        s = self.s
        goal = float(key.split("|t:")[1])
        self.choose_row("confirmed", key)
        playhead = f"document.querySelector('{testid('review-chip-playhead')}').textContent"
        # the play head on the goal first, as the user sees it before stepping back
        wait_for(s, f"return {playhead} === '播放 ' + {json.dumps(fmt(goal))}", "the play head on the goal")
        self.step_playhead("btn-review-back3", goal, goal - 3)
        self.press("btn-review-mark-start")
        wait_for(s, f"return document.querySelector('{testid('review-fact-range')}').textContent.startsWith({json.dumps(fmt(goal - 3))})",
                 "the start marked")
        for i in range(3):
            self.step_playhead("btn-review-fwd3", goal - 3 + 3 * i, goal + 3 * i)
        self.press("btn-review-mark-end")
        wait_for(s, f"return document.querySelector('{testid('review-fact-range')}').textContent === "
                    f"{json.dumps(fmt(goal - 3) + ' – ' + fmt(goal + 6))}", "the end marked")
        self.shot("trim")
        return goal - 3, goal + 6

    def confirm_windows(self, count):
        """确认本段时间 on each confirmed goal; the screen moves on to the next open one by itself."""
        for i in range(count):
            self.press("btn-review-confirm-window", f"the window to confirm ({i + 1} of {count})")
            want = "本段时间已确认 · 全部进球时段就绪" if i == count - 1 else f"本段时间已确认 · 还有 {count - 1 - i} 段待标"
            self.toast_seen(want)

    def choose_dissolve(self):
        """The transition between the clips: a dissolve, chosen in the studio's transition row."""
        self.press("export-transition-dissolve")
        wait_for(self.s, f"return document.querySelector('{testid('export-transition-dissolve')}').getAttribute('aria-pressed') === 'true'",
                 "the dissolve chosen")

    def add_cover_title(self):
        """The film's cover title, typed in Chinese over the studio's still. Answers the title."""
        s = self.s
        title = f"{testid('overlay-el')}[data-role=\"title\"]"
        wait_for(s, f"return !!document.querySelector('{testid('export-overlay-still')}')", "the still of the cut", 90)
        self.click(title, "the cover title on the picture", 60)
        wait_for(s, f"return !!document.querySelector('{testid('export-cover-text')}')", "the element inspector")
        s.execute(f"document.querySelector('{testid('export-cover-text')}').scrollIntoView({{block: 'center'}})")
        field = s.find(testid("export-cover-text"))
        s.click(field)
        s.execute(f"document.querySelector('{testid('export-cover-text')}').select()")
        s.send_keys(field, COVER_TITLE + "\ue004")
        wait_for(s, f"return document.querySelector('{title}').textContent.includes('{COVER_TITLE}')", "the typed title on the picture")
        return COVER_TITLE

    def export_merged(self):
        s = self.s
        self.press("btn-review-export")
        wait_for(s, f"return !!document.querySelector('{testid('export-plan')}')", "the export studio", 60)
        self.press("export-mode-merge")
        wait_for(s, f"return document.querySelector('{testid('export-plan')}').dataset.exportMode === 'merge'", "merge")
        titled = self.add_cover_title()
        self.choose_dissolve()
        self.shot("studio")
        self.press("btn-ws-export-cta")
        self.press("btn-export-confirm-start", "the export's confirmation")
        wait_for(s, f"return !!document.querySelector('{testid('export-result-dialog')}')"
                    " || window.__kvToasts.some(t => t.startsWith('导出失败'))", "the export's end", 600)
        self.assertTrue(self.exists(testid("export-result-dialog")), self.failures())
        self.shot("result")
        shown = s.execute(f"""const d = document.querySelector('{testid('export-result-dialog')}');
            return {{title: d.querySelector('.modal-title').textContent,
                     files: [...d.querySelectorAll('{testid('export-result-file')}')].map(f => [f.textContent, f.title])}}""")
        self.press("btn-export-result-ok")
        wait_for(s, f"return !document.querySelector('{testid('export-result-dialog')}')", "the dialog closed")
        return shown, titled

    # --- the journey ---

    def test_from_a_fresh_profile_to_the_exported_film(self):
        self.skip_login()
        project = self.wizard_with_sample()
        pid = project["id"]
        video = self.current_video()
        self.shot("workspace")
        with open(os.path.join(os.path.dirname(call(self.home, "cmd_sample_media_paths")[0]), "truth.json")) as f:
            truth = json.load(f)["videos"][video]

        self.seed_calibration()
        self.full_scan()
        confirmed, rejected = self.review(truth["goals"])
        self.assertEqual(len(confirmed), len(truth["goals"]), (confirmed, rejected))
        trimmed = self.trim_one(confirmed[0])
        self.confirm_windows(len(confirmed))
        shown, titled = self.export_merged()
        self.assertEqual(self.failures(), [])

        # the project on disk: both sample videos, the calibration
        again = call(self.home, "cmd_get_project", {"id": pid})
        self.assertEqual(sorted(m["name"] for m in again["media"]), sorted(m["name"] for m in project["media"]))
        self.assertTrue(again["status"]["roi"], again["status"])
        with open(project_file(self.home, pid, "config/rois.json"), encoding="utf-8") as f:
            self.assertTrue(json.load(f), "the calibration is saved")

        # every goal among the video's events, and the whole video covered
        events = [e for f in call(self.home, "cmd_list_events", {"id": pid}) for e in f["items"] if e.get("video") == video]
        for g in truth["goals"]:
            self.assertTrue(any(abs(e["t_sec"] - g) <= GOAL_TOLERANCE_SEC for e in events), f"goal {g} not among {events}")
        ranges = call(self.home, "cmd_get_scan_coverage", {"id": pid})["videos"][video]["ranges"]
        self.assertEqual(len(ranges), 1, ranges)
        self.assertAlmostEqual(ranges[0][0], 0, places=3)
        self.assertAlmostEqual(ranges[0][1], truth["durationSec"], delta=0.1)

        # the review: exactly these decisions, every confirmed window confirmed, the trimmed one as marked
        with open(project_file(self.home, pid, "out/review_state.json"), encoding="utf-8") as f:
            state = json.load(f)
        self.assertEqual(sorted(state["confirmed"]), sorted(confirmed))
        self.assertEqual(sorted(state["rejected"]), sorted(rejected))
        for key in confirmed:
            self.assertIs(state["clips"][key]["trimmed"], True, key)
        self.assertAlmostEqual(state["clips"][confirmed[0]]["start"], trimmed[0], delta=0.15)
        self.assertAlmostEqual(state["clips"][confirmed[0]]["end"], trimmed[1], delta=0.15)

        # the film: named by the dialog, as long as the plan says
        self.assertEqual(shown["title"], "导出完成")
        self.assertEqual(len(shown["files"]), 1, shown)
        name, path = shown["files"][0]
        self.assertEqual(os.path.basename(path), name)
        self.assertTrue(os.path.isfile(path), path)
        with open(project_file(self.home, pid, "out/confirmed.json"), encoding="utf-8") as f:
            plan = json.load(f)
        self.assertEqual((plan["exportMode"], plan["transition"]), ("merge", "dissolve"))
        self.assertEqual(sorted(c["key"] for c in plan["clips"]), sorted(confirmed))
        windows = [(c["start"], c["end"]) for c in plan["clips"]]
        self.assertEqual([(c["start"], c["end"]) for c in plan["clips"] if c["key"] == confirmed[0]],
                         [(state["clips"][confirmed[0]]["start"], state["clips"][confirmed[0]]["end"])])
        expected = merged_length(windows, plan["coverIntroSec"], plan["transitionDur"])
        self.assertAlmostEqual(probe_duration(path), expected, delta=0.5)
        # the cover: the typed title in the plan, drawn into the stored 1280x720 picture
        self.assertIn(titled, [e["text"] for e in plan["coverTitle"]["elements"]])
        self.assertTrue(os.path.isfile(plan["coverTitlePng"]), plan["coverTitlePng"])
        size = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                               plan["coverTitlePng"]], capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(size, "1280,720")


def fmt(t):
    """A time as the screens print it: mm:ss.s."""
    tenths = int(max(0.0, t) * 10 + 0.5)
    return f"{tenths // 600:02d}:{tenths % 600 // 10:02d}.{tenths % 10}"


if __name__ == "__main__":
    unittest.main()
