"""The interface's source by the kind of build. A release build shows the interface carried in
the binary and never leaves it for the development server's origin (127.0.0.1:5179), even when
the page itself goes there. A development build (KORVANE_DEV_UI, `make dev`) shows the interface
from Vite's server on that origin, with hot reload and under the shell's policy, and its bridge
answers that page with the per-run key."""

import os
import socket
import subprocess
import time
import unittest

import harness
from harness import testid, wait_for

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
DEV_ORIGIN = "http://127.0.0.1:5179"
DEV_BUILD = os.environ.get("KORVANE_E2E_DEV_UI", "").upper() in ("1", "ON", "TRUE")


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class InterfaceSource(harness.AppTest):
    home_name = "dev-ui"

    @classmethod
    def setUpClass(cls):
        cls.vite = None
        if DEV_BUILD:
            policy = subprocess.run([os.environ["KORVANE_E2E_APP"], "--content-policy"], capture_output=True, text=True,
                                    check=True).stdout.strip()
            cls.vite = harness.spawn(["npx", "vite", "--host", "127.0.0.1", "--port", "5179", "--strictPort"],
                                     cwd=os.path.join(ROOT, "web"), env=dict(os.environ, KORVANE_DEV_POLICY=policy),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            harness.wait_until(lambda: listening(5179), 60, "the development server")
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        if cls.vite:
            harness.stop(cls.vite)

    def test_the_window_shows_the_interface_of_its_kind_of_build(self):
        s = self.s
        wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen", 60)
        self.assertEqual(s.execute("return location.origin"), DEV_ORIGIN if DEV_BUILD else "kvapp://app")
        self.assertIn("ok", harness.invoke(s, "cmd_list_projects"))
        if DEV_BUILD:
            # Vite's client (hot reload) runs, and the page stands under the shell's policy
            self.assertTrue(s.execute("return !!document.querySelector('script[src=\"/@vite/client\"]')"))
            policy = s.execute("return document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]')?.content")
            self.assertIn("connect-src", policy)
            harness.screenshot(s, "dev-ui-login")
        else:
            # the page goes to the development server's origin: the window stays on its own
            s.execute(f"location.href = '{DEV_ORIGIN}/index.html'")
            time.sleep(1.5)
            wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the built-in interface")
            self.assertEqual(s.execute("return location.origin"), "kvapp://app")


if __name__ == "__main__":
    unittest.main()
