"""Uploading a project's videos to the cloud from the real window against the fake cloud: a
40 MB video goes to the object store in presigned parts (one part failing once and sent
again) and becomes an asset of the cloud project made for the local one; the same bytes under
another name are found by their fingerprint and send nothing; where the service has no direct
upload the library's chunked road is taken, and after a cut-off it resumes with the missing
chunks only. Every check reads what the fake recorded, byte for byte."""

import hashlib
import json
import os
import shutil
import subprocess
import unittest
import urllib.request

import harness
from cloud_service import FakeCloud, sign_in
from harness import wait_for

call = harness.korvane_call
BIG = "match40.mp4"
SAME = "match40 copy.mp4"
PART = 8 << 20   # the fake's part size
CHUNK = 4 << 20  # the fake's chunk size


def testid(name):
    return f'[data-testid="{name}"]'


def js(text):
    return text.replace("\\", "\\\\").replace("'", "\\'")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def slices(path, step):
    with open(path, "rb") as f:
        data = f.read()
    return data, [data[i:i + step] for i in range(0, len(data), step)]


class CloudUpload(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cloud = FakeCloud()
        cls.home = harness.new_home("cloud-upload")
        sample = call(cls.home, "cmd_create_sample_project")
        cls.pid = sample["id"]
        sources = sorted((m for m in sample["media"]), key=lambda m: os.path.getsize(m["source"]))
        cls.chunked_name = sources[0]["name"]
        cls.chunked_path = sources[0]["source"]
        # 40 MB of the longer sample, still a playable file
        cls.big = os.path.join(cls.home, BIG)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", sources[-1]["source"], "-c", "copy", "-fs", "40000000", cls.big],
                       check=True, timeout=300)
        cls.same = os.path.join(cls.home, SAME)
        shutil.copyfile(cls.big, cls.same)
        call(cls.home, "cmd_add_media_paths", {"id": cls.pid, "paths": [cls.big, cls.same]})
        cls.app = harness.launch(cls.home, env=cls.cloud.env())
        cls.s = cls.app.session
        sign_in(cls.s)
        card = f'{testid("home-project-card")}[data-project-id="{cls.pid}"]'
        wait_for(cls.s, f"return !!document.querySelector('{card}')", "the sample project's card", 60)
        cls.s.click(cls.s.find(f'{card} {testid("btn-home-project-open")}'))
        wait_for(cls.s, f"return !!document.querySelector('{testid('media-panel')}')", "the media panel", 60)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.cloud.close()

    def oss(self, body=None):
        req = urllib.request.Request(f"{self.cloud.origin}/__control/oss", data=json.dumps(body).encode() if body else None,
                                     method="POST" if body else "GET", headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=20) as resp:
            return json.loads(resp.read())

    def cloud_key(self):
        return call(self.home, "cmd_get_project", {"id": self.pid}).get("cloudProjectKey", "")

    def toast(self, text, timeout=240):
        try:
            wait_for(self.s, f"return [...document.querySelectorAll('{testid('toast')}')].some(t => t.textContent === '{js(text)}')",
                     f"the toast {text}", timeout)
        except TimeoutError:
            shown = self.s.execute(f"return [...document.querySelectorAll('{testid('toast')}')].map(t => t.textContent)")
            harness.screenshot(self.s, "cloud-upload-failure")
            raise AssertionError(f"no toast {text}; shown: {shown}") from None

    def upload(self, name):
        """Picks the video's row and clicks 上传云端, both with the pointer."""
        s = self.s
        row = f'[data-testid="media-row"][data-media-row="{js(name)}"]'
        wait_for(s, f"return !!document.querySelector('{row}')", f"the row of {name}")
        chosen = f"return document.querySelector('{row}').classList.contains('on')"
        if not s.execute(chosen):
            # the list scrolls: bring the row fully into view before the pointer goes there
            s.execute(f"document.querySelector('{row}').scrollIntoView({{block: 'center'}})")
            s.click(s.find(f"{row} {testid('btn-media-pick')}"))
            try:
                wait_for(s, chosen, f"{name} chosen", 30)
            except TimeoutError:
                harness.screenshot(s, "cloud-upload-pick")
                raise
        wait_for(s, f"return !document.querySelector('{testid('upload-dialog')}')", "no upload dialog")
        # A fingerprint hit closes the dialog again within moments, which a poll of a busy page can
        # miss: the page itself records that the dialog was shown.
        s.execute(f"""window.__kvUploadShown = false;
            const seen = new MutationObserver(() => {{
              if (document.querySelector('{testid('upload-dialog')}')) {{ window.__kvUploadShown = true; seen.disconnect(); }}
            }});
            seen.observe(document.body, {{childList: true, subtree: true}});""")
        s.click(s.find(testid("btn-media-upload-cloud")))
        wait_for(s, "return window.__kvUploadShown === true", "the upload dialog")

    def test_a_multipart_upload_with_a_part_sent_again_becomes_an_asset(self):
        self.oss({"fail_part": 3})
        self.upload(BIG)
        self.toast(f"已直传并挂到云端：{BIG}")
        data, parts = slices(self.big, PART)
        state = self.oss()
        objects = [o for o in state["objects"].values() if o["upload_id"]]
        self.assertEqual(len(objects), 1, state["objects"])
        obj = objects[0]
        self.assertEqual(obj["status"], "complete")
        self.assertEqual(obj["size"], len(data))
        self.assertEqual({int(n): p["sha256"] for n, p in obj["parts"].items()}, {n + 1: sha256(b) for n, b in enumerate(parts)})
        # the failed part went twice, every other part once
        puts = [r["target"].rsplit("/", 1)[1] for r in self.cloud.requests() if r["path"].startswith("/oss/")]
        self.assertEqual(sorted(puts), sorted([str(n) for n in range(1, len(parts) + 1)] + ["3"]))
        # the plan addressed two parts; the rest were asked for in one request
        asked = [r["json"]["part_numbers"] for r in self.cloud.requests("/api/spa/video/library/oss/parts")]
        self.assertEqual(asked, [list(range(3, len(parts) + 1))])
        item = next(i for i in state["library"] if i["name"] == BIG)
        self.assertEqual(item["content_hash"], sha256(data))
        key = self.cloud_key()
        self.assertTrue(key, "the local project keeps its new cloud project")
        self.assertEqual([a["media_key"] for a in state["assets"][key]], [item["media_key"]])

    def test_b_the_same_bytes_again_are_a_fingerprint_hit_and_send_nothing(self):
        before = self.oss()
        inits = len(self.cloud.requests("/api/spa/video/library/oss/init"))
        self.upload(SAME)
        self.toast(f"云端已有同片，已挂载：{SAME}")
        after = self.oss()
        self.assertEqual((after["putBytes"], after["chunkBytes"]), (before["putBytes"], before["chunkBytes"]))
        self.assertEqual(len(self.cloud.requests("/api/spa/video/library/oss/init")), inits)
        lookups = self.cloud.requests("/api/spa/video/library/lookup")
        self.assertEqual(lookups[-1]["json"]["content_hash"], sha256(open(self.same, "rb").read()))
        item = next(i for i in after["library"] if i["name"] == BIG)
        self.assertEqual([a["media_key"] for a in after["assets"][self.cloud_key()]], [item["media_key"]] * 2)

    def test_c_without_direct_upload_the_chunked_road_resumes_after_a_cut_off(self):
        # the line drops at the fourth chunk: neither that chunk nor the abort gets through
        self.oss({"init_missing": True, "fail_chunk": 3})
        self.cloud.control("inject", {"path": "/api/spa/video/library/uploads/*/abort", "status": 503})
        self.upload(self.chunked_name)
        self.toast("网络中断")
        state = self.oss()
        self.assertEqual(len(state["chunked"]), 1)
        up = next(iter(state["chunked"].values()))
        self.assertEqual((up["status"], sorted(up["chunks"], key=int)), ("open", ["0", "1", "2"]))

        # a second try picks the same upload up and sends only what is missing
        sent_before = len([r for r in self.cloud.requests() if r["path"].endswith("/chunk")])
        self.upload(self.chunked_name)
        self.toast(f"已直传并挂到云端：{self.chunked_name}")
        data, chunks = slices(self.chunked_path, CHUNK)
        state = self.oss()
        up = state["chunked"][up["id"]]
        self.assertEqual((up["status"], up["resumed"]), ("complete", 1))
        self.assertEqual({int(i): c["sha256"] for i, c in up["chunks"].items()}, {i: sha256(b) for i, b in enumerate(chunks)})
        resent = [r for r in self.cloud.requests() if r["path"].endswith("/chunk")][sent_before:]
        self.assertEqual(len(resent), len(chunks) - 3)
        item = next(i for i in state["library"] if i["name"] == self.chunked_name)
        self.assertEqual(item["content_hash"], sha256(data))
        self.assertIn(item["media_key"], [a["media_key"] for a in state["assets"][self.cloud_key()]])


if __name__ == "__main__":
    unittest.main()
