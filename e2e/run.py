"""End-to-end tests of the real application under Xvfb.

    /usr/bin/python3 e2e/run.py --app build/korvane [unittest names...]
"""

import argparse
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402


def keep_logs(opts):
    """The run's logs go to $KV_E2E_LOGS (kept on every run when that is set), else for a failed
    run to e2e-logs beside the application; in a folder named after the tests and the time, taken
    before the run's temporary folder is removed."""
    base = os.environ.get("KV_E2E_LOGS") or os.path.join(os.path.dirname(os.path.abspath(opts.app)), "e2e-logs")
    name = "-".join(t.replace("test_", "") for t in opts.tests)[:80] or "all"
    folder = os.path.join(base, f"{name}-{time.strftime('%Y%m%d-%H%M%S')}-{os.getpid()}")
    kept = harness.keep_logs(folder)
    if kept:
        print(f"the run's logs ({kept} files): {folder}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("tests", nargs="*")
    opts = parser.parse_args()
    os.environ["KORVANE_E2E_APP"] = os.path.abspath(opts.app)
    try:
        here = os.path.dirname(os.path.abspath(__file__))
        loader = unittest.TestLoader()
        suite = loader.loadTestsFromNames(opts.tests) if opts.tests else loader.discover(here, pattern="test_*.py")
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        if not result.wasSuccessful() or os.environ.get("KV_E2E_LOGS"):
            keep_logs(opts)
        return 0 if result.wasSuccessful() else 1
    finally:
        harness.stop_all()
        harness.close_desktop()


if __name__ == "__main__":
    sys.exit(main())
