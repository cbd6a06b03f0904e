"""The job inspector's log tab over a running scan in the real window: the quiet refresh of a
running job leaves its rows, its scroll and its close button in place, so a long log read while
the scan goes on stays where the wheel put it and a press on 关闭 held across a refresh closes it."""

import json
import os
import shutil
import subprocess
import time
import unittest

import harness
from harness import wait_for

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
SLOW_ENGINE = os.path.join(ROOT, "tests", "fixtures", "engines", "scans_slowly.py")
call = harness.korvane_call
LOG_LINES = 240


def testid(name):
    return f'[data-testid="{name}"]'


def append_log(home, pid, job, n):
    """n lines appended to the job's log through the real command, in one korvane-call."""
    calls = "".join(json.dumps({"cmd": "cmd_append_job_log", "args": {"payload": {"id": pid, "jobId": job, "entry": {
        "level": "warn" if i % 7 == 0 else "info", "event": "progress", "message": f"段 1 · 第 {i} 行"}}}}) + "\n"
        for i in range(n))
    binary = os.path.join(os.path.dirname(os.environ["KORVANE_E2E_APP"]), "korvane-call")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8"}
    out = subprocess.run([binary, "-"], input=calls, env=env, capture_output=True, text=True, timeout=60, check=True).stdout
    assert out.count('{"ok"') == n, out[-500:]


class JobInspectorLog(unittest.TestCase):
    def test_the_log_tab_of_a_running_scan_keeps_its_scroll_and_its_close_button(self):
        home = harness.new_home("job-inspector")
        pid = call(home, "cmd_create_sample_project")["id"]
        call(home, "cmd_seed_sample_calibration", {"id": pid})
        # an engine whose scan of the 3-minute sample runs for most of a minute
        engine = os.path.join(home, "engine")
        os.makedirs(engine)
        shutil.copy(SLOW_ENGINE, os.path.join(engine, "job.py"))
        app = harness.launch(home, {"KORVANE_ENGINE_DIR": engine, "KORVANE_PYTHON": "/usr/bin/python3"})
        try:
            s = app.session
            harness.open_from_home(s, pid)
            harness.click_when_ready(s, testid("btn-mode-scan"), "the scan mode")
            wait_for(s, f"return document.querySelector('{testid('scan-route')}')?.dataset.route === 'local'", "the local route", 120)
            wait_for(s, f"return document.querySelector('{testid('scan-plan-line')}')?.textContent.startsWith('将扫')", "a plan", 120)
            harness.click_when_ready(s, testid("btn-scan-start"))
            step = wait_for(s, f"""if (document.querySelector('{testid('btn-scan-confirm-start')}')) return 'confirm';
                const badge = document.querySelector('{testid('jobs-badge')}');
                return badge && !badge.hidden ? 'running' : null""",
                            "the scan under way", 60)
            if step == "confirm":
                harness.click_when_ready(s, testid("btn-scan-confirm-start"))
            harness.click_when_ready(s, testid("btn-jobs"))
            job = wait_for(s, f"""const r = document.querySelector('{testid('job-row')}[data-status="running"]');
                return r && r.dataset.jobId""", "the scan's row running", 60)
            # a long log: the plan's own lines and as many more as a long scan writes
            append_log(home, pid, job, LOG_LINES)
            harness.click_when_ready(s, f'{testid("job-row")}[data-job-id="{job}"] {testid("btn-job-detail")}')
            harness.click_when_ready(s, testid("job-inspector-tab-log"), "the inspector's 日志 tab")
            wait_for(s, f"""const t = document.querySelector('{testid('job-inspector-tab-log')}')?.textContent;
                return t && Number(t.split(' ')[1]) >= {LOG_LINES}""", "the log tab with the long log", 30)
            # what a rebuild would replace is marked
            s.execute(f"""for (const id of ['btn-job-inspector-close', 'job-log'])
                document.querySelector(`[data-testid="${{id}}"]`).__kvKept = true;""")
            box = s.execute(f"const r = document.querySelector('{testid('job-log')}').getBoundingClientRect(); "
                            "return {x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2)}")

            def wheel():
                s.cmd("POST", "/actions", {"actions": [{"type": "wheel", "id": "wheel", "actions": [
                    {"type": "scroll", "x": box["x"], "y": box["y"], "deltaX": 0, "deltaY": 900, "duration": 0}]}]})
                s.cmd("DELETE", "/actions")
            scroll = harness.act_until(s, wheel, f"const l = document.querySelector('{testid('job-log')}'); return l.scrollTop > 300 && l.scrollTop",
                                       "the long log scrolled", timeout=10)
            line = s.execute(f"return document.querySelector('{testid('job-inspector-line')}').textContent")
            # several quiet refreshes (every 1.5 s) while the scan goes on
            wait_for(s, f"return document.querySelector('{testid('job-inspector-line')}').textContent !== {line!r}",
                     "the head following the scan", 30)
            time.sleep(4.5)
            kept = s.execute(f"""const l = document.querySelector('{testid('job-log')}');
                return {{list: !!l && l.__kvKept === true, close: document.querySelector('{testid('btn-job-inspector-close')}').__kvKept === true,
                        scroll: l ? l.scrollTop : -1, status: document.querySelector('{testid('job-row')}[data-job-id="{job}"]')?.dataset.status
                          ?? document.querySelector('{testid('job-inspector-status')}').textContent}}""")
            self.assertEqual([kept["list"], kept["close"]], [True, True], kept)
            self.assertEqual(kept["scroll"], scroll, kept)
            harness.screenshot(s, "job-inspector-log")
            # a press on 关闭 held across a refresh still closes it
            close = s.find(testid("btn-job-inspector-close"))
            s.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "origin": {"element-6066-11e4-a52e-4f735466cecf": close}, "x": 0, "y": 0},
                {"type": "pointerDown", "button": 0},
                {"type": "pause", "duration": 2000},
                {"type": "pointerUp", "button": 0}]}]})
            s.cmd("DELETE", "/actions")
            wait_for(s, f"return !document.querySelector('{testid('job-inspector')}')", "the inspector closed", 10)
        finally:
            app.close()


if __name__ == "__main__":
    unittest.main()
