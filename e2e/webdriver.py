"""A small W3C WebDriver client over HTTP (standard library only), for WebKitWebDriver on an
explicit local host and port."""

import base64
import json
import urllib.error
import urllib.request


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error


class Session:
    def __init__(self, base_url, capabilities=None, timeout=60):
        self.base = base_url.rstrip("/")
        self.timeout = timeout
        value = self._call("POST", "/session", {"capabilities": capabilities or {}})
        self.id = value["sessionId"]

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=self.timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}")
            value = payload.get("value", {})
            raise WebDriverError(value.get("error", str(e.code)), value.get("message", "")) from None
        return payload.get("value")

    def cmd(self, method, path, body=None):
        return self._call(method, f"/session/{self.id}{path}", body)

    def close(self):
        try:
            self._call("DELETE", f"/session/{self.id}")
        except (WebDriverError, OSError):
            pass

    # Scripts run in the current browsing context; `execute_async` scripts answer through
    # their last argument.
    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)})

    def set_script_timeout(self, ms):
        self.cmd("POST", "/timeouts", {"script": ms})

    def url(self):
        return self.cmd("GET", "/url")

    def refresh(self):
        self.cmd("POST", "/refresh", {})

    def find(self, css):
        value = self.cmd("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(value.values()))

    def click(self, element_id):
        """A real pointer click (pointerdown/up/click), unlike a scripted element.click()."""
        self.cmd("POST", f"/element/{element_id}/click", {})

    def send_keys(self, element_id, text):
        """Types `text` into the element as key presses."""
        self.cmd("POST", f"/element/{element_id}/value", {"text": text})

    def screenshot_png(self):
        return base64.b64decode(self.cmd("GET", "/screenshot"))

    def switch_to_frame(self, element_id):
        self.cmd("POST", "/frame", {"id": {"element-6066-11e4-a52e-4f735466cecf": element_id}})

    def switch_to_parent(self):
        self.cmd("POST", "/frame/parent", {})

    def window_handles(self):
        return self.cmd("GET", "/window/handles")

    def close_window(self):
        return self.cmd("DELETE", "/window")
