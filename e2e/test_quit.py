"""Quitting: closing the window, or the desktop's quit key Ctrl+Q, while engine runs and transfers
are under way ends the process at once and leaves no engine behind."""

import os
import shutil
import socket
import time
import unittest

import harness
from harness import invoke

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
LONG_ENGINE = os.path.join(ROOT, "tests", "fixtures", "engines", "runs_long_with_child.py")


def running(pid):
    """Alive and not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(")") + 2] != "Z"


class Quit(unittest.TestCase):
    def leave_with_engines_running(self, name, leave):
        home = harness.new_home(name)
        engine = os.path.join(home, "engine")
        os.makedirs(engine, exist_ok=True)
        shutil.copy(LONG_ENGINE, os.path.join(engine, "job.py"))
        # A peer that takes the connection and never answers.
        stalled = socket.socket()
        stalled.bind(("127.0.0.1", 0))
        stalled.listen(16)
        self.addCleanup(stalled.close)
        project = harness.korvane_call(home, "cmd_create_project", {"payload": {"cameraType": "fixed"}})["id"]
        app = harness.launch(home, env={"KORVANE_ENGINE_DIR": engine, "KORVANE_PYTHON": "/usr/bin/python3"})
        try:
            s = app.session
            sync_marker, job_marker = os.path.join(home, "sync.pids"), os.path.join(home, "job.pids")
            # Left unanswered: the synchronous detection and the request wait on the pools.
            s.execute("const shell = window.__KV_SHELL__;"
                      "shell.invoke('cmd_run_detect', {payload: {id: arguments[2], videoPath: arguments[0]}}).catch(() => {});"
                      "shell.invoke('http_request', {method: 'GET', url: arguments[1]}).catch(() => {});",
                      sync_marker, f"http://127.0.0.1:{stalled.getsockname()[1]}/stalled", project)
            started = invoke(s, "cmd_job_start", {"payload": {"id": project, "command": "detect", "videoPath": job_marker}})
            self.assertEqual(started.get("ok", {}).get("status"), "running", started)
            pids = []
            for marker in (sync_marker, job_marker):
                harness.wait_until(lambda: os.path.exists(marker), 30, marker)
                with open(marker) as f:
                    pids += [int(p) for p in f.read().split()]
            self.assertTrue(all(running(p) for p in pids), pids)

            closed = time.monotonic()
            leave(app)
            code = app.proc.wait(10)
            took = time.monotonic() - closed
            self.assertEqual(code, 0, app.output())
            self.assertLess(took, 2.0, app.output())
            harness.wait_until(lambda: not any(running(p) for p in pids), 1, "the engines to end")
        finally:
            app.close()

    def test_closing_the_window_ends_engines_and_transfers_at_once(self):
        self.leave_with_engines_running("quit", lambda app: app.session.close_window())

    def test_ctrl_q_leaves_as_closing_the_window_does(self):
        # a real key press in the main window, its focus in the page
        def press(app):
            harness.press_key(harness.main_window(app.session), "ctrl+q")

        self.leave_with_engines_running("quit-key", press)


if __name__ == "__main__":
    unittest.main()
