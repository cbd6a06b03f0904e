"""The workspace's cloud library picker in the real window against the fake cloud: signed in
through the login screen, a library item goes into a fixed-camera project as its cover still
only (a deferred video), and into a tracking-camera project as the whole video through the media
cache; each import is checked in the project's project.json and the files it names on disk."""

import json
import os
import shutil
import subprocess
import unittest

import harness
from cloud_service import FakeCloud, sign_in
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
        cls.app = harness.launch(cls.home, env=cls.cloud.env())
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
        s.click(s.find(testid("btn-media-cloud-library")))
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


if __name__ == "__main__":
    unittest.main()
