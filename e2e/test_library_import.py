"""The workspace's cloud library picker in the real window against the fake cloud: signed in
through the login screen, a library item goes into a fixed-camera project as its cover still
only (a deferred video), and into a tracking-camera project as the whole video through the media
cache; each import is checked in the project's project.json and the files it names on disk.
A local scan of a video held as its cover still downloads the whole video first and scans it."""

import json
import os
import shutil
import subprocess
import unittest

import harness
from cloud_service import FakeCloud, calibrated_sample_on_cloud, sign_in
from harness import wait_for

call = harness.korvane_call
ITEM = "周日决赛 机位A.mp4"


def testid(name):
    return f'[data-testid="{name}"]'


def same_bytes(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        return x.read() == y.read()


def row(name):
    return f'[data-testid="media-row"][data-media-row="{name}"]'


class LibraryImport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cloud = FakeCloud()
        cls.home = harness.new_home("library-import")
        cls.fixed = call(cls.home, "cmd_create_sample_project")
        cls.tracking = call(cls.home, "cmd_create_project", {"payload": {"name": "跟拍", "cameraType": "tracking", "goalSides": "both"}})
        cls.item = cls.cloud.control("library", {"name": ITEM})["item"]
        key = cls.item["media_key"]
        sample = cls.fixed["media"][0]["path"]
        # the item's CDN video is a copy of a sample, its poster a real frame of it
        cls.video = os.path.join(cls.cloud.cdn_dir, f"{key}.mp4")
        shutil.copyfile(sample, cls.video)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-ss", "1", "-i", sample, "-frames:v", "1",
                        "-vf", "scale=320:-2", os.path.join(cls.cloud.cdn_dir, f"{key}.jpg")], check=True, timeout=60)
        cls.app = harness.launch(cls.home, {**cls.cloud.env(), "KORVANE_PYTHON": os.environ.get("KORVANE_PYTHON", "/usr/bin/python3")})
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.cloud.close()

    def stored(self, project_id):
        """The project's media as project.json on disk holds them."""
        # the profile lives under hidden folders, which glob's "**" passes over
        found = []
        for folder, _, files in os.walk(self.home):
            if "project.json" in files:
                with open(os.path.join(folder, "project.json"), encoding="utf-8") as f:
                    if json.load(f).get("id") == project_id:
                        found.append(os.path.join(folder, "project.json"))
        self.assertEqual(len(found), 1, found)
        with open(found[0], encoding="utf-8") as f:
            return json.load(f)["media"]

    def open_project(self, project_id):
        s = self.s
        if s.execute(f"return !!document.querySelector('{testid('btn-ws-home')}')"):
            s.click(s.find(testid("btn-ws-home")))
        card = f'[data-testid="home-project-card"][data-project-id="{project_id}"]'
        wait_for(s, f"return !!document.querySelector('{card}')", "the project's card", 30)
        s.click(s.find(f"{card} {testid('btn-home-project-open')}"))
        wait_for(s, f"return !!document.querySelector('{testid('media-panel')}')", "the media panel", 40)

    def import_from_library(self):
        s = self.s
        # the media panel may be drawn anew between finding and clicking: found again then
        harness.click_when_ready(s, testid("btn-media-cloud-library"), "the cloud library button")
        check = f"{testid('library-picker')} [data-key=\"{self.item['media_key']}\"]"
        try:
            wait_for(s, f"return !!document.querySelector('{check}')", "the item in the picker", 30)
        except TimeoutError:
            harness.screenshot(s, "library-import-failure")
            raise
        s.click(s.find(check))
        wait_for(s, f"return !document.querySelector('{testid('btn-library-picker-ok')}').disabled", "the import button")
        s.click(s.find(testid("btn-library-picker-ok")))

    def toast(self, prefix, timeout=60):
        s = self.s
        try:
            return wait_for(s, f"return [...document.querySelectorAll('{testid('toast')}')].map(t => t.textContent)"
                               f".find(t => t.startsWith('{prefix}'))", f"the toast {prefix}", timeout)
        except TimeoutError:
            shown = s.execute(f"return [...document.querySelectorAll('{testid('toast')}')].map(t => t.textContent)")
            harness.screenshot(s, "library-import-failure")
            raise AssertionError(f"no toast {prefix}; shown: {shown}") from None

    def test_cover_only_then_whole_video(self):
        s, key = self.s, self.item["media_key"]
        wait_for(s, f"return !!document.querySelector('{testid('login-account')}')", "the login screen")
        sign_in(s)
        wait_for(s, f"return !!document.querySelector('{testid('screen-home')}')", "home", 30)

        # A fixed camera takes the cover still only: the item is deferred, its still on disk.
        self.open_project(self.fixed["id"])
        self.import_from_library()
        self.toast("已导入 1 条封面帧")
        media = self.stored(self.fixed["id"])
        self.assertEqual(len(media), 3, media)
        item = media[-1]
        self.assertEqual((item["name"], item["cloudMediaKey"], item["videoDeferred"]), (ITEM, key, True))
        self.assertEqual(item["cdnUrl"], self.item["cdn_url"])
        still = item["coverStillPath"]
        # the item's file in the project is the still, linked under the item's name
        self.assertEqual(item["source"], still)
        self.assertEqual(os.path.basename(item["path"]), ITEM)
        self.assertTrue(same_bytes(item["path"], still))
        with open(still, "rb") as f:
            self.assertEqual(f.read(3), b"\xff\xd8\xff")  # a JPEG
        self.assertTrue(self.cloud.requests(f"/cdn/{key}.jpg", "GET"))
        self.assertFalse(self.cloud.requests(f"/cdn/{key}.mp4"), "a cover import downloads no video")
        # the workspace calibrates on the still at once; reopened, the list marks the item
        wait_for(s, f"const img = document.querySelector('{testid('calib-still')}');"
                    " return !!img && img.complete && img.naturalWidth === 320", "the cover still on the canvas", 30)
        self.assertEqual(s.execute(f"return document.querySelector('{testid('ws-chip-media')}').textContent"), ITEM)
        harness.screenshot(s, "workspace-library-cover")
        self.open_project(self.fixed["id"])
        wait_for(s, f"return document.querySelector('{row(ITEM)} {testid('media-subtitle')}')?.textContent.includes('仅封面帧')",
                 "the row marked as cover only")

        # Any other camera takes the whole video: downloaded into the media cache and linked.
        # The cover import's toast must be gone first, or it would pass for this one's.
        wait_for(s, f"return ![...document.querySelectorAll('{testid('toast')}')].some(t => t.textContent.startsWith('已导入'))",
                 "the cover import's toast gone", 30)
        self.open_project(self.tracking["id"])
        self.import_from_library()
        self.toast("已导入 1 条")
        media = self.stored(self.tracking["id"])
        self.assertEqual(len(media), 1, media)
        item = media[0]
        cached = item["source"]
        self.assertEqual(os.path.basename(os.path.dirname(cached)), "media-cache")
        self.assertEqual(os.path.basename(cached), f"{key}.mp4")
        self.assertEqual(item["name"], os.path.basename(cached))
        self.assertFalse(item.get("videoDeferred", False))
        self.assertTrue(same_bytes(cached, self.video), "the cache holds the CDN's video")
        self.assertEqual(os.path.basename(item["path"]), item["name"])
        self.assertTrue(same_bytes(item["path"], cached), "the project's item is the cached video")
        self.assertEqual(len(self.cloud.requests(f"/cdn/{key}.mp4", "GET")), 1)
        wait_for(s, f"return !!document.querySelector('{row(item['name'])}')", "the cached video's row")


def stored_media(home, project_id):
    """The project's media as project.json on disk holds them."""
    with open(os.path.join(home, ".local/share/Korvane/projects", project_id, "project.json"), encoding="utf-8") as f:
        return json.load(f)["media"]


class LocalScanOfCoverOnly(unittest.TestCase):
    NAME = "D01_cloud.mp4"

    @classmethod
    def setUpClass(cls):
        cls.cloud, cls.home, cls.sample = calibrated_sample_on_cloud("library-scan")
        cls.pid = cls.sample["id"]
        # two cameras calibrated: the engine finds the cloud video's goals only under its own
        # camera, which must follow the video to the name the whole video comes under
        cls.rois_path = os.path.join(cls.home, ".local/share/Korvane/projects", cls.pid, "config", "rois.json")
        with open(cls.rois_path, encoding="utf-8") as f:
            rois = json.load(f)
        with open(cls.rois_path, "w", encoding="utf-8") as f:
            json.dump({"D01": rois["D01"], "D07": rois["D01"]}, f)
        cls.item = cls.cloud.control("library", {"name": cls.NAME})["item"]
        key = cls.item["media_key"]
        sample = cls.sample["media"][0]["path"]
        cls.video = os.path.join(cls.cloud.cdn_dir, f"{key}.mp4")
        shutil.copyfile(sample, cls.video)
        # the project holds the item as a cover import leaves it: its still, the video deferred
        still = os.path.join(harness.desktop().tmp, "library-scan-still.jpg")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-ss", "1", "-i", sample, "-frames:v", "1", still],
                       check=True, timeout=60)
        call(cls.home, "cmd_add_cloud_media", {"payload": {"id": cls.pid, "entries": [{
            "path": still, "name": cls.NAME, "cloudMediaKey": key, "coverStillPath": still, "videoDeferred": True,
            "cdnUrl": cls.item["cdn_url"]}]}})
        cls.app = harness.launch(cls.home, {**cls.cloud.env(), "KORVANE_PYTHON": os.environ.get("KORVANE_PYTHON", "/usr/bin/python3")})
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.cloud.close()

    def item_on_disk(self):
        # found by its cloud key: the whole video may come under a name of its own
        return next(m for m in stored_media(self.home, self.pid) if m.get("cloudMediaKey") == self.item["media_key"])

    def test_the_whole_video_is_downloaded_and_scanned(self):
        s, key = self.s, self.item["media_key"]
        self.assertTrue(self.item_on_disk()["videoDeferred"])
        harness.open_from_home(s, self.pid)
        harness.click_when_ready(s, f'{row(self.NAME)} {testid("btn-media-pick")}', "the cover-only video's row")
        wait_for(s, f"return document.querySelector('{row(self.NAME)}').classList.contains('on')", "the cover-only video shown")
        harness.click_when_ready(s, testid("btn-mode-scan"))
        wait_for(s, f"return document.querySelector('{testid('scan-route')}')?.dataset.route === 'local'", "the local route", 120)
        harness.check_choice(s, testid("scan-mode-segment"), "the one-minute try window")
        wait_for(s, f"return document.querySelector('{testid('btn-scan-start')}').textContent === '开始扫描'", "the start button")
        mark = harness.record_toasts(s)
        harness.click_when_ready(s, testid("btn-scan-start"))
        harness.wait_toast_seen(s, "本机扫描需要整片，正在从云端下载…", mark)

        # the whole video is downloaded once into the media cache and takes the still's place
        harness.wait_until(lambda: not self.item_on_disk().get("videoDeferred", False), 60, "the video no longer deferred")
        item = self.item_on_disk()
        self.assertEqual(os.path.basename(os.path.dirname(item["source"])), "media-cache")
        self.assertTrue(same_bytes(item["source"], self.video), "the cache holds the CDN's video")
        self.assertEqual(len(self.cloud.requests(f"/cdn/{key}.mp4", "GET")), 1)
        # the D01 calibration now stands under the whole video's camera as well (the scan
        # below finds the goal only through it)
        name = item["name"]
        with open(self.rois_path, encoding="utf-8") as f:
            rois = json.load(f)
        self.assertEqual([v for k, v in rois.items() if k not in ("D01", "D07")], [rois["D01"]])
        self.assertIn("D07", rois)
        # and the scan goes on over it: its minute is covered and the goal in it found
        wait_for(s, f"return document.querySelector('{testid('ws-chip-media')}')?.textContent === '{name}'", "the whole video shown", 30)
        ranges = lambda: call(self.home, "cmd_get_scan_coverage", {"id": self.pid})["videos"].get(name, {}).get("ranges", [])
        harness.wait_until(lambda: ranges() == [[0, 60]], 300, "the try window covered")
        events = [e for f in call(self.home, "cmd_list_events", {"id": self.pid}) for e in f["items"] if e.get("video") == name]
        self.assertTrue(any(abs(e["t_sec"] - 24.36) <= 1.0 for e in events), events)
        self.assertFalse([t for t in harness.toasts_since(s, mark) if "失败" in t or "下载这段素材" in t])


if __name__ == "__main__":
    unittest.main()
