"""The fake cloud service (tests/fixtures/fake_cloud.py) for window tests: started per test
class, read back through its request log, steered through its control routes."""

import base64
import json
import os
import subprocess
import tempfile
import unittest
import urllib.request

import harness

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "fake_cloud.py")


class FakeCloud:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="korvane-cloud-", dir=harness.desktop().tmp)
        port_file = os.path.join(self.dir, "port")
        self.log_path = os.path.join(self.dir, "requests.log")
        # what the service's /cdn/ addresses serve: a test puts "<media key>.mp4" / ".jpg" here
        self.cdn_dir = os.path.join(self.dir, "cdn")
        os.makedirs(self.cdn_dir)
        self.proc = harness.spawn(["/usr/bin/python3", FIXTURE, "--port-file", port_file, "--log", self.log_path,
                                   "--cdn-dir", self.cdn_dir],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_until(lambda: os.path.exists(port_file), 20, "the fake cloud service")
        with open(port_file) as f:
            self.port = json.load(f)["port"]
        self.origin = f"http://127.0.0.1:{self.port}"

    def env(self):
        """Settings that point every cloud host of the application at this service."""
        return {name: self.origin for name in ("KORVANE_CLOUD_API_HOST", "KORVANE_BUG_REPORT_HOST",
                                               "KORVANE_TELEMETRY_HOST", "KORVANE_TELEMETRY_MIRRORS")}

    def control(self, name, body=None):
        req = urllib.request.Request(f"{self.origin}/__control/{name}", data=json.dumps(body or {}).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as resp:
            return json.loads(resp.read())

    def service(self, path, body, token=None):
        """A POST to the service as another client would make it; the envelope's data."""
        headers = {"Content-Type": "application/json", **({"Authorization": f"Bearer {token}"} if token else {})}
        req = urllib.request.Request(self.origin + path, data=json.dumps(body).encode(), method="POST", headers=headers)
        with urllib.request.urlopen(req, timeout=10) as resp:
            return json.loads(resp.read())["data"]

    def requests(self, path=None, method=None):
        """The recorded requests, oldest first, each with `path`, `json` (the body parsed, or None)
        and `auth` (its Authorization header, or None) added."""
        out = []
        if not os.path.exists(self.log_path):
            return out
        with open(self.log_path, encoding="utf-8") as f:
            for line in f:
                r = json.loads(line)
                r["path"] = r["target"].split("?")[0]
                body = base64.b64decode(r["body"])
                try:
                    r["json"] = json.loads(body) if body else None
                except ValueError:
                    r["json"] = None
                r["auth"] = next((v for k, v in r["headers"] if k.lower() == "authorization"), None)
                if (path is None or r["path"] == path) and (method is None or r["method"] == method):
                    out.append(r)
        return out

    def close(self):
        harness.stop(self.proc)


def calibrated_sample_on_cloud(home_name):
    """A fake cloud and a profile holding the sample project with its calibration."""
    cloud = FakeCloud()
    home = harness.new_home(home_name)
    sample = harness.korvane_call(home, "cmd_create_sample_project")
    harness.korvane_call(home, "cmd_seed_sample_calibration", {"id": sample["id"]})
    return cloud, home, sample


def sign_in(session, user_name="coach", password="goal2026"):
    """Types the account into the login screen, as a user would, and signs in; a remembered
    account name is first taken out with End and Backspace."""
    sel = lambda name: f'[data-testid="{name}"]'  # noqa: E731
    harness.wait_for(session, f"return !!document.querySelector('{sel('login-account')}')", "the login screen", timeout=60)
    for field, text in (("login-account", user_name), ("login-password", password)):
        el = session.find(sel(field))
        session.click(el)
        held = session.execute(f"return document.querySelector('{sel(field)}').value.length")
        session.send_keys(el, "\ue010" + "\ue003" * held + text)
    session.click(session.find(sel("btn-login")))


def launch_signed_in(cloud, home):
    """The app on the profile under `home` with every cloud host at `cloud`, signed in as coach
    and on home, keeping a record of its toasts (harness.record_toasts)."""
    env = {**cloud.env(), "KORVANE_PYTHON": os.environ.get("KORVANE_PYTHON", "/usr/bin/python3")}
    app = harness.launch(home, env=env)
    sign_in(app.session)
    harness.wait_for(app.session, "return !document.getElementById('pane-home').hidden", "home after signing in", timeout=60)
    harness.record_toasts(app.session)
    return app


class CloudTest(unittest.TestCase):
    """Tests that share one launch on a fake cloud of their own, on a profile named `home_name`;
    `prepare` readies the profile and the service before the launch."""

    home_name = "cloud"

    @classmethod
    def prepare(cls):
        pass

    @classmethod
    def launch(cls):
        return harness.launch(cls.home, env=cls.cloud.env())

    @classmethod
    def setUpClass(cls):
        cls.cloud = FakeCloud()
        cls.home = harness.new_home(cls.home_name)
        cls.prepare()
        cls.app = cls.launch()
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.cloud.close()


class SignedInTest(CloudTest):
    """Tests that share one launch signed in to a fake cloud of their own."""

    @classmethod
    def launch(cls):
        return launch_signed_in(cls.cloud, cls.home)
