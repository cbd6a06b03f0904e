"""Runs the real application under Xvfb for the end-to-end tests: a private X display and
D-Bus session, then per launch the application with a temporary HOME and automation allowed,
and WebKitWebDriver attached to it. Every process started here is stopped at the end, also on
failure (and dies with this process should it be killed)."""

import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

import webdriver

_started = []
_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(argv, **kw):
    """A child in a process group of its own, killed when this process dies."""
    p = subprocess.Popen(argv, start_new_session=True, preexec_fn=_die_with_parent, **kw)
    _started.append(p)
    return p


def stop(p, grace=5.0):
    if p not in _started:
        return  # stopped already: its pid may belong to another process by now
    if p.poll() is None:
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            p.wait(grace)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
    else:
        # The leader has ended; what it left in its group goes too.
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    _started.remove(p)


def stop_all():
    for p in reversed(list(_started)):
        stop(p)


def _on_signal(signum, _frame):
    raise SystemExit(128 + signum)


for _sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_sig, _on_signal)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(pred, timeout, what, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = pred()
            if value:
                return value
        except Exception:  # noqa: BLE001 - not ready yet
            if time.monotonic() >= deadline:
                raise
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(step)


def wait_for(session, script, what, timeout=20):
    """The page script's first truthy answer."""
    return wait_until(lambda: session.execute(script), timeout, what)


def testid(name):
    """The selector of the element that carries data-testid `name`."""
    return f'[data-testid="{name}"]'


def wait_project_card(session, project_id, timeout=60):
    """The selector of the project's card on home, once it is there and home has settled: the
    start-up card above the rails leaves a moment after the project cards are in and they move
    up into its place, so a click aimed before that lands below the button it was aimed at."""
    card = f'[data-testid="home-project-card"][data-project-id="{project_id}"]'
    wait_for(session, f"return !!document.querySelector('{card}')"
                      " && !document.querySelector('[data-testid=\"home-start-card\"]')",
             "the project's card on a settled home", timeout)
    return card


def open_from_home(session, project_id, timeout=60):
    """From the login screen, with real presses: local only, then the project's 打开, until its
    workspace shows."""
    wait_for(session, "return !!document.querySelector('[data-testid=\"btn-skip-login\"]')", "the login screen")
    session.click(session.find('[data-testid="btn-skip-login"]'))
    card = wait_project_card(session, project_id, timeout)
    session.click(session.find(f'{card} [data-testid="btn-home-project-open"]'))
    wait_for(session, "return !!document.querySelector('[data-testid=\"screen-workspace\"]')", "the workspace", timeout)


def click_when_ready(session, css, what=None, timeout=60):
    """A real click on the control once it is there and enabled; a control drawn anew between
    finding and clicking is found again."""
    for attempt in range(3):
        wait_for(session, f"const e = document.querySelector('{css}'); return !!e && !e.disabled", what or css, timeout)
        try:
            return session.click(session.find(css))
        except webdriver.WebDriverError as e:
            if "stale" not in str(e) or attempt == 2:
                raise


def act_until(session, act, script, what, tries=3, timeout=20):
    """`act`, then the page script's first truthy answer; `act` again when none came within
    `timeout` (a redraw or a busy compositor can swallow a real input), up to `tries` times."""
    for attempt in range(tries):
        act()
        try:
            return wait_for(session, script, what, timeout)
        except TimeoutError:
            if attempt == tries - 1:
                raise


def check_choice(session, css, what=None, tries=4):
    """Clicks the radio button or check box until it is checked: a redraw that lands between
    finding and clicking loses the click."""
    checked = f"return document.querySelector('{css}').checked"
    for attempt in range(tries):
        if session.execute(checked):
            return
        click_when_ready(session, css, what)
        try:
            wait_for(session, checked, f"{what or css} chosen", 5)
        except TimeoutError:
            if attempt == tries - 1:
                raise


def page_outcome(session, promise, act, what="the answer", timeout=10):
    """Starts the page expression `promise`, runs act(), then waits for how the promise settled:
    {"ok": value (None for undefined)} or {"err": text}."""
    session.execute("window.__kvOutcome = null;"
                    f"Promise.resolve({promise}).then(v => window.__kvOutcome = {{ok: v === undefined ? null : v}},"
                    " e => window.__kvOutcome = {err: String(e)});")
    act()
    return wait_for(session, "return window.__kvOutcome", what, timeout)


# Toasts stay 2.5 s: a test that looks for one after other waits may miss it. The page keeps
# every toast's text from the moment this is installed.
TOAST_LOG = ("if (!window.__kvToastLog) { window.__kvToastLog = [];"
             " new MutationObserver((records) => { for (const r of records) for (const n of r.addedNodes)"
             " if (n.nodeType === 1 && n.getAttribute('data-testid') === 'toast') window.__kvToastLog.push(n.textContent); })"
             ".observe(document.body, {childList: true, subtree: true}); }")


def log_button_overlaps(session):
    """What of the workspace's timeline the floating 日志 button lies over: its rows (the ruler,
    the lanes and their names) and the controls of its bar, as far as the timeline shows them."""
    return session.execute("""const fab = document.querySelector('[data-testid="btn-log-panel"]').getBoundingClientRect();
        const tl = document.querySelector('[data-part="timeline"]');
        const shown = tl.getBoundingClientRect();
        return [...tl.querySelectorAll('.tl-row, button, select, input, [role="slider"]')].filter(el => {
          const r = el.getBoundingClientRect();
          const top = Math.max(r.top, shown.top), bottom = Math.min(r.bottom, shown.bottom);
          return r.width > 0 && bottom > top && r.left < fab.right && r.right > fab.left && top < fab.bottom && bottom > fab.top;
        }).map(el => el.dataset.testid || String(el.className));""")


def record_toasts(session):
    """Starts keeping the texts of the toasts shown; answers how many were kept so far."""
    session.execute(TOAST_LOG)
    return session.execute("return window.__kvToastLog.length")


def toasts_since(session, mark=0):
    return session.execute("return window.__kvToastLog.slice(arguments[0])", mark)


def wait_toast_seen(session, text, mark=0, timeout=60):
    """Waits until a toast with exactly `text` was shown since `mark` (see record_toasts)."""
    return wait_until(lambda: text in toasts_since(session, mark), timeout, f"the toast {text}")


class Desktop:
    """Xvfb and a D-Bus session bus, for the whole run."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="korvane-e2e-")
        r, w = os.pipe()
        self.xvfb = spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                           "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.dbus = spawn(["dbus-daemon", "--session", "--nofork", "--print-address"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
        self.bus = self.dbus.stdout.readline().strip()
        if not self.bus:
            raise RuntimeError("dbus-daemon did not start")
        self.runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(self.runtime, mode=0o700)

    def close(self):
        stop(self.dbus)
        stop(self.xvfb)
        shutil.rmtree(self.tmp, ignore_errors=True)


class App:
    """One launch of the application, driven over WebDriver."""

    def __init__(self, desktop, binary, home, env=None):
        self.inspector = free_port()
        self.driver_port = free_port()
        base = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "DISPLAY": desktop.display,
            "DBUS_SESSION_BUS_ADDRESS": desktop.bus,
            "XDG_RUNTIME_DIR": desktop.runtime,
            "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{self.inspector}",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
            # Xvfb has only Mesa's software GL, on which WebKit's GPU painting workers crash the
            # page's process now and then (more so on a loaded machine) and the WebDriver session
            # goes with it; painting on the CPU is the sound road there.
            "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1",
            # Mesa's software GL rasterizes on a thread per core; with the window tests side by side
            # those threads only contend, so each launch composites in its own thread.
            "LP_NUM_THREADS": "0",
        }
        # GStreamer's plugin registry, scanned once for the build tree instead of at every launch
        # on a fresh profile (it writes a new registry beside the old and renames it into place).
        if os.environ.get("KORVANE_TEST_CACHE"):
            os.makedirs(os.environ["KORVANE_TEST_CACHE"], exist_ok=True)
            base["GST_REGISTRY"] = os.path.join(os.environ["KORVANE_TEST_CACHE"], "gstreamer-registry.bin")
        base.update(env or {})
        self.binary, self.env = binary, base
        os.makedirs(home, exist_ok=True)
        # A later launch on the same profile writes beside the earlier one's output, not over it.
        self.log_path = _next_free(os.path.join(home, "korvane.log"))
        self.log = open(self.log_path, "w")
        self.proc = spawn([binary, "--automation"], env=base, stdout=self.log, stderr=subprocess.STDOUT)
        self.driver_log = open(_next_free(os.path.join(home, "webdriver.log")), "w")
        self.driver = spawn(["WebKitWebDriver", f"--port={self.driver_port}", f"--target=127.0.0.1:{self.inspector}"],
                            stdout=self.driver_log, stderr=subprocess.STDOUT)
        url = f"http://127.0.0.1:{self.driver_port}"
        wait_until(lambda: urllib.request.urlopen(url + "/status", timeout=2).status == 200, 20, "WebKitWebDriver")
        self.session = wait_until(lambda: webdriver.Session(url), 30, "the automation session")
        self.session.set_script_timeout(20000)
        wait_for(self.session, "return document.readyState === 'complete'", "the page")

    def close_window_and_wait(self, timeout=20):
        """Closes the main window; the exit status of the process."""
        self.session.close_window()
        return self.proc.wait(timeout)

    def output(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def close(self):
        # How an application that had gone before the harness stopped it ended goes into its log.
        ended = self.proc.poll()
        self.session.close()
        stop(self.driver)
        stop(self.proc)
        if ended is not None:
            how = f"signal {signal.Signals(-ended).name}" if ended < 0 else f"status {ended}"
            self.log.write(f"\n[e2e] the application had ended before the harness stopped it: {how}\n")
        self.log.close()
        self.driver_log.close()


def _next_free(path):
    """`path`, or path with .2, .3 ... before its suffix when that is taken."""
    stem, ext = os.path.splitext(path)
    n = 1
    while os.path.exists(path):
        n += 1
        path = f"{stem}.{n}{ext}"
    return path


# What a reader of a failed run needs: the application's output, the driver's, the fake
# services' request logs and the projects' job logs.
KEPT_LOGS = ("*.log", "*.jsonl")


def keep_logs(folder):
    """Copies the run's logs (KEPT_LOGS, under the desktop's folder) into `folder`, keeping their
    places; answers how many were kept."""
    import fnmatch

    if _desktop is None:
        return 0
    kept = 0
    for root, _dirs, files in os.walk(_desktop.tmp):
        for name in files:
            if any(fnmatch.fnmatch(name, pattern) for pattern in KEPT_LOGS):
                src = os.path.join(root, name)
                dst = os.path.join(folder, os.path.relpath(src, _desktop.tmp))
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                shutil.copyfile(src, dst)
                kept += 1
    return kept


_desktop = None


def desktop():
    """The run's X display and bus, started on first use."""
    global _desktop
    if _desktop is None:
        _desktop = Desktop()
    return _desktop


def close_desktop():
    global _desktop
    if _desktop is not None:
        _desktop.close()
        _desktop = None


def new_home(name):
    home = os.path.join(desktop().tmp, name)
    os.makedirs(home, exist_ok=True)
    return home


def page_process(app, timeout=20):
    """The WebKit web process that the application started for its window (its main thread
    runs the page)."""
    def children(pid):
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                return [int(p) for p in f.read().split()]
        except OSError:
            return []

    def find():
        for pid in children(app.proc.pid):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().startswith("WebKitWebProc"):
                        return pid
            except OSError:
                pass
        return None
    return wait_until(find, timeout, "the page's process")


def launch(home, env=None, binary=None):
    return App(desktop(), binary or os.environ["KORVANE_E2E_APP"], home, env)


def screenshot(session, name):
    """The window as PNG, also written to $KV_E2E_SHOTS/<name>.png when that is set."""
    png = session.screenshot_png()
    folder = os.environ.get("KV_E2E_SHOTS", "")
    if folder and png[:8] == b"\x89PNG\r\n\x1a\n":
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"{name}.png"), "wb") as f:
            f.write(png)
    return png


def launch_with_engine(home):
    """The app on the profile under `home`, with the engine's interpreter of this run."""
    return launch(home, {"KORVANE_PYTHON": os.environ.get("KORVANE_PYTHON", "/usr/bin/python3")})


def sample_with_events(home_name, items):
    """A fresh profile holding the sample project, with `items` merged as detected events of the
    video the workspace opens on (the first whose name holds "D09_", else the first); answers
    (home, sample project, that video's media item)."""
    home = new_home(home_name)
    sample = korvane_call(home, "cmd_create_sample_project")
    media = sample["media"]
    current = next((m for m in media if "D09_" in m["name"].upper()), media[0])
    korvane_call(home, "cmd_merge_detect_events", {"payload": {"id": sample["id"], "video": current["name"], "items": items}})
    return home, sample, current


def korvane_call(home, cmd, args=None, timeout=120):
    """One command through korvane-call beside the app binary, on the profile under `home`."""
    binary = os.path.join(os.path.dirname(os.environ["KORVANE_E2E_APP"]), "korvane-call")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8",
           "KORVANE_PYTHON": os.environ.get("KORVANE_PYTHON", "/usr/bin/python3")}
    out = subprocess.run([binary, cmd, json.dumps(args or {})], env=env, capture_output=True, text=True,
                         timeout=timeout, check=True).stdout
    return json.loads(out)


def invoke(session, cmd, args=None):
    """{"ok": answer} or {"err": message text} of one command called from the page."""
    return session.execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__KV_SHELL__.invoke(arguments[0], arguments[1] === null ? undefined : arguments[1])"
        ".then(v => done({ok: v}), e => done({err: e}));", cmd, args)


class PageServer:
    """The test pages over HTTP on 127.0.0.1 (reachable as localhost too: another host)."""

    def __init__(self, folder):
        import functools
        import http.server
        import threading

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                     functools.partial(Quiet, directory=folder))
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def xdotool(*args, timeout=20):
    """xdotool on the run's display; its output."""
    env = dict(os.environ, DISPLAY=desktop().display)
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=timeout,
                          check=True).stdout


def visible_windows():
    try:
        return xdotool("search", "--onlyvisible", "--name", ".*").split()
    except subprocess.CalledProcessError:  # none found
        return []


def new_window(before, what="the new window"):
    """The last window shown since `before` (a list from visible_windows)."""
    return wait_until(lambda: [w for w in visible_windows() if w not in before], 10, what)[-1]


def press_key(window_id, *keys):
    """Real key presses (XTEST) in that window."""
    xdotool("windowfocus", "--sync", window_id)
    xdotool("key", "--clearmodifiers", *keys)


def file_dialog(before):
    """The file dialog shown since `before`: the new window typed as one (GTK also maps helper
    windows)."""
    env = dict(os.environ, DISPLAY=desktop().display)

    def dialogs():
        return [w for w in visible_windows() if w not in before and "_NET_WM_WINDOW_TYPE_DIALOG" in subprocess.run(
            ["xprop", "-id", w, "_NET_WM_WINDOW_TYPE"], env=env, capture_output=True, text=True).stdout]

    return wait_until(dialogs, 10, "the file dialog")[-1]


def choose_in_file_dialog(dialog, path, tries=3):
    """Types `path` into the native file dialog's location entry and presses Return, until the
    dialog has gone: the entry that ctrl+L shows takes keys only once it is drawn, which a loaded
    machine may delay past the first ones, and a path typed short is cleared and typed again."""
    for _ in range(tries):
        press_key(dialog, "ctrl+l")
        time.sleep(0.6)
        xdotool("type", "--delay", "15", path)
        time.sleep(0.6)
        xdotool("key", "Return")
        try:
            wait_until(lambda: dialog not in visible_windows(), 15, "the dialog closed")
            return
        except TimeoutError:
            press_key(dialog, "ctrl+a", "BackSpace")
    raise TimeoutError(f"the file dialog did not take {path}")


def main_window(session):
    """The main window: the smallest visible window that holds the page's viewport."""
    vw, vh = session.execute("return [window.innerWidth, window.innerHeight]")
    best = None
    for w in visible_windows():
        try:
            d = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", w).split())
        except subprocess.CalledProcessError:
            continue
        area = int(d["WIDTH"]) * int(d["HEIGHT"])
        if int(d["WIDTH"]) >= vw and int(d["HEIGHT"]) >= vh and (best is None or area < best[0]):
            best = (area, w)
    if best is None:
        raise AssertionError("no main window")
    return best[1]


def window_named(name):
    return xdotool("search", "--sync", "--name", name).split()[0]


class AppTest(unittest.TestCase):
    """Tests that share one launch of the application, with a HOME named `home_name`."""

    home_name = "app"

    @classmethod
    def setUpClass(cls):
        cls.home = new_home(cls.home_name)
        cls.app = launch(cls.home)
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
