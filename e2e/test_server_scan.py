"""A server scan in the real window against the fake cloud: the sample's first video, known to the
cloud library, is scanned on a detect node; while the node works the user opens the job inspector
and switches to the other video; the candidates and the coverage still land on the first video.
A second scan, on the other video, is left running when the window closes and is followed again
when the project is reopened; that video is known only by its library key, and the service's
attach answer carries its address on the library item beside the asset."""

import json
import os
import unittest

import harness
import webdriver
from cloud_service import calibrated_sample_on_cloud, sign_in
from harness import wait_for

call = harness.korvane_call
FIRST = "D01_20240601120000.mp4"
SECOND = "D02_20240601150000.mp4"


def testid(name):
    return f'[data-testid="{name}"]'


def row(name):
    return f'[data-testid="media-row"][data-media-row="{name}"]'


class ServerScan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cloud, cls.home, cls.sample = calibrated_sample_on_cloud("server-scan")
        cls.pid = cls.sample["id"]
        # both videos are in the cloud library already (the upload is not what is shown here);
        # the second one's address is learnt from the attach
        cls.items = {}
        patch = []
        for name, cloud_name in ((FIRST, "cloud-first.mp4"), (SECOND, "cloud-second.mp4")):
            item = cls.cloud.control("library", {"name": cloud_name})["item"]
            cls.items[name] = item
            patch.append({"name": name, "cloudMediaKey": item["media_key"], "cdnUrl": item["cdn_url"] if name == FIRST else ""})
        call(cls.home, "cmd_update_project", {"payload": {"id": cls.pid, "patch": {"media": patch}}})
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        if cls.app:
            cls.app.close()
        cls.cloud.close()

    def launch(self):
        self.__class__.app = harness.launch(self.home, env=self.cloud.env())
        self.s = self.app.session

    def shown(self):
        """What the window shows: toasts, the job rows, the route; or why it cannot tell."""
        try:
            shown = self.s.execute("""return {toasts: [...document.querySelectorAll('[data-testid="toast"]')].map(t => t.textContent),
                jobs: [...document.querySelectorAll('[data-testid="job-row"]')].map(r => r.textContent.replace(/\\s+/g, ' ')),
                route: (document.querySelector('[data-testid="scan-route"]') || {}).textContent}""")
            harness.screenshot(self.s, "server-scan-timeout")
            return shown
        except webdriver.WebDriverError as e:
            return f"no window: {e}"

    def wait(self, script, what, timeout=20):
        """wait_for, telling on a time-out what the window showed: toasts, the job rows, a picture."""
        try:
            return wait_for(self.s, script, what, timeout)
        except TimeoutError:
            raise TimeoutError(f"timed out waiting for {what}: {self.shown()}") from None

    def click(self, css, what=None, timeout=60):
        harness.click_when_ready(self.s, css, what, timeout)

    def open_project(self):
        card = harness.wait_project_card(self.s, self.pid)
        self.click(f'{card} {testid("btn-home-project-open")}')
        wait_for(self.s, f"return !!document.querySelector('{testid('btn-jobs')}')", "the workspace", 240)

    def start_server_scan(self):
        self.click(testid("btn-mode-scan"))
        wait_for(self.s, f"return !!document.querySelector('{testid('scan-panel')}')", "the scan panel")
        self.click(testid("scan-target-server"))
        wait_for(self.s, f"return document.querySelector('{testid('scan-route')}').dataset.route === 'cloud'", "the server route", 60)
        harness.check_choice(self.s, testid("scan-mode-segment"), "the one-minute try window")
        self.wait(f"return document.querySelector('{testid('btn-scan-start')}').textContent === '开始扫描'", "the try window's start button")
        self.click(testid("btn-scan-start"))

    def job_row(self):
        return '[data-testid="job-row"][data-job-id^="scan_cloud_"]'

    def events_of(self, video):
        return [e for f in call(self.home, "cmd_list_events", {"id": self.pid}) for e in f["items"] if e.get("video") == video]

    def coverage_of(self, video):
        return call(self.home, "cmd_get_scan_coverage", {"id": self.pid})["videos"].get(video, {}).get("ranges", [])

    def server_entries(self):
        items = call(self.home, "cmd_list_job_history", {"id": self.pid})["items"]
        return [h for h in items if str(h.get("jobId", "")).startswith("scan_cloud_")]

    def wait_entry(self, video, status, what, timeout=120):
        found = {}

        def check():
            hits = [h for h in self.server_entries() if h.get("videoName") == video and h.get("status") == status]
            if hits:
                found["h"] = hits[0]
            return bool(hits)

        try:
            harness.wait_until(check, timeout, what, step=0.5)
        except TimeoutError:
            # the history, the node's side and the window, for the reader of a failure
            entries = [{k: h.get(k) for k in ("status", "detail", "error", "remoteJobKey")}
                       for h in self.server_entries() if h.get("videoName") == video]
            nodes = [{k: j.get(k) for k in ("id", "status", "error")} for j in self.cloud.control("jobs")["jobs"]]
            raise TimeoutError(f"timed out waiting for {what}: history {entries}, node {nodes}, window {self.shown()}") from None
        return found["h"]

    def test_server_scan_merges_into_the_video_it_started_with_and_resumes(self):
        cloud = self.cloud
        # the node stops at its scan stage until the test lets it go on
        cloud.control("jobs", {"hold": True})
        self.launch()
        s = self.s
        sign_in(s)
        self.open_project()
        self.start_server_scan()

        # the job center opens with the server steps; the node reaches its scan stage
        process = f'{self.job_row()} [data-testid="job-subtask"][data-seg="3"][data-status="active"]'
        self.wait(f"return !!document.querySelector('{process}')", "the node processing", 120)
        self.click(f'{self.job_row()} {testid("btn-job-detail")}', "the job's detail button")
        wait_for(s, f"return !!document.querySelector('{testid('job-inspector')}')", "the job inspector")
        steps = wait_for(s, f"""const rows = [...document.querySelectorAll('{testid('job-inspector-step')}')];
            return rows.length === 7 && rows[3].dataset.status === 'active'
              ? rows.map(r => [r.dataset.stepId, r.dataset.status]) : null""", "the inspector's steps", 30)
        self.assertEqual(steps[:4], [["env", "done"], ["media", "done"], ["download", "done"], ["process", "active"]])
        self.assertEqual([st for _, st in steps[4:]], ["todo", "todo", "todo"])
        context = s.execute(f"return document.querySelector('{testid('job-inspector-context')}').textContent")
        self.assertIn(f"素材{FIRST}", context)
        self.assertRegex(context, r"云端 job_keyjob\d+")
        harness.screenshot(s, "job-inspector")
        self.click(testid("btn-job-inspector-close"))
        wait_for(s, f"return !document.querySelector('{testid('job-inspector')}')", "the inspector closed")

        # the user turns to the other video while the node works
        self.click(testid("btn-ws-brand"))
        self.click(f'{row(SECOND)} {testid("btn-media-pick")}', "the second video's row")
        wait_for(s, f"return document.querySelector('{row(SECOND)}').classList.contains('on')", "the second video shown")
        cloud.control("jobs", {"hold": False})
        done = self.wait_entry(FIRST, "done", "the server scan done")

        # the order carried the first video's cloud address and span
        orders = [r["json"] for r in cloud.requests() if r["path"].endswith("/jobs") and r["method"] == "POST"]
        self.assertEqual(len(orders), 1)
        payload = orders[0]["payload"]
        self.assertEqual(payload["cdn_url"], self.items[FIRST]["cdn_url"])
        self.assertEqual([payload["start_sec"], payload["max_sec"], payload["mode"]], [0, 60, "sample"])
        # candidates and coverage went to the first video, on disk, though the second is shown
        first = sorted(e["t_sec"] for e in self.events_of(FIRST) if "score" in e)
        self.assertEqual(first, [12.0, 39.0])
        self.assertEqual(self.events_of("cloud-first.mp4"), [])
        self.assertEqual(self.events_of(SECOND), [])
        events_file = os.path.join(self.home, ".local/share/Korvane/projects", self.pid, "out", "events_D01_20240601120000.json")
        with open(events_file, encoding="utf-8") as f:
            on_disk = json.load(f)
        on_disk = on_disk["items"] if isinstance(on_disk, dict) else on_disk
        self.assertEqual(sorted(e["t_sec"] for e in on_disk if "score" in e), [12.0, 39.0])
        self.assertEqual(self.coverage_of(FIRST), [[0, 60]])
        self.assertEqual(self.coverage_of(SECOND), [])
        self.assertTrue(done["remoteJobKey"].startswith("job"), done)

        # a scan of the second video is still on the node when the window closes; the review the
        # finished scan opened shows its candidates' video, so the second one is chosen again
        cloud.control("jobs", {"hold": True})
        cloud.control("attach", {"with_item": True})
        self.click(testid("btn-ws-brand"))
        self.click(f'{row(SECOND)} {testid("btn-media-pick")}', "the second video's row")
        wait_for(s, f"return document.querySelector('{row(SECOND)}').classList.contains('on')", "the second video shown")
        self.start_server_scan()
        self.wait(f"return !!document.querySelector('{process}')", "the second scan on the node", 120)
        running = self.wait_entry(SECOND, "running", "the second scan recorded running", 30)
        self.app.close()
        self.__class__.app = None

        # reopened, the workspace follows it again and finishes it
        self.launch()
        s = self.s
        # the session outlives the window; should the store not have kept it, sign in again
        first = wait_for(s, f"""return document.querySelector('{testid('screen-login')}') ? 'login'
            : document.querySelector('{testid('screen-home')}') ? 'home' : null""", "the first screen", 60)
        if first == "login":
            sign_in(s)
        self.open_project()
        resumed = f'[data-testid="job-row"][data-job-id="{running["jobId"]}"]'
        # the entry is back in the job center on its own: the badge counts it before the panel opens
        self.wait(f"return document.querySelector('{testid('jobs-badge')}').textContent === '1'", "the badge of the resumed scan", 90)
        self.click(testid("btn-jobs"))
        self.wait(f"return !!document.querySelector('{resumed}')", "the resumed entry", 30)
        # followed again from the node's stage: what ran before the restart reads as resumed
        self.wait(f"""const subs = [...document.querySelectorAll('{resumed} [data-testid="job-subtask"]')];
            return subs.length === 7 && subs[0].textContent.includes('已恢复') && subs[1].textContent.includes('已恢复')""",
                  "the resumed steps", 30)
        cloud.control("jobs", {"hold": False})
        self.wait_entry(SECOND, "done", "the resumed scan done")
        second = sorted(e["t_sec"] for e in self.events_of(SECOND) if "score" in e)
        self.assertEqual(second, [12.0, 39.0])
        self.assertEqual(self.coverage_of(SECOND), [[0, 60]])
        orders = [r["json"] for r in cloud.requests() if r["path"].endswith("/jobs") and r["method"] == "POST"]
        self.assertEqual(len(orders), 2)
        # the address came from the item beside the asset, and the project remembers it
        self.assertEqual(orders[1]["payload"]["cdn_url"], self.items[SECOND]["cdn_url"])
        media = {m["name"]: m for m in call(self.home, "cmd_get_project", {"id": self.pid})["media"]}
        self.assertEqual(media[SECOND].get("cdnUrl"), self.items[SECOND]["cdn_url"])


if __name__ == "__main__":
    unittest.main()
