"""End-to-end tests of the real application under Xvfb.

    /usr/bin/python3 e2e/run.py --app build/korvane [unittest names...]
"""

import argparse
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402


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
        return 0 if result.wasSuccessful() else 1
    finally:
        harness.stop_all()
        harness.close_desktop()


if __name__ == "__main__":
    sys.exit(main())
