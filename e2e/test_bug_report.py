"""The bug report in the real window: Ctrl+Shift+B (real key presses) opens the editor with a
screenshot of the page and parks the native preview; a description typed and sent reaches the
bug-report service with the report fields and the PNG. The bug-report and telemetry host
settings point at a small recorder on the loopback, which also sees telemetry's batches."""

import base64
import http.server
import json
import re
import threading
import unittest

import harness
from harness import wait_for, wait_until

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Recorder:
    """Answers every POST with 200 and keeps it (path, headers, JSON body); answers the
    browser's CORS preflight."""

    def __init__(self):
        self.requests = []
        lock = threading.Lock()
        recorder = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def cors(self):
                self.send_header("Access-Control-Allow-Origin", self.headers.get("Origin") or "*")
                self.send_header("Access-Control-Allow-Methods", "POST, OPTIONS")
                self.send_header("Access-Control-Allow-Headers", "Accept, Content-Type, X-Access-Key, X-Bug-Endpoint")

            def do_OPTIONS(self):
                self.send_response(204)
                self.cors()
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                with lock:
                    recorder.requests.append({"path": self.path, "headers": dict(self.headers),
                                              "body": json.loads(body or b"null")})
                answer = b'{"code":"0000","msg":"ok","data":{}}'
                self.send_response(200)
                self.cors()
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def posted(self, path):
        return [r for r in list(self.requests) if r["path"] == path]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


EDITOR = "#br-bug-shot-editor"
PARKED = "return document.documentElement.getAttribute('data-native-preview-parked') === '1'"
RELEASED = "return !document.documentElement.hasAttribute('data-native-preview-parked')"


class BugReport(unittest.TestCase):
    """One launch whose bug-report and telemetry hosts are the recorder."""

    @classmethod
    def setUpClass(cls):
        cls.recorder = Recorder()
        env = {"KORVANE_BUG_REPORT_HOST": cls.recorder.origin, "KORVANE_TELEMETRY_HOST": cls.recorder.origin,
               "KORVANE_TELEMETRY_MIRRORS": cls.recorder.origin}
        cls.app = harness.launch(harness.new_home("bug-report"), env)
        cls.s = cls.app.session
        s = cls.s
        s.execute("localStorage.setItem('kv_cloud_skip_login', '1')")
        s.refresh()
        wait_for(s, "return !!document.querySelector('[data-testid=\"screen-home\"]')", "the home screen")
        cls.window = harness.xdotool("search", "--sync", "--onlyvisible", "--name", "^Korvane$").split()[0]
        # the shell hands the page its host settings; an older shell leaves the built-in ones
        cls.hosts_handed = s.execute("const h = window.__KV_SHELL__ && window.__KV_SHELL__.hosts;"
                                     "return !!h && h.bugReport === arguments[0]", cls.recorder.origin)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.recorder.close()

    def open_editor_by_keys(self):
        s = self.s
        wait_for(s, "return !!window.brBugReport && window.__KV_BUG_REPORT_INIT__ === true", "the bug-report component")
        harness.press_key(self.window, "ctrl+shift+b")
        return wait_for(s, f"""const img = document.querySelector('{EDITOR} img');
            return img && img.complete && img.naturalWidth > 0 ? img.src : null""", "the screenshot", timeout=30)

    def close_editor(self):
        s = self.s
        if s.execute(f"return !!document.querySelector('{EDITOR}')"):
            s.click(s.find('[data-testid="btn-bug-report-cancel"]'))
        wait_for(s, f"return !document.querySelector('{EDITOR}')", "the editor closed")

    def test_1_keys_open_the_editor_with_a_screenshot(self):
        s = self.s
        src = self.open_editor_by_keys()
        self.assertTrue(src.startswith("data:image/png;base64,"), src[:40])
        png = base64.b64decode(src.split(",", 1)[1])
        self.assertEqual(png[:8], PNG_SIGNATURE)
        self.assertGreater(len(png), 1000)
        self.assertTrue(s.execute(PARKED), "the native preview is parked while the editor shows")
        self.assertIn("Ctrl+Shift+B", s.execute(f"return document.querySelector('{EDITOR}').textContent"))
        # the same keys inside the description field type nothing special and open nothing more
        s.click(s.find('[data-testid="bug-report-description"]'))
        harness.press_key(self.window, "ctrl+shift+b")
        self.assertEqual(s.execute(f"return document.querySelectorAll('{EDITOR}').length"), 1)
        self.close_editor()
        wait_for(s, RELEASED, "the native preview released")

    def test_2_sending_reaches_the_service_with_the_fields(self):
        if not self.hosts_handed:
            self.skipTest("this shell does not hand the page its host settings")
        s = self.s
        # the router tells the bug report where the user is (the first screen is "boot")
        s.execute("window.__KV_NAVIGATE__('settings')")
        wait_for(s, "return !!document.querySelector('[data-testid=\"screen-settings\"]')", "the settings screen")
        self.open_editor_by_keys()
        s.click(s.find('[data-testid="bug-report-description"]'))
        harness.xdotool("type", "--delay", "15", "export froze at 99 percent")
        wait_for(s, "return document.querySelector('[data-testid=\"bug-report-description\"]').value"
                    " === 'export froze at 99 percent'", "the typed description")
        s.click(s.find('[data-testid="btn-bug-report-send"]'))
        sent = wait_until(lambda: self.recorder.posted("/api/bugs/report/submit"), 20, "the report at the service")
        self.assertEqual(len(sent), 1)
        report = sent[0]
        self.assertRegex(report["headers"].get("X-Access-Key", ""), r"^[0-9a-f]{32}$")
        self.assertEqual(report["headers"].get("X-Bug-Endpoint"), "desktop")
        body = report["body"]
        self.assertEqual(body["description"], "export froze at 99 percent")
        fields = body["fields"]
        self.assertEqual(fields["product"], "Korvane")
        self.assertEqual(fields["software"], "Korvane 0.1.0 kvshell")
        self.assertEqual(fields["module"], "设置")
        self.assertEqual(fields["account"], "未登录")
        self.assertEqual(fields["key_info"], "无工程")
        self.assertIn("原生预览截图可能空白", fields["context_note"])
        shot = body["screenshot"]
        self.assertEqual(shot["type"], "image/png")
        self.assertEqual(base64.b64decode(shot["data"])[:8], PNG_SIGNATURE)
        self.assertGreater(shot["width"], 0)
        wait_for(s, f"return !document.querySelector('{EDITOR}')", "the editor closed after sending")
        wait_for(s, RELEASED, "the native preview released")

    def test_3_telemetry_batches_reach_the_telemetry_host(self):
        if not self.hosts_handed:
            self.skipTest("this shell does not hand the page its host settings")
        # The start-up record goes out as a crash batch through the page's own fetch.
        batch = wait_until(lambda: self.recorder.posted("/api/bugs/report/crashes"), 20, "a crash batch")[0]
        self.assertEqual(batch["headers"].get("X-Bug-Endpoint"), "desktop")
        kinds = [item["kind"] for item in batch["body"]["items"]]
        self.assertIn("startup", kinds)
        self.assertTrue(all(re.match(r"^\d{4}-\d\d-\d\dT", item["at"]) for item in batch["body"]["items"]))


if __name__ == "__main__":
    unittest.main()
