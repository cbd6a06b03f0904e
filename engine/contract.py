"""What the engine prints: JSON lines on standard output, flushed one by one,
progress records while it works and exactly one result line at the end."""

import errno
import json
import math
import re
import sys
import time


class EngineError(Exception):
    """A failure whose message is shown to the user as it stands."""


class Cancelled(Exception):
    """The engine was asked to stop (SIGTERM, or its parent went away)."""


def emit(record):
    sys.stdout.write(json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def warn(text):
    sys.stderr.write(f"[korvane-engine] {text}\n")
    sys.stderr.flush()


# What the user is told of a failure of the system beneath: the cause and what
# to do, found by the error number or by the system's own words in a tool's
# output (ffmpeg names the cause in English).
_CAUSES = [
    ({errno.ENOSPC, errno.EDQUOT}, ("No space left on device", "Disk quota exceeded"),
     "磁盘已满，请清理磁盘空间后重试"),
    ({errno.EROFS}, ("Read-only file system",), "目录只读，请换一个可写的目录后重试"),
    ({errno.EACCES, errno.EPERM}, ("Permission denied", "Operation not permitted"),
     "权限不足，请检查文件和目录的权限后重试"),
    ({errno.ENOENT, errno.ENOTDIR}, ("No such file or directory", "Not a directory"),
     "文件不存在，请确认文件还在原处后重试"),
    ({errno.EIO}, ("Input/output error",), "磁盘读写出错，请检查磁盘后重试"),
    (set(), ("Invalid data found when processing input", "moov atom not found"),
     "视频文件已损坏或格式不支持，请换一个文件后重试"),
]
_ERRNO_IN_TEXT = re.compile(r"\[Errno (\d+)\]|\(os error (\d+)\)")


def failure_cause(error):
    """The cause and what to do for an OSError or a text that names a system
    failure; None when neither tells one."""
    number = getattr(error, "errno", None)
    text = str(error)
    if number is None and (m := _ERRNO_IN_TEXT.search(text)):
        number = int(m[1] or m[2])
    for numbers, words, cause in _CAUSES:
        if number in numbers or any(w in text for w in words):
            return cause
    return None


def failure_text(failed, error, unknown="详细原因已写入任务日志，请重试"):
    """One sentence for the user: what failed (`failed`, "截帧失败"), why and
    what to do. The raw text goes to standard error, which the job log keeps."""
    raw = f"{type(error).__name__}: {error}" if isinstance(error, BaseException) else str(error)
    warn(f"{failed}：{raw}")
    return f"{failed}：{failure_cause(error) or unknown}。"


class Progress:
    """Emits progress records of one command, at most one per `interval`
    seconds for the same stage; a new stage is always emitted at once."""

    def __init__(self, interval=0.5):
        self.interval = interval
        self.stage = None
        self.last = 0.0

    def __call__(self, stage, force=False, **fields):
        now = time.monotonic()
        if not force and stage == self.stage and now - self.last < self.interval:
            return
        self.stage, self.last = stage, now
        record = {"type": "progress", "stage": stage}
        for key, value in fields.items():
            if value is None:
                continue
            if isinstance(value, float):
                value = round(value, 3) if math.isfinite(value) else None
            record[key] = value
        emit(record)


# Flags each command accepts, with their kind; "?" marks an optional flag.
COMMAND_FLAGS = {
    "detect": {"video": str, "start-sec": float, "max-sec?": float},
    "export-clips": {"events": str, "confirmed": str, "out": str, "export-mode?": str,
                     "transition?": str, "transition-dur?": float, "transition-blur?": str},
    "extract-audio": {"video": str},
    "transcribe": {"video": str},
    "grab-frame": {"video": str, "t": float, "out": str},
}
DEFAULTS = {"start-sec": 0.0, "t": 0.0}


def parse_command_line(argv):
    """`--project DIR COMMAND --flag value ...` to (project, command, flags).

    Every flag takes the next word as its value whatever it looks like, so a
    path that begins with "-" is still a value."""
    project, rest = None, list(argv)
    while rest and rest[0].startswith("--"):
        if rest[0] != "--project" or len(rest) < 2:
            raise EngineError(f"未知参数: {rest[0]}")
        project, rest = rest[1], rest[2:]
    if not rest:
        raise EngineError("缺少命令（detect / export-clips / extract-audio / transcribe / grab-frame）")
    command, rest = rest[0], rest[1:]
    if command not in COMMAND_FLAGS:
        raise EngineError(f"不支持的命令: {command}")
    if not project:
        raise EngineError("缺少参数 --project")
    accepted = {name.rstrip("?"): (kind, name.endswith("?")) for name, kind in COMMAND_FLAGS[command].items()}
    flags = {}
    while rest:
        word = rest.pop(0)
        name = word[2:] if word.startswith("--") else None
        if name not in accepted:
            raise EngineError(f"未知参数: {word}")
        if not rest:
            raise EngineError(f"参数 {word} 缺少取值")
        if name in flags:
            raise EngineError(f"参数 {word} 重复")
        kind, _ = accepted[name]
        value = rest.pop(0)
        if kind is float:
            try:
                value = float(value)
            except ValueError:
                raise EngineError(f"参数 {word} 不是数字: {value}") from None
            if not math.isfinite(value):
                raise EngineError(f"参数 {word} 不是有限数字: {value}")
        flags[name] = value
    for name, (kind, optional) in accepted.items():
        if name not in flags and not optional:
            if name not in DEFAULTS:
                raise EngineError(f"缺少参数 --{name}")
            flags[name] = DEFAULTS[name]
    return project, command, flags
