"""Bridge round trips from the page of the real window under Xvfb: 1,000 small commands through
the dispatcher (cmd_camera_types) against 1,000 calls of a bare echo that answers the same
value without the dispatcher, printed with their ratio.

    /usr/bin/python3 bench/bridge.py build/bench/bridge_app
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import harness  # noqa: E402

# Alternating rounds, so that both sides see the same state of the machine; 100 rounds of 11
# calls give 1,000 round trips of each.
SCRIPT = """
const done = arguments[arguments.length - 1];
const shell = window.__KV_SHELL__;
async function round(cmd, n) {
  for (let i = 0; i < n; i++) await shell.invoke(cmd);
}
(async () => {
  await round("cmd_camera_types", 200);
  await round("bench_echo", 200);
  await shell.invoke("bench_reset");
  for (let r = 0; r < 100; r++) {
    await round("cmd_camera_types", 11);
    await round("bench_echo", 11);
  }
  done(await shell.invoke("bench_report"));
})().catch(e => done({error: String(e)}));
"""


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bench/bridge_app")
    try:
        app = harness.launch(harness.new_home("bench"), binary=binary)
        app.session.set_script_timeout(120000)
        times = app.session.execute_async(SCRIPT)
        app.close()
    finally:
        harness.stop_all()
        harness.close_desktop()
    if "error" in times:
        sys.exit(times["error"])
    d, e = times["dispatcher"], times["echo"]
    print(f"dispatcher (cmd_camera_types): {d['n']} round trips  p50 {d['p50_us'] / 1000:.3f} ms  "
          f"p95 {d['p95_us'] / 1000:.3f} ms")
    print(f"bare echo (no dispatcher):     {e['n']} round trips  p50 {e['p50_us'] / 1000:.3f} ms  "
          f"p95 {e['p95_us'] / 1000:.3f} ms")
    print(f"ratio dispatcher / echo: p50 {d['p50_us'] / e['p50_us']:.3f}  p95 {d['p95_us'] / e['p95_us']:.3f}  "
          "(target: p50 under 1 ms, ratio under 1.20)")
    if d["p50_us"] >= 1000 or d["p50_us"] / e["p50_us"] >= 1.20:
        sys.exit("MISSED")


if __name__ == "__main__":
    main()
