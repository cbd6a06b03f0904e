"""The new-project wizard in the real window: a fresh profile skips login, walks the four steps
with real key and pointer input, takes the demo sample and creates the project; the project store
on disk then holds one project with both sample videos linked into it."""

import os
import unittest

import harness
from harness import wait_for

SHOTS = os.environ.get("KV_E2E_SHOTS", "")
NAME = "周日夜场 · 固定监控"


def testid(name):
    return f'[data-testid="{name}"]'


call = harness.korvane_call


class Wizard(unittest.TestCase):
    def test_sample_project_created_from_the_wizard(self):
        home = harness.new_home("wizard")
        samples = call(home, "cmd_sample_media_paths")
        self.assertEqual(len(samples), 2, samples)
        app = harness.launch(home)
        try:
            s = app.session
            wait_for(s, f"return !!document.querySelector('{testid('screen-login')}')", "the login screen")
            s.click(s.find(testid("btn-skip-login")))
            wait_for(s, f"return !!document.querySelector('{testid('screen-home')}')", "the home screen")
            s.click(s.find(testid("btn-home-new")))
            wait_for(s, f"return !!document.querySelector('{testid('screen-wizard')}')", "the wizard")

            meta = f"return document.querySelector('{testid('wizard-step-meta')}').textContent"
            field = s.find(testid("input-name"))
            s.click(field)
            s.send_keys(field, NAME)
            s.click(s.find(testid("wizard-next")))
            wait_for(s, f"{meta} === 'STEP 2 OF 4'", "step 2")
            # a camera type that is not ready cannot be chosen
            self.assertTrue(s.execute(f"return document.querySelector('{testid('type-fisheye')}').disabled"))
            s.click(s.find(testid("type-fixed")))
            s.click(s.find(testid("wizard-next")))
            wait_for(s, f"{meta} === 'STEP 3 OF 4'", "step 3")
            self.assertTrue(s.execute(f"return document.querySelector('{testid('wizard-next')}').disabled"))
            s.click(s.find(testid("btn-sample-media")))
            names = wait_for(s, f"""const n = [...document.querySelectorAll('{testid('media-list')} li')]
                .map(li => li.textContent);
                return n.length === 2 ? n : null""", "the sample in the list")
            for path, text in zip(samples, names):
                self.assertIn(os.path.basename(path), text)
            self.assertFalse(s.execute(f"return document.querySelector('{testid('wizard-next')}').disabled"))
            if SHOTS:
                os.makedirs(SHOTS, exist_ok=True)
                with open(os.path.join(SHOTS, "wizard-step3.png"), "wb") as f:
                    f.write(s.screenshot_png())

            s.click(s.find(testid("wizard-next")))
            wait_for(s, f"{meta} === 'STEP 4 OF 4'", "step 4")
            s.click(s.find(testid("sides-single")))
            # a double press creates one project
            create = s.find(testid("wizard-create"))
            mark = harness.record_toasts(s)
            s.cmd("POST", "/actions", {"actions": [{
                "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                "actions": [
                    {"type": "pointerMove", "x": 0, "y": 0,
                     "origin": {"element-6066-11e4-a52e-4f735466cecf": create}},
                    {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                    {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                ]}]})
            wait_for(s, f"return !!document.querySelector('{testid('screen-workspace')}')", "the workspace")
            # the toast may be gone again by now: the ones shown since the press
            try:
                harness.wait_toast_seen(s, "项目已创建", mark, timeout=30)
            except TimeoutError:
                self.fail(f"no toast 项目已创建: {harness.toasts_since(s, mark)}")
        finally:
            app.close()

        projects = call(home, "cmd_list_projects")
        self.assertEqual([p["name"] for p in projects], [NAME], projects)
        project = projects[0]
        self.assertEqual((project["cameraType"], project["goalSides"]), ("fixed", "single"))
        self.assertEqual(sorted(m["name"] for m in project["media"]), sorted(os.path.basename(p) for p in samples))
        for item in project["media"]:
            # linked into the project's own folder, the same file as the sample
            self.assertIn(project["id"], item["path"])
            self.assertTrue(os.path.samefile(item["path"], os.path.join(os.path.dirname(samples[0]), item["name"])),
                            item)


if __name__ == "__main__":
    unittest.main()
