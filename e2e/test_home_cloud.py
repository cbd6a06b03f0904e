"""The cloud project rail in the real window against the fake cloud service: signed in through
the login screen, the rail lists the account's projects, and mounting one with real clicks
makes exactly one linked local project, however often its card is clicked."""

import unittest

import harness
import webdriver
from cloud_service import FakeCloud, sign_in
from harness import wait_for

call = harness.korvane_call
PROJECTS = "/api/spa/video/projects"


def testid(name):
    return f'[data-testid="{name}"]'


def card(key):
    return f'[data-testid="home-cloud-card"][data-cloud-key="{key}"]'


class HomeCloud(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cloud = FakeCloud()
        token = cls.cloud.service("/api/spa/auth/login", {"userName": "coach", "password": "goal2026"})["token"]
        cls.keys = [cls.cloud.service(PROJECTS, {"name": name}, token)["project"]["project_key"] for name in ("周六联赛", "青训<b>U12</b>")]
        cls.home = harness.new_home("home-cloud")
        cls.app = harness.launch(cls.home, env=cls.cloud.env())
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.cloud.close()

    def linked(self):
        return [p for p in call(self.home, "cmd_list_projects") if p.get("cloudProjectKey")]

    def open_card(self, key, label):
        s = self.s
        wait_for(s, f"const b = document.querySelector('{card(key)} {testid('btn-home-cloud-open')}');"
                    f" return !!b && b.textContent === '{label}'", f"the card's {label} button", timeout=30)
        s.click(s.find(f"{card(key)} {testid('btn-home-cloud-open')}"))

    def back_home(self):
        s = self.s
        for attempt in range(3):
            wait_for(s, f"return !!document.querySelector('{testid('screen-workspace')}') && !!document.querySelector('{testid('btn-ws-home')}')",
                     "the workspace", timeout=60)
            try:
                s.click(s.find(testid("btn-ws-home")))
                break
            except webdriver.WebDriverError as e:
                # a second open of the same project (the double click) draws the workspace anew
                if attempt == 2 or not any(w in str(e) for w in ("no such element", "stale")):
                    raise
        wait_for(s, "return !document.getElementById('pane-home').hidden", "home again")

    def test_rail_lists_the_account_and_mounts_once(self):
        s, cloud = self.s, self.cloud
        sign_in(s)

        # The idle sync fills the rail with the account's projects, names escaped.
        wait_for(s, f"return document.querySelector('{testid('home-cloud-count')}').textContent === '2 个'", "the cloud list", timeout=30)
        names = s.execute(f"return [...document.querySelectorAll('{testid('home-cloud-card')} .project-name')].map(e => e.textContent)")
        self.assertEqual(sorted(names), sorted(["周六联赛", "青训<b>U12</b>"]))
        self.assertEqual(s.execute("return document.querySelectorAll('[data-testid=\"home-cloud-rail\"] b').length"), 0)
        self.assertEqual(self.linked(), [])

        # Mount with a real click: one local project linked to the key, opened in the workspace.
        first = self.keys[0]
        self.open_card(first, "挂载并打开")
        self.back_home()
        linked = self.linked()
        self.assertEqual([(p["name"], p["cloudProjectKey"]) for p in linked], [("周六联赛", first)])
        self.assertEqual(linked[0]["cameraType"], "fixed")
        self.assertEqual(linked[0]["media"], [])
        self.assertEqual(len(cloud.requests(f"{PROJECTS}/{first}", "GET")), 1)

        # The card now opens that project: a second click creates nothing.
        self.open_card(first, "打开挂载")
        self.back_home()
        self.assertEqual([p["id"] for p in self.linked()], [linked[0]["id"]])
        self.assertEqual(len(call(self.home, "cmd_list_projects")), 1)

        # A quick double click on the other card mounts it once.
        second = self.keys[1]
        button = s.find(f"{card(second)} {testid('btn-home-cloud-open')}")
        pointer = [{"type": "pointerMove", "origin": {"element-6066-11e4-a52e-4f735466cecf": button}, "x": 0, "y": 0}]
        pointer += [{"type": t, "button": 0} for t in ("pointerDown", "pointerUp", "pointerDown", "pointerUp")]
        s.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": pointer}]})
        self.back_home()
        self.assertEqual(sorted(p["cloudProjectKey"] for p in self.linked()), sorted(self.keys))
        self.assertEqual(len(call(self.home, "cmd_list_projects")), 2)


if __name__ == "__main__":
    unittest.main()
