"""The window's page process under the test display: it paints on the CPU (WebKit's GPU painting
workers crash it on the display's software GL), with scrollbars of its own that stand still (an
overlay's fade is composited anew a frame at a time); its console reaches the application's output;
when it ends under the window the application says why there; and a run whose window went that
way keeps that output, the driver's and the job logs under e2e-logs beside the application,
where a reader of the failure finds them."""

import glob
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
ENDED = "Korvane: the main window's page process ended: crashed"


def thread_names(pid):
    names = []
    for task in glob.glob(f"/proc/{pid}/task/*/comm"):
        try:
            with open(task) as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


# Window tests that wait on a page whose process was killed (as the crash did), or whose
# application was.
FAILING_MODULE = textwrap.dedent("""\
    import os, signal, unittest
    import harness

    class PageGone(unittest.TestCase):
        def gone(self, home, victim):
            app = harness.launch(harness.new_home(home))
            try:
                os.kill(victim(app), signal.SIGKILL)
                harness.wait_for(app.session, "return false", "a page that is gone", timeout=5)
            finally:
                app.close()

        def test_waits_on_a_window_whose_page_ended(self):
            self.gone("page-gone", harness.page_process)

        def test_waits_on_a_window_whose_application_ended(self):
            self.gone("app-gone", lambda app: app.proc.pid)
    """)


class PageProcess(harness.AppTest):
    home_name = "page-process"

    def test_paints_without_gpu_workers(self):
        # a page that repaints, so that the painting workers are up when they are used at all
        self.s.execute("const d = document.createElement('div'); d.textContent = '进球'; document.body.appendChild(d);"
                       " let n = 0; (function tick() { d.textContent = '进球 ' + n++; if (n < 30) requestAnimationFrame(tick); })();")
        harness.wait_until(lambda: self.s.execute("return document.body.lastChild.textContent") == "进球 29", 20, "the repaints")
        names = thread_names(harness.page_process(self.app))
        self.assertTrue(names, "no threads read")
        self.assertNotIn("SkiaGPUWorker", names)

    def test_scrollers_have_scrollbars_that_stand_still(self):
        # a bar that stands still takes its width from the scroller's content; an overlay takes none
        room = self.s.execute("const d = document.createElement('div'); d.style.cssText = 'overflow: auto; height: 50px; width: 200px';"
                              " const c = d.appendChild(document.createElement('div')); c.textContent = '进球'; c.style.height = '500px';"
                              " document.body.appendChild(d); const room = d.offsetWidth - d.clientWidth; d.remove(); return room;")
        self.assertGreater(room, 0)

    def test_the_pages_console_reaches_the_output(self):
        # the page's own log goes to the console; a failed run's kept output must hold it
        self.s.execute("console.warn('[korvane] page log 进球 ' + arguments[0])", "k7")
        harness.wait_until(lambda: "[korvane] page log 进球 k7" in self.app.output(), 20, "the page's log line")

    def test_an_ended_page_process_is_told_and_its_run_keeps_the_logs(self):
        with tempfile.TemporaryDirectory(prefix="korvane-page-gone-") as tmp:
            with open(os.path.join(tmp, "page_gone.py"), "w") as f:
                f.write(FAILING_MODULE)
            # the application as seen from a folder of its own: the logs go beside it
            app = os.path.join(tmp, "korvane")
            os.symlink(os.environ["KORVANE_E2E_APP"], app)
            env = {k: v for k, v in os.environ.items() if k != "KV_E2E_LOGS"}
            env["PYTHONPATH"] = os.pathsep.join([tmp, HERE])
            run = subprocess.run([sys.executable, os.path.join(HERE, "run.py"), "--app", app, "page_gone"],
                                 env=env, capture_output=True, text=True, timeout=300)
            self.assertEqual(run.returncode, 1, run.stderr)
            # the window's session went with its page
            self.assertIn("invalid session id", run.stderr)
            runs = glob.glob(os.path.join(tmp, "e2e-logs", "page_gone-*"))
            self.assertEqual(len(runs), 1, run.stderr)
            for home, told in (("page-gone", ENDED),
                               ("app-gone", "[e2e] the application had ended before the harness stopped it: signal SIGKILL")):
                with self.subTest(home=home):
                    with open(os.path.join(runs[0], home, "korvane.log")) as f:
                        self.assertIn(told, f.read())
                    self.assertTrue(os.path.isfile(os.path.join(runs[0], home, "webdriver.log")))


if __name__ == "__main__":
    unittest.main()
