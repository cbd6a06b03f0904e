"""The workspace's kits drawer in the real window: on a project made from the sample videos with
a saved goal region, "套件" opens the drawer with a click, the camera is saved as a kit, which home's
kits tab then lists; on a second project the kit is applied to its camera (its config/rois.json
gains the entry) and then deleted, which puts it in the trash."""

import json
import os
import re
import unittest

import harness
from harness import wait_for
from test_calibration import project_file

call = harness.korvane_call

NEAR = [[420, 300], [860, 300], [860, 520], [420, 520]]


def testid(name):
    return f'[data-testid="{name}"]'


def camera_of(name):
    d = re.match(r"^(D\d+)_", name)
    if d:
        return d.group(1)
    stem = name[: name.rfind(".")] if name.rfind(".") > 0 else name
    return re.sub(r"[^A-Za-z0-9]+", "_", stem)[:32] or "CAM"


class KitsPanel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = harness.new_home("kits-panel")
        samples = call(cls.home, "cmd_sample_media_paths")
        assert len(samples) == 2, samples

        def made(name):
            # media added after the creation: a project made from the sample folder would get its calibration
            created = call(cls.home, "cmd_create_project", {"payload": {"name": name, "cameraType": "fixed", "goalSides": "single"}})
            return call(cls.home, "cmd_add_media_paths", {"id": created["id"], "paths": samples})

        cls.source = made("套件来源")
        cls.target = made("套件目标")
        cls.camera = camera_of(cls.source["media"][0]["name"])
        cls.entry = {"resolution": [1280, 720], "goals": [{"id": "near", "enabled": True, "polygon": NEAR, "approach_pad_px": 80}]}
        call(cls.home, "cmd_save_rois", {"payload": {"id": cls.source["id"], "rois": {cls.camera: cls.entry}}})
        cls.app = harness.launch(cls.home, {"KORVANE_PYTHON": os.environ.get("KORVANE_PYTHON", "/usr/bin/python3")})
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def wait_toast(self, prefix):
        """A toast starting with `prefix` shown since the test began (a toast stays 2.5 s, which a
        loaded machine may spend elsewhere; a save first grabs the camera's frame with ffmpeg)."""
        try:
            harness.wait_until(lambda: any(t.startswith(prefix) for t in harness.toasts_since(self.s)), 120,
                               f"the toast {prefix}")
        except TimeoutError:
            self.fail(f"no toast {prefix}: {harness.toasts_since(self.s)}")

    def open_project(self, pid):
        s = self.s
        card = harness.wait_project_card(s, pid, timeout=30)
        s.click(s.find(f'{card} {testid("btn-home-project-open")}'))
        wait_for(s, f"return !!document.querySelector('{testid('btn-ws-kits')}')", "the workspace's tool bar", timeout=60)

    def open_drawer(self):
        s = self.s
        s.click(s.find(testid("btn-ws-kits")))
        wait_for(s, f"return !!document.querySelector('{testid('kits-drawer')}')", "the kits drawer")
        self.assertEqual(s.execute(f"return document.querySelector('{testid('kits-drawer-camera')}').textContent"), self.camera)

    def confirm_native(self, button):
        """Clicks `button`; the shell's confirm is a native box answered with Return."""
        before = harness.visible_windows()
        self.s.click(button)
        harness.press_key(harness.new_window(before, "the confirm box"), "Return")

    def test_save_list_apply_delete(self):
        s = self.s
        wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen")
        harness.record_toasts(s)
        s.click(s.find(testid("btn-skip-login")))

        # save the calibrated camera as a kit, under a typed name
        self.open_project(self.source["id"])
        self.open_drawer()
        name_field = f"{testid('kits-drawer-name')}"
        self.assertEqual(s.execute(f"return document.querySelector('{name_field}').value"), f"{self.camera} · 近端球门")
        field = s.find(name_field)
        s.cmd("POST", f"/element/{field}/clear", {})
        s.send_keys(field, "南门 <b>机位</b>")
        s.click(s.find(testid("btn-kits-drawer-save")))
        self.wait_toast("套件已保存 · 南门 <b>机位</b>")
        kits = call(self.home, "cmd_list_global_kits")["items"]
        self.assertEqual([(k["name"], k["cameraId"]) for k in kits], [("南门 <b>机位</b>", self.camera)])
        kid = kits[0]["id"]
        self.assertEqual(kits[0]["roi"]["goals"][0]["polygon"], NEAR)
        card = f'{testid("kit-card")}[data-kit-id="{kid}"]'
        wait_for(s, f"return !!document.querySelector('{testid('kits-drawer')} {card}')", "the kit's card in the drawer")
        harness.screenshot(s, "kits-drawer")
        s.click(s.find(testid("btn-kits-drawer-close")))
        wait_for(s, f"return !document.querySelector('{testid('kits-drawer')}')", "the drawer closed")

        # home's kits tab lists it
        s.click(s.find(testid("btn-ws-home")))
        wait_for(s, f"return !!document.querySelector('{testid('home-tab-kits')}')", "home")
        s.click(s.find(testid("home-tab-kits")))
        wait_for(s, f"return !!document.querySelector('{testid('kits-view')} {card}')", "the kit in home's kits tab")
        self.assertEqual(s.execute(f"return document.querySelector('{testid('kits-view')} {card} {testid('kit-name')}').textContent"),
                         "南门 <b>机位</b>")
        s.click(s.find(testid("home-tab-projects")))

        # applied to the second project's camera, which has no region of its own
        tid = self.target["id"]
        self.assertEqual(call(self.home, "cmd_get_rois", {"id": tid}), {})
        self.open_project(tid)
        self.open_drawer()
        wait_for(s, f"return !!document.querySelector('{testid('kits-drawer')} {card}')", "the kit's card in the drawer")
        s.click(s.find(f'{testid("kits-drawer")} {card} {testid("btn-kit-apply")}'))
        self.wait_toast(f"已覆盖应用套件到 {self.camera}")
        wait_for(s, f"return !document.querySelector('{testid('kits-drawer')}')", "the drawer closed after applying")
        with open(project_file(self.home, tid, "config/rois.json")) as f:
            rois = json.load(f)
        self.assertEqual(rois[self.camera]["goals"][0]["polygon"], NEAR)

        # deleted from the drawer: into the trash
        self.open_drawer()
        wait_for(s, f"return !!document.querySelector('{testid('kits-drawer')} {card}')", "the kit's card in the drawer")
        self.confirm_native(s.find(f'{testid("kits-drawer")} {card} {testid("btn-kit-delete")}'))
        self.wait_toast("套件已删除")
        wait_for(s, f"return !document.querySelector('{testid('kits-drawer')} {card}')", "the kit's card gone from the drawer")
        self.assertEqual(call(self.home, "cmd_list_global_kits")["items"], [])
        trashed = [e for e in call(self.home, "cmd_trash_list")["items"] if e["kind"] == "kit"]
        self.assertEqual([e["meta"]["kitId"] for e in trashed], [kid])


if __name__ == "__main__":
    unittest.main()
