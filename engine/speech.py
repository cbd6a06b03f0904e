"""Speech recognition through a Whisper command installed on this machine:
whisper.cpp's `whisper-cli`, or openai-whisper's `whisper`. None ships with
Korvane; without one (or without a model for it) there is no recogniser.

The command and its model come from the settings (`whisperCommand`,
`whisperModel`, handed to the engine as KORVANE_WHISPER_COMMAND and
KORVANE_WHISPER_MODEL), else from the search path and the folders where
each tool keeps its models. A model is always passed as a file, so that
openai-whisper never downloads one."""

import glob
import json
import os
import re
import select
import shutil
import signal
import subprocess
import time

import procs
from contract import EngineError, warn

WHISPER_CPP = "whisper.cpp"
OPENAI_WHISPER = "whisper"
# Names on the search path, in the order they are tried.
_SEARCHED = [("whisper-cli", WHISPER_CPP), ("whisper-cpp", WHISPER_CPP), ("whisper", OPENAI_WHISPER)]
# A prompt in simplified Chinese keeps both tools from answering in traditional characters.
PROMPT = "以下是普通话的句子。"
# A recogniser that prints nothing this long is taken as hung (a large model on a slow CPU
# still prints a line or a progress step every minute or two).
STALL_SEC = float(os.environ.get("KORVANE_WHISPER_STALL_SEC") or 600)

# "[00:00:01.000 --> 00:00:02.500]   text" (whisper.cpp), "[00:01.000 --> 00:02.500] text" (whisper)
_LINE = re.compile(r"^\s*\[((?:\d+:)?\d+:\d+[.,]\d+)\s*-->\s*((?:\d+:)?\d+:\d+[.,]\d+)\]\s?(.*)$")


class Recogniser:
    def __init__(self, kind, command, model):
        self.kind, self.command, self.model = kind, command, model

    @property
    def label(self):
        return f"{os.path.basename(self.command)}（{os.path.basename(self.model)}）"


class Missing(Exception):
    """No recogniser can run here; the message says why, for the page."""


def _kind_of(command):
    # openai-whisper's entry point is always named `whisper`; any other name is whisper.cpp's
    # command line (whisper-cli, or `main` of an older build).
    return OPENAI_WHISPER if os.path.basename(command) == "whisper" else WHISPER_CPP


def _model_folders(kind, command):
    data = os.environ.get("XDG_DATA_HOME") or os.path.expanduser("~/.local/share")
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    own = [os.path.join(data, "Korvane", "whisper")]
    if kind == OPENAI_WHISPER:
        return own + [os.path.join(cache, "whisper")]
    bin_dir = os.path.dirname(os.path.realpath(command))
    return own + [os.path.join(bin_dir, "models"), os.path.join(bin_dir, "..", "models"),
                  os.path.join(bin_dir, "..", "..", "models"), os.path.join(cache, "whisper.cpp"),
                  os.path.join(data, "whisper.cpp"), "/usr/local/share/whisper.cpp/models",
                  "/usr/share/whisper.cpp/models"]


def _found_model(kind, command):
    """The largest multilingual model in the usual folders: Chinese needs more of a model than
    English does, and the English-only ones (".en") cannot recognise it at all."""
    pattern = "*.pt" if kind == OPENAI_WHISPER else "ggml-*.bin"
    found = []
    for folder in _model_folders(kind, command):
        for path in glob.glob(os.path.join(folder, pattern)):
            name = os.path.basename(path)
            if ".en." in name or name.endswith(".en.pt") or not os.path.isfile(path):
                continue
            found.append((os.path.getsize(path), path))
    return max(found)[1] if found else None


def find():
    """The recogniser to use, or raises Missing with the reason."""
    named = os.environ.get("KORVANE_WHISPER_COMMAND", "").strip()
    if named:
        command = shutil.which(named)
        if not command:
            raise Missing(f"设置的语音识别命令 {named} 找不到或不能执行，未生成字幕（关键词列表仍可用）")
        kind = _kind_of(command)
    else:
        command, kind = next(((p, k) for name, k in _SEARCHED if (p := shutil.which(name))), (None, None))
        if not command:
            raise Missing("本机没有可用的语音识别引擎，未生成字幕（关键词列表仍可用）")
    model = os.environ.get("KORVANE_WHISPER_MODEL", "").strip()
    if model:
        model = os.path.expanduser(model)
        if not os.path.isfile(model):
            raise Missing(f"设置的 Whisper 模型文件 {model} 不存在，未生成字幕（关键词列表仍可用）")
    else:
        model = _found_model(kind, command)
        if not model:
            raise Missing(f"找到了 {os.path.basename(command)}，但没有找到它的模型文件；请在设置 whisperModel 中指定模型后重试")
    return Recogniser(kind, command, model)


def _seconds(text):
    parts = text.replace(",", ".").split(":")
    value = 0.0
    for p in parts:
        value = value * 60 + float(p)
    return value


def cue_of_line(line):
    """(start, end, text) of a line as both tools print them, else None."""
    m = _LINE.match(line)
    if not m:
        return None
    return _seconds(m.group(1)), _seconds(m.group(2)), m.group(3).strip()


def _cues_of_file(path, kind):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            data = json.load(f)
    except (OSError, ValueError):
        return None
    cues = []
    if kind == WHISPER_CPP:
        for seg in data.get("transcription") or []:
            offsets = seg.get("offsets") or {}
            if isinstance(offsets.get("from"), (int, float)) and isinstance(offsets.get("to"), (int, float)):
                cues.append((offsets["from"] / 1000.0, offsets["to"] / 1000.0, str(seg.get("text", "")).strip()))
    else:
        for seg in data.get("segments") or []:
            if isinstance(seg.get("start"), (int, float)) and isinstance(seg.get("end"), (int, float)):
                cues.append((float(seg["start"]), float(seg["end"]), str(seg.get("text", "")).strip()))
    return cues


def _argv(rec, wav, out_dir):
    stem = os.path.join(out_dir, os.path.splitext(os.path.basename(wav))[0])
    if rec.kind == WHISPER_CPP:
        return [rec.command, "-m", rec.model, "-l", "zh", "-f", wav, "-oj", "-of", stem, "-pp",
                "--prompt", PROMPT], stem + ".json"
    return [rec.command, wav, "--model", rec.model, "--language", "zh", "--task", "transcribe",
            "--output_dir", out_dir, "--output_format", "json", "--verbose", "True", "--fp16", "False",
            "--initial_prompt", PROMPT], stem + ".json"


def recognise(rec, wav, out_dir, length, on_progress):
    """The cues of one 16 kHz mono WAV of `length` seconds, times from its start. The command
    writes its JSON file into `out_dir`; where it wrote none, the lines it printed stand.
    `on_progress(fraction)` follows the lines as they come."""
    argv, json_path = _argv(rec, wav, out_dir)
    # openai-whisper is a Python program: unbuffered, it prints each line as it is recognised.
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    proc = procs.spawn(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    printed, err_tail = [], b""
    try:
        pending = {proc.stdout.fileno(): b"", proc.stderr.fileno(): b""}
        last_heard = time.monotonic()
        while pending:
            ready, _, _ = select.select(list(pending), [], [], 1.0)
            if not ready and time.monotonic() - last_heard > STALL_SEC:
                raise EngineError(f"语音识别 {int(STALL_SEC)} 秒没有进展，已停止；请换用较小的模型后重试")
            for fd in ready:
                chunk = os.read(fd, 65536)
                last_heard = time.monotonic()
                if not chunk:
                    del pending[fd]
                    continue
                if fd == proc.stderr.fileno():
                    err_tail = (err_tail + chunk)[-4000:]
                    continue
                *lines, pending[fd] = (pending[fd] + chunk).split(b"\n")
                for raw in lines:
                    cue = cue_of_line(raw.decode("utf-8", "replace"))
                    if cue:
                        printed.append(cue)
                        if length > 0:
                            on_progress(min(1.0, cue[1] / length))
        for rest in pending.values():
            if cue := cue_of_line(rest.decode("utf-8", "replace")):
                printed.append(cue)
        code = proc.wait()
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
        proc.stdout.close()
        proc.stderr.close()
    if code != 0:
        warn(f"{os.path.basename(rec.command)} exit {code}: {err_tail.decode('utf-8', 'replace').strip()}")
        raise EngineError(f"语音识别失败（{os.path.basename(rec.command)} 退出码 {code}），请检查模型文件后重试，详情见日志")
    from_file = _cues_of_file(json_path, rec.kind) if os.path.exists(json_path) else None
    return from_file if from_file is not None else printed
