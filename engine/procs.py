"""ffmpeg and ffprobe children: argv only, standard input closed, each child
asks the kernel to kill it when the engine dies and stays in the engine's
process group, so that ending the group or the engine ends them too."""

import contextlib
import ctypes
import fcntl
import functools
import json
import math
import os
import select
import shutil
import signal
import subprocess
import tempfile

from contract import EngineError, failure_text

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_engine():
    # Runs in the child between fork and exec.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def die_with_parent(sig=signal.SIGTERM):
    """The engine itself asks to be signalled when the process that started
    it goes away; a parent already gone before that counts as gone."""
    parent = os.getppid()
    _libc.prctl(PR_SET_PDEATHSIG, int(sig), 0, 0, 0)
    if os.getppid() != parent or parent == 1:
        os.kill(os.getpid(), sig)


@functools.cache
def _setpriv():
    return shutil.which("setpriv")


def spawn(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=None, pass_fds=()):
    # A function run between fork and exec makes Python fork the whole engine
    # (about 14 ms a child) where it would otherwise vfork (well under 1 ms);
    # util-linux's setpriv sets the same death signal and execs the child.
    setpriv = _setpriv()
    if setpriv:
        return subprocess.Popen([setpriv, "--pdeathsig", "KILL", "--", *argv], stdin=subprocess.DEVNULL,
                                stdout=stdout, stderr=stderr, close_fds=True, env=env, pass_fds=pass_fds)
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                            close_fds=True, preexec_fn=_die_with_engine, env=env, pass_fds=pass_fds)


def huge_page_env():
    """The environment for a child that fills a deep queue with fresh
    buffers: its allocator asks for huge pages, so that the queue's first
    touch costs a page fault per 2 MB instead of per 4 kB."""
    tunables = [t for t in os.environ.get("GLIBC_TUNABLES", "").split(":") if t]
    return dict(os.environ, GLIBC_TUNABLES=":".join(tunables + ["glibc.malloc.hugetlb=1"]))


def widen_pipe(pipe, size=1 << 20):
    """Lets the pipe hold `size` bytes where the system allows it, so that a
    whole frame passes in one write and one read."""
    with contextlib.suppress(OSError, AttributeError):
        fcntl.fcntl(pipe.fileno(), fcntl.F_SETPIPE_SZ, size)


def local_input(path):
    # A local path must never be read as a protocol URL or an option.
    return "file:" + os.path.abspath(path)


def new_output(new_file):
    """ffmpeg's output argument for a NewFile: the file itself, by its descriptor."""
    return "file:" + new_file.target


def ffmpeg_argv(*args, loglevel="error"):
    return ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", loglevel, "-y", *args]


def _tail(f, limit=600):
    f.seek(0)
    text = f.read().decode("utf-8", "replace").strip()
    return text[-limit:]


@contextlib.contextmanager
def running(argv, what, env=None, stderr=None, pass_fds=()):
    """A child with its standard output piped, for the block to read. After
    the block it is waited for and a failure exit raises, with the end of
    what it wrote to `stderr` (a file of its own unless given); a block
    that fails (or is cancelled) kills it first. `pass_fds` stay open in it."""
    with contextlib.nullcontext(stderr) if stderr is not None else tempfile.TemporaryFile() as err:
        proc = spawn(argv, stdout=subprocess.PIPE, stderr=err, env=env, pass_fds=pass_fds)
        try:
            yield proc
            _finish(proc, what, err)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()


def _finish(proc, what, err):
    """Waits for a child whose output is read; a failure exit raises."""
    proc.stdout.close()
    code = proc.wait()
    if code != 0:
        raise EngineError(failure_text(f"{what}失败", f"ffmpeg 退出码 {code}: {_tail(err)}"))


def run_ffmpeg(args, what, duration=None, on_progress=None, heartbeat=0.5, output=None):
    """Runs ffmpeg to completion. With a duration, `on_progress(fraction)` is
    called as ffmpeg reports its output time, and at least every `heartbeat`
    seconds while it runs. `output`, a NewFile that the arguments name as
    their output (`new_output`), is handed to it."""
    fds = output.fds if output is not None else ()
    with running(ffmpeg_argv("-progress", "pipe:1", "-nostats", *args), what, pass_fds=fds) as proc:
        fraction, buf = 0.0, b""
        fd = proc.stdout.fileno()
        while True:
            ready, _, _ = select.select([fd], [], [], heartbeat)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                buf += chunk
                *lines, buf = buf.split(b"\n")
                for line in lines:
                    key, _, value = line.decode("ascii", "replace").partition("=")
                    if key == "out_time_us" and duration and value.strip().isdigit():
                        fraction = min(1.0, int(value) / 1e6 / duration)
            if on_progress:
                on_progress(fraction)


def run_capture(argv, what):
    """Runs a short child and answers its standard output."""
    with running(argv, what) as proc:
        out = proc.stdout.read()
    return out


class MediaInfo:
    def __init__(self, data):
        self.streams = data.get("streams", [])
        fmt = data.get("format", {})
        self.duration = _number(fmt.get("duration"))
        self.start = _number(fmt.get("start_time")) or 0.0
        self.format_name = fmt.get("format_name") or ""
        video = [s for s in self.streams if s.get("codec_type") == "video"
                 and not (s.get("disposition") or {}).get("attached_pic")]
        self.video = video[0] if video else None
        audio = [s for s in self.streams if s.get("codec_type") == "audio"]
        self.audio = audio[0] if audio else None
        self.keyframes = []
        self.width = int(self.video.get("width", 0)) if self.video else 0
        self.height = int(self.video.get("height", 0)) if self.video else 0
        self.fps = _rate(self.video.get("avg_frame_rate")) or _rate(self.video.get("r_frame_rate")) \
            if self.video else None
        # The video stream's own length, where the container tells it apart.
        self.video_duration = _number(self.video.get("duration")) if self.video else None
        if self.duration is None and self.video:
            self.duration = self.video_duration


# Containers without an index (MPEG-TS, MPEG-PS): a seek lands where the timestamps say, often
# past the keyframe before, and nothing decodes up to the next one (ffmpeg then hands out the
# next keyframe's picture as the first). Decoding from REWIND_SEC earlier (longer than the
# keyframe interval of the cameras and recorders seen) finds one.
UNINDEXED = {"mpegts", "mpeg"}
REWIND_SEC = 12.0
# Raw streams without a container whose frames carry no time a seek can find (H.264, H.265,
# MJPEG): a seek decodes nothing at all, so they are decoded from their start.
UNSEEKABLE = {"h264", "hevc", "jpeg_pipe", "mjpeg"}


def seek_lead(info, t, step=None):
    """How much earlier than second t a decode of this file (`info`, None when not probed)
    starts, to drop after decoding; with `step`, a whole number of steps short of t."""
    names = set(info.format_name.split(",")) if info is not None else set()
    if names & UNSEEKABLE:
        return t
    if not names & UNINDEXED:
        return 0.0
    lead = REWIND_SEC if step is None else math.ceil(REWIND_SEC / step - 1e-9) * step
    return min(t, lead)


def input_at(info, path, t, length=None, step=None):
    """ffmpeg's arguments that open the file `path` (`info`) at its second t, for `length`
    seconds when given, and the lead: the seconds decoded before t, which the caller drops after
    decoding (an output -ss, or a trim in its filter graph); see seek_lead."""
    lead = seek_lead(info, t, step)
    # a raw stream that no seek opens is not sought at all, not even to its start
    unseekable = info is not None and bool(set(info.format_name.split(",")) & UNSEEKABLE)
    args = [] if unseekable or (lead and t - lead <= 0) else ["-ss", f"{t - lead:.6f}"]
    if length is not None:
        args += ["-t", f"{length + lead:.6f}"]
    return args + ["-i", local_input(path)], lead


def _number(text):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return value if value == value and value not in (float("inf"), float("-inf")) else None


def _rate(text):
    try:
        num, _, den = str(text).partition("/")
        value = float(num) / float(den or 1)
    except (ValueError, ZeroDivisionError):
        return None
    return value if 0 < value < 1000 else None


def probe(path, spans=()):
    """Streams and duration of a media file and, with (start, end) spans in
    seconds, the times of the video keyframes inside them; one ffprobe."""
    _must_exist(path)
    info = _probe(path, spans, 0.0)
    if spans and info.start:
        # Keyframe spans are given in file time, which starts at start_time.
        info = _probe(path, spans, info.start)
    return info


@contextlib.contextmanager
def probing(path):
    """probe(path) with ffprobe started at once, so that the block works
    while it runs; the block calls the function it is given for the answer.
    What ffprobe tells of the streams fits in the pipe, so nothing reads it
    meanwhile (and no thread waits for the interpreter's lock to start it)."""
    _must_exist(path)
    what = _reading(path)
    with tempfile.TemporaryFile() as err, running(_probe_argv(path, (), 0.0), what, stderr=err) as proc:

        @functools.cache
        def answer():
            out = proc.stdout.read()
            _finish(proc, what, err)
            return _probe_info(out, path)
        yield answer
        answer()


def _reading(path):
    return f"读取 {os.path.basename(path)} "


def _must_exist(path):
    if not os.path.isfile(path):
        raise EngineError(f"视频文件不存在: {path}")


def _probe_argv(path, spans, offset):
    argv = ["ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams"]
    if spans:
        argv += ["-read_intervals", ",".join(f"{max(0.0, a) + offset:.3f}%{b + offset:.3f}" for a, b in spans),
                 "-show_entries", "packet=stream_index,pts_time,flags"]
    return argv + [local_input(path)]


def _probe(path, spans, offset):
    return _probe_info(run_capture(_probe_argv(path, spans, offset), _reading(path)), path)


def _probe_info(out, path):
    try:
        data = json.loads(out.decode("utf-8", "replace") or "{}")
    except ValueError:
        raise EngineError(f"无法读取视频信息: {path}") from None
    info = MediaInfo(data)
    if info.video is not None:
        index = info.video.get("index")
        times = {_number(p.get("pts_time")) for p in data.get("packets", [])
                 if p.get("stream_index") == index and "K" in str(p.get("flags"))}
        info.keyframes = sorted(t - info.start for t in times if t is not None)
    return info
