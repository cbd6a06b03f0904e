"""A project whose disk is full, in the real window: 保存 fails with one sentence that says the disk
is full and what to do, never the system's English, and the project on disk is as it was."""

import os
import stat
import subprocess
import unittest

import harness
from harness import wait_for

call = harness.korvane_call


def testid(name):
    return f'[data-testid="{name}"]'


class FullDisk(unittest.TestCase):
    def test_saving_a_project_on_a_full_disk_says_so(self):
        if subprocess.run(["unshare", "-rm", "true"]).returncode != 0:
            self.skipTest("no mount namespace here")
        home = harness.new_home("full-disk")
        sample = call(home, "cmd_create_sample_project")
        folder = os.path.join(home, ".local", "share", "Korvane", "projects", sample["id"])
        with open(os.path.join(folder, "project.json"), "rb") as f:
            before = f.read()
        # The project folder on a small file system of its own, filled up (a mount namespace of
        # the application's own); the application runs in it as the user it is.
        starter = os.path.join(home, "start-on-full-disk")
        with open(starter, "w") as f:
            f.write(f"""#!/bin/sh
exec unshare -rm sh -c '
  stage=$(mktemp -d) && cp -a {folder}/. "$stage" &&
  mount -t tmpfs -o size=2m tmpfs {folder} && cp -a "$stage"/. {folder} && rm -rf "$stage" &&
  {{ dd if=/dev/zero of={folder}/.filler bs=64k 2>/dev/null; true; }} &&
  exec unshare --map-user={os.getuid()} --map-group={os.getgid()} "$@"' sh {os.environ["KORVANE_E2E_APP"]} "$@"
""")
        os.chmod(starter, os.stat(starter).st_mode | stat.S_IXUSR)
        app = harness.launch(home, binary=starter)
        try:
            s = app.session
            wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen", 120)
            s.click(s.find(testid("btn-skip-login")))
            card = harness.wait_project_card(s, sample["id"], 120)
            s.click(s.find(f'{card} {testid("btn-home-project-open")}'))
            wait_for(s, f"return !!document.querySelector('{testid('btn-ws-save')}')", "the workspace", 120)
            mark = harness.record_toasts(s)
            harness.click_when_ready(s, testid("btn-ws-save"), "保存")
            told = harness.wait_until(lambda: [t for t in harness.toasts_since(s, mark) if "失败" in t], 30, "the failure told")
            self.assertEqual(told[0], "保存项目失败：磁盘已满，请清理磁盘空间后重试。")
            harness.screenshot(s, "full-disk")
            # the full disk holds the project as it was, seen as the application sees it
            inside = f"/proc/{app.proc.pid}/root{folder}"
            self.assertTrue(os.path.exists(os.path.join(inside, ".filler")))
            with open(os.path.join(inside, "project.json"), "rb") as f:
                self.assertEqual(f.read(), before)
        finally:
            app.close()


if __name__ == "__main__":
    unittest.main()
