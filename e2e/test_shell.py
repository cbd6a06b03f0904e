"""The desktop shell end to end: the built-in page under its policy, the bridge and its ACL,
the navigation policy, the asset scheme, window events, storage across runs and the exit."""

import base64
import os
import subprocess
import time
import unittest

import harness
import webdriver
from harness import invoke

# A 1x1 PNG.
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=")

CAMERA_TYPES = [
    {"id": "fixed", "label": "固定监控", "ready": True},
    {"id": "fisheye", "label": "360 鱼眼", "ready": False},
    {"id": "bodycam", "label": "人体挂件", "ready": False},
    {"id": "tracking", "label": "主动跟踪", "ready": False},
]


def stays_builtin(s, seconds=1.5):
    """True when the page keeps its marker (it was not replaced) for the given time."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if s.execute("return [location.href, window.__kvMarker]") != ["kvapp://app/index.html", 1]:
            return False
        time.sleep(0.1)
    return True


class BuiltInPage(harness.AppTest):
    home_name = "page"

    def test_page_loads_under_its_policy(self):
        s = self.s
        self.assertEqual(s.url(), "kvapp://app/index.html")
        # The page's own inline scripts ran: their digests are in the policy.
        self.assertEqual(s.execute("return typeof window.__KV_BOOT__"), "object")
        got = s.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const seen = [];"
            "document.addEventListener('securitypolicyviolation', e => seen.push(e.violatedDirective));"
            "const el = document.createElement('script'); el.textContent = 'window.__kvInjected = 1';"
            "document.head.appendChild(el);"
            "setTimeout(() => done({ran: window.__kvInjected === 1, seen: seen,"
            " nonce: document.querySelector('style').nonce}), 100);")
        self.assertFalse(got["ran"], "an inline script without a matching digest ran")
        self.assertTrue(any(d.startswith("script-src") for d in got["seen"]), got)
        nonce = got["nonce"]
        self.assertTrue(nonce and nonce != "__KV_STYLE_NONCE__", nonce)

        served = s.execute_async(
            "const done = arguments[arguments.length - 1];"
            "Promise.all([fetch('/index.html'), fetch('/no/such/file.js')]).then(async ([a, b]) => done({"
            " status: a.status, csp: a.headers.get('content-security-policy'), html: await a.text(),"
            " missing: b.status}), e => done({error: String(e)}));")
        self.assertEqual(served["status"], 200, served)
        self.assertEqual(served["missing"], 404)
        self.assertNotIn("__KV_STYLE_NONCE__", served["html"])
        self.assertIn("'sha256-", served["csp"])
        # A fresh nonce per load.
        self.assertNotIn(f"'nonce-{nonce}'", served["csp"])

    def test_page_invokes_a_command(self):
        self.assertEqual(invoke(self.s, "cmd_camera_types"), {"ok": CAMERA_TYPES})
        self.assertEqual(invoke(self.s, "cmd_no_such"), {"err": "Command cmd_no_such not found"})
        self.assertEqual(invoke(self.s, "cmd_get_project", {}),
                         {"err": "invalid args `id` for command `cmd_get_project`: "
                                 "command cmd_get_project missing required key id"})

    def test_outside_callers_get_the_acl_text(self):
        s = self.s
        post = ("const done = arguments[arguments.length - 1];"
                "window.webkit.messageHandlers.kv.postMessage({k: arguments[0], c: 'cmd_camera_types', a: '{}'})"
                ".then(r => done(JSON.parse(r)), e => done({error: String(e)}));")
        refused = {"err": "Command cmd_camera_types not allowed by ACL"}
        # The top frame without the run's key, then a frame that is not the built-in page: no
        # shell interface, no key. A page still drawing itself anew (the last test navigated it)
        # may unload it or take the frame away before it is asked; then both are asked again, on
        # the settled page.
        for attempt in range(3):
            harness.wait_for(s, "return document.readyState === 'complete'", "the page")
            try:
                self.assertEqual(s.execute_async(post, "guessed"), refused)
            except webdriver.WebDriverError:
                if attempt == 2:
                    raise
                continue
            s.execute_async("const done = arguments[arguments.length - 1];"
                            "const f = document.createElement('iframe'); f.id = 'outside'; f.src = 'about:blank';"
                            "f.onload = () => done(1); document.body.appendChild(f);")
            try:
                s.switch_to_frame(s.find("#outside"))
                try:
                    self.assertEqual(s.execute("return typeof window.__KV_SHELL__"), "undefined")
                    self.assertEqual(s.execute_async(post, ""), refused)
                finally:
                    s.switch_to_parent()
                    s.execute("document.getElementById('outside')?.remove()")
                break
            except webdriver.WebDriverError:
                if attempt == 2:
                    raise
                s.cmd("POST", "/frame", {"id": None})  # back to the top frame, wherever it was lost

    def test_main_frame_keeps_the_interface(self):
        s = self.s
        for target in ["file:///etc/hostname", "https://example.invalid/", "data:text/html,<p>x</p>"]:
            s.execute("window.__kvMarker = 1; location.href = arguments[0]", target)
            self.assertTrue(stays_builtin(s), target)
        s.execute("window.__kvMarker = 1; const a = document.createElement('a'); a.href = 'https://example.invalid/';"
                  "a.target = '_blank'; a.id = 'ext'; a.textContent = 'x'; document.body.appendChild(a); a.click();")
        self.assertTrue(stays_builtin(s))
        self.assertEqual(len(s.window_handles()), 1)
        # about:blank needs no response to catch: the interface comes back at once.
        s.execute("location.href = 'about:blank'")
        harness.wait_for(s, "return location.href === 'kvapp://app/index.html' && typeof window.__KV_SHELL__ === 'object'",
                         "the interface back", 10)

    def test_asset_scheme_serves_only_its_scope(self):
        inside = os.path.join(self.home, "pictures", "logo.png")
        hidden = os.path.join(self.home, ".secret", "logo.png")
        outside = os.path.join(os.path.dirname(self.home), "outside", "logo.png")
        for p in (inside, hidden, outside):
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(PNG)
        load = ("const done = arguments[arguments.length - 1];"
                "const img = new Image(); img.onload = () => done(img.naturalWidth); img.onerror = () => done(0);"
                "img.src = window.__KV_SHELL__.convertFileSrc(arguments[0]);")
        self.assertEqual(self.s.execute_async(load, inside), 1)
        self.assertEqual(self.s.execute_async(load, hidden), 0)
        self.assertEqual(self.s.execute_async(load, outside), 0)
        self.assertEqual(self.s.execute_async(load, os.path.join(self.home, "missing.png")), 0)

    def test_window_shows_the_product_logo(self):
        env = dict(os.environ, DISPLAY=harness.desktop().display)
        main = harness.xdotool("search", "--sync", "--onlyvisible", "--name", "^Korvane$").split()[0]
        icon = subprocess.run(["xprop", "-id", main, "-notype", "-f", "_NET_WM_ICON", "32c", "=$0,$1\\n", "_NET_WM_ICON"],
                              env=env, capture_output=True, text=True, timeout=20, check=True).stdout
        # width, height, then the pixels: the 256 and 64 pixel logos
        sizes = [int(v) for v in icon.split("=", 1)[1].split(",")[:2]]
        self.assertEqual(sizes, [256, 256], icon[:200])

    def test_window_size_and_resize_events(self):
        s = self.s
        rect = s.cmd("GET", "/window/rect")
        self.assertEqual((rect["width"], rect["height"]), (1280, 840))
        s.execute("window.__kvEvents = []; const shell = window.__KV_SHELL__;"
                  "shell.listen('native-preview-parent-resized', e => window.__kvEvents.push(['parent', e.payload]));"
                  "shell.window.onResized(size => window.__kvEvents.push(['resized', size]));")
        s.cmd("POST", "/window/rect", {"width": 1400, "height": 900})
        # The immediate event and the trailing one after the resizing settled.
        events = harness.wait_for(s, """const e = window.__kvEvents;
            return e.filter(([name]) => name === 'parent').length >= 2 ? e : null""", "two resize events", 10)
        self.assertIn(["parent", None], events)
        self.assertTrue(any(n == "resized" for n, _ in events))
        # Never smaller than the minimum size.
        small = s.cmd("POST", "/window/rect", {"width": 600, "height": 400})
        self.assertGreaterEqual(small["width"], 1024)
        self.assertGreaterEqual(small["height"], 700)

    def test_window_appearance(self):
        self.assertEqual(invoke(self.s, "cmd_set_window_appearance", {"dark": False}), {"ok": {"dark": False, "ok": True}})
        self.assertEqual(invoke(self.s, "cmd_set_window_appearance", {"dark": True}), {"ok": {"dark": True, "ok": True}})
        done = self.s.execute_async("const done = arguments[arguments.length - 1]; const w = window.__KV_SHELL__.window;"
                                    "Promise.all([w.setTheme('light'), w.setBackgroundColor('#eef0ec'), w.isMaximized(),"
                                    " w.scaleFactor(), w.setTheme(null)]).then(v => done(v), e => done({error: e}));")
        self.assertEqual(done, [None, None, False, 1, None])


class Lifecycle(unittest.TestCase):
    def test_storage_survives_a_restart_and_closing_ends_the_process(self):
        home = harness.new_home("lifecycle")
        first = harness.launch(home)
        try:
            first.session.execute("localStorage.setItem('korvane.e2e', 'kept')")
            self.assertEqual(first.close_window_and_wait(), 0, first.output())
        finally:
            first.close()
        second = harness.launch(home)
        try:
            self.assertEqual(second.session.execute("return localStorage.getItem('korvane.e2e')"), "kept")
            self.assertEqual(second.close_window_and_wait(), 0, second.output())
        finally:
            second.close()


class OneInstancePerProfile(unittest.TestCase):
    def test_a_second_start_hands_over_and_another_profile_starts(self):
        home = harness.new_home("instance")
        first = harness.launch(home)
        try:
            s = first.session
            s.execute("localStorage.setItem('korvane.e2e', 'first')")
            # The same profile on the same bus: the first window comes forward, the start ends.
            env = {k: v for k, v in first.env.items() if k != "WEBKIT_INSPECTOR_SERVER"}
            second = subprocess.run([first.binary], env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertIn("已在运行", second.stderr)
            harness.wait_until(lambda: "another start on this profile" in first.output(), 20, "the hand-over")
            # Without the bus it cannot hand over: the profile's lock refuses the start.
            lone = subprocess.run([first.binary], env=dict(env, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent"),
                                  capture_output=True, text=True, timeout=60)
            self.assertNotEqual(lone.returncode, 0, lone.stderr)
            self.assertIn("正被另一个实例使用", lone.stderr)
            self.assertIsNone(first.proc.poll(), first.output())
            self.assertEqual(s.execute("return localStorage.getItem('korvane.e2e')"), "first")
            self.assertTrue(os.path.exists(os.path.join(home, ".local", "share", "Korvane", "instance.lock")))

            # Another profile starts beside it.
            other = harness.launch(harness.new_home("instance-other"))
            try:
                self.assertIsNone(other.session.execute("return localStorage.getItem('korvane.e2e')"))
                self.assertEqual(other.close_window_and_wait(), 0, other.output())
            finally:
                other.close()
            self.assertIsNone(first.proc.poll(), first.output())
            self.assertEqual(first.close_window_and_wait(), 0, first.output())
        finally:
            first.close()


class UnusableDataFolder(unittest.TestCase):
    """Started on a data folder it cannot use, the application says what is wrong with the folder,
    on standard error and in a message box a desktop user sees, and ends once that is answered."""

    def start(self, home, data_home, wrap=()):
        env = {"HOME": home, "XDG_DATA_HOME": data_home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "DISPLAY": harness.desktop().display, "DBUS_SESSION_BUS_ADDRESS": harness.desktop().bus,
               "XDG_RUNTIME_DIR": harness.desktop().runtime, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
               "LANG": "C.UTF-8"}
        before = harness.visible_windows()
        proc = harness.spawn([*wrap, os.environ["KORVANE_E2E_APP"]], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        try:
            box = harness.wait_until(lambda: [w for w in set(harness.visible_windows()) - set(before)
                                              if harness.xdotool("getwindowname", w).strip() == "Korvane 无法启动"],
                                     30, "the message box")[0]
            self.assertIsNone(proc.poll(), "ended before the box was answered")
            self.shot(box)
            harness.press_key(box, "Return")
            _, err = proc.communicate(timeout=20)
        finally:
            harness.stop(proc)
        return proc.returncode, err

    @staticmethod
    def shot(window):
        """The box as the screen shows it, to $KV_E2E_SHOTS/start-failure.png when that is set."""
        folder = os.environ.get("KV_E2E_SHOTS", "")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        time.sleep(0.5)  # painted
        d = dict(line.split("=", 1) for line in harness.xdotool("getwindowgeometry", "--shell", window).split())
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-video_size", f"{d['WIDTH']}x{d['HEIGHT']}",
                        "-i", f"{harness.desktop().display}+{d['X']},{d['Y']}", "-frames:v", "1",
                        os.path.join(folder, "start-failure.png")], check=False, timeout=30)

    def test_a_read_only_or_missing_data_folder_is_told_in_a_box(self):
        home = harness.new_home("unusable-data")
        disk = os.path.join(home, "card")
        os.makedirs(disk)
        # A file system of the test's own, mounted read-only, as a locked camera card is; the
        # application runs there as the user it is.
        read_only = ["unshare", "-rm", "sh", "-c",
                     f"mount -t tmpfs tmpfs {disk} && mount -o remount,ro {disk} && "
                     f"exec unshare --map-user={os.getuid()} --map-group={os.getgid()} \"$@\"", "sh"]
        if subprocess.run(read_only[:2] + ["true"]).returncode != 0:
            self.skipTest("no mount namespace here")
        missing = "/proc/korvane-no-such-folder"
        cases = [
            (disk, read_only, f"Korvane 无法启动：资料目录 {disk}/Korvane 在只读的磁盘上，请换一个可写的位置（设置 XDG_DATA_HOME）后再启动。"),
            (missing, (), f"Korvane 无法启动：资料目录 {missing}/Korvane 不存在，也无法创建，请确认它所在的磁盘已接上，或换一个位置（设置 XDG_DATA_HOME）后再启动。"),
        ]
        for data_home, wrap, told in cases:
            with self.subTest(data_home=data_home):
                code, err = self.start(home, data_home, wrap)
                self.assertEqual(code, 1, err)
                self.assertIn(told, err)
                self.assertNotIn("已在运行", err)


if __name__ == "__main__":
    unittest.main()
