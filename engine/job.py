#!/usr/bin/python3
"""Korvane reference analysis engine.

    job.py --project DIR detect --video V --start-sec S [--max-sec M]
    job.py --project DIR export-clips --events F --confirmed C --out D
           [--export-mode M] [--transition T] [--transition-dur S] [--transition-blur B]
    job.py --project DIR extract-audio --video V
    job.py --project DIR transcribe --video V
    job.py --project DIR grab-frame --video V --t S --out JPEG

Standard output carries JSON lines only: progress records
{"type": "progress", "stage": ...} while it works, then exactly one result
line {"ok": true, ...} or {"ok": false, "error": "..."}. The exit status is 0
on success and non-zero on failure; one answer reports a fact about the input
rather than a failure and exits 0 with "ok" false: extract-audio of a video
without an audio track.
"""

import importlib
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The native scan kernel's directory, when the back end (or a test) names one.
if os.environ.get("KORVANE_ENGINE_NATIVE"):
    sys.path.insert(1, os.environ["KORVANE_ENGINE_NATIVE"])

from contract import Cancelled, EngineError, emit, failure_text, parse_command_line  # noqa: E402
import procs  # noqa: E402


# Command to (module, function); a module is imported only for its own
# command, as OpenCV alone takes a second to load.
COMMANDS = {
    "detect": ("detect", "run"),
    "export-clips": ("export", "run"),
    "extract-audio": ("audio", "extract"),
    "transcribe": ("audio", "transcribe"),
    "grab-frame": ("frame", "grab"),
}
# What the user is told failed, by command.
WHAT = {"detect": "扫描", "export-clips": "导出", "extract-audio": "提取音频", "transcribe": "识别字幕",
        "grab-frame": "截帧"}


def _on_term(signum, _frame):
    raise Cancelled()


def main(argv):
    signal.signal(signal.SIGTERM, _on_term)
    signal.signal(signal.SIGINT, _on_term)
    command = None
    try:
        procs.die_with_parent(signal.SIGTERM)
        project_dir, command, flags = parse_command_line(argv)
        module, function = COMMANDS[command]
        result = getattr(importlib.import_module(module), function)(os.path.abspath(project_dir), flags)
    except EngineError as e:
        emit({"ok": False, "error": str(e)})
        return 1
    except Cancelled:
        emit({"ok": False, "error": "任务已终止"})
        return 143
    except Exception as e:  # report the fault instead of dying mid-line
        import traceback  # only here: it takes longer to load than a scan's first step
        traceback.print_exc()
        emit({"ok": False, "error": failure_text(WHAT.get(command, "分析") + "失败", e, "引擎内部出错，详细原因已写入任务日志，请重试")})
        return 1
    emit(result)
    return 0


if __name__ == "__main__":
    code = main(sys.argv[1:])
    # Every answer is written and every child waited for; unloading OpenCV's
    # few hundred libraries on the way out would only keep the caller waiting.
    try:
        sys.stdout.flush()
        sys.stderr.flush()
    finally:
        os._exit(code)
