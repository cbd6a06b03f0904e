"""`cmake --install` of this build into a temporary DESTDIR under the prefix /usr/local: the
desktop entry and the metainfo pass their validators, the icons sit at the icon theme's sizes,
and the installed program, started from the menu entry's command with nothing of the build tree
named, finds its engine and samples and opens its window, whose WM class is the entry's."""

import configparser
import json
import os
import shutil
import subprocess
import unittest

import harness
from harness import testid, wait_for

PREFIX = "/usr/local"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
APP_ID = "app.korvane.korvane"


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        build = os.path.dirname(os.environ["KORVANE_E2E_APP"])
        cls.destdir = os.path.join(harness.desktop().tmp, "destdir")
        shutil.rmtree(cls.destdir, ignore_errors=True)
        subprocess.run(["cmake", "--install", build, "--prefix", PREFIX], check=True, capture_output=True,
                       env=dict(os.environ, DESTDIR=cls.destdir))
        cls.root = cls.destdir + PREFIX
        cls.entry = os.path.join(cls.root, "share", "applications", f"{APP_ID}.desktop")
        cls.home = harness.new_home("installed")
        # what the installed program runs with: no setting or variable names the build tree
        cls.env = {"PATH": os.pathsep.join([os.path.join(cls.root, "bin"), os.environ.get("PATH", "/usr/bin:/bin")]),
                   "HOME": cls.home, "LANG": "C.UTF-8",
                   "KORVANE_PYTHON": os.environ.get("KORVANE_PYTHON", "/usr/bin/python3")}

    def installed(self, *parts):
        return os.path.join(self.root, *parts)

    def test_the_validators_pass(self):
        for argv in (["desktop-file-validate", self.entry],
                     ["appstreamcli", "validate", "--no-net", self.installed("share", "metainfo", f"{APP_ID}.metainfo.xml")]):
            with self.subTest(argv[0]):
                run = subprocess.run(argv, capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_the_files_are_where_an_installed_program_finds_them(self):
        for parts in [("bin", "korvane"), ("bin", "korvane-call"), ("share", "korvane", "engine", "job.py"),
                      ("share", "korvane", "engine", "config", "params.json"),
                      ("share", "korvane", "sample", "goal_clip", "config", "rois.json")]:
            self.assertTrue(os.path.isfile(self.installed(*parts)), parts)
        self.assertTrue(os.access(self.installed("bin", "korvane"), os.X_OK))
        engine = self.installed("share", "korvane", "engine")
        self.assertTrue(any(n.startswith("audio.") for n in os.listdir(os.path.join(engine, "__pycache__"))))
        self.assertTrue([n for n in os.listdir(self.installed("share", "korvane", "sample")) if n.endswith(".mp4")])
        native = self.installed("lib", "korvane", "engine-native")
        if os.path.isdir(os.path.join(os.path.dirname(os.environ["KORVANE_E2E_APP"]), "engine-native")):
            self.assertTrue([n for n in os.listdir(native) if n.startswith("scan_kernel")])
        for n in ICON_SIZES:
            icon = self.installed("share", "icons", "hicolor", f"{n}x{n}", "apps", f"{APP_ID}.png")
            with open(icon, "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n", icon)
            self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")), (n, n), icon)

        # the installed korvane-call sees the installed engine and makes the sample project from
        # the installed samples
        call = self.installed("bin", "korvane-call")
        env_check = json.loads(subprocess.run([call, "cmd_check_env", "{}"], env=self.env, capture_output=True,
                                              text=True, check=True).stdout)
        engine_item = next(c for c in env_check["checks"] if c["id"] == "engine")
        self.assertEqual(engine_item["detail"], os.path.join(engine, "job.py"))
        sample = json.loads(subprocess.run([call, "cmd_create_sample_project", "{}"], env=self.env, capture_output=True,
                                           text=True, check=True).stdout)
        sources = [m.get("source") or m["path"] for m in sample["media"]]
        self.assertTrue(sources and all(os.path.realpath(s).startswith(os.path.realpath(self.installed("share")))
                                        for s in sources), sources)

    def test_the_menu_entry_starts_the_installed_program(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.entry, encoding="utf-8")
        desktop = entry["Desktop Entry"]
        self.assertEqual(desktop["Comment"], "Korvane — football goal discovery & clipping")
        self.assertEqual(desktop["Categories"], "AudioVideo;Video;")
        self.assertEqual(desktop["Icon"], APP_ID)
        command = shutil.which(desktop["Exec"].split()[0], path=self.env["PATH"])
        self.assertEqual(command, self.installed("bin", "korvane"))

        app = harness.launch(self.home, {k: v for k, v in self.env.items() if k != "HOME"}, binary=command)
        try:
            s = app.session
            wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen", 60)
            # WM_CLASS(STRING) = "korvane", "Korvane": the instance and the class the entry names
            windows = harness.xdotool("search", "--onlyvisible", "--name", "^Korvane$").split()
            self.assertTrue(windows, "no window titled Korvane")
            classes = [subprocess.run(["xprop", "-id", w, "WM_CLASS"], capture_output=True, text=True, check=True,
                                      env=dict(os.environ, DISPLAY=harness.desktop().display)).stdout.strip()
                       for w in windows]
            self.assertIn(f'WM_CLASS(STRING) = "korvane", "{desktop["StartupWMClass"]}"', classes)
            s.click(s.find(testid("btn-skip-login")))
            wait_for(s, f"return !!document.querySelector('{testid('home-project-card')}')", "the sample project on home", 60)
            harness.screenshot(s, "installed-home")
        finally:
            app.close()


if __name__ == "__main__":
    unittest.main()
